#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/sleeper.hpp"

namespace {

// Detached watcher threads go on using the process-wide clock, sleeper and log targets while
// the process exits; none of them may be torn down under them.
TEST(ProcessExit, DetachedThreadsOutliveNothingTheyUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exit_while_threads_run = [] {
        std::atomic<int> started{0};
        for (int i = 0; i < 4; ++i) {
            std::thread([&started] {
                auto& log = core::log::target("wrenbell::exit");
                ++started;
                for (;;) {
                    core::system_sleeper().sleep_for(std::chrono::nanoseconds(0));
                    (void)core::system_clock().now();
                    log.trace("still here");
                }
            }).detach();
        }
        while (started < 4) std::this_thread::yield();
        std::exit(0);
    };
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(exit_while_threads_run(), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
