// The display's side of the overlay: borderless, always-on-top, click-through windows that show a
// premultiplied picture with per-pixel alpha. The overlay logic (src/overlay/windows) decides what
// to show and when; this seam only talks to the display server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace platform {

// A rectangle in pixels: one monitor's work area in screen coordinates, or a part of a window.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

using WorkArea = PixelRect;

struct PointerPosition {
    float x = 0.0f;
    float y = 0.0f;
};

// A picture to draw into: width x height pixels, 4 bytes each in the order B, G, R, A, colour
// already multiplied by alpha, rows top to bottom without padding.
struct PixelBuffer {
    std::span<std::uint8_t> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What a window tells its owner. Called on the thread that pumps the display's events.
struct OverlayEvents {
    // The primary (left) button went down on a part of the window that takes input.
    std::function<void()> on_primary_press;
};

// One overlay window. It starts hidden, showing nothing and taking no input anywhere, and holds
// no picture until one is asked for.
class OverlaySurface {
public:
    virtual ~OverlaySurface() = default;

    // The window's picture, the window's size, which the display reads straight from when
    // presenting: the one full-size buffer of the window. Made (all 0) on the first call after
    // creation or after `drop_picture`; the same buffer afterwards. Waits until the display has
    // finished reading the previous frame, so it is safe to draw into until the next `present`.
    virtual core::Result<PixelBuffer> picture() = 0;

    // Frees the picture. Call it only while the window is hidden: a shown window without a
    // picture shows nothing.
    virtual void drop_picture() = 0;

    // Shows the `damage` rectangles (window coordinates) of the picture on the window; the rest
    // of the window keeps what it showed. Without a picture there is nothing to show.
    virtual core::Result<void> present(std::span<const PixelRect> damage) = 0;

    // Shows the window without activating it; it never takes the keyboard focus.
    virtual void show() = 0;
    virtual void hide() = 0;

    // Puts the window on top of the stacking order again.
    virtual void raise() = 0;

    // The parts of the window (union of rectangles, window coordinates) that take pointer input;
    // everywhere else clicks fall through to the windows beneath. Empty: no input at all.
    virtual void set_input_shape(std::span<const PixelRect> rects) = 0;
};

// The display server: monitors, pointer, windows, and the event pump.
class OverlayDisplay {
public:
    virtual ~OverlayDisplay() = default;

    // The work area (the monitor without panels and docks) of every monitor, in the display's
    // order, as reported; an area may be empty.
    virtual std::vector<WorkArea> monitor_work_areas() = 0;

    // The primary monitor's work area, or nothing when the display cannot say.
    virtual std::optional<WorkArea> primary_work_area() = 0;

    // The size of the whole screen at (0, 0); a value may be 0 when unknown.
    virtual WorkArea screen_area() = 0;

    // A new, hidden overlay window covering `area` (screen coordinates), or the display's reason
    // why it cannot be made.
    virtual core::Result<std::unique_ptr<OverlaySurface>> create_window(const WorkArea& area,
                                                                        OverlayEvents events) = 0;

    // The pointer's position in screen coordinates, or nothing when it cannot be read.
    virtual std::optional<PointerPosition> pointer_position() = 0;

    // Handles every event that is waiting (input, exposure, ...) and returns without waiting.
    virtual void pump_events() = 0;
};

// Puts into the environment what the display toolkit reads there when it starts. The program
// calls it first, before it starts any thread: a thread reading the environment while it changes
// can crash the process.
void prepare_display_environment();

// Connects to this machine's display, or says why it cannot.
core::Result<std::unique_ptr<OverlayDisplay>> open_overlay_display();

}  // namespace platform
