/*
 * Runs the reconnect check and its event listings. provider_for gives the Google or Microsoft
 * steps, and oauth_reconnect calls them in order: connect first, then the listing with the access
 * token it returned, stopping at the first failure with status 1. Each list_upcoming_events builds
 * a query that starts at the current time, fetches it as JSON with the access token as Bearer, and
 * passes the event array to print_events. The two providers differ only in the URL, the array's
 * member name, the title member, and whether an all-day "date" may stand in for a missing
 * "dateTime".
 */
#include "accounts/reconnect.hpp"

#include <fmt/format.h>

#include <chrono>

#include "accounts/sign_in_requests.hpp"
#include "accounts/msoauth.hpp"
#include "config/http.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"

namespace reconnect {
namespace {

spdlog::logger& log() { return core::log::target("wrenbell"); }

// Null when the value is not an object or lacks the member, so callers can chain lookups on any
// answer, as in member(*start, "dateTime"), without checking each level first.
const nlohmann::json* member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it != value.end() ? &*it : nullptr;
}

// Any non-text value falls back too: a numeric "summary" prints "(no title)".
std::string text_or(const nlohmann::json* value, std::string_view fallback) {
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// "Found N upcoming events:" and one "  - title @ start" line per event of the list.
void print_events(const nlohmann::json* events, std::ostream& out, const char* title_member,
                  bool date_fallback) {
    // A missing or non-array list still prints a header, "Found 0 upcoming events:", and nothing
    // more.
    const bool listed = events && events->is_array();
    out << fmt::format("Found {} upcoming events:\n", listed ? events->size() : 0);
    if (!listed) return;
    for (const auto& event : *events) {
        const auto* start = member(event, "start");
        const auto* date_time = start ? member(*start, "dateTime") : nullptr;
        // "dateTime" wins when it is a text. Otherwise, with date_fallback set, the all-day "date"
        // is used; without it the start prints as "(no start time)".
        const auto* date = start && date_fallback ? member(*start, "date") : nullptr;
        const std::string when = date_time && date_time->is_string()
                                     ? date_time->get<std::string>()
                                     : text_or(date, "(no start time)");
        out << fmt::format("  - {} @ {}\n", text_or(member(event, title_member), "(no title)"),
                           when);
    }
    out.flush();
}

}  // namespace

Provider provider_for(std::string_view provider) {
    // The clock is read when a listing runs, not when provider_for is called.
    const auto now = [] { return core::system_clock().now(); };
    // Any code other than "google" gets the Microsoft steps.
    if (provider == "google") {
        return {"oauth error: ",
                [](const std::string& email) -> core::Result<oauth::TokenGrant, std::string> {
                    auto grant = oauth::connect(email);
                    // Errors become plain texts here; oauth_reconnect adds error_prefix when it
                    // logs them. For example, a text "x" logs "reconnect failed: oauth error: x".
                    if (!grant) return core::fail(grant.error().text());
                    return std::move(*grant);
                },
                [now](std::string_view token, std::ostream& out) {
                    return oauth::list_upcoming_events(token, out, now());
                }};
    }
    return {"microsoft oauth error: ",
            [](const std::string& email) -> core::Result<oauth::TokenGrant, std::string> {
                auto grant = msoauth::connect(email);
                if (!grant) return core::fail(grant.error().text());
                return std::move(*grant);
            },
            [now](std::string_view token, std::ostream& out) {
                return msoauth::list_upcoming_events(token, out, now());
            }};
}

int oauth_reconnect(const Provider& provider, const std::string& account, std::ostream& out) {
    auto grant = provider.connect(account);
    if (!grant) {
        log().error("reconnect failed: {}{}", provider.error_prefix, grant.error());
        return 1;
    }
    log().info("reconnected without browser \u2014 access token acquired (expires in {}s)",
               grant->expires_in);
    // The listing runs only after connect succeeded, with the access token just acquired.
    if (auto listed = provider.list_upcoming_events(grant->access_token, out); !listed) {
        log().error("failed to list events: {}{}", provider.error_prefix, listed.error());
        return 1;
    }
    return 0;
}

}  // namespace reconnect

namespace oauth {

core::Result<void, std::string> list_upcoming_events(std::string_view access_token,
                                                     std::ostream& out, core::SystemTime now) {
    // The primary calendar from `now` on, with timeMin as RFC 3339 and percent-encoded. There are
    // at most 10 results, recurring events are expanded into single ones, and they are ordered by
    // start time.
    const auto url = fmt::format(
        "{}/calendar/v3/calendars/primary/events?timeMin={}&maxResults=10"
        "&singleEvents=true&orderBy=startTime",
        google_client().calendar_base, http::percent_encode(core::rfc3339::format(now)));
    auto answer = sign_in::get_bearer_json(url, access_token, "calendar");
    if (!answer) return core::fail(std::move(answer.error()));
    // Google's events are under "items" and titled by "summary"; all-day events may carry only
    // "date".
    reconnect::print_events(reconnect::member(*answer, "items"), out, "summary", true);
    return {};
}

}  // namespace oauth

namespace msoauth {

core::Result<void, std::string> list_upcoming_events(std::string_view access_token,
                                                     std::ostream& out, core::SystemTime now) {
    // A fixed window from now to fourteen days on, ordered by start dateTime, with at most 10
    // events.
    const auto url = fmt::format(
        "{}/v1.0/me/calendarview?startDateTime={}&endDateTime={}"
        "&$orderby=start/dateTime&$top=10",
        microsoft_client().graph_base, http::percent_encode(core::rfc3339::format(now)),
        http::percent_encode(core::rfc3339::format(now + std::chrono::days(14))));
    auto answer = sign_in::get_bearer_json(url, access_token, "calendar");
    if (!answer) return core::fail(std::move(answer.error()));
    // Graph's events are under "value" and titled by "subject"; no "date" fallback applies.
    reconnect::print_events(reconnect::member(*answer, "value"), out, "subject", false);
    return {};
}

}  // namespace msoauth
