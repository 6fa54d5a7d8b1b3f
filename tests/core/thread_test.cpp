/*
 * Tests platform::spawn_detached_thread, which starts a detached thread under a given name and
 * stack size and returns success or an error text. thread_names reads the comm file of each entry
 * in /proc/self/task, so a test sees the names as the kernel shows them; the second case expects a
 * name longer than fifteen characters to show cut to its first fifteen.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "support/temp_dir.hpp"

namespace {

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        auto name = testing_support::read_text(task.path() / "comm");
        // comm ends with a newline, dropped so names compare exactly.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

TEST(NamedThread, RunsDetachedUnderItsName) {
    for (const auto& [name, shown] :
         {std::pair<std::string, std::string>{"wrenbell-audio", "wrenbell-audio"},
          {"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
        std::promise<void> running, release;
        auto released = release.get_future().share();
        // The thread sets running before the names are read, so it is certain to be listed, and
        // waits on its own copy of the shared future, which stays valid after this iteration's
        // promises are destroyed.
        auto started = platform::spawn_detached_thread(name, platform::DEFAULT_THREAD_STACK_BYTES,
                                                       [&running, released] {
                                                           running.set_value();
                                                           released.wait();
                                                       });
        ASSERT_TRUE(started) << started.error();
        running.get_future().wait();
        const auto names = thread_names();
        EXPECT_NE(std::find(names.begin(), names.end(), shown), names.end()) << name;
        // Lets the detached thread return; nothing joins it.
        release.set_value();
    }
}

TEST(NamedThread, RefusalIsReportedWithTheSystemText) {
    // A stack smaller than the system minimum is refused before any thread exists.
    auto started = platform::spawn_detached_thread("tiny", 1, [] {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Invalid argument");
}

}  // namespace
