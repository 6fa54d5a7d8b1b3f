/*
 * Keeps a Google account's upcoming meetings current: it turns a stored refresh token into access
 * tokens, reads the account's calendar list, and each cycle fetches events from the chosen
 * calendars. Those events become CalendarEvents sent to the watcher frame. run_watcher drives one
 * AccountPoll in a fixed order each cycle: refresh the token when due, reload the config's
 * calendar selection, reread the list when due, fetch each chosen calendar, then end with
 * fail_cycle or finish_cycle, which sleep before the next round. The JSON member helpers, form
 * bodies, body excerpts and token requests are shared with the other provider client through the
 * oauth header. The only state shared across threads is the test client override, which is guarded
 * by a mutex.
 */
#include "accounts/oauth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "accounts/http_client.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "calendar/joinlink.hpp"
#include "config/config.hpp"
#include "config/http.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace oauth {
namespace {

using calendar::CalendarEvent;
using nlohmann::json;

// All Google poll messages go to this one named logger; AccountPoll takes it by reference in
// run_watcher.
spdlog::logger& log() { return core::log::target("wrenbell::oauth"); }

// read_calendar_list stops after this many pages even when the answer still carries a
// nextPageToken.
constexpr std::size_t kMaxListPages = 5;
// choose_calendars truncates to this count after placing primary calendars first, so primaries are
// never the ones cut.
constexpr std::size_t kMaxCalendars = 25;
// One page of maxResults=25 per calendar; an answer that holds more keeps its first 25.
constexpr std::size_t kMaxEventsPerCalendar = 25;
// The limit is in bytes of the lossy UTF-8 text, not characters; body_excerpt backs off further to
// a character boundary.
constexpr std::size_t kBodyExcerptLimit = 300;
// Both the normal pause between cycles and the pause after a failed cycle that was not a 401.
constexpr std::uint32_t kCycleSeconds = 60;
// After a 401 the next cycle comes sooner, and fail_cycle also forces a token refresh before it.
constexpr std::uint32_t kRetryAfter401Seconds = 10;
// The calendar list is reread on this period while reads succeed, and on kFailedListPeriod after a
// failed read.
constexpr std::chrono::seconds kListPeriod{600};
constexpr std::chrono::seconds kFailedListPeriod{120};

// Google's public-holiday calendar ids end with this; its contacts-birthday calendar has this id.
constexpr std::string_view kHolidaySuffix = "#holiday@group.v.calendar.google.com";
constexpr std::string_view kBirthdayCalendarId =
    "addressbook#contacts@group.v.calendar.google.com";

// Guards test_client, because google_client may be called from several poll threads while tests
// swap the client.
std::mutex client_mutex;
std::optional<GoogleClient> test_client;

// Turns a JSON parse exception into nothing plus its text in `error`, so callers can build their
// error without catching.
std::optional<json> parse_json(std::string_view text, std::string& error) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// "YYYY-MM-DDTHH:MM:SS[.f](Z|±HH:MM)" as a local date-time of the computer's zone.
std::optional<calendar::LocalDateTime> read_offset_time(const json& time, const tz::Zone& zone) {
    // Only a string "dateTime" member is read. Any other start shape yields nothing, and
    // convert_events then drops the event.
    const std::string* text = text_member(time, "dateTime");
    if (!text) return std::nullopt;
    auto instant = core::rfc3339::parse(*text);
    if (!instant) return std::nullopt;
    // The parsed instant keeps its own offset; tz::local_now re-expresses it in `zone`, so an hour
    // given as Z and the same hour as +02:00 map to different local times.
    return tz::local_now(*instant, zone);
}

// Moves a member out of an answer that is no longer needed; null when it has none.
json take_member(json& object, std::string_view name) {
    // The member is left moved-from inside `object`, so the caller must not read that member of
    // the answer again.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? json(nullptr) : std::move(*it);
}

// The join link of a Google event: its Meet link, its video entry point, or an address found in
// its location or description.
std::optional<std::string> google_join_link(const json& event) {
    // The checks run in a fixed order: hangoutLink, then the first video entry point, then a link
    // found in the location, then one in the description; the first https link found wins.
    if (auto link = https_link(text_member(event, "hangoutLink"))) return link;
    JsonItems entry_points(json_member(json_member(event, "conferenceData"), "entryPoints"));
    while (const json* entry = entry_points.next()) {
        const std::string* type = text_member(*entry, "entryPointType");
        if (!type || *type != "video") continue;
        if (auto link = https_link(text_member(*entry, "uri"))) return link;
        break;  // only the first video entry point counts
    }
    // Plain-text fields are scanned by calendar::find_join_link, which can find a link anywhere in
    // the text; location is tried before description.
    for (const char* field : {"location", "description"}) {
        if (const std::string* text = text_member(event, field)) {
            if (auto link = calendar::find_join_link(*text)) return link;
        }
    }
    return std::nullopt;
}

// True only when one attendee has self set to true and responseStatus "declined". A missing self
// flag counts as false, so another attendee's decline never hides the event.
bool declined_by_self(const json& event) {
    JsonItems attendees(json_member(event, "attendees"));
    while (const json* attendee = attendees.next()) {
        const std::string* response = text_member(*attendee, "responseStatus");
        if (bool_member(*attendee, "self").value_or(false) && response && *response == "declined") {
            return true;
        }
    }
    return false;
}

// Private or confidential events are skipped unless the calendar's role is writer or owner. With
// the default role "reader" from parse_calendar_list_entry, such an event is dropped.
bool hidden_from_reader(const json& event, const GoogleCalendarListEntry& calendar) {
    const std::string* visibility = text_member(event, "visibility");
    if (!visibility || (*visibility != "private" && *visibility != "confidential")) return false;
    return calendar.access_role != "writer" && calendar.access_role != "owner";
}

std::string events_url(const std::string& base, const GoogleCalendarListEntry& calendar,
                       const std::string& time_min) {
    // The primary entry is addressed as "primary" rather than by its id; this is also how the
    // fallback entry added by choose_calendars works. Other ids are percent-encoded because they
    // may contain '#' and '@'.
    const std::string id = calendar.primary ? "primary" : http::percent_encode(calendar.id);
    // There is no upper time bound: the answer holds the next 25 single occurrences from time_min
    // onward, ordered by start.
    return fmt::format(
        "{}/calendar/v3/calendars/{}/events?timeMin={}&maxResults=25&singleEvents=true"
        "&orderBy=startTime",
        base, id, http::percent_encode(time_min));
}

}  // namespace

