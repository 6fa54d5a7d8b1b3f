// The client of a signed-in Microsoft account through the identity platform (a public client:
// no secret, refresh tokens rotate and are written back) and Microsoft Graph: the calendar list,
// the next 14 days of the chosen calendars every minute, filled in from a calendar's last good
// read when it fails alone.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/oauth.hpp"
#include "accounts/watchers.hpp"
#include "calendar/event.hpp"
#include "calendar/tz.hpp"
#include "core/result.hpp"

namespace msoauth {

using oauth::TokenGrant;

// The error of the Microsoft client: one text, shown as "microsoft oauth error: {text}".
struct MsOAuthError {
    std::string message;

    const std::string& text() const { return message; }
    std::string display() const { return "microsoft oauth error: " + message; }
    friend bool operator==(const MsOAuthError&, const MsOAuthError&) = default;
};

// Where the Microsoft client connects and who it says it is. The build's settings; tests
// replace them.
struct MicrosoftClient {
    std::string token_url;   // "https://{login host}/common/oauth2/v2.0/token"
    std::string graph_base;  // "https://{graph host}", no final "/"; also the scopes' resource
    std::string client_id;
};
MicrosoftClient microsoft_client();
void set_test_microsoft_client(std::optional<MicrosoftClient> client);

// One calendar of the account's list; `primary` marks the account's default calendar.
struct CalendarChoice {
    std::string id;
    std::string name;
    bool primary = false;
    friend bool operator==(const CalendarChoice&, const CalendarChoice&) = default;
};

// The cycle's window: now to 14 days on, as the RFC 3339 texts the query carries.
struct ViewWindow {
    std::string start;
    std::string end;
};
ViewWindow view_window(core::SystemTime now);

// Why this build cannot read Microsoft calendars (no client id), or nothing.
std::optional<std::string> unconfigured();

// Reads the stored refresh token, refreshes it, and stores a rotated refresh token at once.
core::Result<TokenGrant, MsOAuthError> connect(const std::string& email);

// The grant's refresh token is the rotated one when the answer has one, else the one sent.
core::Result<TokenGrant, MsOAuthError> refresh_access_token(const std::string& refresh_token);

// GET with the access token as Bearer; `what` ("calendar list", "calendar fetch") names the
// request in error texts, which never carry the request's address.
core::Result<nlohmann::json, MsOAuthError> get_json(const std::string& url,
                                                    const std::string& access_token,
                                                    std::string_view what);

// The next usable entry of a calendar-list page's `value` (calendars shared with the user are
// left out), or nothing at the end.
std::optional<CalendarChoice> parse_calendar_entry(oauth::JsonItems& items);

// The next usable event of a calendar-view page's `value`, or nothing at the end.
std::optional<calendar::CalendarEvent> next_event(oauth::JsonItems& items, const tz::Zone& zone);

// Graph's "YYYY-MM-DDTHH:MM:SS[.fraction]" (UTC, nothing after it) as seconds and nanoseconds.
std::optional<std::pair<std::chrono::sys_seconds, std::uint32_t>> parse_graph_time(
    std::string_view text);

// The account's calendar list: at most 5 pages, next pages only on the Graph API itself.
core::Result<std::vector<CalendarChoice>, MsOAuthError> read_calendar_list(
    const std::string& access_token);

// One calendar's events in the window: at most 20 pages of 25. An entry with an empty id is the
// account's default calendar view.
core::Result<std::vector<calendar::CalendarEvent>, MsOAuthError> read_calendar(
    const std::string& access_token, const CalendarChoice& calendar, const ViewWindow& window,
    const tz::Zone& zone);

// The calendars one cycle reads: the default calendar, then the chosen ones in list order; at
// most 25; the default calendar view alone when none.
std::vector<CalendarChoice> choose_calendars(const std::vector<CalendarChoice>& list,
                                             const oauth::CalendarSelection& selection);

// The poll thread's body. Returns when the stop flag is set, the run loop is gone, or the refresh
// token is refused.
void run_watcher(watchers::CalendarSender sender, std::string email, TokenGrant grant,
                 watchers::StopFlag stop, oauth::PollOptions options = {});

// The watcher frame's entry for provider "microsoft".
watchers::AccountProvider account_provider();

}  // namespace msoauth
