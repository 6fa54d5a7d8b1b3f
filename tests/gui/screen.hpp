// What the display tests need around the real display: a screenshot, pointer clicks, and waiting
// for events while the display works.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/overlay_window.hpp"

namespace gui_support {

// The whole screen as the compositor shows it, 3 bytes a pixel (R, G, B), rows top to bottom.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::array<int, 3> at(int x, int y) const;
};

// Nothing when the screen cannot be read (the reason goes to `error`).
std::optional<Screenshot> take_screenshot(int width, int height, std::string& error);

// Moves the pointer to (x, y) on the screen and clicks the left button there.
bool click_at(int x, int y);
bool move_pointer_to(int x, int y);

// Handles the display's events until `done` says so or `limit` passes; returns `done()`.
bool pump_until(platform::OverlayDisplay& display, const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// Handles the display's events for a while, so that the compositor catches up.
void settle(platform::OverlayDisplay& display,
            std::chrono::milliseconds time = std::chrono::milliseconds(400));

// A picture of one colour (B, G, R, A, premultiplied) inside `rect`, transparent elsewhere.
std::vector<std::uint8_t> solid_picture(int width, int height, platform::PixelRect rect,
                                        std::array<std::uint8_t, 4> bgra);

// Copies a whole picture of the window's size into the window's own and presents the damage.
core::Result<void> present_picture(platform::OverlaySurface& window,
                                   const std::vector<std::uint8_t>& bytes,
                                   std::span<const platform::PixelRect> damage);

// A stand-in desktop: an opaque window of one colour over `area` that takes every click. Made
// first, it lies below the overlay windows made later. Nothing (and a test failure) when it
// cannot be made.
std::unique_ptr<platform::OverlaySurface> show_desktop(platform::OverlayDisplay& display,
                                                       const platform::WorkArea& area,
                                                       std::array<std::uint8_t, 4> bgra,
                                                       std::function<void()> on_click);

// Each of R, G, B within `tolerance` of the wanted value.
void expect_rgb_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance,
                     const std::string& where);

// The reason display tests cannot run here, or nothing when they can.
std::optional<std::string> display_missing();

}  // namespace gui_support
