/*
 * Geometry and text fitting for the cards: box sizes from a size and a line count, outlines as
 * polygons in box coordinates (origin top left, y down) for each bubble shape, a point-in-polygon
 * test and the horizontal extent of an outline at a given height. `lay_out_label` ties these
 * together: it builds the outline, takes its middle extent to place a centre beside the icon, asks
 * `line_slots` how wide each line may be at a trial size, searches for the largest size at which
 * every line fits, and shortens lines that still do not fit with `fit_label`, which searches for
 * the longest head that fits with an ellipsis. Widths come from a `Measure` in em, scaled by the
 * font size.
 */
#include "overlay/shape.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "config/crash.hpp"
#include "core/utf8.hpp"
#include "overlay/label_font.hpp"

namespace shape {
namespace {

constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::string_view ELLIPSIS = "\u2026";
// The last occurrence of this separator marks a suffix that `fit_label` tries to keep whole while
// shortening the text before it.
constexpr std::u32string_view SEPARATOR = U" \u00B7 ";

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
    // Used to trim trailing spaces before an ellipsis is added.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// With y down, 90 degrees points below the centre and 270 above it.
Point on_arc(float cx, float cy, float radius, float degrees) {
    const float a = degrees * DEG_TO_RAD;
    return {cx + std::cos(a) * radius, cy + std::sin(a) * radius};
}

}  // namespace

// "a\nb" has 2 lines, "a\n" 1, and the empty label 1 as well; an empty line in the middle still
// counts.
std::size_t line_count(std::string_view label) {
    const auto feeds = static_cast<std::size_t>(std::count(label.begin(), label.end(), '\n'));
    const bool text_after_last = !label.empty() && label.back() != '\n';
    return std::max<std::size_t>(feeds + (text_after_last ? 1 : 0), 1);
}

float box_width(float size) { return 3.5f * size; }

float box_height(float size, std::size_t lines) {
    const std::size_t extra = lines > 0 ? lines - 1 : 0;  // a label has at least one line
    // Size 20 with 3 lines: 24 + 0.55 * 20 * 2 = 46.
    return 1.2f * size + 0.55f * size * static_cast<float>(extra);
}

Box bubble_box(float px, float py, float size, std::size_t lines, float window_w, float window_h) {
    const float w = box_width(size);
    const float h = box_height(size, lines);
    // `px` and `py` place the box centre as fractions of the window: size 20 at px 0.5 in a
    // 1920-wide window gives width 70 and left edge 925.
    return {px * window_w - w / 2.0f, py * window_h - h / 2.0f, w, h};
}

Outline outline(config::BubbleShape shape, float w, float h) {
    // fmax drops a NaN in favour of 1.
    w = std::fmax(w, 1.0f);
    h = std::fmax(h, 1.0f);
    Outline points;
    switch (shape) {
        case config::BubbleShape::Card: {
            // Corner radius is at most 10 and at most half the shorter side; 4 corners of 7 points
            // each give 28 points, joined by straight edges.
            const float r = std::fmin(std::fmin(h / 2.0f, w / 2.0f), 10.0f);
            const struct {
                float cx, cy, start;
            } corners[] = {
                {r, r, 180.0f}, {w - r, r, 270.0f}, {w - r, h - r, 0.0f}, {r, h - r, 90.0f}};
            points.reserve(28);
            for (const auto& c : corners) {
                for (int i = 0; i <= 6; ++i) {
                    const float angle = static_cast<float>(i) / 6.0f * 90.0f + c.start;
                    points.push_back(on_arc(c.cx, c.cy, r, angle));
                }
            }
            break;
        }
        case config::BubbleShape::Pill: {
            // Two half circles of 15 points each; a box narrower than tall gets caps of half its
            // width.
            const float r = std::fmin(h / 2.0f, w / 2.0f);
            points.reserve(30);
            for (int i = 0; i <= 14; ++i) {  // right cap: top, right, bottom
                const float angle = static_cast<float>(i) / 14.0f * 180.0f + 270.0f;
                points.push_back(on_arc(w - r, h / 2.0f, r, angle));
            }
            for (int i = 0; i <= 14; ++i) {  // left cap: bottom, left, top
                const float angle = static_cast<float>(i) / 14.0f * 180.0f + 90.0f;
                points.push_back(on_arc(r, h / 2.0f, r, angle));
            }
            break;
        }
        case config::BubbleShape::Ellipse: {
            points.reserve(48);
            for (int i = 0; i < 48; ++i) {
                const float a = static_cast<float>(i) * 6.2831855f / 48.0f;
                points.push_back(
                    {w / 2.0f + std::cos(a) * (w / 2.0f), h / 2.0f + std::sin(a) * (h / 2.0f)});
            }
            break;
        }
        case config::BubbleShape::Hexagon: {
            // The slanted ends reach in by 30% of the height or 25% of the width, whichever is
            // less.
            const float t = std::fmin(0.3f * h, 0.25f * w);
            points = {{0.0f, h / 2.0f}, {t, 0.0f},  {w - t, 0.0f},
                      {w, h / 2.0f},    {w - t, h}, {t, h}};
            break;
        }
    }
    return points;
}

// Even-odd ray cast to the right: the half-open test counts a vertex on the ray once and skips
// horizontal edges, so the division never has a zero divisor. An empty outline contains nothing.
bool inside(std::span<const Point> outline, Point p) {
    bool odd = false;
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = outline[(i + n - 1) % n];
        const Point b = outline[i];
        if ((p.y < a.y) != (p.y < b.y)) {
            const float x = b.x + (a.x - b.x) * (p.y - b.y) / (a.y - b.y);
            if (x > p.x) odd = !odd;
        }
    }
    return odd;
}

