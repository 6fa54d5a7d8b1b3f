// Time is passed in: logic takes a Clock (or a time point) so tests run in no real time.
#pragma once

#include <chrono>

namespace core {

using SystemTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const = 0;          // wall-clock time
    virtual MonoTime monotonic() const = 0;      // for intervals and timeouts
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    SystemTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

const Clock& system_clock();

}  // namespace core
