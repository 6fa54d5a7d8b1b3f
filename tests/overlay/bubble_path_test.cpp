/*
 * Checks how bubble_path turns a card's travel into a place and a fade inside the window. Box
 * bounds are given as fractions of the window, curves are defined on the unit square, and
 * arc-length tables rescale motion so that cards move at an even pixel speed. Straight paths place
 * the cards of one spawn in separated lanes and give a card a new lane each time it wraps. Traced
 * paths space cards along tracks and repeat after cycle_length. Cases pin exact values and cover
 * windows of zero or negative size, where positions fall back to the centre.
 */
#include "overlay/bubble_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "overlay/cards.hpp"

namespace {

using bubble_path::Bounds;
using bubble_path::Kind;
using bubble_path::Vec2;
using overlay::Card;

// A 1920 × 1080 window; EPS is the tolerance for points on the unit square.
constexpr float W = 1920.0f;
constexpr float H = 1080.0f;
constexpr float EPS = 1e-4f;

// Kinds that travel in lanes (lane_position, lane_pass); the TRACED kinds are spaced as trains and
// tested against cycle_length.
const Kind STRAIGHT[] = {Kind::Rise, Kind::Fall, Kind::LeftToRight, Kind::RightToLeft};
const Kind TRACED[] = {Kind::Wave, Kind::Zigzag, Kind::Perimeter};

// A one-line card of size 80: its box is 280 × 96 pixels.
const Bounds CARD_BOUNDS = bubble_path::bounds_for(80.0f, 1, W, H);

// Builds a card on one path with a one-line size-80 label, so its card_bounds agree with
// CARD_BOUNDS on the same window.
Card card_on(Kind kind, std::uint64_t index = 0, std::uint64_t count = 1, std::uint64_t seed = 42) {
    Card card;
    card.label = "Standup \u00B7 5 min";
    card.size = 80.0f;
    card.path = kind;
    card.index = index;
    card.count = count;
    card.seed = seed;
    card.group = 1;
    return card;
}

// Bounds are the centre's allowed range, inset by half the box: 140/1920 across and 48/1080 down
// for a 280 × 96 box. Three lines make the half height 92, a box of 184. If the box is wider than
// the window (280 > 200), or the window size is zero or negative, that axis collapses to 0.5.
TEST(Bounds, KeepTheBoxInsideTheWindow) {
    const struct {
        float size;
        std::size_t lines;
        float w, h;
        Bounds expected;
    } cases[] = {
        {80, 1, 1920, 1080, {140.0f / 1920, 1 - 140.0f / 1920, 48.0f / 1080, 1 - 48.0f / 1080}},
        {80, 3, 1920, 1080, {140.0f / 1920, 1 - 140.0f / 1920, 92.0f / 1080, 1 - 92.0f / 1080}},
        {80, 1, 200, 1080, {0.5f, 0.5f, 48.0f / 1080, 1 - 48.0f / 1080}},  // wider than the window
        {80, 1, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
        {80, 1, 1920, -5, {140.0f / 1920, 1 - 140.0f / 1920, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        const Bounds b = bubble_path::bounds_for(c.size, c.lines, c.w, c.h);
        EXPECT_NEAR(b.xmin, c.expected.xmin, 1e-6f);
        EXPECT_NEAR(b.xmax, c.expected.xmax, 1e-6f);
        EXPECT_NEAR(b.ymin, c.expected.ymin, 1e-6f);
        EXPECT_NEAR(b.ymax, c.expected.ymax, 1e-6f);
    }
}

// t runs from start to end and is clamped to [0, 1]; for the straight kinds b is the fixed
// cross-axis coordinate. Classic stays at the centre.
TEST(UnitCurve, StartAndEndPoints) {
    const struct {
        Kind kind;
        float b;
        Vec2 start, middle, end;
    } cases[] = {
        {Kind::Rise, 0.2f, {0.2f, 1}, {0.2f, 0.5f}, {0.2f, 0}},
        {Kind::Fall, 0.2f, {0.2f, 0}, {0.2f, 0.5f}, {0.2f, 1}},
        {Kind::LeftToRight, 0.7f, {0, 0.7f}, {0.5f, 0.7f}, {1, 0.7f}},
        {Kind::RightToLeft, 0.7f, {1, 0.7f}, {0.5f, 0.7f}, {0, 0.7f}},
        {Kind::Wave, 0.5f, {0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}},
        {Kind::Zigzag, 0.5f, {0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}},
        {Kind::Perimeter, 0.5f, {0, 0}, {1, 1}, {0, 0}},  // a closed loop
        {Kind::Classic, 0.5f, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        const auto near = [&](Vec2 got, Vec2 want, const char* where) {
            EXPECT_NEAR(got.x, want.x, EPS) << c.kind.name() << " " << where;
            EXPECT_NEAR(got.y, want.y, EPS) << c.kind.name() << " " << where;
        };
        near(bubble_path::unit_point(c.kind, 0.0f, c.b), c.start, "start");
        near(bubble_path::unit_point(c.kind, 0.5f, c.b), c.middle, "middle");
        near(bubble_path::unit_point(c.kind, 1.0f, c.b), c.end, "end");
        // Values outside [0, 1], here −3 and 7, must land on the endpoints.
        near(bubble_path::unit_point(c.kind, -3.0f, c.b), c.start, "clamped start");
        near(bubble_path::unit_point(c.kind, 7.0f, c.b), c.end, "clamped end");
    }
    // The rectangle's corners, clockwise from the top left.
    EXPECT_EQ(bubble_path::unit_point(Kind::Perimeter, 0.25f, 0), (Vec2{1, 0}));
    EXPECT_EQ(bubble_path::unit_point(Kind::Perimeter, 0.75f, 0), (Vec2{0, 1}));
    // b = 9 is clamped to 1, putting the Rise line on the right edge.
    EXPECT_EQ(bubble_path::unit_point(Kind::Rise, 0.5f, 9.0f), (Vec2{1, 0.5f}));  // b clamped
    // Zigzag: three triangle periods starting on the middle line, first peak at u = 1/4.
    EXPECT_NEAR(bubble_path::unit_point(Kind::Zigzag, 0.25f, 0).y, 0.8f, EPS);
    EXPECT_NEAR(bubble_path::unit_point(Kind::Zigzag, 0.5f - 1.0f / 12, 0).y, 0.2f, EPS);
    EXPECT_NEAR(bubble_path::unit_point(Kind::Wave, 0.125f, 0).y, 0.8f, EPS);
}

// A table holds 1024 cumulative pixel lengths from 0, never decreasing; its last entry is the
// path's length. Over CARD_BOUNDS sx = 1920 − 280 = 1640 and sy = 1080 − 96 = 984, so the
// perimeter is 2 × (1640 + 984) = 5248.
TEST(ArcLength, TableLengthsAndSharing) {
    const float sx = (CARD_BOUNDS.xmax - CARD_BOUNDS.xmin) * W;
    const float sy = (CARD_BOUNDS.ymax - CARD_BOUNDS.ymin) * H;
    const struct {
        Kind kind;
        float length;  // 0: longer than the straight width
    } cases[] = {
        {Kind::LeftToRight, sx}, {Kind::RightToLeft, sx},          {Kind::Rise, sy},
        {Kind::Fall, sy},        {Kind::Perimeter, 2 * (sx + sy)}, {Kind::Wave, 0},
        {Kind::Zigzag, 0},
    };
    for (const auto& c : cases) {
        const auto table = bubble_path::arc_length_table(c.kind, 0.3f, CARD_BOUNDS, W, H);
        ASSERT_EQ(table->size(), 1024u);
        EXPECT_EQ(table->front(), 0.0f);
        for (std::size_t i = 1; i < table->size(); ++i) ASSERT_GE((*table)[i], (*table)[i - 1]);
        if (c.length > 0) {
            // Samples at i / 1023 miss the rectangle's corners by a little: chords cut them.
            EXPECT_NEAR(table->back(), c.length, c.length * 1e-3f) << c.kind.name();
        } else {
            // The curved paths must be longer than 1.3 times the straight width.
            EXPECT_GT(table->back(), 1.3f * sx) << c.kind.name();
        }
    }
    // The same key hands out the same table, not a copy; a table handed out outlives the cache.
    const auto a = bubble_path::arc_length_table(Kind::Wave, 0.2f, CARD_BOUNDS, W, H);
    const auto b = bubble_path::arc_length_table(Kind::Wave, 0.2f, CARD_BOUNDS, W, H);
    EXPECT_EQ(a.get(), b.get());
    const auto other = bubble_path::arc_length_table(Kind::Wave, 0.1f, CARD_BOUNDS, W, H);
    EXPECT_NE(other.get(), a.get());
    EXPECT_LT(other->back(), a->back()) << "a flatter wave is shorter";
    bubble_path::clear_caches();
    EXPECT_EQ(*bubble_path::arc_length_table(Kind::Wave, 0.2f, CARD_BOUNDS, W, H), *a);
}

// Maps a fraction f of the path's length back to the parameter u. For the Perimeter cases the
// window gives bounds of 2000 × 1000 pixels and a length of 6000, so the top edge ends at f = 2000
// / 6000 = 1/3, where u = 0.25.
TEST(ArcLength, ParameterAtDistance) {
    const struct {
        Kind kind;
        float w, h;
        float f;
        float u;
    } cases[] = {
        {Kind::LeftToRight, W, H, 0.0f, 0.0f},
        {Kind::LeftToRight, W, H, 1.0f, 1.0f},
        {Kind::LeftToRight, W, H, 0.5f, 0.5f},
        {Kind::LeftToRight, W, H, 1.5f, 1.0f},  // clamped
        {Kind::LeftToRight, W, H, -1.0f, 0.0f},
        // A 2:1 rectangle: the first corner is a third of the way round, not a quarter.
        {Kind::Perimeter, 2 * 1000 + 280, 1000 + 96, 1.0f / 3.0f, 0.25f},
        {Kind::Perimeter, 2 * 1000 + 280, 1000 + 96, 0.5f, 0.5f},
        // Nothing to travel on a window without size: the fraction comes back.
        {Kind::Wave, 0, 0, 0.3f, 0.3f},
        {Kind::Rise, W, 0, 0.7f, 0.7f},
    };
    for (const auto& c : cases) {
        const Bounds b = bubble_path::bounds_for(80.0f, 1, c.w, c.h);
        EXPECT_NEAR(bubble_path::param_at_distance(c.kind, 0.3f, b, c.w, c.h, c.f), c.u, 1e-3f)
            << c.kind.name() << " f=" << c.f;
    }
    // On a wave, equal distances are not equal steps of u: the steep start takes less of it.
    const float early = bubble_path::param_at_distance(Kind::Wave, 0.3f, CARD_BOUNDS, W, H, 0.05f);
    EXPECT_LT(early, 0.045f);
    EXPECT_GT(early, 0.02f);
}

// Whether two lanes keep apart: far enough along the axis or across it.
float lane_score(bubble_path::LanePosition a, bubble_path::LanePosition b,
                 bubble_path::Separation sep) {
    // d is the forward gap in progress wrapped into [0, 1), and min(d, 1 − d) the distance either
    // way round; progress 0.9 and 0.1 give d = 0.8 and a distance of 0.2. A score of at least 1
    // means the lanes keep apart along the axis or across it.
    const float d = a.progress - b.progress - std::floor(a.progress - b.progress);
    return std::fmax(std::fmin(d, 1 - d) / sep.along,
                     std::fabs(a.lateral - b.lateral) / sep.across);
}

// For every straight kind, count and seed, each progress lies in [0.1, 0.8) and every pair of
// lanes scores at least 1.
TEST(Lanes, CardsOfOneSpawnKeepApart) {
    for (const Kind kind : STRAIGHT) {
        for (const std::uint64_t count : {2u, 5u, 8u, 10u}) {
            for (const std::uint64_t seed : {1u, 77u, 123456789u}) {
                const auto sep = bubble_path::lane_separation(kind, CARD_BOUNDS, W, H);
                std::vector<bubble_path::LanePosition> lanes;
                for (std::uint64_t i = 0; i < count; ++i) {
                    lanes.push_back(
                        bubble_path::lane_position(kind, 0.0f, i, count, seed, CARD_BOUNDS, W, H));
                    EXPECT_GE(lanes.back().progress, 0.1f);
                    EXPECT_LT(lanes.back().progress, 0.8f);
                }
                for (std::size_t i = 0; i < lanes.size(); ++i) {
                    for (std::size_t j = i + 1; j < lanes.size(); ++j) {
                        EXPECT_GE(lane_score(lanes[i], lanes[j], sep), 1.0f)
                            << kind.name() << " count " << count << " seed " << seed;
                    }
                }
                // Lane index wraps by count, and travel moves along it at 1/20 per unit.
                const auto again =
                    bubble_path::lane_position(kind, 5.0f, count, count, seed, CARD_BOUNDS, W, H);
                // Index `count` wraps to lane 0, and 5 units of travel add 5 / 20 = 0.25 to
                // progress, modulo 1.
                EXPECT_NEAR(again.progress, std::fmod(lanes[0].progress + 0.25f, 1.0f), EPS);
                EXPECT_EQ(again.lateral, lanes[0].lateral);
            }
        }
    }
}

// Rebuilds the first candidate by hand: the state comes from the seed and GAMMA, the first mixed
// value is scaled into progress within [0.1, 0.8), and the next step gives the lateral position.
TEST(Lanes, SingleCardTakesTheFirstCandidate) {
    const std::uint64_t seed = 5;
    const std::uint64_t state = (seed ^ 0xA24BAED4963EE407ULL) + bubble_path::GAMMA;
    const auto lane = bubble_path::lane_position(Kind::Rise, 0, 0, 1, seed, CARD_BOUNDS, W, H);
    EXPECT_EQ(lane.progress, 0.1f + 0.6999999f * bubble_path::unit(bubble_path::mix(state)));
    EXPECT_EQ(lane.lateral, bubble_path::unit(bubble_path::mix(state + bubble_path::GAMMA)));
}

// Separation is 1.25 box lengths along the axis and 1.25 box widths across it, as fractions of the
// bounds. For Rise that is 96 × 1.25 / 984 ≈ 0.122 along and 350 / 1640 ≈ 0.213 across.
TEST(Lanes, SeparationFollowsTheAxis) {
    const float sx = (CARD_BOUNDS.xmax - CARD_BOUNDS.xmin) * W;
    const float sy = (CARD_BOUNDS.ymax - CARD_BOUNDS.ymin) * H;
    const auto rise = bubble_path::lane_separation(Kind::Rise, CARD_BOUNDS, W, H);
    EXPECT_NEAR(rise.along, 96 * 1.25f / sy, EPS);
    EXPECT_NEAR(rise.across, 280 * 1.25f / sx, EPS);
    const auto ltr = bubble_path::lane_separation(Kind::LeftToRight, CARD_BOUNDS, W, H);
    EXPECT_NEAR(ltr.along, 280 * 1.25f / sx, EPS);
    EXPECT_NEAR(ltr.across, 96 * 1.25f / sy, EPS);
    // No room across: only the distance along counts.
    const Bounds narrow = bubble_path::bounds_for(80.0f, 1, 250, H);
    EXPECT_TRUE(std::isinf(bubble_path::lane_separation(Kind::Rise, narrow, 250, H).across));
}

// The fade ramps over the first and last 8 % of the pass: 0 at t = 0, 0.5 at 0.04 and 1 from 0.08.
// Setting travel to 20 × (t − lane.progress) puts progress at t, because one unit of travel is
// 1/20 of a pass.
TEST(StraightPath, EdgeFadeAlongThePass) {
    const auto lane = bubble_path::lane_position(Kind::LeftToRight, 0, 0, 1, 42, CARD_BOUNDS, W, H);
    const struct {
        float t;
        float fade;
    } cases[] = {{0.0f, 0.0f},  {0.04f, 0.5f}, {0.08f, 1.0f},  {0.5f, 1.0f},
                 {0.92f, 1.0f}, {0.96f, 0.5f}, {0.9999f, 0.0f}};
    for (const auto& c : cases) {
        Card card = card_on(Kind::LeftToRight);
        card.travel = 20.0f * (c.t - lane.progress);
        const float fade = bubble_path::step(card, W, H);
        EXPECT_NEAR(fade, c.fade, 2e-3f) << c.t;
        EXPECT_EQ(card.edge_fade, fade);
        const float off = std::fabs(card.progress - c.t);
        // Uses the distance either way round, so a progress of 0.9999 and one just past 0 count as
        // the same place.
        EXPECT_LT(std::fmin(off, 1 - off), EPS) << c.t;  // 0 and 1 are the same place
        // Left to right: x runs over the bounds with the pass, y is the lane.
        EXPECT_NEAR(card.x,
                    CARD_BOUNDS.xmin + (CARD_BOUNDS.xmax - CARD_BOUNDS.xmin) * card.progress,
                    1e-3f);
        EXPECT_NEAR(card.y, CARD_BOUNDS.ymin + (CARD_BOUNDS.ymax - CARD_BOUNDS.ymin) * lane.lateral,
                    EPS);
    }
}

// Crossing the end of the pass counts a wrap and sets `wrapped`. lane_pass then clears the flag
// and sets lane_hold, which later steps keep as the lateral position.
TEST(StraightPath, WrapGivesANewLane) {
    for (const Kind kind : STRAIGHT) {
        const auto lane = bubble_path::lane_position(kind, 0, 0, 1, 42, CARD_BOUNDS, W, H);
        Card card = card_on(kind);
        card.travel = 20.0f * (0.97f - lane.progress);
        bubble_path::step(card, W, H);
        EXPECT_EQ(card.wraps, 0u);
        // From 0.97 to 0.02: round to the start again.
        card.travel += 20.0f * 0.05f;
        bubble_path::step(card, W, H);
        EXPECT_EQ(card.wraps, 1u) << kind.name();
        EXPECT_TRUE(card.wrapped);
        const float previous = card.lateral;
        std::vector<Card> window{card};
        bubble_path::lane_pass(window, W, H);
        const Card& moved = window[0];
        EXPECT_FALSE(moved.wrapped);
        ASSERT_TRUE(moved.lane_hold) << kind.name();
        // Alone on its window, the card takes the first lane at least 0.2 from its old one.
        EXPECT_GE(std::fabs(*moved.lane_hold - previous), 0.2f) << kind.name();
        EXPECT_EQ(moved.lateral, *moved.lane_hold);
        // Held from now on, whatever the lane layout says.
        Card later = moved;
        later.travel += 2.0f;
        bubble_path::step(later, W, H);
        EXPECT_EQ(later.lateral, *moved.lane_hold);
        EXPECT_EQ(later.wraps, 1u);
    }
}

// lane_pass changes only cards flagged as wrapped; the others must compare equal to their copies.
TEST(StraightPath, LanePassLeavesOtherCardsAlone) {
    std::vector<Card> window;
    for (std::uint64_t i = 0; i < 3; ++i) window.push_back(card_on(Kind::Rise, i, 3));
    for (Card& c : window) bubble_path::step(c, W, H);
    window[1].wrapped = true;
    window[1].wraps = 1;
    const std::vector<Card> before = window;
    bubble_path::lane_pass(window, W, H);
    EXPECT_EQ(window[0], before[0]);
    EXPECT_EQ(window[2], before[2]);
    EXPECT_TRUE(window[1].lane_hold);
    // With others about, the new lane keeps apart from them where it can.
    const auto sep = bubble_path::lane_separation(Kind::Rise, CARD_BOUNDS, W, H);
    for (std::size_t j : {0u, 2u}) {
        EXPECT_GE(lane_score({window[1].progress, window[1].lateral},
                             {window[j].progress, window[j].lateral}, sep),
                  1.0f);
    }
}

// The fallback layout is one track with amplitude 0.3: for a window too low, for straight kinds,
// for a single perimeter card and for a zero-size window.
TEST(TrainLayout, TracksAndAmplitude) {
    const Bounds low = bubble_path::bounds_for(80.0f, 1, W, 250);
    EXPECT_EQ(bubble_path::train_layout(Kind::Wave, 5, low, W, 250),
              (bubble_path::TrainLayout{1, 0.3f}))
        << "a window too low for two bands has one track";
    for (const Kind kind : STRAIGHT) {
        EXPECT_EQ(bubble_path::train_layout(kind, 5, CARD_BOUNDS, W, H),
                  (bubble_path::TrainLayout{1, 0.3f}));
    }
    EXPECT_EQ(bubble_path::train_layout(Kind::Perimeter, 1, CARD_BOUNDS, W, H),
              (bubble_path::TrainLayout{1, 0.3f}));
    EXPECT_EQ(bubble_path::train_layout(Kind::Wave, 5, CARD_BOUNDS, 0, 0),
              (bubble_path::TrainLayout{1, 0.3f}));

    // Many cards on a tall window: several tracks, each waving less the more there are.
    const float w4k = 3840, h4k = 2160;
    const Bounds b4k = bubble_path::bounds_for(80.0f, 1, w4k, h4k);
    for (const Kind kind : {Kind::Wave, Kind::Zigzag}) {
        const auto layout = bubble_path::train_layout(kind, 30, b4k, w4k, h4k);
        EXPECT_GE(layout.tracks, 2u) << kind.name();
        // band is 1.15 box heights as a fraction of the bounds height: 110.4 / 2064 ≈ 0.0535. Two
        // tracks would give an amplitude of (0.5 − 0.0535) / 2 ≈ 0.223.
        const float band = 1.15f * 96 / ((b4k.ymax - b4k.ymin) * h4k);
        const float expected = std::fmin(
            0.3f, std::fmax(0.0f, (1.0f / static_cast<float>(layout.tracks) - band) * 0.5f));
        EXPECT_NEAR(layout.amplitude, expected, 1e-6f) << kind.name();
    }
    // Perimeter keeps the full amplitude whatever the card count.
    EXPECT_EQ(bubble_path::train_layout(Kind::Perimeter, 30, b4k, w4k, h4k).amplitude, 0.3f);
}

TEST(TrainPosition, PerimeterLoopsShareTheCards) {
    // Two loops of sizes 1 and 0.35 for five cards: the outer one holds round(5 / 1.35) = 4.
    for (std::uint64_t i = 0; i < 5; ++i) {
        const auto tp =
            bubble_path::train_position(Kind::Perimeter, 3.0f, i, 5, 0, 2, 0.3f, CARD_BOUNDS, W, H);
        const float ux = (tp.position.x - CARD_BOUNDS.xmin) / (CARD_BOUNDS.xmax - CARD_BOUNDS.xmin);
        const float uy = (tp.position.y - CARD_BOUNDS.ymin) / (CARD_BOUNDS.ymax - CARD_BOUNDS.ymin);
        // The distance from the centre in the larger of x and y; it is 0.5 on the outer loop and
        // 0.35 / 2 = 0.175 on the inner one.
        const float edge = std::fmax(std::fabs(ux - 0.5f), std::fabs(uy - 0.5f));
        EXPECT_NEAR(edge, i < 4 ? 0.5f : 0.175f, 1e-3f) << "card " << i;
        EXPECT_EQ(tp.fade, 1.0f);
    }
}

// Every traced kind repeats after cycle_length units of travel, for cards on either track.
TEST(TrainPosition, TrainsWrapAroundTheirCycle) {
    for (const Kind kind : TRACED) {
        const float cycle = bubble_path::cycle_length(kind);
        for (std::uint64_t i = 0; i < 4; ++i) {
            const auto a =
                bubble_path::train_position(kind, 7.0f, i, 4, i % 2, 2, 0.2f, CARD_BOUNDS, W, H);
            const auto b = bubble_path::train_position(kind, 7.0f + cycle, i, 4, i % 2, 2, 0.2f,
                                                       CARD_BOUNDS, W, H);
            EXPECT_NEAR(a.position.x, b.position.x, 1e-3f) << kind.name();
            EXPECT_NEAR(a.position.y, b.position.y, 1e-3f) << kind.name();
        }
    }
    // One wave card: its phase starts mid-path, runs off the right end and comes back at the left.
    const float offset = 0.5f;  // 0.1 + 0.8 × (0 + 0.5) / 1
    // travel = 30 × (p − offset) places the card's phase at p, so p = 1 is the seam where it
    // leaves the right end and reappears at the left.
    const auto at = [&](float p) {
        return bubble_path::train_position(Kind::Wave, 30.0f * (p - offset), 0, 1, 0, 1, 0.3f,
                                           CARD_BOUNDS, W, H);
    };
    EXPECT_NEAR(at(0.999f).position.x, CARD_BOUNDS.xmax, 1e-3f);
    EXPECT_LT(at(0.999f).fade, 0.01f);
    EXPECT_NEAR(at(1.001f).position.x, CARD_BOUNDS.xmin, 1e-3f);
    EXPECT_LT(at(1.001f).fade, 0.01f);
    EXPECT_EQ(at(0.5f).fade, 1.0f);
}

// uy × tracks, truncated, gives a card's track band; 30 zigzag cards on a 4K window must land in
// at least two bands.
TEST(TrainPosition, TracksSpreadTheCards) {
    const float w4k = 3840, h4k = 2160;
    const Bounds b4k = bubble_path::bounds_for(80.0f, 1, w4k, h4k);
    std::set<int> bands;
    for (std::uint64_t i = 0; i < 30; ++i) {
        Card card = card_on(Kind::Zigzag, i, 30, 9);
        card.travel = 4.0f;
        bubble_path::step(card, w4k, h4k);
        const auto layout = bubble_path::train_layout(Kind::Zigzag, 30, b4k, w4k, h4k);
        const float uy = (card.y - b4k.ymin) / (b4k.ymax - b4k.ymin);
        bands.insert(static_cast<int>(uy * static_cast<float>(layout.tracks)));
    }
    EXPECT_GE(bands.size(), 2u);
}

// Speed is 55 pixels a second per unit of card speed, scaling linearly (2 gives 110, 0.5 gives
// 27.5). Pixels are recovered as travel / cycle_length × length. With zero height, travel grows by
// 10 × 0.1 × 1 = 1.
TEST(Advance, EvenSpeedInPixels) {
    const struct {
        Kind kind;
        float w, h;
        float bubble_speed;
        float pixels_per_second;  // 0: path units grow at speed × dt (nothing to measure)
    } cases[] = {
        {Kind::LeftToRight, W, H, 1.0f, 55}, {Kind::Rise, W, H, 1.0f, 55},
        {Kind::Fall, W, H, 2.0f, 110},       {Kind::Wave, W, H, 1.0f, 55},
        {Kind::Zigzag, W, H, 0.5f, 27.5f},   {Kind::Perimeter, W, H, 1.0f, 55},
        {Kind::Rise, W, 0, 1.0f, 0},
    };
    for (const auto& c : cases) {
        Card card = card_on(c.kind);
        card.speed = c.bubble_speed;
        const Bounds b = bubble_path::card_bounds(card, c.w, c.h);
        for (int i = 0; i < 10; ++i) bubble_path::advance_travel(card, 0.1f, c.w, c.h);
        if (c.pixels_per_second == 0) {
            EXPECT_NEAR(card.travel, c.bubble_speed, EPS);
            continue;
        }
        const float length = bubble_path::arc_length_table(c.kind, 0.3f, b, c.w, c.h)->back();
        const float pixels = card.travel / bubble_path::cycle_length(c.kind) * length;
        EXPECT_NEAR(pixels, c.pixels_per_second, 1e-2f) << c.kind.name();
    }
}

// With a zero-size window, every path holds the card at the centre, and the fade must still be a
// number.
TEST(Step, ZeroSizedWindowHoldsTheCentre) {
    for (const Kind kind : {Kind::Rise, Kind::LeftToRight, Kind::Wave, Kind::Perimeter}) {
        Card card = card_on(kind, 0, 3);
        card.travel = 3.0f;
        bubble_path::step(card, 0, 0);
        EXPECT_EQ(card.x, 0.5f) << kind.name();
        EXPECT_EQ(card.y, 0.5f) << kind.name();
        EXPECT_FALSE(std::isnan(card.edge_fade));
    }
}

// The stateless form the settings preview draws with: the same places as a card stepped along
// without history, and the same speed factor the overlay advances cards by.
TEST(PositionAt, MatchesAFreshCardOnEveryPath) {
    for (const Kind kind : {Kind::Rise, Kind::Fall, Kind::LeftToRight, Kind::RightToLeft,
                            Kind::Wave, Kind::Zigzag, Kind::Perimeter}) {
        for (std::uint64_t index = 0; index < 4; ++index) {
            for (const float travel : {0.0f, 3.5f, 17.25f, 44.0f}) {
                Card card = card_on(kind, index, 4, 0);
                card.travel = travel;
                const float fade = bubble_path::step(card, W, H);
                const Bounds bounds = bubble_path::card_bounds(card, W, H);
                const auto at = bubble_path::position_at(kind, travel, index, 4, 0, bounds, W, H);
                // Compared exactly, not within a tolerance: position_at must reproduce step's
                // arithmetic bit for bit.
                EXPECT_EQ(at.position, (Vec2{card.x, card.y})) << kind.name() << " " << travel;
                EXPECT_EQ(at.fade, fade);
            }
        }
    }
}

// Five indices at the same travel give five distinct places, all within the bounds to EPS.
TEST(PositionAt, IndicesGetDifferentPlacesInsideTheBox) {
    for (const Kind kind : {Kind::Rise, Kind::Wave, Kind::Perimeter}) {
        std::set<std::pair<float, float>> places;
        for (std::uint64_t index = 0; index < 5; ++index) {
            const auto at = bubble_path::position_at(kind, 9.0f, index, 5, 0, CARD_BOUNDS, W, H);
            EXPECT_GE(at.position.x, CARD_BOUNDS.xmin - EPS);
            EXPECT_LE(at.position.x, CARD_BOUNDS.xmax + EPS);
            EXPECT_GE(at.position.y, CARD_BOUNDS.ymin - EPS);
            EXPECT_LE(at.position.y, CARD_BOUNDS.ymax + EPS);
            places.insert({at.position.x, at.position.y});
        }
        EXPECT_EQ(places.size(), 5u) << kind.name();
    }
}

// travel_speed is the factor advance_travel multiplies dt by; it is 1 for Classic and for a path
// shorter than a pixel.
TEST(TravelSpeed, IsTheFactorCardsAdvanceBy) {
    EXPECT_EQ(bubble_path::travel_speed(Kind::Classic, 3, CARD_BOUNDS, W, H), 1.0f);
    const Bounds flat = bubble_path::bounds_for(80.0f, 1, W, 0);
    EXPECT_EQ(bubble_path::travel_speed(Kind::Rise, 3, flat, W, 0), 1.0f);  // shorter than a pixel
    for (const Kind kind : {Kind::Rise, Kind::LeftToRight, Kind::Wave, Kind::Zigzag,
                            Kind::Perimeter}) {
        Card card = card_on(kind, 0, 3);
        bubble_path::advance_travel(card, 0.5f, W, H);
        EXPECT_FLOAT_EQ(card.travel,
                        0.5f * bubble_path::travel_speed(kind, 3, CARD_BOUNDS, W, H));
        // 1100 pixels a second over a 1920 − 280 pixel wide pass.
        if (kind == Kind::LeftToRight) {
            // 1100 / 1640 ≈ 0.671 units a second; at 1/20 of the pass per unit that is 55 pixels a
            // second, the rate Advance expects.
            EXPECT_NEAR(bubble_path::travel_speed(kind, 3, CARD_BOUNDS, W, H), 1100.0f / 1640.0f,
                        1e-3f);
        }
    }
}

}  // namespace
