// The window's state for tests of pages, read from config.toml of the test's configuration folder
// (a ScopedConfigHome), as the program's entry would.
#pragma once

#include "config/config.hpp"
#include "settings/app.hpp"

namespace settings_test {

// The start data from config.toml, which is written with the defaults when there is none.
wrenbell_settings::StartupData startup_from_disk();

// config.toml as it is now; the defaults (and a test failure) when it cannot be read.
config::Config config_on_disk();

}  // namespace settings_test
