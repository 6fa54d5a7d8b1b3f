// Test helper for poll threads run on the test's own thread: every sleep moves a ManualClock on
// at once, and once the sleeps add up to a budget the watcher's stop flag is set, so a run of
// many minutes takes no real time and ends by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "accounts/watchers.hpp"
#include "core/sleeper.hpp"
#include "support/manual_clock.hpp"

namespace testing_support {

class StepSleeper final : public core::Sleeper {
  public:
    StepSleeper(ManualClock& clock, watchers::StopFlag stop) : clock_(clock), stop_(std::move(stop)) {}

    // Stop once this many seconds have been slept in all.
    void stop_after(std::chrono::seconds budget) { budget_ = budget.count(); }

    void sleep_for(std::chrono::nanoseconds d) override {
        clock_.advance(d);
        elapsed_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
        if (elapsed_ >= budget_) watchers::request_stop(stop_);
    }

    // Seconds slept so far; safe to read from other threads (a stand-in's handler).
    std::int64_t elapsed() const { return elapsed_.load(); }

  private:
    ManualClock& clock_;
    watchers::StopFlag stop_;
    std::atomic<std::int64_t> elapsed_{0};
    std::int64_t budget_ = 0;
};

}  // namespace testing_support
