/*
 * Reads config.toml through config::load. An unreadable file is reported as a non-fatal test
 * failure, and the helpers carry on with default settings.
 */
#include "settings/harness/page_state.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"

namespace settings_test {

wrenbell_settings::StartupData startup_from_disk() {
    auto loaded = config::load();
    EXPECT_TRUE(loaded.has_value());
    wrenbell_settings::StartupData data;
    data.config = loaded.value_or(config::Config{});
    // The file's stamp is taken after the load and kept beside the config it describes.
    data.config_stamp = config::file_stamp();
    return data;
}

config::Config config_on_disk() {
    auto c = config::load();
    EXPECT_TRUE(c.has_value());
    return c.value_or(config::Config{});
}

}  // namespace settings_test
