// The entry that starts the tray program when the user signs in to the desktop: here an XDG
// autostart file, $XDG_CONFIG_HOME/autostart/wrenbell.desktop (default ~/.config/autostart).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace platform::autostart {

// Where the entry lives, given the user's configuration folder ($XDG_CONFIG_HOME).
std::filesystem::path entry_path(const std::filesystem::path& config_home);

// The command that starts `executable`, quoted so that a path with blanks, quotes or other
// special characters stays one argument: the text as the entry holds it.
std::string command_for(const std::filesystem::path& executable);

// Creates or replaces the entry (creating its folder) so that it starts `executable`.
core::Result<void, std::error_code> write_entry(const std::filesystem::path& entry,
                                                const std::filesystem::path& executable);

// Whether the entry is there.
bool entry_exists(const std::filesystem::path& entry);

// Removes the entry.
core::Result<void, std::error_code> remove_entry(const std::filesystem::path& entry);

}  // namespace platform::autostart
