/*
 * Draws the overlay's cards into a premultiplied B, G, R, A pixmap with cairo and finds which card
 * and zone lies under a point. render first zeroes the rectangles recorded in `painted` by the
 * previous frame. Then, for each card in order, it builds the outline path, fills and strokes it,
 * paints the cached icon sprite for linked cards, and blends the label lines and a delayed hover
 * hint straight into the pixels through LabelFont. Each card's touched rectangle goes back into
 * `painted` for the next clear. card_at scans from the last card to the first, matching the card
 * drawn on top, and hint_for places the hint for that hit.
 */
#include "overlay/render.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/crash.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "overlay/icon.hpp"

namespace overlay::windows {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the pixmap's byte order B, G, R, A is cairo's ARGB32 on little-endian machines");

// A colour channel quantised to 8 bits the way the display will hold it, so that what cairo is
// asked for is exactly representable. NaN reads as 0.
float q(float x) {
    // Zero, negatives and NaN all fail this test and give 0; values above 1 cap at 1. Example: 0.5
    // → trunc(127.5) = 127 → 127/255 ≈ 0.498.
    if (!(x > 0.0f)) return 0.0f;
    return std::trunc(std::min(x * 255.0f, 255.0f)) / 255.0f;
}

// round() half away from zero, saturated to 32-bit integers; nothing when not finite.
std::optional<std::int32_t> round_i32(float v) {
    if (!std::isfinite(v)) return std::nullopt;
    // Rounded in double so the int32 limits compare exactly; a value outside int32 gives nothing
    // rather than a clamped number.
    const double r = std::round(double(v));
    if (r < double(std::numeric_limits<std::int32_t>::min()) ||
        r > double(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(r);
}

// Bounds in window pixels of what one card drew, grown as its parts are drawn.
struct Bounds {
    // Starts inverted so the first add sets all four edges; a Bounds never added to clips to
    // nothing, since right stays -inf.
    float x0 = std::numeric_limits<float>::infinity();
    float y0 = std::numeric_limits<float>::infinity();
    float x1 = -std::numeric_limits<float>::infinity();
    float y1 = -std::numeric_limits<float>::infinity();

    void add(float left, float top, float right, float bottom) {
        x0 = std::min(x0, left);
        y0 = std::min(y0, top);
        x1 = std::max(x1, right);
        y1 = std::max(y1, bottom);
    }

    // The whole pixels covered, clipped to the pixmap.
    std::optional<platform::PixelRect> clipped(std::uint32_t width, std::uint32_t height) const {
        // Outward rounding keeps partly covered pixels. Example: x0 = 10.3, x1 = 20.2 gives left
        // 10 and width 11.
        const float left = std::max(std::floor(x0), 0.0f);
        const float top = std::max(std::floor(y0), 0.0f);
        const float right = std::min(std::ceil(x1), float(width));
        const float bottom = std::min(std::ceil(y1), float(height));
        if (!(right > left && bottom > top)) return std::nullopt;
        return platform::PixelRect{int(left), int(top), int(right - left), int(bottom - top)};
    }
};

// Zeroes each recorded rectangle row by row. The rectangles come from Bounds::clipped against this
// picture's size, which keeps the memset rows inside the buffer; the list is then emptied.
void clear(platform::PixelBuffer picture, std::vector<platform::PixelRect>& painted) {
    for (const auto& r : painted) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::memset(picture.bytes.data() + (std::size_t(y) * picture.width + r.x) * 4, 0,
                        std::size_t(r.width) * 4);
        }
    }
    painted.clear();
}

// The bubble's path. The drawn card always has 10 px corners (its hit outline rounds less on
// very small boxes); the other shapes follow their outline. False when it cannot be built.
bool build_path(cairo_t* cr, const Card& card, float x0, float y0, float w, float h) {
    const float x1 = x0 + w;
    const float y1 = y0 + h;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return false;
    }
    // Drops any path left over from the previous card.
    cairo_new_path(cr);
    // cairo draws quadratic curves as cubic ones: the control points lie 2/3 of the way from
    // each end towards the quadratic's control point.
    const auto quad = [cr](double sx, double sy, double cx, double cy, double ex, double ey) {
        cairo_curve_to(cr, sx + 2.0 / 3.0 * (cx - sx), sy + 2.0 / 3.0 * (cy - sy),
                       ex + 2.0 / 3.0 * (cx - ex), ey + 2.0 / 3.0 * (cy - ey), ex, ey);
    };
    if (card.shape == config::BubbleShape::Card) {
        // Each corner is a quadratic from r before the corner, through the corner, to r after it.
        constexpr float r = 10.0f;
        cairo_move_to(cr, x0 + r, y0);
        cairo_line_to(cr, x1 - r, y0);
        quad(x1 - r, y0, x1, y0, x1, y0 + r);
        cairo_line_to(cr, x1, y1 - r);
        quad(x1, y1 - r, x1, y1, x1 - r, y1);
        cairo_line_to(cr, x0 + r, y1);
        quad(x0 + r, y1, x0, y1, x0, y1 - r);
        cairo_line_to(cr, x0, y0 + r);
        quad(x0, y0 + r, x0, y0, x0 + r, y0);
        cairo_close_path(cr);
        return true;
    }
    const shape::Outline points = shape::outline(card.shape, w, h);
    if (points.size() < 2) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float px = points[i].x + x0;
        const float py = points[i].y + y0;
        if (!std::isfinite(px) || !std::isfinite(py)) {
            // Discards the partly built path so that nothing half-made gets filled.
            cairo_new_path(cr);
            return false;
        }
        if (i == 0) {
            cairo_move_to(cr, px, py);
        } else {
            cairo_line_to(cr, px, py);
        }
    }
    cairo_close_path(cr);
    return true;
}

