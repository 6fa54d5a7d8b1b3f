#include "core/clock.hpp"

namespace core {

const Clock& system_clock() {
    // Never destroyed: detached watcher threads may still read it while the process exits.
    static const SystemClock* clock = new SystemClock;
    return *clock;
}

}  // namespace core
