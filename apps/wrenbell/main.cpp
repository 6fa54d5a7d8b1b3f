// The tray program's entry point.
#include "config/config.hpp"
#include "config/logging.hpp"
#include "core/log.hpp"

int main() {
    // Logging and the crash hook come first, so that everything after them is on record.
    (void)logging::start();
    auto& log = core::log::target("wrenbell");
    log.info("wrenbell starting up");

    auto settings = config::load();
    if (!settings) {
        log.error("failed to load config: {}", settings.error().text());
        return 1;
    }
    return 0;
}
