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
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace core
