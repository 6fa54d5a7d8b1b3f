/*
 * Computes where each overlay card sits on its path in a W × H window, in unit coordinates placed
 * inside Bounds that keep the card's box on screen. Straight kinds move cards on lanes: a seeded
 * layout spreads start offsets and lateral positions, and lane_pass gives a card a new lateral
 * lane after step reports that it wrapped. Wave, Zigzag and Perimeter run cards as trains over one
 * or more tracks whose count and amplitude come from an overlap search; Classic stays at the
 * centre of its bounds. Arc-length tables turn pass fractions into curve parameters so cards move
 * at an even pixel speed, and three thread-local caches keyed by every input hold tables and
 * layouts.
 */
#include "overlay/bubble_path.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "config/crash.hpp"
#include "overlay/cards.hpp"
#include "overlay/shape.hpp"

namespace bubble_path {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float PI = std::numbers::pi_v<float>;
// The most entries each RecentCache keeps.
constexpr std::size_t LAYOUT_CACHE_ENTRIES = 8;
// Restarts of the lane search; the best-scoring attempt is kept.
constexpr int LANE_ATTEMPTS = 12;
// Random candidates drawn per lane, both when building a layout and when lane_pass re-picks a
// lane.
constexpr int CANDIDATES = 48;
// Instants sampled over one cycle when measuring a train layout's overlap.
constexpr int TRAIN_SAMPLES = 240;

// Fractional part, also in [0, 1) for negatives: frac(-0.25) is 0.75.
float frac(float v) { return v - std::floor(v); }

// std::fmin and std::fmax (a NaN gives way to the other value), small enough to be inlined: the
// layout searches call them hundreds of thousands of times.
float min_of(float a, float b) { return (a < b || std::isnan(b)) ? a : b; }
float max_of(float a, float b) { return (a > b || std::isnan(b)) ? a : b; }

// Clamp that lets NaN through, as the arithmetic of the paths expects.
float clamp(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Smoothstep: v² (3 − 2v).
float smooth(float v) { return v * v * (3.0f - 2.0f * v); }

// Fade in over the first 8 % of a pass and out over the last 8 %.
float pass_fade(float p) {
    // p = 0.04 gives smooth(0.5) = 0.5; anywhere in 0.08 to 0.92 gives 1.
    return smooth(clamp(p / 0.08f, 0.0f, 1.0f)) * smooth(clamp((1.0f - p) / 0.08f, 0.0f, 1.0f));
}

// Distance between two positions on a pass that wraps around: d = (a − b) mod 1, min(d, 1 − d).
float wrap_distance(float a, float b) {
    // a = 0.95, b = 0.05: frac(0.9) is 0.9, and min(0.9, 0.1) gives 0.1, across the wrap.
    const float d = frac(a - b);
    return min_of(d, 1.0f - d);
}

// False for NaN, infinities, zero and negatives.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// start is the lane's offset into the pass, added to travel / 20; lateral is its place across the
// path, 0.5 being the centre line.
struct Lane {
    float start = 0.0f;
    float lateral = 0.5f;
};
using LaneLayout = std::vector<Lane>;

// --- the three per-thread caches -----------------------------------------------------------------

struct ArcKey {
    Kind kind;
    float a;
    Bounds bounds;
    float w;
    float h;
    bool operator==(const ArcKey& o) const {
        return kind == o.kind && a == o.a && bounds == o.bounds && w == o.w && h == o.h;
    }
};

// Seed and count are both in the key because the layout is drawn from both.
struct LaneKey {
    Kind kind;
    std::uint64_t count;
    std::uint64_t seed;
    Bounds bounds;
    float w;
    float h;
    bool operator==(const LaneKey& o) const {
        return kind == o.kind && count == o.count && seed == o.seed && bounds == o.bounds &&
               w == o.w && h == o.h;
    }
};

// No seed: the train search depends only on kind, count and geometry.
struct TrainKey {
    Kind kind;
    std::uint64_t count;
    Bounds bounds;
    float w;
    float h;
    bool operator==(const TrainKey& o) const {
        return kind == o.kind && count == o.count && bounds == o.bounds && w == o.w && h == o.h;
    }
};

// A small list of the most recent entries; the oldest goes when a new one would make too many.
template <class Key, class Value>
class RecentCache {
  public:
    // Linear scan over at most eight entries; callers copy the value at once, before any add can
    // evict it.
    const Value* find(const Key& key) const {
        for (const auto& entry : entries_) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }
    void add(const Key& key, Value value) {
        // Eviction is by age of insertion: a hit does not move an entry, so the first added goes
        // first.
        if (entries_.size() >= LAYOUT_CACHE_ENTRIES) entries_.pop_front();
        entries_.emplace_back(key, std::move(value));
    }
    void clear() { entries_.clear(); }

  private:
    std::deque<std::pair<Key, Value>> entries_;
};

// The arc table cache holds a single entry; lane layouts are shared_ptr so a layout handed out
// stays alive after it is evicted.
struct Caches {
    std::optional<ArcKey> arc_key;
    std::shared_ptr<const ArcTable> arc_table;
    RecentCache<LaneKey, std::shared_ptr<const LaneLayout>> lanes;
    RecentCache<TrainKey, TrainLayout> trains;
};

Caches& caches() {
    // Each thread has its own caches, so no locking is involved and clear_caches affects only the
    // calling thread.
    thread_local Caches instance;
    return instance;
}

// --- straight lanes ---------------------------------------------------------------------------

LaneLayout build_lane_layout(Kind kind, std::uint64_t count, std::uint64_t seed,
                             const Bounds& bounds, float W, float H) {
    // Greedy best-candidate sampling: each lane keeps the candidate farthest from the lanes
    // already placed, an attempt scores by its worst pick, and up to LANE_ATTEMPTS attempts run
    // until one reaches 1.
    const Separation sep = lane_separation(kind, bounds, W, H);
    // Infinite across means no lateral room, so candidates keep lateral 0.5 and only start is
    // drawn.
    const bool across_finite = std::isfinite(sep.across);
    // Mixing count into the state makes layouts for different counts draw different sequences from
    // the same seed.
    std::uint64_t state = seed ^ (count * 0xA24BAED4963EE407ULL);
    // The score of a lane against those already chosen: how far it keeps from the nearest, in
    // units of the separation, along or across, whichever is more.
    const auto score_of = [&](const Lane& lane, const LaneLayout& chosen) {
        // The first lane has nothing to keep away from, so its first candidate wins.
        if (chosen.empty()) return INF;
        float score = INF;
        for (const Lane& other : chosen) {
            score = min_of(score, max_of(wrap_distance(lane.start, other.start) / sep.along,
                                         std::fabs(lane.lateral - other.lateral) / sep.across));
        }
        return score;
    };

    LaneLayout best;
    float best_score = -INF;
    for (int attempt = 0; attempt < LANE_ATTEMPTS; ++attempt) {
        LaneLayout lanes;
        lanes.reserve(count);
        float attempt_score = INF;
        for (std::uint64_t n = 0; n < count; ++n) {
            Lane pick;
            float pick_score = 0.0f;
            for (int c = 0; c < CANDIDATES; ++c) {
                Lane candidate;
                state += GAMMA;
                // 0.6999999: the float just below 0.7, so a start never reaches 0.8.
                candidate.start = 0.1f + 0.6999999f * unit(mix(state));
                if (across_finite) {
                    state += GAMMA;
                    candidate.lateral = unit(mix(state));
                }
                const float score = score_of(candidate, lanes);
                // Taking candidate 0 unconditionally guarantees a pick even when every score is
                // NaN.
                if (c == 0 || score > pick_score) {
                    pick = candidate;
                    pick_score = score;
                }
            }
            lanes.push_back(pick);
            attempt_score = min_of(attempt_score, pick_score);
        }
        // Strictly greater, so an earlier attempt wins a tie.
        if (attempt_score > best_score) {
            best = std::move(lanes);
            best_score = attempt_score;
        }
        // A score of 1 means every lane is at least one separation from its nearest neighbour
        // along or across, so no attempt can do better in a way that matters.
        if (best_score >= 1.0f) break;
    }
    return best;
}

std::shared_ptr<const LaneLayout> lane_layout(Kind kind, std::uint64_t count, std::uint64_t seed,
                                              const Bounds& bounds, float W, float H) {
    const LaneKey key{kind, count, seed, bounds, W, H};
    auto& cache = caches().lanes;
    if (const auto* hit = cache.find(key)) return *hit;
    auto layout =
        std::make_shared<const LaneLayout>(build_lane_layout(kind, count, seed, bounds, W, H));
    cache.add(key, layout);
    return layout;
}

// --- traced paths ------------------------------------------------------------------------------

TrainPoint train_position_on(const ArcTable& table, Kind kind, float travel, std::uint64_t i,
                             std::uint64_t count, std::uint64_t slot, std::uint64_t tracks, float a,
                             const Bounds& bounds) {
    // Finds the card's fraction p of the pass, maps it through the arc table to the curve
    // parameter u, then places u on the card's track.
    float p;
    if (kind == Kind::Perimeter && tracks >= 2) {
        // Concentric loops, each shrunk by m_k, holding cards in proportion to its size.
        const auto shrink = [&](std::uint64_t k) {
            // The outer loop keeps full size and the innermost shrinks to 0.35; with tracks = 3
            // the factors are 1, 0.675 and 0.35, total 2.025.
            return 1.0f - 0.65f * static_cast<float>(k) / static_cast<float>(tracks - 1);
        };
        float total = 0.0f;
        for (std::uint64_t k = 0; k < tracks; ++k) total += shrink(k);
        float cumulative = 0.0f;
        std::int64_t loop_start = 0;
        std::int64_t loop_end = 0;
        std::uint64_t loop = tracks - 1;
        for (std::uint64_t k = 0; k < tracks; ++k) {
            cumulative += shrink(k);
            // Cards split in proportion to loop size: count = 10 and tracks = 3 give ends
            // round(4.94) = 5, round(8.27) = 8 and 10, so cards 0–4, 5–7 and 8–9.
            const std::int64_t end =
                k + 1 == tracks ? static_cast<std::int64_t>(count)
                                : static_cast<std::int64_t>(
                                      std::round(cumulative * static_cast<float>(count) / total));
            // The last loop takes every remaining card, whatever rounding left.
            if (static_cast<std::int64_t>(i) < end || k + 1 == tracks) {
                loop = k;
                loop_end = end;
                break;
            }
            loop_start = end;
        }
        // At least 1, so a loop that rounding left empty cannot divide by zero.
        const std::int64_t in_loop = std::max<std::int64_t>(loop_end - loop_start, 1);
        const std::int64_t q = std::max<std::int64_t>(static_cast<std::int64_t>(i) - loop_start, 0);
        // Travel / 60 is one turn per Perimeter cycle; q + 0.5 centres each card in its share, and
        // loop / tracks shifts each loop by part of a share so loops do not line up.
        p = frac(travel / 60.0f + (static_cast<float>(q) + 0.5f +
                                   0.5f * static_cast<float>(loop) / static_cast<float>(tracks)) /
                                      static_cast<float>(in_loop));
        // The caller's slot is replaced by the loop, so the shrink below matches the loop the card
        // was counted into.
        slot = loop;
    } else {
        const float w = static_cast<float>(std::max<std::uint64_t>(count, 1));
        const float spread = (static_cast<float>(i) + 0.5f) / w;
        // Open paths spread cards over 0.1 to 0.9 of the pass, clear of the fade zones; the closed
        // Perimeter uses all of it.
        const float offset = kind == Kind::Perimeter ? spread : 0.1f + 0.8f * spread;
        p = frac(travel / cycle_length(kind) + offset);
    }

    const float u = clamp(param_at_distance(table, p), 0.0f, 1.0f);
    // Track centres split the unit height evenly: slot 0 of 2 tracks sits at 0.25.
    const float track = (static_cast<float>(slot) + 0.5f) / static_cast<float>(tracks);
    Vec2 pt;
    switch (kind) {
        case Kind::Wave:
            // Two sine periods across the width, centred on the track; Zigzag below is a
            // three-tooth triangle wave between −a and a.
            pt = {u, clamp(track + a * std::sin(4.0f * PI * u), 0.0f, 1.0f)};
            break;
        case Kind::Zigzag:
            pt = {u, clamp(track + a * (4.0f * std::fabs(frac(3.0f * u + 0.25f) - 0.5f) - 1.0f),
                           0.0f, 1.0f)};
            break;
        case Kind::Perimeter: {
            const Vec2 r = unit_curve(kind, u, 0.5f, a);
            // The same shrink as the loop count above, about the centre of the unit square.
            const float m = tracks <= 1 ? 1.0f
                                        : 1.0f - 0.65f * static_cast<float>(slot) /
                                                     static_cast<float>(tracks - 1);
            pt = {(r.x - 0.5f) * m + 0.5f, (r.y - 0.5f) * m + 0.5f};
            break;
        }
        default:
            pt = unit_point(kind, u, 0.5f);
            break;
    }
    // Perimeter and Classic cards never leave the window, so they get full opacity.
    const bool fades = kind != Kind::Perimeter && kind != Kind::Classic;
    return {place(pt, bounds), fades ? pass_fade(p) : 1.0f};
}

// Tries track counts from 1 up; each is sampled TRAIN_SAMPLES times over one cycle, and its worst
// pairwise box overlap among visible cards decides. The fewest tracks with at most 2 % overlap
// win; failing that, the least overlapping count.
TrainLayout search_train_layout(Kind kind, std::uint64_t count, const Bounds& bounds, float W,
                                float H, float cw, float ch) {
    const float span_y = (bounds.ymax - bounds.ymin) * H;
    float h;
    if (kind == Kind::Perimeter) {
        // How many rows of cards, 1.15 card heights apart, fit: Perimeter loops shrink by 0.325 of
        // each span on each side, plus one for the outer loop. For a 600 px band and 40 px cards,
        // other kinds get 600 / 46, so 13 tracks at most.
        h = min_of(0.325f * (bounds.xmax - bounds.xmin) * W / (1.15f * cw),
                   0.325f * span_y / (1.15f * ch)) +
            1.0f;
    } else {
        h = span_y / (1.15f * ch);
    }
    std::uint64_t most = 1;
    // A NaN, infinite or sub-1 row count leaves one track.
    if (std::isfinite(h) && std::floor(h) >= 1.0f) {
        most = std::min(static_cast<std::uint64_t>(std::floor(h)), count);
    }
    // A card plus a 15 % gap as a fraction of the band; the band is taken as at least 1 px.
    const float band = 1.15f * ch / max_of(span_y, 1.0f);

    TrainLayout best{1, 0.3f};
    float lowest = INF;
    std::vector<Vec2> kept;
    kept.reserve(count);
    for (std::uint64_t f = 1; f <= most; ++f) {
        // With f tracks, 2a + band equals the track spacing 1/f, so waves on neighbouring tracks
        // stay a card height apart: f = 4, band 0.1 gives a = 0.075.
        const float a = kind == Kind::Perimeter || f == 1
                            ? 0.3f
                            : clamp((1.0f / static_cast<float>(f) - band) * 0.5f, 0.0f, 0.3f);
        const auto table = arc_length_table(kind, a, bounds, W, H);
        float worst = 0.0f;
        // Once this track count overlaps at least as badly as the best one so far it can neither
        // be accepted nor remembered, so the rest of its samples would change nothing.
        for (int s = 0; s < TRAIN_SAMPLES && worst < lowest; ++s) {
            const float time =
                static_cast<float>(s) / static_cast<float>(TRAIN_SAMPLES) * cycle_length(kind);
            kept.clear();
            for (std::uint64_t j = 0; j < count; ++j) {
                // Cards go round-robin over tracks, as position_at assigns them with a zero
                // offset.
                const TrainPoint tp =
                    train_position_on(*table, kind, time, j, count, j % f, f, a, bounds);
                // Only cards mostly faded in count towards overlap.
                if (tp.fade > 0.5f) kept.push_back({tp.position.x * W, tp.position.y * H});
            }
            for (std::size_t m = 0; m < kept.size(); ++m) {
                for (std::size_t n = m + 1; n < kept.size(); ++n) {
                    const float dx = std::fabs(kept[m].x - kept[n].x);
                    const float dy = std::fabs(kept[m].y - kept[n].y);
                    // Boxes apart on either axis do not overlap (a NaN distance counts as apart).
                    if (!(dx < cw) || !(dy < ch)) continue;
                    // Overlap as a share of one box's area: dx = cw/2 and dy = ch/2 give 0.25.
                    const float overlap = (cw - dx) * (ch - dy) / (cw * ch);
                    if (overlap > worst) worst = overlap;
                }
            }
        }
        if (worst <= 0.02f) return {f, a};
        if (worst < lowest) {
            lowest = worst;
            best = {f, a};
        }
    }
    return best;
}

}  // namespace

// Insets the unit square by half the card box so a card centred anywhere inside stays fully on
// screen: a 200 px box in a 1000 px window gives x from 0.1 to 0.9. An axis with no room, or a
// non-positive window size, keeps the default of Bounds.
Bounds bounds_for(float size, std::size_t lines, float W, float H) {
    // max_of with 0 turns a NaN or negative half-size into 0.
    const float hx = max_of(shape::box_width(size) * 0.5f / W, 0.0f);
    const float hy = max_of(shape::box_height(size, lines) * 0.5f / H, 0.0f);
    Bounds b;
    if (W > 0.0f && hx < 0.5f) {
        b.xmin = hx;
        b.xmax = 1.0f - hx;
    }
    if (H > 0.0f && hy < 0.5f) {
        b.ymin = hy;
        b.ymax = 1.0f - hy;
    }
    return b;
}

Bounds card_bounds(const overlay::Card& card, float W, float H) {
    return bounds_for(card.size, shape::line_count(card.label), W, H);
}

bool is_straight(Kind kind) {
    return kind == Kind::Rise || kind == Kind::Fall || kind == Kind::LeftToRight ||
           kind == Kind::RightToLeft;
}

// Travel units per pass along the path.
float cycle_length(Kind kind) {
    switch (kind) {
        case Kind::Wave:
        case Kind::Zigzag:
            return 30.0f;
        case Kind::Perimeter:
            return 60.0f;
        default:
            return 20.0f;
    }
}

// Pixels per cycle: divided by the cycle length each gives 55 (1100/20, 1650/30, 3300/60).
float base_speed(Kind kind) {
    switch (kind) {
        case Kind::Wave:
        case Kind::Zigzag:
            return 1650.0f;
        case Kind::Perimeter:
            return 3300.0f;
        default:
            return 1100.0f;
    }
}

// b is the lateral position of straight kinds, a the amplitude of Wave and Zigzag; other kinds
// ignore them.
Vec2 unit_curve(Kind kind, float u, float b, float a) {
    u = clamp(u, 0.0f, 1.0f);
    b = clamp(b, 0.0f, 1.0f);
    switch (kind) {
        case Kind::Rise:
            // Rise starts at y = 1 and ends at y = 0; Fall the reverse.
            return {b, 1.0f - u};
        case Kind::Fall:
            return {b, u};
        case Kind::LeftToRight:
            return {u, b};
        case Kind::RightToLeft:
            return {1.0f - u, b};
        case Kind::Wave:
            return {u, 0.5f + a * std::sin(4.0f * PI * u)};
        case Kind::Zigzag:
            return {u, 0.5f + a * (4.0f * std::fabs(frac(3.0f * u + 0.25f) - 0.5f) - 1.0f)};
        case Kind::Perimeter:
            // The rectangle walked clockwise from the top-left corner.
            if (u < 0.25f) return {4.0f * u, 0.0f};
            if (u < 0.5f) return {1.0f, 4.0f * (u - 0.25f)};
            if (u < 0.75f) return {1.0f - 4.0f * (u - 0.5f), 1.0f};
            return {0.0f, 1.0f - 4.0f * (u - 0.75f)};
        case Kind::Classic:
            break;
    }
    return {0.5f, 0.5f};
}

// Amplitude 0.3, the same value the lane and default train tables are built with.
Vec2 unit_point(Kind kind, float u, float b) { return unit_curve(kind, u, b, 0.3f); }

Vec2 place(Vec2 unit_pt, const Bounds& bounds) {
    return {bounds.xmin + (bounds.xmax - bounds.xmin) * unit_pt.x,
            bounds.ymin + (bounds.ymax - bounds.ymin) * unit_pt.y};
}

// Cumulative pixel length at ARC_SAMPLES evenly spaced values of u; the bounds scale unit steps
// into pixels, so the last entry is the path length in pixels.
std::shared_ptr<const ArcTable> arc_length_table(Kind kind, float a, const Bounds& bounds, float W,
                                                 float H) {
    Caches& c = caches();
    const ArcKey key{kind, a, bounds, W, H};
    // One-entry cache: only a call with exactly the previous key reuses the table.
    if (c.arc_key && *c.arc_key == key) return c.arc_table;

    auto table = std::make_shared<ArcTable>();
    const float sx = (bounds.xmax - bounds.xmin) * W;
    const float sy = (bounds.ymax - bounds.ymin) * H;
    Vec2 previous = unit_curve(kind, 0.0f, 0.5f, a);
    (*table)[0] = 0.0f;
    for (std::size_t i = 1; i < ARC_SAMPLES; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(ARC_SAMPLES - 1);
        const Vec2 pt = unit_curve(kind, u, 0.5f, a);
        (*table)[i] =
            (*table)[i - 1] + std::hypot((pt.x - previous.x) * sx, (pt.y - previous.y) * sy);
        previous = pt;
    }
    c.arc_key = key;
    // Replacing the entry frees the old table only once no caller still holds it.
    c.arc_table = std::move(table);
    return c.arc_table;
}

// Inverts the table: finds the first sample at or past the target length and interpolates in the
// segment before it. Were there three samples holding 0, 10 and 30, f = 0.5 gives target 15,
// segment 2, w = 0.25 and u = 0.625.
float param_at_distance(const ArcTable& table, float f) {
    const float length = table.back();
    f = clamp(f, 0.0f, 1.0f);
    // A path shorter than 1 px (Classic, or zero-size bounds) has no useful length, so u is the
    // fraction itself.
    if (std::isnan(length) || length < 1.0f) return f;
    const float target = f * length;
    const auto g = static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), target) -
                                            table.begin());
    // Caps the index when rounding puts the target past the last sample.
    const std::size_t m = std::min(g, ARC_SAMPLES - 1);
    if (m == 0) return 0.0f;
    const float w =
        table[m] > table[m - 1] ? (target - table[m - 1]) / (table[m] - table[m - 1]) : 0.0f;
    return (static_cast<float>(m - 1) + w) / static_cast<float>(ARC_SAMPLES - 1);
}

