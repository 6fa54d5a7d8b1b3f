#include "accounts/msoauth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "accounts/http_client.hpp"
#include "build_settings.hpp"
#include "calendar/joinlink.hpp"
#include "config/http.hpp"
#include "accounts/token_store.hpp"
#include "config/logging.hpp"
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

constexpr std::size_t kMaxListPages = 5;
constexpr std::size_t kMaxViewPages = 20;
constexpr std::size_t kMaxCalendars = 25;
constexpr std::uint32_t kCycleSeconds = 60;
constexpr std::uint32_t kRetryAfter401Seconds = 10;
constexpr std::chrono::seconds kListPeriod{600};
constexpr std::chrono::seconds kFailedListPeriod{120};
constexpr std::chrono::seconds kWindow{14 * 24 * 3600};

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

std::optional<calendar::LocalDateTime> read_graph_time(const json& time, const tz::Zone& zone) {
    const std::string* text = text_member(time, "dateTime");
    if (!text) return std::nullopt;
    const auto parsed = parse_graph_time(*text);
    if (!parsed) return std::nullopt;
    return tz::local_date_time(zone, parsed->first, parsed->second);
}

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

// Follows a page's next link only while it stays on the Graph API: a plain, case-sensitive
// comparison with the base address and "/", so another host or plain http ends the paging.
enum class NextPage { None, Follow, Refused };
NextPage next_page(const json& page, const std::string& graph_base, std::string& url) {
    const std::string* link = text_member(page, "@odata.nextLink");
    if (!link) return NextPage::None;
    if (!link->starts_with(graph_base + "/")) return NextPage::Refused;
    url = *link;
    return NextPage::Follow;
}

}  // namespace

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

ViewWindow view_window(core::SystemTime now) {
    return {core::rfc3339::format(now), core::rfc3339::format(now + kWindow)};
}

std::optional<std::string> unconfigured() {
    if (!microsoft_client().client_id.empty()) return std::nullopt;
    return std::string(
        "this build cannot read Microsoft calendars: it was built without a Microsoft client id "
        "(WRENBELL_MICROSOFT_CLIENT_ID)");
}

