// The client of a signed-in Google account: refresh tokens become access tokens, the account's
// calendar list and the upcoming events of the chosen calendars are read from the Calendar API
// and sent to the run loop every minute. Also the pieces the Microsoft client and the settings
// program share with it: the token request, the JSON cursor, the calendar choice in config.toml
// and the poll thread's timing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/account_watchers.hpp"
#include "accounts/watchers.hpp"
#include "calendar/event.hpp"
#include "calendar/tz.hpp"
#include "config/sources.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"
#include "platform/fs.hpp"

namespace oauth {

// The error of the Google client: one text, shown as "oauth error: {text}".
struct OAuthError {
    std::string message;

    const std::string& text() const { return message; }
    std::string display() const { return "oauth error: " + message; }
    friend bool operator==(const OAuthError&, const OAuthError&) = default;
};

// What a successful token request gives. The poll thread refreshes 60 s before `expires_in` ends.
struct TokenGrant {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 3600;  // seconds
};

// Where the Google client connects and who it says it is. The build's settings; tests replace them.
struct GoogleClient {
    std::string token_url;      // "https://{token host}/token"
    std::string calendar_base;  // "https://{calendar host}", no final "/"
    std::string client_id;
    std::string client_secret;
};
GoogleClient google_client();
void set_test_google_client(std::optional<GoogleClient> client);

// ---- Pieces shared with the Microsoft client ----

// "name=value" pairs joined by "&", each value percent-encoded; names go as they are.
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// An answer's body as it may appear in an error text: at most a few hundred characters, so that a
// large error page never reaches status.json or the log whole.
std::string body_excerpt(std::string_view body);

// The successful answer of a token endpoint.
struct TokenAnswer {
    std::string access_token;
    std::uint64_t expires_in = 3600;             // a non-negative integer, else 3600
    std::optional<std::string> refresh_token;    // when the answer carries one as a text
};

// POSTs a form body to a token endpoint. Failures: "token refresh request failed: {}", "token
// refresh failed with status {}: {}", "bad refresh response: {}", "no access_token in refresh
// response".
core::Result<TokenAnswer, std::string> request_token(const std::string& url,
                                                     const std::string& body);

// Walks the elements of one JSON array in order; anything but an array has no elements.
class JsonItems {
  public:
    explicit JsonItems(const nlohmann::json& array) : array_(array.is_array() ? &array : nullptr) {}
    const nlohmann::json* next() {
        if (!array_ || next_ >= array_->size()) return nullptr;
        return &(*array_)[next_++];
    }

  private:
    const nlohmann::json* array_;
    std::size_t next_ = 0;
};

// The member of that name, or null when `object` is not an object or lacks it.
const nlohmann::json& json_member(const nlohmann::json& object, std::string_view name);

// The member as a text / boolean, when `object` is an object that has it with that type.
const std::string* text_member(const nlohmann::json& object, std::string_view name);
std::optional<bool> bool_member(const nlohmann::json& object, std::string_view name);

// The text trimmed of white space when it is at least 8 bytes long and begins "https://".
std::optional<std::string> https_link(const std::string* text);

// The calendar choice of one account in config.toml's `calendar_selection`: no entry (the
// provider's default choice), or the ids of the checked calendars besides the primary ones.
using CalendarSelection = std::optional<std::vector<std::string>>;

// What one poll thread remembers between reads of the choice.
struct SelectionCache {
    explicit SelectionCache(config::SourceKey key) : key(std::move(key)) {}
    config::SourceKey key;
    std::optional<platform::FileStamp> stamp;  // of config.toml at the last successful read
    bool loaded = false;
};

// Nothing when config.toml is unchanged since the last successful read (or cannot be read now:
// the previous choice stands and the next call tries again); otherwise this source's choice.
std::optional<CalendarSelection> load_calendar_selection(SelectionCache& cache);

// The moment a token with this lifetime is to be refreshed: 60 s before it ends, not before now.
core::MonoTime refresh_due(core::MonoTime now, std::uint64_t expires_in);

// Whether a failure text names an answer of status 401 (the access token was refused).
bool names_status_401(std::string_view text);

// Waits whole seconds in one-second steps, looking at the stop flag before each; false when the
// flag ended the wait.
bool wait_seconds(std::uint32_t seconds, const watchers::StopFlag& stop, core::Sleeper& sleeper);

// The seams of a poll thread: its clock and sleeper, where its outcome is recorded, and the
// computer's zone. Tests pass their own.
struct PollOptions {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    watchers::StatusRecorder record_status = watchers::status_file_recorder();
    tz::Zone zone = tz::computer_zone();
};

// ---- The Google client ----

struct GoogleCalendarListEntry {
    std::string id;
    std::string name;
    std::string access_role;
    bool primary = false;
    bool selected = false;
    friend bool operator==(const GoogleCalendarListEntry&, const GoogleCalendarListEntry&) = default;
};

// Whether the id is one of Google's public-holiday calendars or its contacts-birthday calendar,
// which the default choice leaves out.
bool is_holiday_or_birthday_calendar(std::string_view id);

// Why this build cannot read Google calendars (no client id or secret), or nothing.
std::optional<std::string> unconfigured();

// Reads the stored refresh token of the account and turns it into an access token.
core::Result<TokenGrant, OAuthError> connect(const std::string& email);

core::Result<TokenGrant, OAuthError> refresh_access_token(const std::string& refresh_token);

// GET with the access token as Bearer; `what` names the request in error texts ("calendar list
// fetch", "calendar fetch").
core::Result<nlohmann::json, OAuthError> get_json(const std::string& url,
                                                  const std::string& access_token,
                                                  std::string_view what);

// The next usable entry of a calendar list's `items`, or nothing at the end.
std::optional<GoogleCalendarListEntry> parse_calendar_list_entry(JsonItems& items);

// The account's calendar list: at most 5 pages of 250 entries.
core::Result<std::vector<GoogleCalendarListEntry>, OAuthError> read_calendar_list(
    const std::string& access_token);

// The calendars one cycle reads: primary ones first, then the chosen (or, without a choice, the
// selected ones that are not holiday or birthday calendars); at most 25; "primary" when none.
std::vector<GoogleCalendarListEntry> choose_calendars(
    const std::vector<GoogleCalendarListEntry>& list, const CalendarSelection& selection);

// One calendar's `items` as read in a cycle.
struct CalendarItems {
    GoogleCalendarListEntry calendar;
    nlohmann::json items;
};

// The events of one cycle, calendar by calendar, sorted by start (whole seconds, stable).
std::vector<calendar::CalendarEvent> convert_events(const std::vector<CalendarItems>& calendars,
                                                    const tz::Zone& zone);

// The poll thread's body: refresh, choice, list, events, status, update, every minute. Returns
// when the stop flag is set or the run loop is gone.
void run_watcher(watchers::CalendarSender sender, std::string email, TokenGrant grant,
                 watchers::StopFlag stop, PollOptions options = {});

// The watcher frame's entry for provider "google".
watchers::AccountProvider account_provider();

}  // namespace oauth
