// The round icon button at a card's right end: where it sits, and its picture (a camera for a
// meeting link, an arrow for the settings and updates cards), drawn once per size, colour and
// hover state into a small supersampled sprite and kept in a process-wide cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace icon {

enum class IconKind : std::uint8_t { Camera = 0, Arrow = 1 };

// Arrow for the two internal links, camera for any other link.
IconKind kind_for_link(std::string_view link);

// Where the icon sits in a card's box of w x h pixels (box-relative): the room reserved at the
// right end (the label stops before it), the centre, the drawn radius and the clickable radius.
struct IconGeometry {
    float reserve = 0.0f;
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float radius = 0.0f;
    float hit_radius = 0.0f;
};
IconGeometry geometry(float w, float h);

// A colour with channels in 0..1.
struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// The icon's dark detail colour: the colour darkened in 8 % steps (at most 40) until it
// contrasts 3:1 with the icon's light colour at its darkest.
Rgb contrast_colour(Rgb clamped);

// A square picture whose centre is `half` pixels from its top-left corner. Pixels are
// premultiplied, 4 bytes each in the drawing surface's order B, G, R, A, rows top to bottom.
struct IconSprite {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float half_x = 0.0f;
    float half_y = 0.0f;
};

// Draws the sprite of an icon of radius r (pixels) in the given colour (channels 0..1).
IconSprite make_sprite(float radius, IconKind kind, Rgb clamped, bool hovered);

// The cached sprite for these values, made on first use. At most CACHE_LIMIT sprites are kept;
// when the cache is full it is emptied whole. A sprite handed out stays valid after that.
inline constexpr std::size_t CACHE_LIMIT = 64;
std::shared_ptr<const IconSprite> cached_sprite(float radius, IconKind kind, Rgb clamped,
                                                bool hovered);

// How many sprites ICON_SPRITE_CACHE holds now, and emptying it (for tests).
std::size_t cached_sprite_count();
void clear_sprite_cache();

}  // namespace icon
