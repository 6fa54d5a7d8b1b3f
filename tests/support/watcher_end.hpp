// Test helper: waits, in real time, for a watcher's thread to leave.
#pragma once

#include <chrono>
#include <thread>

#include "accounts/watchers.hpp"

namespace testing_support {

// True once the watcher's thread has ended; false when it is still running after `limit`.
inline bool ends_within(const watchers::StopFlag& flag,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!watchers::has_ended(flag) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return watchers::has_ended(flag);
}

}  // namespace testing_support