float param_at_distance(Kind kind, float a, const Bounds& bounds, float W, float H, float f) {
    return param_at_distance(*arc_length_table(kind, a, bounds, W, H), f);
}

// Recovers the card box from the bounds margins (2 · xmin · W is its width, as bounds_for set it),
// then expresses 1.25 card sizes as a fraction of the pass along and of the lateral span across.
// LeftToRight, 1000 px wide, 200 px card: along = 250 / 800 = 0.3125.
Separation lane_separation(Kind kind, const Bounds& bounds, float W, float H) {
    const float cw = positive_finite(W) ? 2.0f * bounds.xmin * W : 0.0f;
    const float ch = positive_finite(H) ? 2.0f * bounds.ymin * H : 0.0f;
    const float length = arc_length_table(kind, 0.3f, bounds, W, H)->back();
    const bool vertical = kind == Kind::Rise || kind == Kind::Fall;
    const float along = vertical ? ch : cw;
    const float across = vertical ? cw : ch;
    const float span = vertical ? (bounds.xmax - bounds.xmin) * W : (bounds.ymax - bounds.ymin) * H;
    // With no lateral span the across term becomes zero in every score, so only spacing along
    // counts.
    return {length > 0.0f ? along * 1.25f / length : 1.0f,
            span > 0.0f ? across * 1.25f / span : INF};
}

