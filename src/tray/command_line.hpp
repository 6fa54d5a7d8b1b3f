// The tray program's switches: browser sign-in, account reconnect check, and the two test runs
// that show one sample reminder at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "overlay/cards.hpp"

namespace tray {

// The content of the sample reminder a test run shows at once.
using CardRequest = overlay::CardContent;

enum class TestReminder { welcome, sample_meeting };

// What the switches found, before any provider is checked.
struct SignInSwitch {
    std::string provider;
};
struct ReconnectSwitch {
    std::string provider;
    std::string account;
};
struct PlainStart {
    std::optional<TestReminder> test;
};
using CommandLine = std::variant<SignInSwitch, ReconnectSwitch, PlainStart>;

// Scans the whole argument list, the program's own path first (it takes part like any other
// argument). Matching is exact and case-sensitive on whole arguments.
CommandLine scan_command_line(std::span<const std::string> args);

// What the start-up does next. `ExitNow` is an unsupported provider, already logged.
struct RunSignIn {
    std::string provider;
};
struct RunReconnect {
    std::string provider;
    std::string account;
};
struct ExitNow {
    int status = 0;
};
using StartMode = std::variant<RunSignIn, RunReconnect, ExitNow, PlainStart>;

// Checks the provider of a sign-in or reconnect switch; an unsupported one is logged as an error
// (target "wrenbell") and ends the process: status 1 for a sign-in, 0 for a reconnect check.
StartMode decide_start_mode(const CommandLine& command_line);

// The sample reminder a test run hands to the run loop.
CardRequest test_card_request(TestReminder which);

}  // namespace tray
