// Test helper: a clock that moves only when the test says so.
#pragma once

#include <chrono>

#include "core/clock.hpp"

namespace testing_support {

class ManualClock final : public core::Clock {
  public:
    core::SystemTime now() const override { return wall_; }
    core::MonoTime monotonic() const override { return mono_; }
    void advance(std::chrono::nanoseconds d) {
        wall_ += std::chrono::duration_cast<core::SystemTime::duration>(d);
        mono_ += d;
    }

  private:
    core::SystemTime wall_{std::chrono::seconds(1'700'000'000)};
    core::MonoTime mono_{std::chrono::hours(1000)};
};

}  // namespace testing_support