// Returns a copy of the test client when one is set. The lock covers only that check, not the
// formatting of the build settings.
GoogleClient google_client() {
    {
        std::lock_guard lock(client_mutex);
        if (test_client) return *test_client;
    }
    return GoogleClient{fmt::format("https://{}/token", build_settings::google_token_host),
                        fmt::format("https://{}", build_settings::google_calendar_host),
                        build_settings::google_client_id, build_settings::google_client_secret};
}

// Passing nothing restores the build's own settings for every later google_client call.
void set_test_google_client(std::optional<GoogleClient> client) {
    std::lock_guard lock(client_mutex);
    test_client = std::move(client);
}

// Only values are percent-encoded and names are used as given; pairs keep their order and are
// joined by '&', so one pair gives "name=value" with no leading separator.
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += fmt::format("{}={}", name, http::percent_encode(value));
    }
    return body;
}

// Converts to lossy UTF-8 first, then cuts at 300 bytes, backing up past continuation bytes
// (10xxxxxx) so no character is split. For example, if byte 300 is the second byte of a two-byte
// character, cut becomes 299, 299 bytes are kept, and an ellipsis is appended.
std::string body_excerpt(std::string_view body) {
    std::string text = core::utf8::lossy(body);
    if (text.size() <= kBodyExcerptLimit) return text;
    std::size_t cut = kBodyExcerptLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "\u2026";
}

