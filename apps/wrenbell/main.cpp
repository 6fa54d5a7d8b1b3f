// The tray program's entry point.
#include "build_settings.hpp"
#include "config/config.hpp"
#include "core/log.hpp"

int main() {
    auto& log = core::log::target("wrenbell");
    log.info("{} {} starting", build_settings::product_name, build_settings::version);

    auto settings = config::load();
    if (!settings) {
        log.error("failed to load config: {}", settings.error().text());
        return 1;
    }
    return 0;
}
