// Drawing the cards of one overlay window into its picture: a dark translucent bubble with a
// border in the bubble colour, the round icon button, the label in white and, while the pointer
// rests on a card, a hint line that says what a click does. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/config.hpp"
#include "overlay/cards.hpp"
#include "overlay/label_font.hpp"
#include "overlay/shape.hpp"
#include "platform/overlay_window.hpp"

namespace overlay::windows {

// A picture that `render` draws into: width x height pixels, 4 bytes each, premultiplied, rows
// top to bottom. The bytes are in the order B, G, R, A (the drawing library's 32-bit ARGB on this
// little-endian machine), which is also the order the display takes, so an overlay window's own
// picture is drawn into directly.
//
// Beside the pixels, `render` keeps a list of painted rectangles outside which every byte is 0.
// Drawing a frame clears only those and records the new ones, so a mostly empty 4K picture costs
// nothing to clear, and presenting sends only what changed.

// A picture of its own, for drawing away from any window. One made by `blank` is all 0 with
// nothing painted.
struct Pixmap {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<platform::PixelRect> painted;

    static Pixmap blank(std::uint32_t width, std::uint32_t height);
    // B, G, R, A of the pixel at (x, y).
    std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const;
    platform::PixelBuffer buffer();
};

enum class HitZone : std::uint8_t { Icon, Body };

struct CardHit {
    std::size_t index = 0;
    HitZone zone = HitZone::Body;
    friend bool operator==(const CardHit&, const CardHit&) = default;
};

// The topmost card whose outline contains p (window pixels; the window is W x H), and whether p
// is on its icon button. Later cards lie above earlier ones.
std::optional<CardHit> card_at(std::span<const Card> cards, float W, float H, shape::Point p);

// Draws every card into the picture (later cards over earlier ones), after clearing the `painted`
// rectangles of the previous frame, and lists what it painted now in `painted`. Only
// `bubble_color` of the settings is read. `pointer` is in window pixels; nothing when it is
// unknown. The picture must be W x H pixels; without a font, labels and hints are left out.
void render(platform::PixelBuffer picture, std::vector<platform::PixelRect>& painted,
            LabelFont* font, std::span<const Card> cards, const config::Config& settings, float W,
            float H, std::optional<shape::Point> pointer);

// The same into a picture of its own.
void render(Pixmap& pixmap, LabelFont* font, std::span<const Card> cards,
            const config::Config& settings, float W, float H,
            std::optional<shape::Point> pointer);

// The hint line under a hovered card's label, as laid out for a card box of w x h: its text, its
// font size and its centre relative to the box; nothing when none fits.
struct Hint {
    std::string_view text;
    float size = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
};
std::optional<Hint> hint_for(const Card& card, HitZone zone, float w, float h,
                             float label_block_height);

}  // namespace overlay::windows
