/*
 * Checks the bubble geometry and label layout helpers: the box size from a line count, the
 * outlines of the four bubble shapes, point-in-outline and scanline queries, the usable width for
 * each text line, ellipsis trimming and the half-pixel font size search. The outline tests look
 * for specific vertices and a positive shoelace area rather than whole vectors, so they still pass
 * if the arc steps change slightly. Every text measurement goes through one shared LabelFont.
 * Expected widths therefore use the same advances as the code under test. Where the exact answer
 * depends on font metrics, longest_plain and fits_at work out the reference answer separately.
 */
#include "overlay/shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "overlay/label_font.hpp"

namespace {

using config::BubbleShape;
using overlay::windows::LabelFont;
using shape::Point;

// The outlines come from float trig, so coordinates are compared within a thousandth of a pixel
// rather than exactly.
constexpr float EPS = 1e-3f;

// This is a function-local static, so the embedded font is parsed on the first call only and then
// shared by every test that measures text.
LabelFont& font() {
    static LabelFont instance = *LabelFont::from_bytes(overlay::windows::embedded_label_font());
    return instance;
}

// This is the shoelace formula over a closed polygon; the modulo joins the last vertex back to the
// first. Example: (0,0),(1,0),(1,1),(0,1) sums to 2, giving area 1. An empty outline returns 0
// because the loop never runs.
float signed_area(const shape::Outline& pts) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Point a = pts[i];
        const Point b = pts[(i + 1) % pts.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2.0f;
}

// Scans linearly and checks each axis within EPS, so a vertex that is off by rounding still
// matches.
bool has_point(const shape::Outline& pts, Point p) {
    for (const Point q : pts) {
        if (std::fabs(q.x - p.x) < EPS && std::fabs(q.y - p.y) < EPS) return true;
    }
    return false;
}

TEST(BubbleBox, LineCountAndSize) {
    const struct {
        std::string label;
        std::size_t lines;
    } cases[] = {
        {"", 1}, {"one", 1}, {"one\n", 1}, {"one\ntwo", 2}, {"a\n\nb", 3}, {"\n", 1}, {"\n\n", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(shape::line_count(c.label), c.lines) << c.label;

    const auto box = shape::bubble_box(0.5f, 0.25f, 80.0f, 3, 1000.0f, 800.0f);
    EXPECT_FLOAT_EQ(box.width, 280.0f);
    EXPECT_FLOAT_EQ(box.height, 96.0f + 88.0f);
    EXPECT_FLOAT_EQ(box.left, 500.0f - 140.0f);
    EXPECT_FLOAT_EQ(box.top, 200.0f - 92.0f);
}

TEST(Outline, PointCountsCornersAndOrientation) {
    using enum config::BubbleShape::Value;
    // The empty and NaN boxes expect the same half-pixel points as a 1 × 1 box, so degenerate
    // sizes yield a small finite outline instead of collapsing or producing NaN. In the narrow
    // card, min(100/2, 15/2, 10) = 7.5 gives the (0, 7.5) and (7.5, 0) arc ends.
    const struct {
        const char* name;
        BubbleShape shape;
        float w, h;
        std::size_t count;
        std::vector<Point> on_outline;  // points the outline must pass through
    } cases[] = {
        // Card: the radius is min(h/2, w/2, 10); the first point is the top-left arc's left end.
        {"card wide", Card, 300, 20, 28, {{0, 10}, {10, 0}, {290, 0}, {300, 10}, {10, 20}}},
        {"card narrow", Card, 15, 100, 28, {{0, 7.5f}, {7.5f, 0}, {15, 92.5f}}},
        {"card large", Card, 280, 96, 28, {{0, 10}, {10, 0}, {270, 96}}},
        {"card empty box", Card, 0, 0, 28, {{0, 0.5f}, {0.5f, 0}, {1, 0.5f}}},
        {"card NaN box", Card, NAN, NAN, 28, {{0, 0.5f}, {1, 0.5f}}},
        // Pill: two caps of radius min(h/2, w/2), the right cap starting at its top.
        {"pill wide", Pill, 200, 40, 30, {{180, 0}, {200, 20}, {180, 40}, {20, 40}, {0, 20}}},
        {"pill tall", Pill, 40, 200, 30, {{20, 80}, {40, 100}, {0, 100}}},
        {"ellipse", Ellipse, 200, 100, 48, {{200, 50}, {100, 100}, {0, 50}, {100, 0}}},
        {"hexagon wide", Hexagon, 100, 40, 6, {{0, 20}, {12, 0}, {88, 0}, {100, 20}, {88, 40}}},
        {"hexagon tall", Hexagon, 40, 100, 6, {{0, 50}, {10, 0}, {30, 0}, {40, 50}}},
    };
    // Each case checks the point count, then the required vertices, then the winding, so an
    // outline built counter-clockwise fails even when all its vertices are right.
    for (const auto& c : cases) {
        const auto pts = shape::outline(c.shape, c.w, c.h);
        EXPECT_EQ(pts.size(), c.count) << c.name;
        for (const Point p : c.on_outline) {
            EXPECT_TRUE(has_point(pts, p)) << c.name << " lacks (" << p.x << ", " << p.y << ")";
        }
        // Clockwise on a y-down screen is a positive shoelace area.
        EXPECT_GT(signed_area(pts), 0.0f) << c.name;
    }
    // The start vertex matters separately from membership, because has_point ignores order.
    const auto card = shape::outline(BubbleShape::Card, 300, 20);
    EXPECT_NEAR(card.front().x, 0.0f, EPS);
    EXPECT_NEAR(card.front().y, 10.0f, EPS);
    const auto ellipse = shape::outline(BubbleShape::Ellipse, 200, 100);
    EXPECT_NEAR(ellipse.front().x, 200.0f, EPS);  // the rightmost point comes first
}

// Every vertex must have its reflection across x = w/2 and across y = h/2 in the outline. This
// catches arcs that are stepped unevenly or caps that are off by a point. Both a wide and a tall
// box are checked so that each shape's other branch is covered too.
TEST(Outline, MirrorSymmetricAboutBothCentreLines) {
    for (const BubbleShape s :
         {BubbleShape::Card, BubbleShape::Pill, BubbleShape::Ellipse, BubbleShape::Hexagon}) {
        for (const auto& [w, h] : {std::pair{280.0f, 96.0f}, std::pair{60.0f, 150.0f}}) {
            const auto pts = shape::outline(s, w, h);
            for (const Point p : pts) {
                EXPECT_TRUE(has_point(pts, {w - p.x, p.y})) << s.name() << " " << w << "x" << h;
                EXPECT_TRUE(has_point(pts, {p.x, h - p.y})) << s.name() << " " << w << "x" << h;
            }
        }
    }
}

// All cases use a 280 × 96 outline. Card corner: (4, 4) lies √72 ≈ 8.49 from the arc centre (10,
// 10), inside radius 10, while (1, 1) lies about 12.7 away. Pill cap radius 48: (8, 8) is about
// 56.6 from (48, 48), so it is outside. Ellipse: at (20, 10), (120/140)² + (38/48)² ≈ 1.36 > 1, so
// it is outside. Hexagon with inset 28.8: at y = 3 the left edge is at x = 28.8 × 45/48 = 27, so x
// = 3 is cut off.
TEST(Outline, InsideTest) {
    const struct {
        const char* name;
        BubbleShape shape;
        Point p;
        bool inside;
    } cases[] = {
        {"card centre", BubbleShape::Card, {140, 48}, true},
        {"card near left edge", BubbleShape::Card, {0.5f, 48}, true},
        {"card rounded corner cut off", BubbleShape::Card, {1, 1}, false},
        {"card just inside the arc", BubbleShape::Card, {4, 4}, true},
        {"card left of box", BubbleShape::Card, {-1, 48}, false},
        {"card below box", BubbleShape::Card, {140, 97}, false},
        {"pill centre", BubbleShape::Pill, {140, 48}, true},
        {"pill corner outside the cap", BubbleShape::Pill, {8, 8}, false},
        {"pill inside the cap", BubbleShape::Pill, {30, 48}, true},
        {"ellipse centre", BubbleShape::Ellipse, {140, 48}, true},
        {"ellipse box corner", BubbleShape::Ellipse, {20, 10}, false},
        {"hexagon centre", BubbleShape::Hexagon, {140, 48}, true},
        {"hexagon left point region", BubbleShape::Hexagon, {5, 48}, true},
        {"hexagon cut corner", BubbleShape::Hexagon, {3, 3}, false},
        // Strict comparisons: the top edge (y = 0) counts as inside, the bottom edge (y = h) not.
        {"hexagon on top edge", BubbleShape::Hexagon, {140, 0}, true},
        {"hexagon on bottom edge", BubbleShape::Hexagon, {140, 96}, false},
    };
    for (const auto& c : cases) {
        const auto pts = shape::outline(c.shape, 280, 96);
        EXPECT_EQ(shape::inside(pts, c.p), c.inside) << c.name;
    }
    // An outline with no vertices contains no point.
    EXPECT_FALSE(shape::inside({}, {0, 0}));
}

// Each step turns two fifths of a full circle on radius 100 around (100, 100). Joining every
// second vertex of a regular pentagon this way gives a self-crossing pentagram. (10, 10) is about
// 127 from the centre, outside the circle altogether.
TEST(Outline, EvenOddRuleOnSelfCrossingOutline) {
    // A five-pointed star drawn in one stroke: its centre pentagon is crossed twice from any
    // side, so the even-odd rule leaves it outside, while the points of the star are inside.
    shape::Outline star;
    for (int i = 0; i < 5; ++i) {
        const float a = -1.5707964f + static_cast<float>(i) * 4.0f * 3.14159265f / 5.0f;
        star.push_back({100 + 100 * std::cos(a), 100 + 100 * std::sin(a)});
    }
    EXPECT_FALSE(shape::inside(star, {100, 105}));
    EXPECT_TRUE(shape::inside(star, {100, 10}));  // top point
    EXPECT_FALSE(shape::inside(star, {10, 10}));  // between two points
}

// The card's sides are straight at mid-height, so the interval spans the whole width. The 100 × 40
// hexagon has inset 12, so at y = 10, halfway to its middle, each slanted edge is 6 in from the
// box. Rows above or below the outline, and an empty outline, give no interval.
TEST(Outline, ScanlineIntervals) {
    const auto card = shape::outline(BubbleShape::Card, 280, 96);
    const auto mid = shape::scanline(card, 48);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->left, 0.0f, EPS);
    EXPECT_NEAR(mid->right, 280.0f, EPS);
    const auto hexagon = shape::outline(BubbleShape::Hexagon, 100, 40);
    const auto upper = shape::scanline(hexagon, 10);  // halfway up the slanted edges
    ASSERT_TRUE(upper);
    EXPECT_NEAR(upper->left, 6.0f, EPS);
    EXPECT_NEAR(upper->right, 94.0f, EPS);
    EXPECT_FALSE(shape::scanline(hexagon, -1));
    EXPECT_FALSE(shape::scanline(hexagon, 41));
    EXPECT_FALSE(shape::scanline({}, 10));
}

// The LineSlotContext values here are height 96, scale sum, scales, outline, padding 7.68, right
// limit Q and centre 140. Slot widths are symmetric about the centre, so the nearer of the shape
// edge and Q decides. Two-line trace: the pitches are 25 × 1 and 25 × 0.85. The first line's
// centre is 24.875 + 12.5 = 37.375. The second's is 24.875 + 25 + 10.625 = 60.5.
TEST(LineSlots, WidthsAndPositions) {
    const auto card = shape::outline(BubbleShape::Card, 280, 96);
    const auto hexagon = shape::outline(BubbleShape::Hexagon, 280, 96);
    const std::vector<float> one{1.0f};
    const std::vector<float> two{1.0f, 0.85f};
    const struct {
        const char* name;
        const shape::Outline* outline;
        const std::vector<float>* scales;
        float s, q;
        std::vector<shape::LineSlot> expected;
    } cases[] = {
        // pitch 25, one line centred at 48; straight sides: 2 × (140 − 7.68).
        {"card one line", &card, &one, 20, 280, {{48, 264.64f}}},
        // The right limit Q = 200 leaves 2 × (200 − 140).
        {"card with icon room", &card, &one, 20, 200, {{48, 120}}},
        // Two lines, B = 1.85: block 46.25 high starting at 24.875.
        {"card two lines", &card, &two, 20, 280, {{37.375f, 264.64f}, {60.5f, 264.64f}}},
        // Hexagon (inset 28.8): at the line's top and bottom (y 38 and 58) the slanted edges are
        // 6 px in from the box, plus the padding.
        {"hexagon one line", &hexagon, &one, 20, 280, {{48, 2 * (140 - 6 - 7.68f)}}},
        // A line taller than the box falls outside the shape.
        {"too large", &card, &one, 120, 280, {{48, 0}}},
    };
    for (const auto& c : cases) {
        float sum = 0;
        for (float k : *c.scales) sum += k;
        // The sum passed must match the scales: 1 for one line, 1.85 for two.
        const shape::LineSlotContext ctx{96, sum, *c.scales, *c.outline, 7.68f, c.q, 140};
        const auto slots = shape::line_slots(ctx, c.s);
        ASSERT_EQ(slots.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_NEAR(slots[i].y, c.expected[i].y, EPS) << c.name << " line " << i;
            // The width tolerance is looser than EPS because the arc and edge positions are
            // interpolated in float.
            EXPECT_NEAR(slots[i].width, c.expected[i].width, 2e-2f) << c.name << " line " << i;
        }
    }
    // With no outline, no row has any interval, so every slot gets zero width; the number of slots
    // is not checked.
    const shape::LineSlotContext empty{96, 1.85f, two, {}, 7.68f, 280, 140};
    for (const auto& slot : shape::line_slots(empty, 20)) EXPECT_EQ(slot.width, 0.0f);
}

// The first n code points are kept, then trailing white space of any kind (no-break, ideographic,
// thin, tab) is trimmed before the ellipsis and the suffix are added. n = 0, or a prefix that is
// all spaces, leaves the ellipsis alone.
TEST(LabelText, EllipsizeTrimsWhiteSpace) {
    const struct {
        std::u32string chars;
        std::size_t n;
        std::string suffix;
        std::string expected;
    } cases[] = {
        {U"ab  ", 4, "", "ab\u2026"},
        {U"ab  cd", 3, " \u00B7 5 min", "ab\u2026 \u00B7 5 min"},
        {U"abc", 0, "", "\u2026"},
        {U"  x", 2, " \u00B7 b", "\u2026 \u00B7 b"},
        {U"x\u00A0\u3000\u2009\t", 5, "", "x\u2026"},
        {U"caf\u00E9 au lait", 4, "", "caf\u00E9\u2026"},
        {U"a\u200Bb", 2, "", "a\u200B\u2026"},  // zero width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(shape::ellipsize(c.chars, c.n, c.suffix), c.expected);
}

// Lines are split on newlines and empty ones are dropped, but the spaces inside a kept line stay,
// as " b " shows.
TEST(LabelText, LabelLinesDropEmptyLines) {
    const std::vector<std::string_view> expected{"a", " b ", "c"};
    EXPECT_EQ(shape::label_lines("a\n b \n\nc\n"), expected);
    EXPECT_TRUE(shape::label_lines("").empty());
    EXPECT_TRUE(shape::label_lines("\n\n").empty());
}

// The longest plain shortening of the whole text, found by trying every length.
std::string longest_plain(std::string_view text, float max_em) {
    // Each length from 0 to the full count is tried, and the last candidate whose advance fits
    // wins. So the largest fitting n is returned, or an empty string if even the bare ellipsis is
    // too wide.
    const std::u32string chars = core::utf8::decode(text);
    std::string best;
    for (std::size_t n = 0; n <= chars.size(); ++n) {
        std::string candidate = shape::ellipsize(chars, n, "");
        if (font().advance(candidate) <= max_em) best = std::move(candidate);
    }
    return best;
}

TEST(FitLabel, ShortensWithEllipsis) {
    LabelFont& f = font();
    // Each limit is set a hair above or below the advance of a target string, which pins the exact
    // cut the search must choose.
    const auto em = [&](std::string_view s) { return f.advance(s); };
    const std::string title = "Quarterly planning";
    const std::string time = " \u00B7 10:00\u201310:30";
    const struct {
        const char* name;
        std::string text;
        float max_em;
        bool keep_suffix;
        std::optional<std::string> expected;  // nothing: the longest plain shortening
    } cases[] = {
        {"one word that fits still ends in the ellipsis", "Standup", em("Standup\u2026"), false,
         "Standup\u2026"},
        {"long word cut", "Supercalifragilistic", em("Supercal\u2026") + 0.01f, false,
         "Supercal\u2026"},
        {"cut at a space drops the space", title, em("Quarterly p\u2026") - 0.01f, false,
         "Quarterly\u2026"},
        {"suffix kept whole, title shortened", title + time, em("Quart\u2026" + time), true,
         "Quart\u2026" + time},
        {"suffix shortened when not asked to keep it", title + time,
         em(title + " \u00B7 1\u2026") + 0.001f, false, title + " \u00B7 1\u2026"},
        {"suffix given up when one character does not fit with it", title + time,
         em("Q\u2026" + time) - 0.01f, true, std::nullopt},
        {"separator at the start is not a suffix", time + " more", em(time + " mo\u2026"), true,
         time + " mo\u2026"},
        {"last separator counts", "a \u00B7 b \u00B7 c", em("a \u00B7\u2026 \u00B7 c"), true,
         "a \u00B7\u2026 \u00B7 c"},
        {"ellipsis alone too wide", "Anything", em("\u2026") - 0.01f, false, ""},
        {"ellipsis alone too wide with suffix", title + time, em("\u2026") - 0.01f, true, ""},
    };
    for (const auto& c : cases) {
        const std::string got = shape::fit_label(c.text, c.max_em, c.keep_suffix, f);
        // A case without an expected string must match the brute-force longest_plain result.
        EXPECT_EQ(got, c.expected.value_or(longest_plain(c.text, c.max_em))) << c.name;
        // An empty result means nothing fits, so there is no width to check.
        if (!got.empty()) {
            EXPECT_LE(em(got), c.max_em) << c.name;
        }
    }
    // Given up, the suffix is cut like any other text.
    const std::string given_up =
        shape::fit_label(title + time, em("Q\u2026" + time) - 0.01f, true, f);
    EXPECT_FALSE(given_up.ends_with(time));
    EXPECT_TRUE(given_up.starts_with("Quarterly"));
}

// Whether a size fits the slots the layout would use, the way the layout itself decides.
bool fits_at(float w, float h, BubbleShape s, bool has_icon, const shape::LabelLayout& layout,
             const std::vector<float>& ems, float size) {
    // The scales follow the layout's rule: 1 for the title and 0.85 for each later line.
    std::vector<float> scales;
    float sum = 0;
    for (std::size_t i = 0; i < ems.size(); ++i) {
        scales.push_back(i == 0 ? 1.0f : 0.85f);
        sum += scales.back();
    }
    const auto pts = shape::outline(s, w, h);
    // Padding is 8% of the height with a floor of 4. At h = 96 this gives 7.68, the padding the
    // LineSlots cases use.
    const float p = std::fmax(0.08f * h, 4.0f);
    // At 280 × 96 the icon room is min(112, max(min(96, 96.0), 32)) = 96, so Q = 184.
    const float q =
        has_icon ? w - std::fmin(0.4f * w, std::fmax(std::fmin(h, 0.34285715f * w), 32.0f)) : w;
    const auto slots = shape::line_slots({h, sum, scales, pts, p, q, layout.centre}, size);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // A later line's size is clamped. At size 20, min(17, 10) = 10 and max(13, 10) gives 13.
        // At size 12, max(7.8, 10) gives 10.
        const float line_size =
            i == 0 ? size : std::fmax(0.65f * size, std::fmin(0.85f * size, 10.0f));
        // The comparison is negated so that a NaN width counts as not fitting.
        if (!(ems[i] * line_size <= slots[i].width)) return false;
    }
    return true;
}

TEST(LayOutLabel, SizeSearchBoundaries) {
    LabelFont& f = font();
    const struct {
        const char* name;
        float w, h;
        BubbleShape shape;
        bool has_icon;
        std::string label;
        float expected_size;  // 0: somewhere strictly between the floor and the base size
    } cases[] = {
        // s0 = min(0.34 × 96, 0.72 × 96 / 1.25) = 32.64 fits: rounded down to 32.5.
        {"short label at the base size", 280, 96, BubbleShape::Card, false, "Hi", 32.5f},
        // Nothing fits even at 11 px: the floor size is used and the text is shortened.
        {"long label at the floor size", 280, 96, BubbleShape::Card, false,
         "An extraordinarily long meeting title that cannot possibly fit in one bubble", 11.0f},
        {"medium label in between", 280, 96, BubbleShape::Ellipse, true, "Design review", 0.0f},
        {"three verbose lines", 280, 184, BubbleShape::Pill, true,
         "Weekly planning\nin 5 min \u00B7 10:00\u201310:30\nZoom", 0.0f},
    };
    for (const auto& c : cases) {
        const auto lines = shape::label_lines(c.label);
        std::vector<float> ems;
        for (auto l : lines) ems.push_back(std::fmax(f.advance(l), 0.0f));
        const auto layout = shape::lay_out_label(c.w, c.h, c.shape, c.has_icon, lines, f);
        ASSERT_EQ(layout.lines.size(), lines.size()) << c.name;
        float sum = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) sum += i == 0 ? 1.0f : 0.85f;
        const float s = layout.lines[0].size;
        const float s0 = std::fmin(0.34f * c.h, 0.72f * c.h / (1.25f * sum));
        const float s1 = std::fmin(s0, 11.0f);
        // A remainder of exactly 0 holds only if the size is a multiple of 0.5.
        EXPECT_EQ(std::fmod(s, 0.5f), 0.0f) << c.name << ": sizes go in half pixels";
        EXPECT_FLOAT_EQ(layout.block_height, 1.25f * s * sum) << c.name;
        if (c.expected_size > 0) {
            EXPECT_FLOAT_EQ(s, c.expected_size) << c.name;
        } else {
            EXPECT_GT(s, s1) << c.name;
            EXPECT_LT(s, s0) << c.name;
            // The largest half-pixel size that fits: half a pixel more would not.
            EXPECT_TRUE(fits_at(c.w, c.h, c.shape, c.has_icon, layout, ems, s)) << c.name;
            EXPECT_FALSE(fits_at(c.w, c.h, c.shape, c.has_icon, layout, ems, s + 0.5f)) << c.name;
        }
        // Only the floor-size case has its title shortened; at any other size the title must come
        // back unchanged.
        if (c.expected_size == 11.0f) {
            EXPECT_TRUE(layout.lines[0].text.ends_with("\u2026")) << c.name;
        } else {
            EXPECT_EQ(layout.lines[0].text, lines[0]) << c.name;
        }
        // Later lines must be at most 0.85 of the title, at least the clamped minimum, and placed
        // below the line before them.
        for (std::size_t i = 1; i < layout.lines.size(); ++i) {
            const float s2 = layout.lines[i].size;
            EXPECT_LE(s2, 0.85f * s + 1e-4f) << c.name;
            EXPECT_GE(s2, std::fmax(0.65f * s, std::fmin(0.85f * s, 10.0f)) - 1e-4f) << c.name;
            EXPECT_GT(layout.lines[i].y, layout.lines[i - 1].y) << c.name;
        }
    }
}

// Reserving the icon room on the right moves the text centre left of the box's middle. With the
// smaller width, the title is cut before the " · 5 min" part and that part is kept whole.
TEST(LayOutLabel, IconRoomShiftsTheCentreAndTitleKeepsItsSuffix) {
    LabelFont& f = font();
    const std::string line = "A rather long meeting title for a small bubble \u00B7 5 min";
    const std::vector<std::string_view> lines{line};
    const auto plain = shape::lay_out_label(280, 96, BubbleShape::Card, false, lines, f);
    const auto with_icon = shape::lay_out_label(280, 96, BubbleShape::Card, true, lines, f);
    EXPECT_NEAR(plain.centre, 140.0f, EPS);
    EXPECT_LT(with_icon.centre, plain.centre);
    ASSERT_EQ(with_icon.lines.size(), 1u);
    EXPECT_TRUE(with_icon.lines[0].text.ends_with("\u2026 \u00B7 5 min"))
        << with_icon.lines[0].text;
}

// Zero width or NaN height means no area, so no lines are laid out. No input lines gives a zero
// block height as well.
TEST(LayOutLabel, NoLinesWithoutArea) {
    const std::vector<std::string_view> lines{"Title"};
    EXPECT_TRUE(shape::lay_out_label(0, 96, BubbleShape::Card, false, lines, font()).lines.empty());
    EXPECT_TRUE(
        shape::lay_out_label(280, NAN, BubbleShape::Card, false, lines, font()).lines.empty());
    const auto none = shape::lay_out_label(280, 96, BubbleShape::Card, false, {}, font());
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.block_height, 0.0f);
}

}  // namespace
