// The Zoho Calendar client: token requests against the OAuth token endpoint (shared with the
// browser sign-in's code exchange), the connect step that turns the stored refresh token into an
// access token, and the poll thread that reads every calendar's events of the coming week each
// two minutes and records each cycle's outcome in status.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accounts/account_watchers.hpp"
#include "accounts/token_grant.hpp"
#include "accounts/watchers.hpp"
#include "calendar/tz.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace zoho {

// The client's error: one text, shown as "zoho error: {}" in every log line and status entry.
struct ZohoError {
    std::string message;
    std::string text() const { return "zoho error: " + message; }
    friend bool operator==(const ZohoError&, const ZohoError&) = default;
};

using accounts::kMaxExpiresIn;
using accounts::TokenGrant;

// Where the client connects and who it says it is: the build's settings; tests replace them.
struct ZohoClient {
    std::string token_url;  // "https://{accounts host}/oauth/v2/token"
    std::string api_base;   // "https://{calendar host}/api/v1"
    std::string client_id;
    std::string client_secret;
};
ZohoClient zoho_client();
void set_test_zoho_client(std::optional<ZohoClient> client);

// Why this build cannot read Zoho calendars (no client id or secret), or nothing.
std::optional<std::string> unconfigured();

// Form fields in order; names go as they are, values percent-encoded.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// POSTs the form to the token endpoint. `what` names the operation in error texts ("token
// refresh", "token exchange"). A 200 answer whose "error" is a text is a failure too:
// "{what} failed: {code} (zoho: {error})", the four invalid_* codes all read as invalid_grant.
core::Result<nlohmann::json, std::string> post_token_request(const FormFields& fields,
                                                             std::string_view what);

// The grant in a token answer; `fallback` stands in for a missing refresh token.
core::Result<TokenGrant, std::string> parse_token_response(const nlohmann::json& answer,
                                                           std::optional<std::string> fallback);

// An authorised GET whose answer is JSON. `what`: "calendar list", "event list", "profile lookup".
core::Result<nlohmann::json, std::string> get_json(const std::string& url,
                                                   std::string_view access_token,
                                                   std::string_view what);

// The connect step: the stored refresh token traded for an access token.
core::Result<TokenGrant, ZohoError> connect(const std::string& email);

// What the poll thread is handed and owns.
struct WatcherState {
    watchers::CalendarSender sender;
    std::string email;
    TokenGrant grant;
    watchers::StopFlag stop;
};

// The seams of the poll thread; tests pass their own.
struct PollOptions {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    watchers::StatusRecorder record_status = watchers::status_file_recorder();
    tz::Zone zone = tz::computer_zone();
};

// The body of the poll thread: runs until the stop flag is set, the receiver is gone, or Zoho
// refuses the refresh token (recorded; a new sign-in starts the account again).
void run_watcher(WatcherState state, PollOptions options = {});

// The watcher frame's entry for provider "zoho".
watchers::AccountProvider account_provider();

}  // namespace zoho
