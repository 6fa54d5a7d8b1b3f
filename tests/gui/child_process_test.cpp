// The children of the display tests never outlive the test program, even when a sanitizer ends
// it in the middle of a test: a tray program left running would answer the next test's tray host
// and keep its windows on the display.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "gui/program.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;

// Gone, or ended and waiting only to be reaped by whoever inherited it.
[[maybe_unused]] bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// What a child started in a session of its own, as the settings window starts the tray program,
// ends with the child.
TEST(ChildProcess, WhatItStartedInASessionOfItsOwnEndsWithIt) {
    testing_support::TempDir dir;
    std::vector<pid_t> elsewhere;
    {
        gui_support::Child child({"sh", "-c", "setsid sleep 60 & exec sleep 60"}, {},
                                 dir / "child.out");
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_TRUE(gui_support::wait_until(
            [&] { return !(elsewhere = child.started_elsewhere()).empty(); }, 5s, 10ms));
        ASSERT_EQ(elsewhere.size(), 1u);
        EXPECT_EQ(::getsid(elsewhere[0]), elsewhere[0]);
    }
    const bool gone = gui_support::wait_until([&] { return ended(elsewhere[0]); }, 5s, 10ms);
    if (!gone) ::kill(elsewhere[0], SIGKILL);
    EXPECT_TRUE(gone) << "what the child started outlived it";
}

TEST(ChildProcess, EndsWhenASanitizerEndsTheTestProgram) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only a sanitizer build ends the test program this way";
#else
    testing_support::TempDir dir;
    const auto pid_file = dir / "child.pid";
    EXPECT_DEATH(
        {
            gui_support::Child child({"sleep", "60"}, {}, dir / "child.out");
            std::ofstream(pid_file) << child.pid() << "\n";
            char touched[8]{};
            ASAN_POISON_MEMORY_REGION(touched, sizeof touched);
            [[maybe_unused]] volatile char read = *static_cast<volatile char*>(touched);
        },
        "use-after-poison");
    const pid_t pid = std::stoi(testing_support::read_text(pid_file));
    ASSERT_GT(pid, 0);
    const bool gone = gui_support::wait_until([&] { return ended(pid); }, 5s, 10ms);
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "the child outlived the test program";
#endif
}

}  // namespace
