// The tray program's entry point.
#include "build_settings.hpp"
#include "core/log.hpp"

int main() {
    core::log::target("wrenbell").info("{} {} starting", build_settings::product_name,
                                       build_settings::version);
    return 0;
}
