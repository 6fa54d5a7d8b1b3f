// The children of the display tests never outlive the test program, even when a sanitizer ends
// it in the middle of a test: a tray program left running would answer the next test's tray host
// and keep its windows on the display.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "gui/program.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// Gone, or ended and waiting only to be reaped by whoever inherited it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
#endif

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
