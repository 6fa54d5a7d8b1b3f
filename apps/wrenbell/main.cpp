// The tray program's entry point.
#include "config/logging.hpp"
#include "core/log.hpp"

int main() {
    // Logging and the crash hook come first, so that everything after them is on record.
    (void)logging::start();
    core::log::target("wrenbell").info("wrenbell starting up");
    return 0;
}
