// The overlay windows: one borderless, always-on-top, click-through window per monitor work area,
// each with its picture and its cards. Creating them (with fallbacks when no monitor is
// reported), drawing and presenting their cards every frame, showing and hiding them, and the hit
// test of the pointer against the cards. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "overlay/cards.hpp"
#include "overlay/label_font.hpp"
#include "overlay/render.hpp"
#include "platform/overlay_window.hpp"

namespace overlay::windows {

using WorkArea = platform::WorkArea;

struct OverlayWindow {
    std::vector<Card> cards;   // spawn order: a later card is drawn over an earlier one
    std::optional<core::MonoTime> last_topmost;  // when last put on top; reset by show and hide
    std::unique_ptr<platform::OverlaySurface> window;
    std::int32_t x = 0;  // the work area: where the window stands and its size
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool visible = false;
    std::array<float, 2> float_size{};  // width and height as floats
    // The parts of the window that take clicks now (the cards' outlines), as last handed to it.
    std::vector<platform::PixelRect> input_shape;
    // Where the window's picture holds anything (see render). The picture itself belongs to the
    // window's surface and exists only while the window has cards to show.
    std::vector<platform::PixelRect> painted;
    // Changed parts of the picture that did not reach the screen yet (after a failed present).
    std::vector<platform::PixelRect> unpresented;
};

// Set when the primary button goes down on any overlay window; the run loop reads and clears it
// once per turn. Main thread only.
extern bool OVERLAY_CLICKED;

// Appends a monitor's work area to the list when it has a positive size.
void collect_work_area(const WorkArea& reported, std::vector<WorkArea>& areas);

// The work areas to cover: every monitor's, else the primary work area, else the whole screen.
std::vector<WorkArea> work_areas(platform::OverlayDisplay& display);

// One hidden window per work area; areas whose window or picture cannot be made are left out
// (logged). The list may be empty.
std::vector<OverlayWindow> create_overlays(platform::OverlayDisplay& display);

// Draws the window's cards (pointer in window pixels, or nothing) into its picture and hands the
// changed parts to the display, together with the cards' outlines as the part of the window that
// takes clicks. A window without cards and without a picture needs nothing: no picture is made
// for it.
core::Result<void> present(OverlayWindow& window, LabelFont* font, const config::Config& settings,
                           std::optional<shape::Point> pointer);

// Shows the window while it has cards and hides it when it has none, freeing its picture; while
// shown, puts it on top again at most once a second.
void update_visibility(OverlayWindow& window, core::MonoTime now);

// The card under the pointer (screen coordinates) and the zone hit; marks that card hovered and
// every other card of the window not hovered.
std::optional<CardHit> hit_test(OverlayWindow& window,
                                std::optional<platform::PointerPosition> pointer);

// Frees the window, its picture and its cards.
void release(OverlayWindow& window);

// The part of a W x H window that the cards' outlines cover, as rectangles.
std::vector<platform::PixelRect> input_shape(std::span<const Card> cards, float W, float H);

// The views of the windows that spawn_cards and pop_group work on.
std::vector<CardWindow> card_windows(std::vector<OverlayWindow>& windows);

}  // namespace overlay::windows
