// The sleeping seam: threads that wait do so through a Sleeper, so tests decide when a wait ends.
#pragma once

#include <chrono>

namespace core {

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// Really sleeps.
Sleeper& system_sleeper();

}  // namespace core