std::optional<Interval> scanline(std::span<const Point> outline, float y) {
    float left = INF;
    float right = -INF;
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = outline[(i + n - 1) % n];
        const Point b = outline[i];
        if ((y < a.y) != (y < b.y)) {
            const float x = b.x + (a.x - b.x) * (y - b.y) / (a.y - b.y);
            left = std::fmin(left, x);
            right = std::fmax(right, x);
        }
    }
    // No crossing leaves left at +inf and right at -inf, and a NaN y crosses nothing, so both give
    // nothing.
    if (!(right > left)) return std::nullopt;
    return Interval{left, right};
}

// Lines are stacked around the vertical middle of the box, each taking 1.25 * s times its scale;
// height 24, s 10 and one line give y = 12. A line's width comes from the outline at its top and
// bottom (y ± half its size), so shapes that narrow towards their ends give shorter slots; the
// half-width is the distance from the centre to the nearer limit, and is at least 0.
std::vector<LineSlot> line_slots(const LineSlotContext& ctx, float s) {
    const float pitch = 1.25f * s;
    float top = ctx.box_height / 2.0f - ctx.scale_sum * pitch / 2.0f;
    std::vector<LineSlot> slots;
    slots.reserve(ctx.scales.size());
    for (const float k : ctx.scales) {
        const float y = top + pitch * k / 2.0f;
        top += pitch * k;
        const float e = s * k / 2.0f;
        const auto upper = scanline(ctx.outline, y - e);
        const auto lower = scanline(ctx.outline, y + e);
        float width = 0.0f;
        if (!ctx.outline.empty() && upper && lower) {
            const float left = std::fmax(upper->left, lower->left);
            const float right = std::fmin(upper->right, lower->right);
            const float half =
                std::fmin(ctx.centre - (left + ctx.padding),
                          std::fmin(right - ctx.padding, ctx.right_limit) - ctx.centre);
            width = 2.0f * std::fmax(0.0f, half);
        }
        slots.push_back({y, width});
    }
    return slots;
}

std::string ellipsize(std::u32string_view chars, std::size_t n, std::string_view suffix) {
    // Callers never ask for more characters than there are; doing so is a fault in this program.
    WRENBELL_INVARIANT(n <= chars.size(), "ellipsize keeps at most the characters it has");
    while (n > 0 && is_white_space(chars[n - 1])) --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) core::utf8::append(out, chars[i]);
    out += ELLIPSIS;
    out += suffix;
    return out;
}

std::string fit_label(std::string_view text, float max_em, bool keep_suffix, LabelFont& font) {
    return fit_label(text, max_em, keep_suffix,
                     [&font](std::string_view candidate) { return font.advance(candidate); });
}