void draw_icon(cairo_t* cr, const Card& card, bool icon_hovered, float x0, float y0, float w,
               float h, const icon::Rgb& clamped, Bounds& bounds) {
    const auto g = icon::geometry(w, h);
    // The sprite is held by shared pointer, so it stays alive for this draw even if the cache is
    // emptied meanwhile.
    const auto sprite =
        icon::cached_sprite(g.radius, icon::kind_for_link(*card.link), clamped, icon_hovered);

    // The icon keeps its full strength whatever the bubble opacity; it only follows the card's
    // own fading relative to that.
    const float fade = card.base_alpha > 0.0f ? std::clamp(card.alpha / card.base_alpha, 0.0f, 1.0f)
                                              : 0.0f;
    float opacity = (icon_hovered ? 1.0f : 0.9f) * fade;
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;

    // Centres the sprite on the middle of the strip reserved at the box's right end, halfway down
    // the box.
    const auto left = round_i32(x0 + w - g.reserve / 2.0f - sprite->half_x);
    const auto top = round_i32(y0 + h / 2.0f - sprite->half_y);
    // Skips non-finite or out-of-range positions and widths whose row stride side × 4 would
    // overflow int.
    if (!left || !top || sprite->width == 0 ||
        sprite->width > std::uint32_t(std::numeric_limits<std::int32_t>::max() / 4)) {
        return;
    }
    const int side = int(sprite->width);
    // Wraps the sprite's own pixels as a square surface; cairo only reads them as a source here,
    // and the surface is destroyed right after the paint.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(sprite->pixels.data()), CAIRO_FORMAT_ARGB32, side, side,
        side * 4);
    cairo_save(cr);
    // The clip limits the paint to the sprite's square; nearest filtering copies pixels one for
    // one, because the offset is whole pixels.
    cairo_rectangle(cr, *left, *top, side, side);
    cairo_clip(cr);
    cairo_set_source_surface(cr, source, *left, *top);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
    cairo_surface_destroy(source);
    bounds.add(float(*left), float(*top), float(*left) + float(side), float(*top) + float(side));
}

// Draws one line of white text and grows the bounds by the box its glyphs can touch.
void draw_text(LabelFont& font, platform::PixelBuffer picture, std::string_view text, float cx,
               float cy, float alpha, Bounds& bounds) {
    draw_glyphs(font, picture.bytes, std::uint32_t(picture.width), std::uint32_t(picture.height),
                text, cx, cy, alpha);
    // A generous box rather than the glyphs' exact one: half the measured width plus one size on
    // each side, and 1.5 sizes above and below. Example: 5 em at 14 px gives half = 35 + 14 = 49.
    const float size = font.size();
    const float half = std::max(font.advance(text), 0.0f) * size / 2.0f + size;
    bounds.add(cx - half, cy - 1.5f * size, cx + half, cy + 1.5f * size);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so the two-byte middle dot
// counts once.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_internal_link(const std::optional<std::string>& link) {
    return link && (*link == "wrenbell://settings" || *link == "wrenbell://updates");
}

}  // namespace

Pixmap Pixmap::blank(std::uint32_t width, std::uint32_t height) {
    Pixmap p;
    p.width = width;
    p.height = height;
    p.bytes.assign(std::size_t(width) * height * 4, 0);
    return p;
}

std::array<std::uint8_t, 4> Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t(y) * width + x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

