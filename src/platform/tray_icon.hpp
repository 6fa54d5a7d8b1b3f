// The notification-area icon with its popup menu.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace platform {

struct TrayMenuItem {
    std::string label;
    bool check_item = false;
    bool checked = false;
};

struct TrayIconSpec {
    std::vector<TrayMenuItem> items;        // in menu order
    std::span<const std::uint8_t> rgba;     // straight RGBA, width * height * 4 bytes
    int width = 0;
    int height = 0;
    std::span<const unsigned char> png;     // the same image as a PNG file, for icon hosts
    std::string tooltip;
    std::string title;
};

// What failed while building the icon; `item` is the menu position for MenuItem.
struct TrayFailure {
    enum class Step { MenuItem, IconPixels, Icon } step;
    std::size_t item = 0;
    std::string detail;
};

// A live icon. Dropping it removes the icon from the notification area.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Identifier of the menu item at `index`; unique within the process.
    virtual const std::string& item_id(std::size_t index) const = 0;
    virtual bool checked(std::size_t index) const = 0;
    // Sets a check mark from code. This is not a click: no event is posted.
    virtual void set_checked(std::size_t index, bool checked) = 0;
};

// Builds the icon and menu on the calling (main) thread. A desktop without any notification area
// is not a failure: the icon then simply shows nowhere, and that is logged.
core::Result<std::unique_ptr<TrayIcon>, TrayFailure> create_tray_icon(const TrayIconSpec& spec);

// The process-wide channel of chosen menu items: the identifier of the next chosen item, or
// nothing when none is pending. Never waits.
std::optional<std::string> try_receive_tray_event();

// Puts an event on that channel, as a click on the item would (used by the icon and by tests).
void post_tray_event(std::string item_id);

}  // namespace platform