// There are two failures: the store could not be read (its own text), or it holds no token for
// this provider and email, reported with the email masked.
core::Result<std::string, std::string> stored_refresh_token(const std::string& provider,
                                                            std::string_view provider_name,
                                                            const std::string& email) {
    auto stored = token_store::read_token({provider, email});
    if (!stored) return core::fail(stored.error().text());
    if (!*stored) {
        return core::fail(fmt::format("no stored {} refresh token for {}", provider_name,
                                      logging::mask_email(email)));
    }
    return std::move(**stored);
}

core::Result<http_client::Response, http_client::Failure> bearer_get(
    const std::string& url, const std::string& access_token) {
    http_client::Request request;
    request.url = url;
    request.headers = {"Authorization: Bearer " + access_token};
    return http_client::perform(request);
}

// Posts the form and builds a TokenGrant. A status failure carries a body excerpt ("token refresh
// failed with status 401: ..."), which names_status_401 recognizes. expires_in stays at 3600
// unless the answer has an unsigned integer. refresh_token is set only when the answer has a
// string one.
core::Result<TokenGrant, std::string> request_token(const std::string& url,
                                                     const std::string& body) {
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = body;
    auto response = http_client::perform(request);
    if (!response) {
        const auto& failure = response.error();
        if (failure.kind == http_client::Failure::Kind::Status) {
            return core::fail(fmt::format("token refresh failed with status {}: {}", failure.status,
                                          body_excerpt(failure.body)));
        }
        return core::fail(fmt::format("token refresh request failed: {}",
                                      http::error_text(failure.as_http_failure())));
    }
    std::string parse_error;
    const auto answer = parse_json(response->body, parse_error);
    if (!answer) return core::fail(fmt::format("bad refresh response: {}", parse_error));
    const std::string* access = text_member(*answer, "access_token");
    if (!access) return core::fail(std::string("no access_token in refresh response"));
    TokenGrant token{*access, std::nullopt, 3600};
    const json& expires = json_member(*answer, "expires_in");
    if (expires.is_number_unsigned()) token.expires_in = expires.get<std::uint64_t>();
    if (const std::string* refresh = text_member(*answer, "refresh_token")) {
        token.refresh_token = *refresh;
    }
    return token;
}

