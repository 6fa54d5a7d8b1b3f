/*
 * Drives tray::scan_command_line and then tray::decide_start_mode over a table of argument lists,
 * reducing each outcome to a short text with describe(). Further tests check that the first
 * argument is scanned like any other, the log lines for unsupported providers, and the two sample
 * reminders.
 */
#include "tray/command_line.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tray/logged.hpp"

namespace {

using tray_test::logged;

using testing_support::LogCapture;

// A short text for each outcome, so that the table reads at a glance.
std::string describe(const tray::StartMode& mode) {
    // std::visit needs an overload for every StartMode alternative, so a new alternative fails to
    // compile here until describe handles it.
    struct {
        std::string operator()(const tray::RunSignIn& s) const { return "signin:" + s.provider; }
        std::string operator()(const tray::RunReconnect& r) const {
            return "reconnect:" + r.provider + ":" + r.account;
        }
        std::string operator()(const tray::ExitNow& e) const {
            return "exit:" + std::to_string(e.status);
        }
        std::string operator()(const tray::PlainStart& p) const {
            if (!p.test) return "start";
            return *p.test == tray::TestReminder::welcome ? "test:welcome" : "test:meeting";
        }
    } visitor;
    return std::visit(visitor, mode);
}

struct Row {
    std::vector<std::string> args;  // after the program path
    std::string expected;
};

TEST(CommandLine, SwitchesDecideTheStartMode) {
    // The table fixes these rules. A switch's provider is the next argument, matched
    // case-sensitively, so "--test-welcome", "Google", "" or "apple" there exit with 1, while a
    // bare --oauth-signin is ignored. The first switch of a kind wins, and sign-in beats reconnect
    // in either order. A bare --oauth-reconnect, or one naming zoho with an account, exits with 0,
    // and one without an account gives an empty account. A reconnect beats the test switches,
    // --test-welcome beats --test-notification, and "=value" or upper-case forms are ignored.
    const std::vector<Row> rows = {
        {{}, "start"},
        {{"--oauth-signin"}, "start"},
        {{"--test-notification", "--oauth-signin"}, "test:meeting"},
        {{"--oauth-signin", "google"}, "signin:google"},
        {{"--oauth-signin", "zoho", "--oauth-signin", "google"}, "signin:zoho"},
        {{"--oauth-signin", "--test-welcome"}, "exit:1"},
        {{"--oauth-signin", "Google"}, "exit:1"},
        {{"--oauth-signin", ""}, "exit:1"},
        {{"--oauth-signin", "apple"}, "exit:1"},
        {{"--oauth-signin=google"}, "start"},
        {{"--oauth-reconnect"}, "exit:0"},
        {{"--oauth-reconnect", "google"}, "reconnect:google:"},
        {{"--oauth-reconnect", "microsoft", "a@example.org", "--oauth-reconnect", "zoho"},
         "reconnect:microsoft:a@example.org"},
        {{"--oauth-reconnect", "zoho", "a@example.org"}, "exit:0"},
        {{"--oauth-signin", "zoho", "--oauth-reconnect", "google", "a@example.org"}, "signin:zoho"},
        {{"--oauth-reconnect", "google", "a@example.org", "--oauth-signin", "microsoft"},
         "signin:microsoft"},
        {{"--test-welcome", "--oauth-reconnect", "google", "a@example.org"},
         "reconnect:google:a@example.org"},
        {{"--test-notification", "--test-welcome"}, "test:welcome"},
        {{"--test-welcome", "--test-notification"}, "test:welcome"},
        {{"--test-notification"}, "test:meeting"},
        {{"--TEST-WELCOME", "--test-welcome=1"}, "start"},
    };
    for (const auto& row : rows) {
        // The program path comes first, as in a real argument vector.
        std::vector<std::string> args{"/usr/bin/wrenbell"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        LogCapture quiet;
        // PrintToString names the failing row's arguments in the message.
        EXPECT_EQ(describe(tray::decide_start_mode(tray::scan_command_line(args))), row.expected)
            << ::testing::PrintToString(row.args);
    }
}

TEST(CommandLine, ProgramPathTakesPartInTheScan) {
    // With no program path the first element is itself read as the switch, so this still gives
    // sign-in with google.
    const std::vector<std::string> args{"--oauth-signin", "google"};
    EXPECT_EQ(describe(tray::decide_start_mode(tray::scan_command_line(args))), "signin:google");
}

TEST(CommandLine, UnsupportedProvidersAreLoggedWithTheirText) {
    LogCapture log;
    // The provider text in the log is the argument that followed the switch, here another switch,
    // and is empty when nothing follows.
    const std::vector<std::string> signin{"wrenbell", "--oauth-signin", "--test-welcome"};
    (void)tray::decide_start_mode(tray::scan_command_line(signin));
    const std::vector<std::string> reconnect{"wrenbell", "--oauth-reconnect"};
    (void)tray::decide_start_mode(tray::scan_command_line(reconnect));
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "error wrenbell unsupported --oauth-signin provider: --test-welcome "
                               "(supported: google, microsoft, zoho)",
                               "error wrenbell unsupported --oauth-reconnect provider: "}));
}

TEST(CommandLine, TestRunsShowTheirSampleReminders) {
    const auto welcome = tray::test_card_request(tray::TestReminder::welcome);
    EXPECT_EQ(welcome.title, "Welcome to Wren Bell");
    EXPECT_EQ(welcome.link, "wrenbell://settings");
    EXPECT_EQ(welcome.time_text, std::nullopt);
    EXPECT_EQ(welcome.attendees, std::nullopt);
    EXPECT_EQ(welcome.alert_minutes, 0u);
    const auto meeting = tray::test_card_request(tray::TestReminder::sample_meeting);
    EXPECT_EQ(meeting.title, "Team Standup");
    EXPECT_EQ(meeting.link, "https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(meeting.time_text, std::nullopt);
    EXPECT_EQ(meeting.attendees, 4u);
    EXPECT_EQ(meeting.alert_minutes, 5u);
}

}  // namespace
