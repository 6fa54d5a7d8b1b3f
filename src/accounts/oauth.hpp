// The client of a signed-in Google account: refresh tokens become access tokens, the account's
// calendar list and the upcoming events of the chosen calendars are read from the Calendar API
// and sent to the run loop every minute. Also the pieces the Microsoft client and the settings
// program share with it: the token request, the JSON cursor, the calendar choice in config.toml
// and the poll thread's timing.
#pragma once

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/account_watchers.hpp"
#include "accounts/http_client.hpp"
#include "accounts/token_grant.hpp"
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

using accounts::TokenGrant;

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

// POSTs a form body to a token endpoint. The grant's refresh token is the answer's when it has
// one as a text; `expires_in` is 3600 unless the answer has a non-negative integer. Failures:
// "token refresh request failed: {}", "token refresh failed with status {}: {}", "bad refresh
// response: {}", "no access_token in refresh response".
core::Result<TokenGrant, std::string> request_token(const std::string& url,
                                                     const std::string& body);

// The stored refresh token of the account ("google" or "microsoft"), or the text a connect step
// fails with: the token store's own, or "no stored {Google} refresh token for {masked e-mail}".
core::Result<std::string, std::string> stored_refresh_token(const std::string& provider,
                                                            std::string_view provider_name,
                                                            const std::string& email);

// A GET that carries the access token as Bearer (never sent on to another host by a redirect).
core::Result<http_client::Response, http_client::Failure> bearer_get(
    const std::string& url, const std::string& access_token);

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

// A result with its error in display form ("oauth error: ..."), as the watcher frame and the
// poll threads log and record it.
template <class T, class E>
core::Result<T, std::string> displayed(core::Result<T, E> result) {
    if (!result) return core::fail(result.error().display());
    return std::move(*result);
}

// Whether a failure text names an answer of status 401 (the access token was refused).
bool names_status_401(std::string_view text);

// The seams of a poll thread: its clock and sleeper, where its outcome is recorded, and the
// computer's zone. Tests pass their own.
struct PollOptions {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    watchers::StatusRecorder record_status = watchers::status_file_recorder();
    tz::Zone zone = tz::computer_zone();
};

// What the Google and Microsoft poll threads share between cycles and how they end one: the
// tokens and when to refresh them, the calendar choice, when the calendar list is due, the
// status record, the update and the waits.
class AccountPoll {
  public:
    // `provider` is the word the log lines begin with ("google", "microsoft").
    AccountPoll(std::string provider, std::string email, const TokenGrant& grant,
                watchers::CalendarSender sender, watchers::StopFlag stop, PollOptions options,
                spdlog::logger& log);

    bool stopped() const { return watchers::stop_requested(stop_); }
    const config::SourceKey& key() const { return key_; }
    const std::string& email() const { return email_; }
    const std::string& access_token() const { return access_token_; }
    const PollOptions& options() const { return options_; }
    const CalendarSelection& selection() const { return selection_; }

    // Refreshes the access token once it is due. A refresh token that differs from the one held
    // is handed to `rotated` before it replaces it. `refresh` gives errors in display form.
    // False when the provider refused the refresh token itself (revoked, expired): no retry can
    // mend that, so the refusal is recorded and logged once and the poll ends. The next
    // configuration reload, which a new sign-in brings, starts the account again.
    using Refresh = std::function<core::Result<TokenGrant, std::string>(const std::string&)>;
    [[nodiscard]] bool refresh_when_due(
        const Refresh& refresh, const std::function<void(const std::string&)>& rotated = {});

    // Reads the choice when config.toml changed; true when it was read.
    bool update_selection();

    // Whether the calendar list is to be read this cycle; then the outcome of the read.
    bool list_due() const;
    void list_read(bool succeeded);
    void read_list_now() { last_list_read_.reset(); }

    // A failed cycle: logged, recorded, and a wait of 60 s, or 10 s with a refresh first when
    // the access token was refused. False when the stop flag ended the wait.
    bool fail_cycle(const std::string& error);
    // A completed cycle: the status cleared, the update sent, a wait of 60 s. False when the run
    // loop is gone or the stop flag ended the wait.
    bool finish_cycle(std::vector<calendar::CalendarEvent> events);

  private:
    std::string provider_;
    std::string email_;
    config::SourceKey key_;
    watchers::CalendarSender sender_;
    watchers::StopFlag stop_;
    PollOptions options_;
    spdlog::logger& log_;
    std::string access_token_;
    std::optional<std::string> refresh_token_;
    core::MonoTime refresh_at_;
    SelectionCache cache_;
    CalendarSelection selection_;
    std::optional<core::MonoTime> last_list_read_;
    std::chrono::seconds list_period_;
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
// selected ones that are not holiday or birthday calendars); at most 25; "primary" when none and
// `primary_when_none`.
std::vector<GoogleCalendarListEntry> choose_calendars(
    const std::vector<GoogleCalendarListEntry>& list, const CalendarSelection& selection,
    bool primary_when_none = true);

// What the account reads while nothing is chosen: choose_calendars without a choice, and without
// the stand-in primary when the list offers nothing.
std::vector<GoogleCalendarListEntry> default_choice(const std::vector<GoogleCalendarListEntry>& list);

// One calendar's `items` as read in a cycle.
struct CalendarItems {
    GoogleCalendarListEntry calendar;
    nlohmann::json items;
};

// The events of one cycle, calendar by calendar, sorted by start (whole seconds, stable).
std::vector<calendar::CalendarEvent> convert_events(const std::vector<CalendarItems>& calendars,
                                                    const tz::Zone& zone);

// The poll thread's body: refresh, choice, list, events, status, update, every minute. Returns
// when the stop flag is set, the run loop is gone, or the refresh token is refused.
void run_watcher(watchers::CalendarSender sender, std::string email, TokenGrant grant,
                 watchers::StopFlag stop, PollOptions options = {});

// The watcher frame's entry for provider "google".
watchers::AccountProvider account_provider();

}  // namespace oauth