// Returns a reference to one static null for a non-object or a missing name, so lookups can be
// chained, as in json_member(json_member(e, "a"), "b"), without checks.
const json& json_member(const json& object, std::string_view name) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// The returned pointer points into `object` and stays valid only while that value lives unchanged.
const std::string* text_member(const json& object, std::string_view name) {
    const json& value = json_member(object, name);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

std::optional<bool> bool_member(const json& object, std::string_view name) {
    const json& value = json_member(object, name);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> https_link(const std::string* text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = core::unicode::trim_white_space(*text);
    if (trimmed.size() < 8 || !trimmed.starts_with("https://")) return std::nullopt;
    return std::string(trimmed);
}

// Returns nothing when the config is unchanged (already loaded and the same file stamp) or
// unreadable. A failed read leaves the cache unmarked, so the next cycle tries again. An account
// missing from the config yields an empty selection, which choose_calendars treats as no
// selection.
std::optional<CalendarSelection> load_calendar_selection(SelectionCache& cache) {
    std::optional<platform::FileStamp> stamp;
    if (auto path = config::config_path()) stamp = platform::file_stamp(*path);
    // With no config path the stamp stays empty, so after the first successful load an empty stamp
    // matches and nothing is reloaded.
    if (cache.loaded && stamp == cache.stamp) return std::nullopt;

    auto loaded = config::load();
    if (!loaded) {
        log().warn("calendar selection: could not read the config file: {}",
                   loaded.error().text());
        return std::nullopt;
    }
    cache.stamp = stamp;
    cache.loaded = true;
    const auto it = loaded->calendar_selection.find(cache.key);
    if (it == loaded->calendar_selection.end()) return CalendarSelection{};
    return CalendarSelection{it->second};
}

// Matches either phrasing of a 401 in an error text, so both token-refresh and fetch failures can
// trigger fail_cycle's quick retry.
bool names_status_401(std::string_view text) {
    return text.find("status code 401") != std::string_view::npos ||
           text.find("status 401") != std::string_view::npos;
}

// Used only when there is no explicit selection, so a user can still choose such a calendar by
// listing its id.
bool is_holiday_or_birthday_calendar(std::string_view id) {
    return id.ends_with(kHolidaySuffix) || id == kBirthdayCalendarId;
}

// Both the client id and the secret must be non-empty; either one missing makes the build
// unconfigured.
std::optional<std::string> unconfigured() {
    const GoogleClient client = google_client();
    if (!client.client_id.empty() && !client.client_secret.empty()) return std::nullopt;
    return std::string(
        "this build cannot read Google calendars: it was built without a Google client id and "
        "client secret (WRENBELL_GOOGLE_CLIENT_ID, WRENBELL_GOOGLE_CLIENT_SECRET)");
}

// Checks the build first, so an unconfigured build reports that rather than a missing stored
// token.
core::Result<TokenGrant, OAuthError> connect(const std::string& email) {
    if (auto why = unconfigured()) return core::fail(OAuthError{std::move(*why)});
    auto stored = stored_refresh_token("google", "Google", email);
    if (!stored) return core::fail(OAuthError{std::move(stored.error())});
    return refresh_access_token(*stored);
}

core::Result<TokenGrant, OAuthError> refresh_access_token(const std::string& refresh_token) {
    const GoogleClient client = google_client();
    auto answer = request_token(client.token_url, form_body({{"client_id", client.client_id},
                                                             {"client_secret", client.client_secret},
                                                             {"refresh_token", refresh_token},
                                                             {"grant_type", "refresh_token"}}));
    if (!answer) return core::fail(OAuthError{std::move(answer.error())});
    // Google keeps the refresh token it was given; a new one in the answer is not used.
    answer->refresh_token = refresh_token;
    return std::move(*answer);
}

// Error texts start with `what` and never include the URL. A status failure adds a body excerpt
// after an em dash; a transport failure adds http::error_text.
core::Result<json, OAuthError> get_json(const std::string& url, const std::string& access_token,
                                        std::string_view what) {
    auto response = bearer_get(url, access_token);
    if (!response) {
        const auto& failure = response.error();
        if (failure.kind == http_client::Failure::Kind::Status) {
            return core::fail(OAuthError{fmt::format("{} failed: status {} \u2014 {}", what,
                                                     failure.status, body_excerpt(failure.body))});
        }
        return core::fail(OAuthError{
            fmt::format("{} failed: {}", what, http::error_text(failure.as_http_failure()))});
    }
    std::string parse_error;
    auto value = parse_json(response->body, parse_error);
    if (!value) return core::fail(OAuthError{fmt::format("bad {} response: {}", what, parse_error)});
    return std::move(*value);
}

// Resumes `items` where the last call stopped and skips non-objects, deleted entries and entries
// without a string id. The name is taken from summaryOverride, then summary, then the id itself; a
// missing accessRole becomes "reader".
std::optional<GoogleCalendarListEntry> parse_calendar_list_entry(JsonItems& items) {
    while (const json* item = items.next()) {
        if (!item->is_object() || bool_member(*item, "deleted").value_or(false)) continue;
        const std::string* id = text_member(*item, "id");
        if (!id) continue;
        GoogleCalendarListEntry entry;
        entry.id = *id;
        if (const std::string* name = text_member(*item, "summaryOverride")) {
            entry.name = *name;
        } else if (const std::string* summary = text_member(*item, "summary")) {
            entry.name = *summary;
        } else {
            entry.name = *id;
        }
        const std::string* role = text_member(*item, "accessRole");
        entry.access_role = role ? *role : "reader";
        entry.primary = bool_member(*item, "primary").value_or(false);
        entry.selected = bool_member(*item, "selected").value_or(false);
        return entry;
    }
    return std::nullopt;
}

// Each next page is the first URL plus the page token, so the query parameters stay the same;
// reading stops after five pages even if more remain.
core::Result<std::vector<GoogleCalendarListEntry>, OAuthError> read_calendar_list(
    const std::string& access_token) {
    const std::string first = google_client().calendar_base +
                              "/calendar/v3/users/me/calendarList?minAccessRole=reader"
                              "&maxResults=250";
    std::vector<GoogleCalendarListEntry> entries;
    std::string url = first;
    for (std::size_t page = 1;; ++page) {
        auto answer = get_json(url, access_token, "calendar list fetch");
        if (!answer) return core::fail(std::move(answer.error()));
        JsonItems items(json_member(*answer, "items"));
        while (auto entry = parse_calendar_list_entry(items)) entries.push_back(std::move(*entry));
        const std::string* token = text_member(*answer, "nextPageToken");
        if (!token || page == kMaxListPages) break;
        url = first + "&pageToken=" + http::percent_encode(*token);
    }
    return entries;
}

// Uses no selection and no fallback, so an empty or primary-less list can give an empty result.
std::vector<GoogleCalendarListEntry> default_choice(const std::vector<GoogleCalendarListEntry>& list) {
    return choose_calendars(list, std::nullopt, false);
}

// Primary entries come first, then the others in list order. With a selection, only listed ids are
// added; without one, entries flagged selected that are not holiday or birthday calendars are
// added. For example, one primary plus 30 wanted calendars gives the primary and the first 24.
std::vector<GoogleCalendarListEntry> choose_calendars(
    const std::vector<GoogleCalendarListEntry>& list, const CalendarSelection& selection,
    bool primary_when_none) {
    std::vector<GoogleCalendarListEntry> chosen;
    for (const auto& entry : list) {
        if (entry.primary) chosen.push_back(entry);
    }
    for (const auto& entry : list) {
        if (entry.primary) continue;
        const bool wanted =
            selection ? std::find(selection->begin(), selection->end(), entry.id) != selection->end()
                      : entry.selected && !is_holiday_or_birthday_calendar(entry.id);
        if (wanted) chosen.push_back(entry);
    }
    if (chosen.size() > kMaxCalendars) chosen.resize(kMaxCalendars);
    // The fallback entry is primary, so events_url asks for the "primary" calendar even when the
    // list could not be read.
    if (chosen.empty() && primary_when_none) {
        chosen.push_back({"primary", "Primary", "owner", true, true});
    }
    return chosen;
}

// Skips cancelled events, events the user declined and events hidden from the reader, then removes
// duplicates across calendars. Calendars are read in chosen order, so a copy in the primary
// calendar wins over one in another calendar.
std::vector<CalendarEvent> convert_events(const std::vector<CalendarItems>& calendars,
                                          const tz::Zone& zone) {
    std::vector<CalendarEvent> events;
    std::unordered_set<std::string> seen;
    for (const auto& [calendar, items] : calendars) {
        JsonItems cursor(items);
        while (const json* item = cursor.next()) {
            const std::string* status = text_member(*item, "status");
            if (status && *status == "cancelled") continue;
            if (declined_by_self(*item)) continue;
            if (hidden_from_reader(*item, calendar)) continue;

            const auto start = read_offset_time(json_member(*item, "start"), zone);
            const std::string* uid = text_member(*item, "iCalUID");
            if (!uid) uid = text_member(*item, "id");
            if (uid && start) {
                // The key pairs the iCalUID (or id) with the start second, for example
                // "abc|1700000000"; a recurring event's occurrences differ by start and all stay.
                if (!seen.insert(fmt::format("{}|{}", *uid, start->unix_seconds())).second) {
                    continue;
                }
            }

            const std::string* id = text_member(*item, "id");
            // Items without an id or a usable start are dropped here, after the duplicate check;
            // such an item never entered `seen`.
            if (!id || !start) continue;
            CalendarEvent event;
            event.id = *id;
            const std::string* summary = text_member(*item, "summary");
            // A missing summary gets a fixed placeholder so the event still shows.
            event.title = summary ? *summary : "(no title)";
            event.join_link = google_join_link(*item);
            event.start = *start;
            // The end is optional; an unreadable end leaves it empty but keeps the event.
            event.end = read_offset_time(json_member(*item, "end"), zone);
            events.push_back(std::move(event));
        }
    }
    // The sort is stable, so events starting in the same second keep the calendar order.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.start.unix_seconds() < b.start.unix_seconds();
    });
    return events;
}

