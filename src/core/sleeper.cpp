#include "core/sleeper.hpp"

#include <thread>

namespace core {
namespace {

class SystemSleeper final : public Sleeper {
  public:
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

Sleeper& system_sleeper() {
    // Never destroyed: detached watcher threads may still sleep through it while the process
    // exits, and a destroyed one would call a pure virtual function.
    static SystemSleeper* sleeper = new SystemSleeper;
    return *sleeper;
}

}  // namespace core
