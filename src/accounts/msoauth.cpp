/*
 * Reads one account's calendars and events from the Microsoft Graph API. Access tokens come from a
 * refresh-token grant, with the token endpoint, Graph base address and client id taken from
 * microsoft_client, which a test override can replace. read_pages drives paged GETs through
 * get_json and hands each page's items to parse_calendar_entry or next_event. run_watcher repeats
 * a cycle of token refresh, list read, per-calendar reads, merge and sort until its poll stops.
 */
#include "accounts/msoauth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "accounts/http_client.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "calendar/joinlink.hpp"
#include "config/http.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"

namespace msoauth {
namespace {

using calendar::CalendarEvent;
using nlohmann::json;
using oauth::bool_member;
using oauth::json_member;
using oauth::JsonItems;
using oauth::text_member;

spdlog::logger& log() { return core::log::target("wrenbell::msoauth"); }

// With $top=50, five pages allow up to 250 calendar entries.
constexpr std::size_t kMaxListPages = 5;
constexpr std::size_t kMaxViewPages = 20;
// 20 pages of 25; a service that sends more on a page still gives no calendar more than this.
constexpr std::size_t kMaxCalendarEvents = 500;
constexpr std::size_t kMaxCalendars = 25;
// 14 × 24 × 3600 = 1,209,600 seconds ahead of now.
constexpr std::chrono::seconds kWindow{14 * 24 * 3600};

// Guards test_client, which set_test_microsoft_client writes and microsoft_client reads from any
// thread.
std::mutex client_mutex;
std::optional<MicrosoftClient> test_client;

// Digits at `at` of exactly `count` characters, or nothing.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// parse_graph_time accepts no offset, so the zone passed here gives the time its meaning. A
// missing or malformed dateTime yields nothing.
std::optional<calendar::LocalDateTime> read_graph_time(const json& time, const tz::Zone& zone) {
    const std::string* text = text_member(time, "dateTime");
    if (!text) return std::nullopt;
    const auto parsed = parse_graph_time(*text);
    if (!parsed) return std::nullopt;
    return tz::local_date_time(zone, parsed->first, parsed->second);
}

// onlineMeeting.joinUrl is taken first when oauth::https_link accepts it. Otherwise the free texts
// are searched in a fixed order: meeting URL, location fields, each entry of locations, then the
// body. The first link found wins.
std::optional<std::string> microsoft_join_link(const json& item) {
    if (auto link = oauth::https_link(text_member(json_member(item, "onlineMeeting"), "joinUrl"))) {
        return link;
    }
    std::vector<const std::string*> texts = {
        text_member(item, "onlineMeetingUrl"),
        text_member(json_member(item, "location"), "displayName"),
        text_member(json_member(item, "location"), "locationUri"),
    };
    JsonItems locations(json_member(item, "locations"));
    while (const json* location = locations.next()) {
        texts.push_back(text_member(*location, "locationUri"));
        texts.push_back(text_member(*location, "displayName"));
    }
    texts.push_back(text_member(json_member(item, "body"), "content"));
    for (const std::string* text : texts) {
        if (!text) continue;
        if (auto link = calendar::find_join_link(*text)) return link;
    }
    return std::nullopt;
}

// Reads up to `max_pages` pages from `url` on, handing each page's `value` to `take`, which
// answers whether it wants more. A next link is followed only while it stays on the Graph API: a
// plain, case-sensitive comparison with the base address and "/", so another host or plain http
// ends the paging with `refused_warning` (what was read counts). A failed page fails the whole
// read.
core::Result<void, MsOAuthError> read_pages(std::string url, const std::string& access_token,
                                            std::string_view what, std::size_t max_pages,
                                            std::string_view refused_warning,
                                            const std::function<bool(JsonItems&)>& take) {
    // The prefix is taken once, at the start; its trailing "/" stops a host that merely begins
    // with the base host's name.
    const std::string prefix = microsoft_client().graph_base + "/";
    for (std::size_t page = 1;; ++page) {
        auto answer = get_json(url, access_token, what);
        if (!answer) return core::fail(std::move(answer.error()));
        JsonItems items(json_member(*answer, "value"));
        const bool more = take(items);
        const std::string* link = text_member(*answer, "@odata.nextLink");
        // Example: max_pages 5 with a next link on every page gives five requests and then stops
        // quietly, without the refusal warning.
        if (!more || !link || page == max_pages) return {};
        if (!link->starts_with(prefix)) {
            log().warn("{}", refused_warning);
            return {};
        }
        url = *link;
    }
}

}  // namespace

// A copy is returned and the lock released before the defaults are built, so callers never hold
// client_mutex.
MicrosoftClient microsoft_client() {
    {
        std::lock_guard lock(client_mutex);
        if (test_client) return *test_client;
    }
    return MicrosoftClient{
        fmt::format("https://{}/common/oauth2/v2.0/token", build_settings::microsoft_login_host),
        fmt::format("https://{}", build_settings::microsoft_graph_host),
        build_settings::microsoft_client_id};
}

void set_test_microsoft_client(std::optional<MicrosoftClient> client) {
    std::lock_guard lock(client_mutex);
    test_client = std::move(client);
}

// RFC 3339 texts of now and of now plus kWindow, used as startDateTime and endDateTime.
ViewWindow view_window(core::SystemTime now) {
    return {core::rfc3339::format(now), core::rfc3339::format(now + kWindow)};
}

std::optional<std::string> unconfigured() {
    // An empty client id, including one from a test override, means no Microsoft calendar can be
    // read; the message names the build variable.
    if (!microsoft_client().client_id.empty()) return std::nullopt;
    return std::string(
        "this build cannot read Microsoft calendars: it was built without a Microsoft client id "
        "(WRENBELL_MICROSOFT_CLIENT_ID)");
}

core::Result<TokenGrant, MsOAuthError> connect(const std::string& email) {
    if (auto why = unconfigured()) return core::fail(MsOAuthError{std::move(*why)});
    // The stored refresh token is exchanged at once, so a revoked or expired token fails here
    // rather than later in the watcher.
    auto stored = oauth::stored_refresh_token("microsoft", "Microsoft", email);
    if (!stored) return core::fail(MsOAuthError{std::move(stored.error())});
    auto grant = refresh_access_token(*stored);
    if (!grant) return core::fail(std::move(grant.error()));
    // The identity platform rotates refresh tokens: the old one may stop working soon.
    if (grant->refresh_token != *stored) {
        token_store::persist_refreshed_token({"microsoft", email}, *grant->refresh_token);
    }
    return grant;
}

core::Result<TokenGrant, MsOAuthError> refresh_access_token(const std::string& refresh_token) {
    const MicrosoftClient client = microsoft_client();
    const std::string scope = fmt::format("{0}/Calendars.Read {0}/User.Read offline_access",
                                          client.graph_base);
    auto answer = oauth::request_token(
        client.token_url, oauth::form_body({{"client_id", client.client_id},
                                            {"scope", scope},
                                            {"refresh_token", refresh_token},
                                            {"grant_type", "refresh_token"}}));
    if (!answer) return core::fail(MsOAuthError{std::move(answer.error())});
    if (!answer->refresh_token) answer->refresh_token = refresh_token;  // not rotated this time
    return std::move(*answer);
}

core::Result<json, MsOAuthError> get_json(const std::string& url, const std::string& access_token,
                                          std::string_view what) {
    // A failed GET and an unparsable body both become MsOAuthError, the first prefixed by `what`,
    // e.g. "calendar fetch failed: …".
    auto response = oauth::bearer_get(url, access_token);
    if (!response) {
        // The address holds calendar ids and the window; it stays out of the text.
        return core::fail(MsOAuthError{
            fmt::format("{} failed: {}", what, http::error_text(response.error().as_http_failure()))});
    }
    try {
        return json::parse(response->body);
    } catch (const json::exception& e) {
        return core::fail(MsOAuthError{fmt::format("bad calendar response: {}", e.what())});
    }
}

// Consumes items up to and including the entry it returns, so repeated calls walk a whole page.
// Non-objects, calendars flagged isSharedWithMe and entries without an id are skipped, and a
// missing name becomes "Calendar".
std::optional<CalendarChoice> parse_calendar_entry(JsonItems& items) {
    while (const json* item = items.next()) {
        if (!item->is_object() || bool_member(*item, "isSharedWithMe").value_or(false)) continue;
        const std::string* id = text_member(*item, "id");
        if (!id || id->empty()) continue;
        const std::string* name = text_member(*item, "name");
        return CalendarChoice{*id, name ? *name : "Calendar",
                              bool_member(*item, "isDefaultCalendar").value_or(false)};
    }
    return std::nullopt;
}

std::optional<std::pair<std::chrono::sys_seconds, std::uint32_t>> parse_graph_time(
    std::string_view text) {
    using namespace std::chrono;
    // Only "YYYY-MM-DDTHH:MM:SS" with an optional fraction passes, so a trailing "Z" or offset
    // fails. Example: ".1234567" gives 123,456,700 ns, because each digit is multiplied by a scale
    // that falls by ten from 100,000,000. Month 2 day 30 fails date.ok(), and a second of 60 is
    // refused.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day date{year(static_cast<int>(*y)), month(*mo), day(*d)};
    if (!date.ok()) return std::nullopt;

    std::uint32_t nanos = 0;
    std::string_view rest = text.substr(19);
    if (!rest.empty()) {
        // A lone "." with no digits is refused.
        if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
        rest.remove_prefix(1);
        std::uint32_t scale = 100'000'000;
        for (const char c : rest) {
            if (c < '0' || c > '9') return std::nullopt;
            nanos += static_cast<std::uint32_t>(c - '0') * scale;  // digits past the ninth drop
            scale /= 10;
        }
    }
    const sys_seconds at = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
    return std::pair{at, nanos};
}

// Skips cancelled and declined items, items without an id and items whose start cannot be read. An
// unreadable end is kept as nothing rather than dropping the event.
std::optional<CalendarEvent> next_event(JsonItems& items, const tz::Zone& zone) {
    while (const json* item = items.next()) {
        if (bool_member(*item, "isCancelled").value_or(false)) continue;
        const std::string* response = text_member(json_member(*item, "responseStatus"), "response");
        if (response && *response == "declined") continue;
        const std::string* id = text_member(*item, "id");
        if (!id) continue;
        const auto start = read_graph_time(json_member(*item, "start"), zone);
        if (!start) continue;
        CalendarEvent event;
        event.id = *id;
        const std::string* subject = text_member(*item, "subject");
        event.title = subject ? *subject : "(no title)";
        event.join_link = microsoft_join_link(*item);
        event.start = *start;
        event.end = read_graph_time(json_member(*item, "end"), zone);
        return event;
    }
    return std::nullopt;
}

core::Result<std::vector<CalendarChoice>, MsOAuthError> read_calendar_list(
    const std::string& access_token) {
    std::vector<CalendarChoice> entries;
    // The callback always asks for more, so the list ends at the last page or at kMaxListPages.
    auto read = read_pages(
        microsoft_client().graph_base + "/v1.0/me/calendars?$top=50", access_token,
        "calendar list", kMaxListPages,
        "microsoft calendar list: ignoring an unexpected next-page address", [&](JsonItems& items) {
            while (auto entry = parse_calendar_entry(items)) entries.push_back(std::move(*entry));
            return true;
        });
    if (!read) return core::fail(std::move(read.error()));
    return entries;
}

core::Result<std::vector<CalendarEvent>, MsOAuthError> read_calendar(
    const std::string& access_token, const CalendarChoice& calendar, const ViewWindow& window,
    const tz::Zone& zone) {
    // The primary calendar is read through me/calendarview, which needs no id; this also serves
    // choose_calendars' fallback entry, whose id is empty.
    const std::string path = calendar.primary ? "me/calendarview"
                                              : fmt::format("me/calendars/{}/calendarview",
                                                            http::percent_encode(calendar.id));
    // The window bounds are percent-encoded because RFC 3339 text holds ':' and may hold '+'.
    // Pages come 25 events at a time, ordered by start.
    const std::string url = fmt::format(
        "{}/v1.0/{}?startDateTime={}&endDateTime={}&$orderby=start/dateTime&$top=25",
        microsoft_client().graph_base, path, http::percent_encode(window.start),
        http::percent_encode(window.end));
    std::vector<CalendarEvent> events;
    auto read = read_pages(url, access_token, "calendar fetch", kMaxViewPages,
                           "microsoft calendar: ignoring an unexpected next-page address",
                           [&](JsonItems& items) {
                               // Once 500 events are held the callback returns false, which ends
                               // paging even if the current page had more. A page that runs out
                               // returns true to ask for the next one.
                               while (events.size() < kMaxCalendarEvents) {
                                   auto event = next_event(items, zone);
                                   if (!event) return true;
                                   events.push_back(std::move(*event));
                               }
                               return false;
                           });
    if (!read) return core::fail(std::move(read.error()));
    return events;
}

// Primary calendars come first, then the selected non-primary ones in list order; selected ids
// missing from the list are ignored. Past 25 the tail is dropped. When nothing is chosen, as with
// an empty list before the first read, one primary placeholder with an empty id stands in.
std::vector<CalendarChoice> choose_calendars(const std::vector<CalendarChoice>& list,
                                             const oauth::CalendarSelection& selection) {
    std::vector<CalendarChoice> chosen;
    for (const auto& entry : list) {
        if (entry.primary) chosen.push_back(entry);
    }
    if (selection) {
        for (const auto& entry : list) {
            if (!entry.primary &&
                std::find(selection->begin(), selection->end(), entry.id) != selection->end()) {
                chosen.push_back(entry);
            }
        }
    }
    if (chosen.size() > kMaxCalendars) chosen.resize(kMaxCalendars);
    if (chosen.empty()) chosen.push_back({"", "Calendar", true});
    return chosen;
}

void run_watcher(watchers::CalendarSender sender, std::string email, TokenGrant grant,
                 watchers::StopFlag stop, oauth::PollOptions options) {
    oauth::AccountPoll poll("microsoft", std::move(email), grant, std::move(sender),
                            std::move(stop), std::move(options), log());
    const tz::Zone zone = poll.options().zone;
    std::vector<CalendarChoice> known;
    // Each calendar's events from its last successful read, to stand in when it fails alone.
    std::map<std::string, std::vector<CalendarEvent>> last_good;
    // Adapts refresh_access_token's result for the poll through oauth::displayed.
    const auto refresh = [](const std::string& token) {
        return oauth::displayed(refresh_access_token(token));
    };
    // The identity platform rotates refresh tokens: the old one may soon stop working.
    const auto rotated = [&poll](const std::string& token) {
        token_store::persist_refreshed_token({"microsoft", poll.email()}, token);
    };

    while (!poll.stopped()) {
        if (!poll.refresh_when_due(refresh, rotated)) return;
        // A selection naming a calendar absent from the known list, or any non-empty selection
        // while nothing is known yet, makes the list due now.
        if (poll.update_selection() && poll.selection() && !poll.selection()->empty()) {
            // A newly chosen calendar that the known list lacks: read the list again right away.
            const auto& ids = *poll.selection();
            const bool all_known = std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return std::any_of(known.begin(), known.end(),
                                   [&](const CalendarChoice& c) { return c.id == id; });
            });
            if (known.empty() || !all_known) poll.read_list_now();
        }

