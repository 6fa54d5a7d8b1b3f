/*
 * Screen-level helpers for the GUI tests, driving a live X display through external tools:
 * `import` captures the root window as raw RGB, `xdotool` moves the pointer and clicks, and the
 * overlay display's event pump runs while waiting for a result. Pictures are built as BGRA
 * buffers, copied into a window's own picture and presented. A full-area desktop window can sit
 * below the windows under test, catching the clicks they let through. `display_missing` is meant
 * to be checked first, so that tests skip when the display or tools are absent.
 */
#include "gui/screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/process.hpp"

namespace gui_support {

// Pixels are 3 bytes each, row by row: with width 1920, (2, 1) starts at byte (1920 + 2) * 3 =
// 5766. The point must lie inside the shot.
std::array<int, 3> Screenshot::at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<Screenshot> take_screenshot(int width, int height, std::string& error) {
    const auto r = testing_support::run_process(
        {"import", "-silent", "-window", "root", "-depth", "8", "rgb:-"});
    if (r.exit_code != 0) {
        error = "import failed with " + std::to_string(r.exit_code);
        return std::nullopt;
    }
    // Raw 8-bit RGB has no header, so the byte count is the only check that the screen has the
    // expected size: 1920 x 1080 needs 6220800 bytes.
    if (r.out.size() != std::size_t(width) * height * 3) {
        error = "screenshot of " + std::to_string(r.out.size()) + " bytes";
        return std::nullopt;
    }
    Screenshot shot{width, height, std::vector<std::uint8_t>(r.out.begin(), r.out.end())};
    return shot;
}

bool move_pointer_to(int x, int y) {
    // `--sync` waits until the pointer has arrived, so a following click lands at (x, y).
    return testing_support::run_process(
               {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)})
               .exit_code == 0;
}

bool click_at(int x, int y) {
    // No click is sent when the move fails.
    return move_pointer_to(x, y) &&
           testing_support::run_process({"xdotool", "click", "1"}).exit_code == 0;
}

bool pump_until(platform::OverlayDisplay& display, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        display.pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checked once more, so a condition met during the final pump still counts.
    return done();
}

// Pumps for the whole time even when nothing is pending, giving the compositor time to catch up.
void settle(platform::OverlayDisplay& display, std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        display.pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

core::Result<void> present_picture(platform::OverlaySurface& window,
                                   const std::vector<std::uint8_t>& bytes,
                                   std::span<const platform::PixelRect> damage) {
    auto picture = window.picture();
    if (!picture) return core::fail(std::move(picture.error()));
    // The window's picture must match the window byte for byte; a buffer from another size is
    // refused before anything is copied.
    if (picture->bytes.size() != bytes.size()) {
        return core::fail_text("the picture does not match the window's size");
    }
    std::copy(bytes.begin(), bytes.end(), picture->bytes.begin());
    return window.present(damage);
}

std::vector<std::uint8_t> solid_picture(int width, int height, platform::PixelRect rect,
                                        std::array<std::uint8_t, 4> bgra) {
    // 4 bytes per pixel; everything outside `rect` stays zero, a fully transparent pixel. `rect`
    // must lie inside width by height.
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4, 0);
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            std::copy(bgra.begin(), bgra.end(), bytes.begin() + (std::size_t(y) * width + x) * 4);
        }
    }
    return bytes;
}

std::unique_ptr<platform::OverlaySurface> show_desktop(platform::OverlayDisplay& display,
                                                       const platform::WorkArea& area,
                                                       std::array<std::uint8_t, 4> bgra,
                                                       std::function<void()> on_click) {
    auto made = display.create_window(area, {std::move(on_click)});
    if (!made) {
        ADD_FAILURE() << "no desktop window: " << made.error().text();
        return nullptr;
    }
    auto desktop = std::move(*made);
    const platform::PixelRect all{0, 0, area.width, area.height};
    const auto picture = solid_picture(area.width, area.height, all, bgra);
    // The input shape covers the whole area, so every click that passes the windows above reaches
    // `on_click`.
    desktop->set_input_shape(std::span(&all, 1));
    desktop->show();
    // A failed present is recorded but the window is still returned; only a failed creation gives
    // null.
    if (auto shown = present_picture(*desktop, picture, std::span(&all, 1));
        !shown) {
        ADD_FAILURE() << "desktop not presented: " << shown.error().text();
    }
    return desktop;
}

void expect_rgb_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance,
                     const std::string& where) {
    for (int c = 0; c < 3; ++c) {
        // "RGB"[c] labels the failing channel by its letter.
        EXPECT_NEAR(got[c], want[c], tolerance) << where << ", channel " << "RGB"[c];
    }
}

// The reason to skip, or nothing when the display and both tools are there.
std::optional<std::string> display_missing() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return "no DISPLAY; scripts/test provides a virtual one";
    }
    for (const char* tool : {"import", "xdotool"}) {
        if (!testing_support::program_on_path(tool)) return std::string(tool) + " is not installed";
    }
    return std::nullopt;
}

}  // namespace gui_support