// key_ is "provider:email" and serves both as the status key and as the config key for the
// calendar selection. The first refresh deadline comes from the monotonic clock and the grant's
// expires_in. list_due is true at once because no list has been read yet.
AccountPoll::AccountPoll(std::string provider, std::string email, const TokenGrant& grant,
                         watchers::CalendarSender sender, watchers::StopFlag stop,
                         PollOptions options, spdlog::logger& log)
    : provider_(std::move(provider)),
      email_(std::move(email)),
      key_(provider_ + ":" + email_),
      sender_(std::move(sender)),
      stop_(std::move(stop)),
      options_(std::move(options)),
      log_(log),
      access_token_(grant.access_token),
      refresh_token_(grant.refresh_token),
      refresh_at_(accounts::refresh_deadline(options_.clock->monotonic(), grant.expires_in)),
      cache_(key_),
      list_period_(kListPeriod) {}

// Returns false only when the refresh is refused as an auth failure, which ends run_watcher. A
// transient failure keeps the old deadline, so the refresh is retried next cycle. `rotated` runs
// only when the answer brings a different refresh token; this file's refresh always returns the
// token it sent, so that never happens for Google.
bool AccountPoll::refresh_when_due(const Refresh& refresh,
                                   const std::function<void(const std::string&)>& rotated) {
    if (options_.clock->monotonic() < refresh_at_) return true;
    if (!refresh_token_) {
        // The deadline stays, so this is said again every cycle until someone signs in.
        log_.warn("{} oauth: access token expired and no refresh token available \u2014 "
                  "re-sign-in required",
                  provider_);
        return true;
    }
    auto fresh = refresh(*refresh_token_);
    if (!fresh) {
        if (watchers::is_auth_failure(fresh.error())) {
            log_.error("{} oauth: token refresh refused, waiting for a new sign-in: {}", provider_,
                       fresh.error());
            options_.record_status(key_, fresh.error());
            return false;
        }
        log_.warn("{} oauth: token refresh failed, will retry next cycle: {}", provider_,
                  fresh.error());
        return true;
    }
    log_.info("{} oauth: access token refreshed", provider_);
    access_token_ = std::move(fresh->access_token);
    refresh_at_ = accounts::refresh_deadline(options_.clock->monotonic(), fresh->expires_in);
    if (fresh->refresh_token && fresh->refresh_token != refresh_token_) {
        if (rotated) rotated(*fresh->refresh_token);
        refresh_token_ = std::move(fresh->refresh_token);
    }
    return true;
}