LanePosition lane_position(Kind kind, float travel, std::uint64_t index, std::uint64_t count,
                           std::uint64_t seed, const Bounds& bounds, float W, float H) {
    // bubble_count is at least 1, and a layout always has one lane per card.
    WRENBELL_INVARIANT(count > 0, "a lane layout needs at least one card");
    const auto layout = lane_layout(kind, count, seed, bounds, W, H);
    WRENBELL_INVARIANT(layout->size() == count, "a lane layout has one lane per card");
    // The modulo keeps an out-of-range index on some lane.
    const Lane& lane = (*layout)[index % count];
    // 20 is the cycle length of every straight kind.
    return {frac(travel / 20.0f + lane.start), lane.lateral};
}

TrainLayout train_layout(Kind kind, std::uint64_t count, const Bounds& bounds, float W, float H) {
    // Only paths that can hold several tracks are searched; anything else runs one track at the
    // default amplitude.
    if (count < 2 || (kind != Kind::Wave && kind != Kind::Zigzag && kind != Kind::Perimeter)) {
        return {1, 0.3f};
    }
    const TrainKey key{kind, count, bounds, W, H};
    auto& cache = caches().trains;
    if (const auto* hit = cache.find(key)) return *hit;
    const float cw = 2.0f * bounds.xmin * W;
    const float ch = 2.0f * bounds.ymin * H;
    // Checked after the lookup, and invalid geometry is never cached.
    if (!positive_finite(W) || !positive_finite(H) || !(cw > 0.0f) || !(ch > 0.0f)) {
        return {1, 0.3f};
    }
    const TrainLayout layout = search_train_layout(kind, count, bounds, W, H, cw, ch);
    cache.add(key, layout);
    return layout;
}

