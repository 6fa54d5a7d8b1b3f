// Travel paths of the cards (every path but classic, which bounces by velocity in the cards
// module).
//
// Straight paths (rise, fall, left_to_right, right_to_left) send each card along the axis in a lane
// of its own, chosen so that the cards of one reminder keep apart; a card that wraps around gets a
// new lane. Traced paths (wave, zigzag, perimeter) move the cards of a reminder as a train along a
// curve, in one or more parallel tracks or concentric rectangles. Positions follow from the
// distance travelled through an arc-length table, so cards move at an even speed along curves.
//
// The functions are pure apart from three small per-thread caches (arc-length table, lane layouts,
// train layouts). The caches only save time: clearing them changes no result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "config/enums.hpp"

namespace overlay {
struct Card;
}

namespace bubble_path {

using Kind = config::BubblePath;

// SplitMix64: GAMMA is its increment, mix its output function, next one step from a state.
inline constexpr std::uint64_t GAMMA = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t next(std::uint64_t v) { return mix(v + GAMMA); }

// The top 24 bits of an output as a value in [0, 1).
constexpr float unit(std::uint64_t output) {
    return static_cast<float>(output >> 40) / 16777216.0f;
}

// Range of card centres as fractions of the window, so that the card's box stays inside it.
struct Bounds {
    float xmin = 0.5f;
    float xmax = 0.5f;
    float ymin = 0.5f;
    float ymax = 0.5f;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Bounds of a card of this size and line count in a W × H window; an axis on which the card does
// not fit collapses to the centre.
Bounds bounds_for(float size, std::size_t lines, float W, float H);
Bounds card_bounds(const overlay::Card& card, float W, float H);

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

bool is_straight(Kind kind);
float cycle_length(Kind kind);  // path units per full pass: 20, 30 (wave, zigzag) or 60
float base_speed(Kind kind);    // pixels: 1100, 1650 (wave, zigzag) or 3300

// The unit curve of a kind at parameter u with lateral b and amplitude a (u, b clamped to [0, 1]).
Vec2 unit_curve(Kind kind, float u, float b, float a);
// The unit curve at amplitude 0.3.
Vec2 unit_point(Kind kind, float u, float b);
// A unit-square point placed within the bounds, as fractions of the window.
Vec2 place(Vec2 unit_pt, const Bounds& bounds);

inline constexpr std::size_t ARC_SAMPLES = 1024;
using ArcTable = std::array<float, ARC_SAMPLES>;

// Cumulative lengths in pixels at u = i / 1023. Shared with the cache: no copy per call.
std::shared_ptr<const ArcTable> arc_length_table(Kind kind, float a, const Bounds& bounds, float W,
                                                 float H);

// The curve parameter u at the fraction f of the path's length.
float param_at_distance(Kind kind, float a, const Bounds& bounds, float W, float H, float f);
float param_at_distance(const ArcTable& table, float f);

struct LanePosition {
    float progress = 0.0f;
    float lateral = 0.5f;
};
LanePosition lane_position(Kind kind, float travel, std::uint64_t index, std::uint64_t count,
                           std::uint64_t seed, const Bounds& bounds, float W, float H);

// The distances along and across a straight path that count as "apart" (score 1).
struct Separation {
    float along = 1.0f;
    float across = 0.0f;  // +inf when the path has no room across
};
Separation lane_separation(Kind kind, const Bounds& bounds, float W, float H);

struct TrainLayout {
    std::uint64_t tracks = 1;  // N: tracks of wave and zigzag, loops of perimeter
    float amplitude = 0.3f;    // A
    friend bool operator==(const TrainLayout&, const TrainLayout&) = default;
};
TrainLayout train_layout(Kind kind, std::uint64_t count, const Bounds& bounds, float W, float H);

struct TrainPoint {
    Vec2 position;  // fractions of the window
    float fade = 1.0f;
};
TrainPoint train_position(Kind kind, float travel, std::uint64_t i, std::uint64_t count,
                          std::uint64_t slot, std::uint64_t tracks, float a, const Bounds& bounds,
                          float W, float H);

// Path lengths a second at speed 1 (the factor travel grows by): within the clamp every kind
// moves 55 pixels a second along its path; 1 for classic and for paths shorter than a pixel.
float travel_speed(Kind kind, std::uint64_t count, const Bounds& bounds, float W, float H);

// Where card `index` of `count` stands after `travel`, with no history: straight paths keep the
// card in its lane (the layout of seed `slot_offset`), traced paths put it on track
// (index + slot_offset) mod tracks.
TrainPoint position_at(Kind kind, float travel, std::uint64_t index, std::uint64_t count,
                       std::uint64_t slot_offset, const Bounds& bounds, float W, float H);

// Places a non-classic card for its current travel; returns its edge fade.
float step(overlay::Card& card, float W, float H);

// Moves a card along its path by one frame: travel grows by speed × dt × the length factor.
void advance_travel(overlay::Card& card, float dt, float W, float H);

// After all cards of a window have advanced: gives every card that wrapped a new lane.
void lane_pass(std::span<overlay::Card> cards, float W, float H);

// Empties this thread's caches (for measurements that want a cold start).
void clear_caches();

}  // namespace bubble_path