// True only when the selection was reloaded from a changed config; otherwise the previous
// selection stays.
bool AccountPoll::update_selection() {
    auto changed = load_calendar_selection(cache_);
    if (!changed) return false;
    selection_ = std::move(*changed);
    return true;
}

// True before the first read, then once the current period (10 minutes after success, 2 after
// failure) has passed on the monotonic clock.
bool AccountPoll::list_due() const {
    return !last_list_read_ || options_.clock->monotonic() - *last_list_read_ >= list_period_;
}

void AccountPoll::list_read(bool succeeded) {
    list_period_ = succeeded ? kListPeriod : kFailedListPeriod;
    last_list_read_ = options_.clock->monotonic();
}

// Records the error as the account's status and waits 60 seconds. For a 401 it waits 10 seconds
// and moves the refresh deadline to now, so the next cycle refreshes first. As with finish_cycle,
// the wait's result tells run_watcher whether to go on.
bool AccountPoll::fail_cycle(const std::string& error) {
    log_.warn("{} calendar re-read failed: {}", provider_, error);
    options_.record_status(key_, error);
    auto wait = std::chrono::seconds(kCycleSeconds);
    if (names_status_401(error)) {
        refresh_at_ = options_.clock->monotonic();
        wait = std::chrono::seconds(kRetryAfter401Seconds);
    }
    return watchers::wait_unless_stopped(wait, stop_, *options_.sleeper);
}

