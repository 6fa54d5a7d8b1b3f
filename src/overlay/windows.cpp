/*
 * Manages the overlay windows, one per work area, from creation to release. create_overlays makes
 * a surface for each area from work_areas and drops those whose surface fails or whose size cannot
 * back a pixmap. Each frame, present draws the cards through render, merges the old and new
 * painted rectangles into the pending damage, recomputes the click region from the card outlines
 * and presents. update_visibility shows, hides and re-raises a window, and hit_test maps the
 * pointer to a card and sets the hover flags. Pending damage outlives a failed present and is
 * collapsed to the whole window past a cap.
 */
#include "overlay/windows.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"

namespace overlay::windows {
namespace {

spdlog::logger& log() { return core::log::target("wrenbell::overlay::windows"); }

// A row of 4-byte pixels must fit in a signed 32-bit length.
constexpr std::int32_t MAX_PIXMAP_WIDTH = 536'870'911;

// The most pending damage rectangles kept before they collapse into one rectangle for the whole
// window.
constexpr std::size_t MAX_DAMAGE_RECTS = 1024;

}  // namespace

bool OVERLAY_CLICKED = false;

void collect_work_area(const WorkArea& reported, std::vector<WorkArea>& areas) {
    // A side of zero or less drops the area, so such a monitor gets no window.
    if (reported.width > 0 && reported.height > 0) areas.push_back(reported);
}

std::vector<WorkArea> work_areas(platform::OverlayDisplay& display) {
    std::vector<WorkArea> areas;
    for (const auto& area : display.monitor_work_areas()) collect_work_area(area, areas);
    if (!areas.empty()) return areas;
    // The primary work area is used only when it is present and not empty; otherwise the whole
    // screen is the last fallback.
    if (auto primary = display.primary_work_area(); primary && !primary->empty()) {
        return {*primary};
    }
    // Used even when a side is 0; such an area then fails at the pixmap step.
    return {display.screen_area()};
}

std::vector<OverlayWindow> create_overlays(platform::OverlayDisplay& display) {
    std::vector<OverlayWindow> windows;
    for (const auto& area : work_areas(display)) {
        // Every window's click callback sets the same global flag, so the flag cannot tell which
        // window was clicked; hit_test does that.
        auto surface = display.create_window(area, {[] { OVERLAY_CLICKED = true; }});
        if (!surface) {
            log().error("failed to create layered overlay: {}", surface.error().text());
            continue;
        }
        log().info("layered overlay created: {}x{}", area.width, area.height);
        if (area.width <= 0 || area.height <= 0 || area.width > MAX_PIXMAP_WIDTH) {
            log().error("failed to allocate {}x{} pixmap", area.width, area.height);
            continue;
        }
        OverlayWindow window;
        window.window = std::move(*surface);
        window.x = area.x;
        window.y = area.y;
        window.width = area.width;
        window.height = area.height;
        window.float_size = {float(area.width), float(area.height)};
        windows.push_back(std::move(window));
    }
    return windows;
}

std::vector<platform::PixelRect> input_shape(std::span<const Card> cards, float W, float H) {
    std::vector<platform::PixelRect> rects;
    for (const Card& card : cards) {
        const auto box = shape::bubble_box(card.x, card.y, card.size,
                                           shape::line_count(card.label), W, H);
        // A card with any non-finite edge is left out of the click region entirely rather than
        // turned into meaningless integers.
        if (!std::isfinite(box.left) || !std::isfinite(box.top) ||
            !std::isfinite(box.left + box.width) || !std::isfinite(box.top + box.height)) {
            continue;
        }
        const auto outline = shape::outline(card.shape, box.width, box.height);
        // Rows are clamped to the window: box.top −3.4 and height 20 give first 0 and last
        // min(ceil(16.6), H) = 17.
        const float first = std::max(std::floor(box.top), 0.0f);
        const float last = std::min(std::ceil(box.top + box.height), H);
        // One rectangle per run of pixel rows whose span inside the outline is the same.
        std::optional<platform::PixelRect> run;
        for (float row = first; row < last; row += 1.0f) {
            // Sampled at the row's centre, relative to the box top: row 10 with box.top 4.2 gives
            // y 6.3.
            const auto span = shape::scanline(outline, row + 0.5f - box.top);
            int left = 0;
            int right = 0;
            if (span) {
                left = int(std::clamp(std::round(span->left + box.left), 0.0f, W));
                right = int(std::clamp(std::round(span->right + box.left), 0.0f, W));
            }
            // A row with no span gets left = right = 0. Such a row never extends a run, because a
            // run is only started when right > left, so it just ends the current one.
            if (run && run->x == left && run->x + run->width == right) {
                ++run->height;
                continue;
            }
            if (run) rects.push_back(*run);
            run.reset();
            if (right > left) run = platform::PixelRect{left, int(row), right - left, 1};
        }
        if (run) rects.push_back(*run);
    }
    return rects;
}

core::Result<void> present(OverlayWindow& window, LabelFont* font, const config::Config& settings,
                           std::optional<shape::Point> pointer) {
    // Nothing to draw and nothing drawn before: the picture is not even made.
    if (window.cards.empty() && window.painted.empty() && window.unpresented.empty()) return {};
    auto picture = window.window->picture();
    if (!picture) return core::fail(std::move(picture.error()));
    // What was painted before is cleared by this frame, so it changes on the screen too.
    auto& damage = window.unpresented;
    // The old painted rectangles go in before render replaces window.painted, so areas cleared
    // this frame are sent to the screen too.
    damage.insert(damage.end(), window.painted.begin(), window.painted.end());
    render(*picture, window.painted, font, window.cards, settings, window.float_size[0],
           window.float_size[1], pointer);
    damage.insert(damage.end(), window.painted.begin(), window.painted.end());
    if (damage.size() > MAX_DAMAGE_RECTS) {
        // Presents keep failing: stop counting pieces and send the whole picture next time.
        damage.assign(1, platform::PixelRect{0, 0, window.width, window.height});
    }

    auto shape = input_shape(window.cards, window.float_size[0], window.float_size[1]);
    // The click region is handed to the platform only when it changed, not on every frame.
    if (shape != window.input_shape) {
        window.window->set_input_shape(shape);
        window.input_shape = std::move(shape);
    }

    auto presented = window.window->present(damage);
    // Damage is cleared only when the present succeeded; otherwise it carries over and grows until
    // the cap above.
    if (presented) damage.clear();
    return presented;
}

void update_visibility(OverlayWindow& window, core::MonoTime now) {
    const bool has_cards = !window.cards.empty();
    if (has_cards != window.visible) {
        if (has_cards) {
            window.window->show();
        } else {
            // Hidden, the window needs no picture until it gets cards again: a fresh one is
            // all 0, so nothing is left to clear or to send.
            window.window->hide();
            window.window->drop_picture();
            window.painted.clear();
            window.unpresented.clear();
        }
        window.visible = has_cards;
        // Resetting it makes the check below raise the window at once on show.
        window.last_topmost.reset();
    }
    if (has_cards &&
        (!window.last_topmost || now - *window.last_topmost >= std::chrono::seconds(1))) {
        window.window->raise();
        window.last_topmost = now;
    }
}

std::optional<CardHit> hit_test(OverlayWindow& window,
                                std::optional<platform::PointerPosition> pointer) {
    std::optional<CardHit> hit;
    if (pointer && !window.cards.empty()) {
        // Screen coordinates to window coordinates by subtracting the window's origin.
        const shape::Point p{pointer->x - float(window.x), pointer->y - float(window.y)};
        hit = card_at(window.cards, window.float_size[0], window.float_size[1], p);
    }
    // Without a pointer position nothing is hovered this turn.
    for (std::size_t i = 0; i < window.cards.size(); ++i) {
        window.cards[i].hovered = hit && hit->index == i;
    }
    return hit;
}

void release(OverlayWindow& window) {
    window.window.reset();
    window.painted.clear();
    window.cards.clear();
    // shrink_to_fit so the cards' storage is given back, not just emptied.
    window.cards.shrink_to_fit();
    window.input_shape.clear();
    window.unpresented.clear();
}

std::vector<CardWindow> card_windows(std::vector<OverlayWindow>& windows) {
    std::vector<CardWindow> views;
    views.reserve(windows.size());
    // Each view holds a pointer to w.cards, which stays valid only while the windows vector is not
    // reallocated and the window is not destroyed.
    for (auto& w : windows) views.push_back({w.float_size[0], w.float_size[1], &w.cards});
    return views;
}

}  // namespace overlay::windows
