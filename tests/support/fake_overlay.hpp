// A display without a screen: overlay windows that record what is done to them, for tests of the
// overlay logic. Each window hands out its own picture to draw into and keeps a separate copy of
// what the screen shows, updated the way the display would (only damaged rectangles), so a test
// sees what would really be on the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/overlay_window.hpp"

namespace testing_support {

struct FakeWindow {
    platform::WorkArea area;
    platform::OverlayEvents events;
    bool alive = true;  // false once the owner dropped the window
    bool visible = false;
    int presents = 0;
    int raises = 0;
    std::vector<std::string> calls;  // "present", "show", "hide", "raise", "shape", "drop", in order
    std::vector<platform::PixelRect> last_damage;
    std::vector<std::uint8_t> buffer;   // the picture handed out to draw into; empty when none
    int buffers_made = 0;
    std::vector<std::uint8_t> picture;  // B, G, R, A bytes of what the window shows
    std::vector<platform::PixelRect> input_shape;

    // The shown picture's bytes at (x, y): B, G, R, A.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // Whether (x, y) lies in the input shape.
    bool takes_input_at(int x, int y) const;
};

class FakeOverlayDisplay final : public platform::OverlayDisplay {
public:
    std::vector<platform::WorkArea> monitors;
    std::optional<platform::WorkArea> primary;
    platform::WorkArea screen{0, 0, 1920, 1080};
    std::optional<platform::PointerPosition> pointer;
    std::set<int> refused_creations;          // numbers (from 0) of create_window calls that fail
    std::optional<std::string> present_error;  // presents fail with this text while set
    int creation_attempts = 0;
    int pumps = 0;
    std::vector<std::shared_ptr<FakeWindow>> windows;  // every window made, in order

    // A primary button press on window `index`.
    void press(std::size_t index) const;

    std::vector<platform::WorkArea> monitor_work_areas() override { return monitors; }
    std::optional<platform::WorkArea> primary_work_area() override { return primary; }
    platform::WorkArea screen_area() override { return screen; }
    core::Result<std::unique_ptr<platform::OverlaySurface>> create_window(
        const platform::WorkArea& area, platform::OverlayEvents events) override;
    std::optional<platform::PointerPosition> pointer_position() override { return pointer; }
    void pump_events() override { ++pumps; }
};

}  // namespace testing_support