platform::PixelBuffer Pixmap::buffer() {
    return {bytes, std::int32_t(width), std::int32_t(height)};
}

std::optional<CardHit> card_at(std::span<const Card> cards, float W, float H, shape::Point p) {
    // Walks backwards so that, where cards overlap, the later card, which is drawn on top, wins.
    for (std::size_t i = cards.size(); i-- > 0;) {
        const Card& card = cards[i];
        const auto box = shape::bubble_box(card.x, card.y, card.size, shape::line_count(card.label),
                                           W, H);
        // The point is made relative to the box, the frame the outline and the icon geometry use.
        const shape::Point q{p.x - box.left, p.y - box.top};
        const auto outline = shape::outline(card.shape, box.width, box.height);
        if (outline.empty() || !shape::inside(outline, q)) continue;
        HitZone zone = HitZone::Body;
        if (card.link) {
            const auto g = icon::geometry(box.width, box.height);
            const float dx = q.x - g.centre_x;
            const float dy = q.y - g.centre_y;
            // Squared distances avoid a square root; on the circle's edge counts as the icon.
            if (dx * dx + dy * dy <= g.hit_radius * g.hit_radius) zone = HitZone::Icon;
        }
        return CardHit{i, zone};
    }
    return std::nullopt;
}

std::optional<Hint> hint_for(const Card& card, HitZone zone, float w, float h,
                             float label_block_height) {
    // Laid out in a box scaled down by k and drawn scaled up by k, so that the hint keeps its
    // proportions on large and small bubbles.
    const float t = w / 280.0f;
    // Examples: w = 560 gives t = 2 and k = 4, capped to 3; w = 280 gives 1; w = 140 gives 0.5. A
    // non-finite or non-positive width uses 1.
    const float k = std::isfinite(w) && w > 0.0f ? std::clamp(t * std::max(t, 1.0f), 0.5f, 3.0f)
                                                  : 1.0f;
    const float ws = w / k;
    const float hs = h / k;
    const float block = std::max(label_block_height / k, 0.0f);
    // gap is the free height above and below the label block in the scaled box; under 11 px, or
    // NaN, there is no hint. The hint sits in the middle of the lower gap.
    const float gap = (hs - block) / 2.0f;
    if (!(gap >= 11.0f)) return std::nullopt;
    float y = hs - gap / 2.0f;
    if (card.link) {
        const auto g = icon::geometry(ws, hs);
        // On linked cards the hint is pushed below the icon's vertical reach.
        y = std::max(y, hs / 2.0f + std::fmin(0.22f * hs, 0.35f * g.reserve) + 5.5f);
    }
    if (y + 5.0f > hs - 1.0f) return std::nullopt;
    const auto outline = shape::outline(card.shape, ws, hs);
    // The usable width is the narrower of the outline's spans 5 px above and below the hint line,
    // inset 4 px on each side.
    const auto above = shape::scanline(outline, y - 5.0f);
    const auto below = shape::scanline(outline, y + 5.0f);
    if (!above || !below) return std::nullopt;
    const float left = std::max(above->left, below->left) + 4.0f;
    const float right = std::min(above->right, below->right) - 4.0f;

    std::string_view long_text;
    std::string_view short_text;
    if (!card.link) {
        long_text = short_text = "Click to dismiss";
    } else if (zone == HitZone::Icon) {
        if (is_internal_link(card.link)) {
            long_text = "Click for Settings \u00B7 elsewhere to dismiss";
            short_text = "Click for Settings";
        } else {
            long_text = "Click to join \u00B7 elsewhere to dismiss";
            short_text = "Click to join";
        }
    } else {
        long_text = is_internal_link(card.link) ? "Click to dismiss \u00B7 arrow for Settings"
                                                : "Click to dismiss \u00B7 camera to join";
        short_text = "Click to dismiss";
    }
    // An estimate from the character count; the text is not measured.
    const auto fits = [&](std::string_view text) {
        // About 5.07 px per character in the scaled box. Example: "Click to dismiss" has 16
        // characters and needs 81.12 px.
        return float(char_count(text)) * 7.8f * 0.65f <= right - left;
    };
    std::string_view text;
    if (fits(long_text)) {
        text = long_text;
    } else if (fits(short_text)) {
        text = short_text;
    } else {
        return std::nullopt;
    }
    // Size and position are scaled back up by k into box pixels.
    return Hint{text, 9.1f * k, k * (left + right) / 2.0f, k * y};
}