std::string fit_label(std::string_view text, float max_em, bool keep_suffix,
                      const Measure& measure) {
    const std::u32string chars = core::utf8::decode(text);
    std::u32string_view head = chars;
    std::string suffix;
    const std::size_t at = chars.rfind(SEPARATOR);
    // A separator at position 0 leaves no head, so the whole text is shortened instead; the kept
    // suffix includes the separator.
    if (keep_suffix && at != std::u32string::npos && at != 0) {
        head = std::u32string_view(chars).substr(0, at);
        for (char32_t c : std::u32string_view(chars).substr(at)) core::utf8::append(suffix, c);
    }
    // When not even one character of the head fits before the suffix, the suffix is given up and
    // the whole text is shortened.
    if (!suffix.empty() && measure(ellipsize(head, 1, suffix)) > max_em) {
        return fit_label(text, max_em, false, measure);  // the suffix does not fit: give it up
    }
    // When the ellipsis alone is too wide, the result is empty.
    if (measure(ellipsize(head, 0, suffix)) > max_em) return {};
    std::size_t lo = 0;
    std::size_t hi = head.size();
    while (lo < hi) {
        // Finds the longest head that fits; rounding the midpoint up keeps `lo = mid` moving, so
        // the search ends.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (measure(ellipsize(head, mid, suffix)) <= max_em) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return ellipsize(head, lo, suffix);
}

std::vector<std::string_view> label_lines(std::string_view label) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= label.size()) {
        // Empty lines are dropped: "a\n\nb" gives "a" and "b", and the empty label gives no lines.
        const std::size_t end = std::min(label.find('\n', start), label.size());
        if (end > start) lines.push_back(label.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

LabelLayout lay_out_label(float w, float h, config::BubbleShape shape, bool has_icon,
                          std::span<const std::string_view> lines, LabelFont& font) {
    return lay_out_label(w, h, shape, has_icon, lines,
                         [&font](std::string_view text) { return font.advance(text); });
}

LabelLayout lay_out_label(float w, float h, config::BubbleShape shape, bool has_icon,
                          std::span<const std::string_view> lines, const Measure& measure) {
    LabelLayout layout;
    // A zero, negative or NaN box gives an empty layout.
    if (!(w > 0.0f) || !(h > 0.0f)) return layout;

    std::vector<float> scales;
    std::vector<float> ems;
    float scale_sum = 0.0f;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        scales.push_back(i == 0 ? 1.0f : 0.85f);
        scale_sum += scales.back();
        ems.push_back(std::fmax(measure(lines[i]), 0.0f));
    }

    // Padding is 8% of the height, at least 4 px.
    const float padding = std::fmax(0.08f * h, 4.0f);
    float right_limit = w;
    if (has_icon) {
        // With an icon, the right side reserves room for it: width 70 and height 24 give min(28,
        // max(24, 32)) = 28, so text ends at 42.
        const float icon_reserve =
            std::fmin(0.4f * w, std::fmax(std::fmin(h, 0.34285715f * w), 32.0f));
        right_limit = w - icon_reserve;
    }
    const Outline points = outline(shape, w, h);
    float left = 0.0f;
    float right = w;
    // Without a middle extent the full width is used.
    if (const auto middle = scanline(points, h / 2.0f)) {
        left = middle->left;
        right = middle->right;
    }
    const float centre = (left + padding + std::fmin(right - padding, right_limit)) / 2.0f;
    layout.centre = centre;

    const LineSlotContext ctx{h, scale_sum, scales, points, padding, right_limit, centre};
    const auto secondary = [](float s) {
        // Secondary lines get 0.85 of the size capped at 10, but never less than 0.65 of it: size
        // 20 gives 13, size 10 gives 8.5.
        return std::fmax(0.65f * s, std::fmin(0.85f * s, 10.0f));
    };
    const auto fits = [&](float s) {
        const auto slots = line_slots(ctx, s);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const float size = i == 0 ? s : secondary(s);
            if (!(ems[i] * size <= slots[i].width)) return false;
        }
        return true;
    };

    // The largest size is 34% of the height or what fills 72% of it with all lines; height 24 and
    // one line give min(8.16, 13.8) = 8.16.
    const float s0 = std::fmin(0.34f * h, 0.72f * h / (1.25f * scale_sum));
    const float s1 = std::fmin(s0, 11.0f);
    float x;
    // If the largest size fits it is taken; if even `s1` does not, `s1` is taken and lines are
    // shortened; otherwise 24 halvings narrow in on the largest size that fits.
    if (fits(s0)) {
        x = s0;
    } else if (!fits(s1)) {
        x = s1;
    } else {
        float lo = s1;
        float hi = s0;
        for (int round = 0; round < 24; ++round) {
            const float mid = (lo + hi) / 2.0f;
            if (fits(mid)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        x = lo;
    }
    // Rounded down to a half pixel, never below `s1`: 13.7 becomes 13.5.
    const float s = std::fmax(std::floor(2.0f * x) / 2.0f, s1);
    const auto slots = line_slots(ctx, s);
    layout.block_height = 1.25f * s * scale_sum;
    if (slots.empty()) return layout;

    // Only the first line keeps its suffix when shortened.
    const auto fitted = [&](std::size_t i, float size, bool keep_suffix) {
        if (ems[i] * size <= slots[i].width) return std::string(lines[i]);
        return fit_label(lines[i], slots[i].width / size, keep_suffix, measure);
    };
    layout.lines.push_back({fitted(0, s, true), s, slots[0].y});

    float m = INF;
    for (std::size_t i = 1; i < slots.size(); ++i) {
        // `m` is the largest half-step size at which every non-empty secondary line fits whole;
        // `s2` takes it up to 0.85 of `s` but not below `secondary(s)`, where lines that still do
        // not fit are shortened.
        if (ems[i] > 0.0f) m = std::fmin(m, std::floor(2.0f * slots[i].width / ems[i]) / 2.0f);
    }
    const float s2 = std::fmax(std::fmin(0.85f * s, m), secondary(s));
    for (std::size_t i = 1; i < slots.size(); ++i) {
        layout.lines.push_back({fitted(i, s2, false), s2, slots[i].y});
    }
    return layout;
}

}  // namespace shape
