#include "core/clock.hpp"

namespace core {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace core