TrainPoint train_position(Kind kind, float travel, std::uint64_t i, std::uint64_t count,
                          std::uint64_t slot, std::uint64_t tracks, float a, const Bounds& bounds,
                          float W, float H) {
    // Zero tracks cannot come out of train_layout.
    WRENBELL_INVARIANT(tracks > 0, "a train layout has at least one track");
    const auto table = arc_length_table(kind, a, bounds, W, H);
    return train_position_on(*table, kind, travel, i, count, slot, tracks, a, bounds);
}

float travel_speed(Kind kind, std::uint64_t count, const Bounds& bounds, float W, float H) {
    if (kind == Kind::Classic) return 1.0f;
    const TrainLayout layout = train_layout(kind, count, bounds, W, H);
    // The length uses the chosen amplitude because a wave's length depends on it.
    const float length = arc_length_table(kind, layout.amplitude, bounds, W, H)->back();
    // Within the clamp every kind moves 55 × speed pixels a second along its path.
    return std::isnan(length) || length < 1.0f ? 1.0f
                                               : clamp(base_speed(kind) / length, 0.1f, 10.0f);
}

// slot_offset serves as the lane seed for straight kinds and as a rotation of the track assignment
// for trains.
TrainPoint position_at(Kind kind, float travel, std::uint64_t index, std::uint64_t count,
                       std::uint64_t slot_offset, const Bounds& bounds, float W, float H) {
    if (is_straight(kind)) {
        const LanePosition lane =
            lane_position(kind, travel, index, count, slot_offset, bounds, W, H);
        const float u = param_at_distance(kind, 0.3f, bounds, W, H, lane.progress);
        return {place(unit_point(kind, u, lane.lateral), bounds), pass_fade(lane.progress)};
    }
    const TrainLayout layout = train_layout(kind, count, bounds, W, H);
    const std::uint64_t slot = (slot_offset + index) % layout.tracks;
    return train_position(kind, travel, index, count, slot, layout.tracks, layout.amplitude,
                          bounds, W, H);
}

