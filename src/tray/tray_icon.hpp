// The tray icon with its menu, built once by the tray program and handed to the run loop.
#pragma once

#include "config/config.hpp"
#include "overlay/tray_menu.hpp"

namespace tray {

inline constexpr const char* kTooltip = "Wren Bell - Ambient reminders";
inline constexpr const char* kTitle = "Wren Bell";

// Builds the icon and menu and records the display mode in force, unless one was recorded
// already. The check items are marked for the configuration's mode. A failure here is a broken
// invariant: the icon is built from data inside the program.
TrayHandle setup(const config::Config& config);

}  // namespace tray