// Clears the status before sending. A failed send (no receiver) ends the watcher without waiting.
bool AccountPoll::finish_cycle(std::vector<CalendarEvent> events) {
    options_.record_status(key_, std::nullopt);
    if (!sender_.send(watchers::CalendarUpdate{key_, std::move(events)})) return false;
    return watchers::wait_unless_stopped(std::chrono::seconds(kCycleSeconds), stop_,
                                         *options_.sleeper);
}

void run_watcher(watchers::CalendarSender sender, std::string email, TokenGrant grant,
                 watchers::StopFlag stop, PollOptions options) {
    AccountPoll poll("google", std::move(email), grant, std::move(sender), std::move(stop),
                     std::move(options), log());
    // The list lives across cycles, so events are still fetched between list rereads using the
    // last good list.
    std::vector<GoogleCalendarListEntry> known;
    const auto refresh = [](const std::string& token) {
        return displayed(refresh_access_token(token));
    };

    while (!poll.stopped()) {
        if (!poll.refresh_when_due(refresh)) return;
        poll.update_selection();
        if (poll.list_due()) {
            auto list = read_calendar_list(poll.access_token());
            if (list) {
                known = std::move(*list);
            } else {
                // Clearing the list makes choose_calendars fall back to the primary calendar view
                // for the next cycles.
                log().warn("google calendar list unavailable, using primary calendar only: {}",
                           list.error().display());
                known.clear();
            }
            poll.list_read(static_cast<bool>(list));
        }

        // Events are asked for from the wall-clock now onward; elapsed times use the monotonic
        // clock.
        const std::string time_min = core::rfc3339::format(poll.options().clock->now());
        const std::string base = google_client().calendar_base;
        std::vector<CalendarItems> read;
        std::optional<OAuthError> primary_failure;
        // The selection loaded by update_selection decides which calendars are fetched this cycle.
        for (const auto& calendar : choose_calendars(known, poll.selection())) {
            auto answer = get_json(events_url(base, calendar, time_min), poll.access_token(),
                                   "calendar fetch");
            if (answer) {
                json items = take_member(*answer, "items");
                // Answers longer than 25 items are trimmed to their first 25 before conversion.
                if (items.is_array() && items.size() > kMaxEventsPerCalendar) {
                    items.erase(items.begin() + kMaxEventsPerCalendar, items.end());
                }
                read.push_back({calendar, std::move(items)});
                continue;
            }
            // A failed secondary calendar is only left out of this cycle's update; the others are
            // still sent.
            if (!calendar.primary) {
                log().warn("google calendar: skipping one calendar this cycle: {}",
                           answer.error().display());
                continue;
            }
            // Without the primary calendar the update would silently lose most meetings.
            primary_failure = std::move(answer.error());
            break;
        }

        // A failed primary calendar discards the whole cycle, so no partial update is sent.
        const bool go_on = primary_failure
                               ? poll.fail_cycle(primary_failure->display())
                               : poll.finish_cycle(convert_events(read, poll.options().zone));
        if (!go_on) return;
    }
}

// Registers provider "google": unconfigured says whether it can run, connect gets the first grant
// with errors made displayable, and the last function starts run_watcher with default poll
// options.
watchers::AccountProvider account_provider() {
    return watchers::make_account_provider<TokenGrant>(
        "google", unconfigured,
        [](const std::string& email) { return displayed(connect(email)); },
        [](TokenGrant grant, std::string email, watchers::CalendarSender sender,
           watchers::StopFlag stop) {
            run_watcher(std::move(sender), std::move(email), std::move(grant), std::move(stop));
        });
}

}  // namespace oauth