void render(Pixmap& pixmap, LabelFont* font, std::span<const Card> cards,
            const config::Config& settings, float W, float H,
            std::optional<shape::Point> pointer) {
    WRENBELL_INVARIANT(pixmap.bytes.size() == std::size_t(pixmap.width) * pixmap.height * 4,
                       "pixmap size should match its width and height");
    // Uses the pixmap's own painted list, so successive frames clear what the last one drew.
    render(pixmap.buffer(), pixmap.painted, font, cards, settings, W, H, pointer);
}

void render(platform::PixelBuffer picture, std::vector<platform::PixelRect>& painted,
            LabelFont* font, std::span<const Card> cards, const config::Config& settings, float W,
            float H, std::optional<shape::Point> pointer) {
    WRENBELL_INVARIANT(picture.width >= 0 && picture.height >= 0 &&
                           picture.bytes.size() == std::size_t(picture.width) * picture.height * 4,
                       "picture size should match its width and height");
    // Cleared before the early return, so a frame with no cards still erases the last one.
    clear(picture, painted);
    if (cards.empty() || picture.width == 0 || picture.height == 0) return;

    std::optional<CardHit> hover;
    if (pointer) hover = card_at(cards, W, H, *pointer);

    const auto [r, g, b] = settings.bubble_color;
    // Only the icon uses the clamped copy; the fill and border go through q, which clamps on its
    // own.
    const icon::Rgb clamped{std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f),
                            std::clamp(b, 0.0f, 1.0f)};

    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        picture.bytes.data(), CAIRO_FORMAT_ARGB32, picture.width, picture.height,
        picture.width * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // The 2 px stroke straddles the path, which the 2 px margin added to the bounds below covers.
    cairo_set_line_width(cr, 2.0);
    cairo_set_miter_limit(cr, 4.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);

    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        const auto box = shape::bubble_box(card.x, card.y, card.size,
                                           shape::line_count(card.label), W, H);
        const float x0 = box.left;
        const float y0 = box.top;
        const float w = box.width;
        const float h = box.height;
        const float a = card.alpha;
        // A card whose path cannot be built draws nothing and records no rectangle.
        if (!build_path(cr, card, x0, y0, w, h)) continue;

        const bool hovered = hover && hover->index == i;
        const HitZone zone = hovered ? hover->zone : HitZone::Body;
        const bool icon_hovered = hovered && zone == HitZone::Icon;

        // A very dark tint of the bubble colour, brighter under the pointer, and a border in
        // the colour itself.
        const float f = hovered ? 1.45f : 1.0f;
        // Example: r = 1 gives 0.15 → 38/255 normally and 0.2175 → 55/255 under the pointer.
        cairo_set_source_rgba(cr, q(f * 0.15f * r), q(f * 0.15f * g), q(f * 0.15f * b),
                              q(0.88f * a));
        // The path is kept for the border stroke that follows.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, q(r), q(g), q(b), q(0.9f * a));
        cairo_stroke(cr);
        Bounds bounds;
        bounds.add(x0 - 2.0f, y0 - 2.0f, x0 + w + 2.0f, y0 + h + 2.0f);

        if (card.link) draw_icon(cr, card, icon_hovered, x0, y0, w, h, clamped, bounds);

        if (font != nullptr) {
            // The label and the hint are blended straight into the pixels, past cairo.
            cairo_surface_flush(surface);
            const auto lines = shape::label_lines(card.label);
            const auto layout =
                shape::lay_out_label(w, h, card.shape, card.link.has_value(), lines, *font);
            for (const auto& line : layout.lines) {
                if (line.text.empty()) continue;
                // Each line sets its own size, so the font is left at the size of the last text
                // drawn.
                font->set_size(line.size);
                draw_text(*font, picture, line.text, x0 + layout.centre, y0 + line.y, a, bounds);
            }
            if (hovered) {
                // The hint fades in as hover_time goes from 0.4 to 0.6, to at most 0.7; 0.5 gives
                // 0.35.
                const float ha = std::clamp((card.hover_time - 0.4f) / 0.2f, 0.0f, 1.0f) * 0.7f;
                if (ha > 0.0f) {
                    if (auto hint = hint_for(card, zone, w, h, layout.block_height)) {
                        font->set_size(hint->size);
                        draw_text(*font, picture, hint->text, x0 + hint->x, y0 + hint->y, a * ha,
                                  bounds);
                    }
                }
            }
            cairo_surface_mark_dirty(surface);
        }
        // Only a rectangle with pixels inside the picture is recorded for the next clear.
        if (auto rect = bounds.clipped(std::uint32_t(picture.width),
                                       std::uint32_t(picture.height))) {
            painted.push_back(*rect);
        }
    }
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace overlay::windows
