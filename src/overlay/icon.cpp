/*
 * Draws the small link icons shown on cards as premultiplied BGRA sprites and caches them.
 * make_sprite averages a 4 × 4 grid of samples for each pixel, and sample builds each shape from
 * signed distances (polygons, rounded boxes, circles and ellipses), turning a distance into
 * coverage at the sprite's scale. contrast_colour darkens the bubble colour until it stands out
 * from the light grey used in the icon. cached_sprite keys finished sprites by rounded radius,
 * kind, 8-bit colour and hover state under one mutex, and geometry gives where an icon sits at the
 * right end of a card box and how large its hit area is.
 */
#include "overlay/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <span>
#include <unordered_map>

namespace icon {
namespace {

struct Vec2 {
    float x;
    float y;
};

// A colour with alpha, premultiplied.
struct Rgba {
    float r;
    float g;
    float b;
    float a;
};

// A plain blend of every channel; on premultiplied colours it mixes colour and coverage together
// with no division, t = 0 giving from and t = 1 giving to.
Rgba lerp(const Rgba& from, const Rgba& to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
            from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
}

Rgb lerp(const Rgb& from, const Rgb& to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
            from.b + (to.b - from.b) * t};
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The icon's light colour: white at t = 0, a cool light grey (214, 226, 242) at t = 1.
Rgba light(float t) {
    // Used as a vertical gradient: v grows downward with the sprite rows, so shapes are white at
    // the top and greyer toward the bottom.
    return {1.0f - 41.0f / 255.0f * t, 1.0f - 29.0f / 255.0f * t, 1.0f - 13.0f / 255.0f * t, 1.0f};
}
constexpr Rgb LIGHT_DARKEST{214.0f / 255.0f, 226.0f / 255.0f, 242.0f / 255.0f};
// The relative luminance of LIGHT_DARKEST.
constexpr float LIGHT_DARKEST_LUMINANCE = 0.750996709f;

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Signed distance to a polygon: to the nearest edge, negative inside (even-odd rule).
float polygon_distance(std::span<const Vec2> points, Vec2 p) {
    float best = std::numeric_limits<float>::infinity();
    bool inside = false;
    // j trails i by one vertex and starts at the last one, so every edge, including the closing
    // one, is visited.
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const Vec2 a = points[j];
        const Vec2 b = points[i];
        const float ex = b.x - a.x;
        const float ey = b.y - a.y;
        const float wx = p.x - a.x;
        const float wy = p.y - a.y;
        // The projection of p onto the edge, clamped to the segment, so past either end the
        // nearest point is an endpoint.
        const float t = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        best = std::min(best, length(wx - ex * t, wy - ey * t));
        // Even-odd test: it counts the edges that straddle p's height and cross a ray to the right
        // of p; the straddle test also keeps horizontal edges out of the division.
        if ((p.y < b.y) != (p.y < a.y) && b.x + (p.y - b.y) * (a.x - b.x) / (a.y - b.y) > p.x) {
            inside = !inside;
        }
    }
    return inside ? -best : best;
}

// Distance to a box of half extents (hx, hy) around the origin, rounded by `round`, where
// (qx, qy) = |p| - (hx - round, hy - round).
float rounded_box(float qx, float qy, float round) {
    // Beyond a corner the first term gives the Euclidean distance; inside the box the second gives
    // the negative distance to the nearest side; subtracting round grows the box back out by its
    // corner radius.
    return length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
           round;
}

// Coordinates are in units of R, with the origin at the icon's centre and v pointing down.
constexpr std::array<Vec2, 3> ARROW_HEAD{{{0.425f, -0.425f}, {-0.102f, -0.425f}, {0.425f, 0.102f}}};
constexpr std::array<Vec2, 4> ARROW_SHAFT{{{-0.442604f, 0.322396f},
                                           {-0.322396f, 0.442604f},
                                           {0.272604f, -0.152396f},
                                           {0.152396f, -0.272604f}}};
constexpr std::array<Vec2, 4> CAMERA_LENS{{{0.3133656f, -0.0681019f},
                                           {0.6551753f, -0.2737373f},
                                           {0.6551753f, 0.2737373f},
                                           {0.3133656f, 0.0681019f}}};

struct SpriteStyle {
    float scale;  // R: pixels per unit of the icon's coordinates
    IconKind kind;
    Rgb colour;  // the bubble colour, clamped
    Rgb detail;  // contrast colour
    Rgb shade;   // 0.68 x detail
    bool hovered;
    bool gloss;
};

// One supersample at (u, v), in units of R with the icon's centre at the origin.
Rgba sample(const SpriteStyle& s, float u, float v) {
    // Coverage at scale R pixels per unit: 1 when the point is half a pixel inside, 0 when it is
    // half a pixel outside, and 0.5 on the edge.
    const auto cov = [&](float d) { return clamp01(0.5f - d * s.scale); };
    const auto background = [&](float union_distance) {
        if (!s.hovered || !(union_distance > 0.0f)) return Rgba{0, 0, 0, 0};
        // Hover halo outside the shapes, falling as exp(-10 d): at d = 0.1 it is 0.55 × e^-1 ≈
        // 0.20. A NaN distance gives no halo.
        const float e = 0.55f * std::exp(-3.0f * union_distance / 0.3f);
        return Rgba{e * s.colour.r, e * s.colour.g, e * s.colour.b, e};
    };
    const Vec2 p{u, v};

    if (s.kind == IconKind::Arrow) {
        const float d = std::min(polygon_distance(ARROW_HEAD, p), polygon_distance(ARROW_SHAFT, p));
        return lerp(background(d), light(clamp01((v + 0.45f) / 0.9f)), cov(d));
    }

    // Camera body: a box centred at u = -0.27 whose half extents are 0.41 by 0.40 once its 0.17
    // corner radius is added. The lens is the polygon grown by 0.05, which rounds its corners.
    const float body = rounded_box(std::abs(u + 0.27f) - 0.24f, std::abs(v) - 0.23f, 0.17f);
    const float lens = polygon_distance(CAMERA_LENS, p) - 0.05f;
    Rgba out = background(std::min(body, lens));

    const Rgba top = light(clamp01((v + 0.4f) / 0.8f));
    Rgb colour{top.r, top.g, top.b};
    // Each person is the union of a head circle and a scaled ellipse body; multiplying the ellipse
    // distance by its horizontal radius keeps it roughly in units of R.
    const float back_person =
        std::min(length(u + 0.44f, v + 0.1045f) - 0.10925f,
                 (length((u + 0.44f) / 0.19f, (v - 0.30275f) / 0.23275f) - 1.0f) * 0.19f);
    const float front_person =
        std::min(length(u + 0.15f, v + 0.1166f) - 0.1219f,
                 (length((u + 0.15f) / 0.212f, (v - 0.3297f) / 0.2597f) - 1.0f) * 0.212f);
    // The back person is shaded only where the front person, grown by 0.045, does not cover it;
    // the gap term paints that 0.045 ring in light grey to set the two people apart.
    const float back = clamp01((1.0f - cov(front_person - 0.045f)) * cov(back_person));
    const float gap =
        clamp01((1.0f - cov(front_person)) * cov(front_person - 0.045f) * cov(back_person));
    // The order matters: shade first, then the gap, then the front person in the detail colour on
    // top.
    colour = lerp(colour, s.shade, back);
    colour = lerp(colour, LIGHT_DARKEST, gap);
    colour = lerp(colour, s.detail, cov(front_person));
    // A gloss band near the top of the body, smoothstepped and at most 35 % of the way to white;
    // it is drawn only for a radius of 12 or more.
    if (s.gloss) {
        const float d = rounded_box(std::abs(u + 0.27f) - 0.29f, std::abs(v + 0.31f), 0.06f);
        const float t = clamp01(0.5f - d / 0.08f);
        const float k = clamp01(t * t * (3.0f - 2.0f * t) * 0.35f);
        colour = {colour.r + k * (1.0f - colour.r), colour.g + k * (1.0f - colour.g),
                  colour.b + k * (1.0f - colour.b)};
    }
    out = lerp(out, Rgba{colour.r, colour.g, colour.b, 1.0f}, cov(body));
    // The lens is drawn last, over the body, in its own gradient.
    return lerp(out, light(clamp01((v + 0.34f) / 0.68f)), cov(lens));
}

std::uint32_t saturate_u32(float v) {
    // NaN and values of 0 or less give 0; very large values saturate rather than reaching the
    // cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint8_t to_byte(float v) {
    // Rounds to the nearest byte and clamps, so slightly out-of-range averages still land in 0 to
    // 255.
    return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

// The cache key: radius in quarter pixels, kind, colour to 8 bits a channel, hover state.
struct Key {
    // Radii within an eighth of a pixel share a key: 10.1 and 10.0 both give 40, and both get the
    // sprite made for whichever came first.
    std::uint32_t radius_quarters;
    IconKind kind;
    std::uint32_t colour;
    bool hovered;
    friend bool operator==(const Key&, const Key&) = default;
};

// Keys are hashed with a seed drawn once per process, so the table's layout is not predictable.
struct KeyHash {
    // Two 32-bit draws form the 64-bit seed.
    std::uint64_t seed = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
    std::size_t operator()(const Key& k) const {
        std::uint64_t z = seed ^ (std::uint64_t{k.radius_quarters} << 32) ^
                          (std::uint64_t{k.colour} << 8) ^ (std::uint64_t(k.kind) << 1) ^
                          std::uint64_t{k.hovered};
        // The SplitMix64 output function spreads the packed fields over all the bits.
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }
};

struct SpriteCache {
    std::mutex mutex;
    std::unordered_map<Key, std::shared_ptr<const IconSprite>, KeyHash> sprites;
};

// ICON_SPRITE_CACHE: made on first use, lives for the whole process.
SpriteCache& icon_sprite_cache() {
    // The cache is never deleted, so it is not destroyed at exit and stays usable by callers that
    // run during shutdown.
    static SpriteCache* cache = new SpriteCache;
    return *cache;
}

}  // namespace

IconKind kind_for_link(std::string_view link) {
    // Only the two internal settings links get the arrow; every other link, including one with no
    // known provider, gets the camera.
    return link == "wrenbell://settings" || link == "wrenbell://updates" ? IconKind::Arrow
                                                                          : IconKind::Camera;
}

IconGeometry geometry(float w, float h) {
    IconGeometry g;
    // fmin/fmax pass over a NaN operand, which the hit test relies on for degenerate boxes.
    g.reserve = std::fmin(0.4f * w, std::fmax(std::fmin(h, 0.34285715f * w), 32.0f));
    g.centre_x = w - g.reserve / 2.0f;
    g.centre_y = h / 2.0f;
    g.radius = std::fmin(0.22f * h, 0.35f * g.reserve);
    g.hit_radius = std::fmax(g.radius + 4.0f, 12.0f);
    return g;
}

Rgb contrast_colour(Rgb c) {
    // sRGB to linear for each channel, as relative luminance uses it.
    const auto lin = [](float x) {
        return x <= 0.03928f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    for (int step = 0; step < 40; ++step) {
        const float l = 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
        // The ratio of the lighter to the darker luminance, measured against the icon's darkest
        // light grey; each failing step scales all channels by 0.92, at most 40 times (to about
        // 3.6 % of the start), so a colour that never reaches 3:1 comes back as last darkened.
        const float ratio = (std::max(l, LIGHT_DARKEST_LUMINANCE) + 0.05f) /
                            (std::min(l, LIGHT_DARKEST_LUMINANCE) + 0.05f);
        if (ratio >= 3.0f) break;
        c = {c.r * 0.92f, c.g * 0.92f, c.b * 0.92f};
    }
    return c;
}

IconSprite make_sprite(float radius, IconKind kind, Rgb clamped, bool hovered) {
    // Example: radius 13.2, not hovered, gives scale 17.424, half = ceil(12.89 + 2) = 15 and a 30
    // × 30 sprite; hovering adds 6 % to the scale and a halo margin of 0.3 × scale.
    float scale = std::max(radius, 1.0f) * 1.32f;
    if (hovered) scale *= 1.06f;
    const float halo = hovered ? 0.3f * scale : 0.0f;
    const float half = std::ceil(0.74f * scale + halo + 2.0f);
    const std::uint32_t half_px = saturate_u32(half);
    const std::uint32_t side =
        half_px > std::numeric_limits<std::uint32_t>::max() / 2 ? std::numeric_limits<std::uint32_t>::max()
                                                               : half_px * 2;

    const Rgb detail = contrast_colour(clamped);
    const SpriteStyle style{scale,
                            kind,
                            clamped,
                            detail,
                            {0.68f * detail.r, 0.68f * detail.g, 0.68f * detail.b},
                            hovered,
                            radius >= 12.0f};

    IconSprite sprite;
    sprite.width = sprite.height = side;
    sprite.half_x = sprite.half_y = half;
    // The sprite starts fully transparent, and each pixel is then written once.
    sprite.pixels.assign(std::size_t{side} * side * 4, 0);
    for (std::uint32_t row = 0; row < side; ++row) {
        for (std::uint32_t col = 0; col < side; ++col) {
            Rgba sum{0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                // Sample offsets are (k + 0.5) / 4 of a pixel, shifted so that pixel coordinate
                // half is the icon's centre, then divided by scale into units of R.
                const float v = (float(row) + (float(i) + 0.5f) * 0.25f - half) / scale;
                for (int j = 0; j < 4; ++j) {
                    const float u = (float(col) + (float(j) + 0.5f) * 0.25f - half) / scale;
                    const Rgba s = sample(style, u, v);
                    sum = {sum.r + s.r, sum.g + s.g, sum.b + s.b, sum.a + s.a};
                }
            }
            std::uint8_t* px = &sprite.pixels[(std::size_t{row} * side + col) * 4];
            // Bytes are stored blue, green, red, alpha, each channel the mean of the 16 samples.
            px[0] = to_byte(sum.b / 16.0f);
            px[1] = to_byte(sum.g / 16.0f);
            px[2] = to_byte(sum.r / 16.0f);
            px[3] = to_byte(sum.a / 16.0f);
        }
    }
    return sprite;
}

std::shared_ptr<const IconSprite> cached_sprite(float radius, IconKind kind, Rgb clamped,
                                                bool hovered) {
    // The key uses the colour rounded to 8 bits a channel, so colours that differ by less than
    // that share a sprite.
    const auto channel = [](float c) { return std::uint32_t(std::round(c * 255.0f)); };
    const Key key{saturate_u32(std::round(radius * 4.0f)), kind,
                  channel(clamped.r) << 16 | channel(clamped.g) << 8 | channel(clamped.b),
                  hovered};
    auto& cache = icon_sprite_cache();
    // The sprite is built while the lock is held, so concurrent callers for any key wait, and a
    // second caller for the same key then finds it.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.sprites.find(key); it != cache.sprites.end()) return it->second;
    auto sprite = std::make_shared<const IconSprite>(make_sprite(radius, kind, clamped, hovered));
    // At CACHE_LIMIT the whole map is emptied before the insert; sprites already handed out stay
    // alive through their shared pointers.
    if (cache.sprites.size() >= CACHE_LIMIT) cache.sprites.clear();
    cache.sprites.emplace(key, sprite);
    return sprite;
}

std::size_t cached_sprite_count() {
    auto& cache = icon_sprite_cache();
    std::lock_guard lock(cache.mutex);
    return cache.sprites.size();
}

void clear_sprite_cache() {
    auto& cache = icon_sprite_cache();
    std::lock_guard lock(cache.mutex);
    // Callers keep the sprites they already hold; only later lookups build new ones.
    cache.sprites.clear();
}

}  // namespace icon
