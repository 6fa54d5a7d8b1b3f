// The tray menu as the run loop sees it: the places of its items, the handle on the icon and its
// items, and the display mode in force, which the check items show and the cards use. The tray
// program builds the icon and records the first mode (`tray::setup`, tray/tray_icon.hpp) and
// hands it to the loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "platform/tray_icon.hpp"

namespace tray {

// Menu positions, in the order the menu shows them.
enum MenuItem : std::size_t { ConciseItem, VerboseItem, SettingsItem, HelpItem, QuitItem };

// The icon and its menu items. Dropping it removes the icon.
class TrayHandle {
public:
    explicit TrayHandle(std::unique_ptr<platform::TrayIcon> icon) : icon_(std::move(icon)) {}

    const std::string& id(MenuItem item) const { return icon_->item_id(item); }
    bool checked(MenuItem item) const { return icon_->checked(item); }
    // Sets a check mark without it counting as a click.
    void set_checked(MenuItem item, bool checked) { icon_->set_checked(item, checked); }

private:
    std::unique_ptr<platform::TrayIcon> icon_;
};

// The display mode in force. Calling it before `setup` is a broken invariant.
config::DisplayMode current_display_mode();

// Records the display mode in force unless one is recorded already (the first step of `setup`).
void init_display_mode(config::DisplayMode mode);

// The display mode in force, or nothing when `setup` has not recorded one yet.
std::optional<config::DisplayMode> recorded_display_mode();

// Stores the display mode in force when `setup` has recorded one; otherwise does nothing.
void store_display_mode(config::DisplayMode mode);

}  // namespace tray
