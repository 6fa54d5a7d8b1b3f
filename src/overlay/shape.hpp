// The geometry of one bubble: its box, the outline of each bubble shape, the inside test and the
// scanline intervals of an outline, and the layout of the label inside the outline (font size,
// usable line widths, shortening with an ellipsis).
//
// Pixels, 32-bit floats, y downwards; an outline's coordinates are relative to its box's top-left.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"

namespace overlay::windows {
class LabelFont;
}

namespace shape {

using overlay::windows::LabelFont;

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};

// A closed polygon in drawing order (the last point joins the first), clockwise on screen.
using Outline = std::vector<Point>;

// Number of lines of a label as a line iterator counts them: line feeds, plus one when text follows
// the last line feed, at least 1 ("" and "a\n" count 1, "a\n\nb" counts 3).
std::size_t line_count(std::string_view label);

// The box of a bubble of size s with n label lines: 3.5 s wide, 1.2 s + 0.55 s (n - 1) high,
// centred on the card's position (fractions px, py of a window W × H pixels).
struct Box {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};
float box_width(float size);
float box_height(float size, std::size_t lines);
Box bubble_box(float px, float py, float size, std::size_t lines, float window_w, float window_h);

// The outline of a bubble of the given shape in a w × h box (each side at least 1; NaN reads 1):
// card 28 points, pill 30, ellipse 48, hexagon 6.
Outline outline(config::BubbleShape shape, float w, float h);

// Even-odd inside test of p, given relative to the outline's box corner. Strict comparisons, so a
// horizontal edge is never crossed. An empty outline contains nothing.
bool inside(std::span<const Point> outline, Point p);

// The leftmost and rightmost crossings of the outline at height y, when right > left.
struct Interval {
    float left = 0.0f;
    float right = 0.0f;
};
std::optional<Interval> scanline(std::span<const Point> outline, float y);

// One label line's centre y (from the box top) and usable width (0 when nothing fits).
struct LineSlot {
    float y = 0.0f;
    float width = 0.0f;
};

struct LineSlotContext {
    float box_height = 0.0f;        // A
    float scale_sum = 0.0f;         // B, the sum of the line scales
    std::span<const float> scales;  // one per line
    std::span<const Point> outline;
    float padding = 0.0f;      // P
    float right_limit = 0.0f;  // Q
    float centre = 0.0f;       // R, the horizontal text centre
};

// One slot per line scale at base font size s: the widest span centred on R that stays P inside
// the outline at the line's top and bottom and does not pass Q.
std::vector<LineSlot> line_slots(const LineSlotContext& ctx, float s);

// The first n characters with trailing white space removed, then "…", then the suffix.
// n must not exceed chars.size().
std::string ellipsize(std::u32string_view chars, std::size_t n, std::string_view suffix);

// The width of a text in em (its width at a font size of 1). The tray program measures with its
// label font; the settings window's previews with its own fonts, through the same layout.
using Measure = std::function<float(std::string_view)>;

// The longest shortening of one label line that ends in "…" (followed by the part from the last
// " · " on, when keep_suffix is set and that part fits) and measures at most max_em em.
std::string fit_label(std::string_view text, float max_em, bool keep_suffix, LabelFont& font);
std::string fit_label(std::string_view text, float max_em, bool keep_suffix,
                      const Measure& measure);

// A line as drawn: its text, font size in pixels and centre y from the box top.
struct LabelLine {
    std::string text;
    float size = 0.0f;
    float y = 0.0f;
    friend bool operator==(const LabelLine&, const LabelLine&) = default;
};

struct LabelLayout {
    std::vector<LabelLine> lines;
    float centre = 0.0f;        // R: the lines' horizontal centre from the box's left edge
    float block_height = 0.0f;  // 1.25 × s × B, where the hover hint goes below
};

// The label's lines: split at line feeds, empty ones dropped, nothing else trimmed.
std::vector<std::string_view> label_lines(std::string_view label);

// Fits the label lines into a bubble of the given box and shape. has_icon reserves the icon's
// room at the right end. A box without area gives no lines.
LabelLayout lay_out_label(float w, float h, config::BubbleShape shape, bool has_icon,
                          std::span<const std::string_view> lines, LabelFont& font);
LabelLayout lay_out_label(float w, float h, config::BubbleShape shape, bool has_icon,
                          std::span<const std::string_view> lines, const Measure& measure);

}  // namespace shape