core::Result<TokenGrant, MsOAuthError> connect(const std::string& email) {
    if (auto why = unconfigured()) return core::fail(MsOAuthError{std::move(*why)});
    auto stored = token_store::read_token({"microsoft", email});
    if (!stored) return core::fail(MsOAuthError{stored.error().text()});
    if (!*stored) {
        return core::fail(MsOAuthError{fmt::format("no stored Microsoft refresh token for {}",
                                                   logging::mask_email(email))});
    }
    auto grant = refresh_access_token(**stored);
    if (!grant) return core::fail(std::move(grant.error()));
    // The identity platform rotates refresh tokens: the old one may stop working soon.
    if (grant->refresh_token != **stored) {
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
    return TokenGrant{std::move(answer->access_token),
                      answer->refresh_token ? std::move(answer->refresh_token) : refresh_token,
                      answer->expires_in};
}

core::Result<json, MsOAuthError> get_json(const std::string& url, const std::string& access_token,
                                          std::string_view what) {
    http_client::Request request;
    request.url = url;
    request.headers = {"Authorization: Bearer " + access_token};
    auto response = http_client::perform(request);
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
    const std::string base = microsoft_client().graph_base;
    std::vector<CalendarChoice> entries;
    std::string url = base + "/v1.0/me/calendars?$top=50";
    for (std::size_t page = 1;; ++page) {
        auto answer = get_json(url, access_token, "calendar list");
        if (!answer) return core::fail(std::move(answer.error()));
        JsonItems items(json_member(*answer, "value"));
        while (auto entry = parse_calendar_entry(items)) entries.push_back(std::move(*entry));
        if (page == kMaxListPages) break;
        const NextPage next = next_page(*answer, base, url);
        if (next == NextPage::Refused) {
            log().warn("microsoft calendar list: ignoring an unexpected next-page address");
        }
        if (next != NextPage::Follow) break;
    }
    return entries;
}

core::Result<std::vector<CalendarEvent>, MsOAuthError> read_calendar(
    const std::string& access_token, const CalendarChoice& calendar, const ViewWindow& window,
    const tz::Zone& zone) {
    const std::string base = microsoft_client().graph_base;
    const std::string path = calendar.primary ? "me/calendarview"
                                              : fmt::format("me/calendars/{}/calendarview",
                                                            http::percent_encode(calendar.id));
    std::string url = fmt::format(
        "{}/v1.0/{}?startDateTime={}&endDateTime={}&$orderby=start/dateTime&$top=25", base, path,
        http::percent_encode(window.start), http::percent_encode(window.end));
    std::vector<CalendarEvent> events;
    for (std::size_t page = 1;; ++page) {
        auto answer = get_json(url, access_token, "calendar fetch");
        if (!answer) return core::fail(std::move(answer.error()));
        JsonItems items(json_member(*answer, "value"));
        while (auto event = next_event(items, zone)) events.push_back(std::move(*event));
        if (page == kMaxViewPages) break;
        const NextPage next = next_page(*answer, base, url);
        if (next == NextPage::Refused) {
            log().warn("microsoft calendar: ignoring an unexpected next-page address");
        }
        if (next != NextPage::Follow) break;
    }
    return events;
}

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
    const core::Clock& clock = *options.clock;
    const tz::Zone zone = options.zone;
    const config::SourceKey key = "microsoft:" + email;

    std::string access_token = std::move(grant.access_token);
    std::optional<std::string> refresh_token = std::move(grant.refresh_token);
    core::MonoTime expiry = oauth::refresh_due(clock.monotonic(), grant.expires_in);
    oauth::SelectionCache cache(key);
    oauth::CalendarSelection selection;
    std::vector<CalendarChoice> known;
    std::optional<core::MonoTime> last_list_read;
    std::chrono::seconds list_period = kListPeriod;
    // Each calendar's events from its last successful read, to stand in when it fails alone.
    std::map<std::string, std::vector<CalendarEvent>> last_good;

    while (!watchers::stop_requested(stop)) {
        if (clock.monotonic() >= expiry) {
            if (!refresh_token) {
                log().warn(
                    "microsoft oauth: access token expired and no refresh token available \u2014 "
                    "re-sign-in required");
            } else if (auto fresh = refresh_access_token(*refresh_token)) {
                log().info("microsoft oauth: access token refreshed");
                access_token = std::move(fresh->access_token);
                expiry = oauth::refresh_due(clock.monotonic(), fresh->expires_in);
                if (fresh->refresh_token && fresh->refresh_token != refresh_token) {
                    token_store::persist_refreshed_token({"microsoft", email}, *fresh->refresh_token);
                    refresh_token = std::move(fresh->refresh_token);
                }
            } else {
                log().warn("microsoft oauth: token refresh failed, will retry next cycle: {}",
                           fresh.error().display());
            }
        }

        if (auto changed = oauth::load_calendar_selection(cache)) {
            selection = std::move(*changed);
            // A newly chosen calendar the known list lacks: read the list again right away.
            if (selection && !selection->empty()) {
                const bool all_known = std::all_of(
                    selection->begin(), selection->end(), [&](const std::string& id) {
                        return std::any_of(known.begin(), known.end(),
                                           [&](const CalendarChoice& c) { return c.id == id; });
                    });
                if (known.empty() || !all_known) last_list_read.reset();
            }
        }

        const ViewWindow window = view_window(clock.now());
        const core::MonoTime now = clock.monotonic();
        if (!last_list_read || now - *last_list_read >= list_period) {
            if (auto list = read_calendar_list(access_token)) {
                known = std::move(*list);
                list_period = kListPeriod;
            } else {
                log().warn("microsoft calendar list unavailable, keeping the last known list: {}",
                           list.error().display());
                list_period = kFailedListPeriod;
            }
            last_list_read = now;
        }

        const std::vector<CalendarChoice> chosen = choose_calendars(known, selection);
        std::vector<CalendarEvent> events;
        std::optional<MsOAuthError> first_failure;
        bool any_read = false;
        for (const auto& calendar : chosen) {
            auto read = read_calendar(access_token, calendar, window, zone);
            if (read) {
                events.insert(events.end(), read->begin(), read->end());
                last_good[calendar.id] = std::move(*read);
                any_read = true;
                continue;
            }
            log().warn("microsoft calendar: a selected calendar could not be read: {}",
                       read.error().display());
            if (const auto it = last_good.find(calendar.id); it != last_good.end()) {
                events.insert(events.end(), it->second.begin(), it->second.end());
            }
            if (!first_failure) first_failure = std::move(read.error());
        }

        if (first_failure && !any_read) {
            const std::string text = first_failure->display();
            log().warn("microsoft calendar re-read failed: {}", text);
            options.record_status(key, text);
            std::uint32_t wait = kCycleSeconds;
            if (oauth::names_status_401(text)) {
                expiry = clock.monotonic();
                wait = kRetryAfter401Seconds;
            }
            if (!oauth::wait_seconds(wait, stop, *options.sleeper)) return;
            continue;
        }

        std::erase_if(last_good, [&](const auto& entry) {
            return std::none_of(chosen.begin(), chosen.end(),
                                [&](const CalendarChoice& c) { return c.id == entry.first; });
        });
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        options.record_status(key, std::nullopt);
        if (!sender.send(watchers::CalendarUpdate{key, std::move(events)})) return;
        if (!oauth::wait_seconds(kCycleSeconds, stop, *options.sleeper)) return;
    }
}

watchers::AccountProvider account_provider() {
    return watchers::make_account_provider<TokenGrant>(
        "microsoft", unconfigured,
        [](const std::string& email) -> core::Result<TokenGrant, std::string> {
            auto grant = connect(email);
            if (!grant) return core::fail(grant.error().display());
            return std::move(*grant);
        },
        [](TokenGrant grant, std::string email, watchers::CalendarSender sender,
           watchers::StopFlag stop) {
            msoauth::run_watcher(std::move(sender), std::move(email), std::move(grant),
                                 std::move(stop));
        });
}

}  // namespace msoauth