// Turns the card's travel into position and edge fade and returns the fade; for straight kinds it
// also records progress and flags a wrap for lane_pass.
float step(overlay::Card& card, float W, float H) {
    const Bounds bounds = card_bounds(card, W, H);
    const Kind kind = card.path;
    if (is_straight(kind)) {
        const LanePosition lane =
            lane_position(kind, card.travel, card.index, card.count, card.seed, bounds, W, H);
        // A jump back by more than half a pass means the card went round to the start.
        if (card.progress > 0.5f + lane.progress) {
            card.wraps += 1;
            card.wrapped = true;
        }
        card.progress = lane.progress;
        // Once lane_pass has set lane_hold, the card keeps that lane instead of its layout lane.
        card.lateral = card.lane_hold.value_or(lane.lateral);
        const float u = param_at_distance(kind, 0.3f, bounds, W, H, lane.progress);
        const float fade = pass_fade(lane.progress);
        const Vec2 pos = place(unit_point(kind, u, card.lateral), bounds);
        card.x = pos.x;
        card.y = pos.y;
        card.edge_fade = fade;
        return fade;
    }
    const TrainPoint tp =
        position_at(kind, card.travel, card.index, card.count, card.seed, bounds, W, H);
    card.x = tp.position.x;
    card.y = tp.position.y;
    card.edge_fade = tp.fade;
    return tp.fade;
}

