/*
 * Turns the tray program's argument list into one of three start shapes, then into a start mode.
 * scan_command_line only finds switches. decide_start_mode checks the provider names, and on an
 * unknown one it logs and exits. test_card_request builds the sample reminder that a test start
 * shows.
 */
#include "tray/command_line.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace tray {
namespace {

// Exact whole-argument match anywhere in the list, the program path included.
bool has_arg(std::span<const std::string> args, std::string_view wanted) {
    return std::ranges::find(args, wanted) != args.end();
}

}  // namespace

CommandLine scan_command_line(std::span<const std::string> args) {
    // The first neighbouring pair that starts with the switch gives the provider, taken whole: a
    // trailing switch has no pair and counts as absent.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // This is checked before any other switch, so a sign-in wins wherever it stands: {prog,
        // --oauth-reconnect, x, --oauth-signin, zoho} gives a sign-in for zoho.
        if (args[i] == "--oauth-signin") return SignInSwitch{args[i + 1]};
    }
    // Unlike the sign-in, a trailing reconnect switch counts, with empty texts for what's missing.
    if (auto it = std::ranges::find(args, std::string_view("--oauth-reconnect"));
        it != args.end()) {
        const auto at = static_cast<std::size_t>(it - args.begin());
        ReconnectSwitch found;
        if (at + 1 < args.size()) found.provider = args[at + 1];
        if (at + 2 < args.size()) found.account = args[at + 2];
        return found;
    }
    PlainStart start;
    // Welcome is checked first, so when both test switches are given, the welcome card is the one
    // shown.
    if (has_arg(args, "--test-welcome")) {
        start.test = TestReminder::welcome;
    } else if (has_arg(args, "--test-notification")) {
        start.test = TestReminder::sample_meeting;
    }
    return start;
}

StartMode decide_start_mode(const CommandLine& command_line) {
    auto& log = core::log::target("wrenbell");
    if (const auto* s = std::get_if<SignInSwitch>(&command_line)) {
        // The match is case-sensitive: "Google" is refused and ends the process with status 1.
        if (s->provider == "google" || s->provider == "microsoft" || s->provider == "zoho") {
            return RunSignIn{s->provider};
        }
        log.error("unsupported --oauth-signin provider: {} (supported: google, microsoft, zoho)",
                  core::utf8::lossy(s->provider));
        return ExitNow{1};
    }
    if (const auto* r = std::get_if<ReconnectSwitch>(&command_line)) {
        // Only two providers are accepted here; zoho, accepted for sign-in, is refused for a
        // reconnect. The account text passes unchecked and may be empty.
        if (r->provider == "google" || r->provider == "microsoft") {
            return RunReconnect{r->provider, r->account};
        }
        log.error("unsupported --oauth-reconnect provider: {}", core::utf8::lossy(r->provider));
        return ExitNow{0};
    }
    // This cannot throw, because the other two alternatives have already returned above.
    return std::get<PlainStart>(command_line);
}

CardRequest test_card_request(TestReminder which) {
    if (which == TestReminder::welcome) {
        return CardRequest{.title = "Welcome to Wren Bell",
                           .link = "wrenbell://settings",
                           .time_text = std::nullopt,
                           .attendees = std::nullopt,
                           .alert_minutes = 0};
    }
    return CardRequest{.title = "Team Standup",
                       .link = "https://meet.google.com/abc-defg-hij",
                       .time_text = std::nullopt,
                       .attendees = 4,
                       .alert_minutes = 5};
}

}  // namespace tray