        const ViewWindow window = view_window(poll.options().clock->now());
        if (poll.list_due()) {
            auto list = read_calendar_list(poll.access_token());
            if (list) {
                known = std::move(*list);
            } else {
                log().warn("microsoft calendar list unavailable, keeping the last known list: {}",
                           list.error().display());
            }
            // A failed list read keeps the previous `known`; list_read is told whether it
            // succeeded.
            poll.list_read(static_cast<bool>(list));
        }

        // Never empty, since choose_calendars falls back to the primary placeholder.
        const std::vector<CalendarChoice> chosen = choose_calendars(known, poll.selection());
        std::vector<CalendarEvent> events;
        std::optional<MsOAuthError> first_failure;
        bool any_read = false;
        for (const auto& calendar : chosen) {
            auto read = read_calendar(poll.access_token(), calendar, window, zone);
            if (read) {
                events.insert(events.end(), read->begin(), read->end());
                last_good[calendar.id] = std::move(*read);
                any_read = true;
                continue;
            }
            log().warn("microsoft calendar: a selected calendar could not be read: {}",
                       read.error().display());
            // A calendar that fails alone contributes its events from the last successful read, so
            // one bad calendar does not empty the view.
            if (const auto it = last_good.find(calendar.id); it != last_good.end()) {
                events.insert(events.end(), it->second.begin(), it->second.end());
            }
            if (!first_failure) first_failure = std::move(read.error());
        }

        // The cycle fails only when no calendar could be read; if at least one succeeded, the
        // failures are logged and the cycle counts as done.
        if (first_failure && !any_read) {
            if (!poll.fail_cycle(first_failure->display())) return;
            continue;
        }
        // Entries of calendars no longer chosen are dropped, so a calendar chosen again later
        // starts without old events.
        std::erase_if(last_good, [&](const auto& entry) {
            return std::none_of(chosen.begin(), chosen.end(),
                                [&](const CalendarChoice& c) { return c.id == entry.first; });
        });
        // stable_sort keeps calendar order among events that start at the same time.
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        if (!poll.finish_cycle(std::move(events))) return;
    }
}

// The "microsoft" provider: unconfigured says why it cannot run, connect checks the stored token,
// and run_watcher runs with its poll options left at their default.
watchers::AccountProvider account_provider() {
    return watchers::make_account_provider<TokenGrant>(
        "microsoft", unconfigured,
        [](const std::string& email) { return oauth::displayed(connect(email)); },
        [](TokenGrant grant, std::string email, watchers::CalendarSender sender,
           watchers::StopFlag stop) {
            msoauth::run_watcher(std::move(sender), std::move(email), std::move(grant),
                                 std::move(stop));
        });
}

}  // namespace msoauth