void advance_travel(overlay::Card& card, float dt, float W, float H) {
    const Bounds bounds = card_bounds(card, W, H);
    // card.speed scales the 55 px per second base that travel_speed gives.
    card.travel += card.speed * dt * travel_speed(card.path, card.count, bounds, W, H);
}

// Gives each card that step flagged as wrapped a lateral lane at least 0.2 from its old one and as
// far as possible from the other cards of its group and path that are not popping, then steps it
// so it moves there now. Cards handled earlier already hold their new lanes when later ones are
// scored.
void lane_pass(std::span<overlay::Card> cards, float W, float H) {
    for (std::size_t c = 0; c < cards.size(); ++c) {
        overlay::Card& card = cards[c];
        if (!card.wrapped) continue;
        card.wrapped = false;
        struct Other {
            float progress;
            float lateral;
        };
        std::vector<Other> others;
        for (std::size_t o = 0; o < cards.size(); ++o) {
            const overlay::Card& other = cards[o];
            if (o != c && other.group == card.group && other.path == card.path && !other.pop) {
                others.push_back({other.progress, other.lateral});
            }
        }
        const Bounds bounds = card_bounds(card, W, H);
        const Separation sep = lane_separation(card.path, bounds, W, H);

        float lane = 0.5f;
        if (std::isfinite(sep.across)) {
            // Derived from wraps, index and seed, so the same card on the same wrap always draws
            // the same candidates.
            const std::uint64_t s0 =
                next(next((std::uint64_t{card.wraps} << 32) ^ card.index) ^ card.seed);
            const float t = card.progress;
            const float current = card.lateral;
            const auto score_of = [&](float u) {
                float score = INF;
                for (const Other& other : others) {
                    score = min_of(score, max_of(wrap_distance(t, other.progress) / sep.along,
                                                 std::fabs(u - other.lateral) / sep.across));
                }
                return score;
            };
            std::optional<float> chosen;
            float first = 0.0f;
            float best = 0.0f, best_score = -INF;
            std::optional<float> far;
            float far_score = -INF;
            for (int k = 1; k <= CANDIDATES; ++k) {
                const float u = unit(mix(s0 + static_cast<std::uint64_t>(k) * GAMMA));
                const bool is_far = std::fabs(u - current) >= 0.2f;
                if (k == 1) first = u;
                if (others.empty()) {
                    // Alone on the window: any lane far enough from the old one will do.
                    if (is_far) {
                        chosen = u;
                        break;
                    }
                    continue;
                }
                const float score = score_of(u);
                // The first far candidate clearing every other card by a full separation is taken
                // at once.
                if (is_far && score >= 1.0f) {
                    chosen = u;
                    break;
                }
                if (k == 1 || score > best_score) {
                    best = u;
                    best_score = score;
                }
                if (is_far && (!far || score > far_score)) {
                    far = u;
                    far_score = score;
                }
            }
            // Fallbacks in order: alone with no far candidate takes the first draw; a far
            // candidate is taken if it scores at least half the best (best 0.8, far 0.45: 0.4 ≤
            // 0.45); otherwise the best overall.
            if (chosen) {
                lane = *chosen;
            } else if (others.empty()) {
                lane = first;
            } else if (far && 0.5f * best_score <= far_score) {
                lane = *far;
            } else {
                lane = best;
            }
        }
        card.lane_hold = lane;
        // Travel is unchanged, so this step sees no jump back and does not flag the card again.
        step(card, W, H);
    }
}

// Empties only the calling thread's caches; layouts already handed out stay alive with their
// holders.
void clear_caches() {
    Caches& c = caches();
    c.arc_key.reset();
    c.arc_table.reset();
    c.lanes.clear();
    c.trains.clear();
}

}  // namespace bubble_path
