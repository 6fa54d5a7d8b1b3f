// The overlay's per-frame model work (advancing cards along their paths) and the one-off layout
// searches of a spawn, without any drawing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "overlay/bubble_path.hpp"
#include "overlay/cards.hpp"

namespace {

using config::BubblePath;

constexpr float FRAME = 1.0f / 60.0f;

overlay::SeedSource fixed_seeds() {
    return [next = std::uint64_t{2024}]() mutable { return next++; };
}

overlay::CardContent content(bool with_link) {
    overlay::CardContent c{"Quarterly planning with the platform team", std::nullopt,
                           "10:00\u201311:00", 14, 5};
    if (with_link) c.link = "https://us02web.zoom.us/j/123456789";
    return c;
}

// Cards that have appeared and are travelling.
std::vector<overlay::Card> alive_cards(BubblePath path, int spawns, std::uint8_t per_spawn, float w,
                                       float h, config::DisplayMode mode) {
    config::Config settings;
    settings.bubble_path = path;
    settings.bubble_count = per_spawn;
    std::vector<overlay::Card> cards;
    const overlay::CardWindow window{w, h, &cards};
    for (int s = 0; s < spawns; ++s) {
        overlay::spawn_cards({&window, 1}, settings, content(s % 2 == 0), mode, fixed_seeds());
    }
    for (auto& card : cards) card.age = 2.0f;
    return cards;
}

void run_frames(benchmark::State& state, std::vector<overlay::Card>& cards, float w, float h) {
    for (auto _ : state) {
        for (auto& card : cards) {
            card.age = 2.0f;  // stay alive however long the measurement runs
            overlay::advance_card(card, FRAME, w, h);
        }
        bubble_path::lane_pass(cards, w, h);
        benchmark::DoNotOptimize(cards.data());
    }
    state.SetLabel(
        std::string(config::BubblePath(static_cast<BubblePath::Value>(state.range(0))).name()));
}

// One frame of 30 cards of one reminder on a 1920 × 1080 window.
void BM_AdvanceCards30(benchmark::State& state) {
    const auto path = static_cast<BubblePath::Value>(state.range(0));
    auto cards = alive_cards(path, 1, 30, 1920, 1080, config::DisplayMode::Concise);
    run_frames(state, cards, 1920, 1080);
}
BENCHMARK(BM_AdvanceCards30)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// One frame of 30 cards from three reminders whose labels have different line counts (verbose
// with and without a link), so consecutive cards want different path lengths.
void BM_AdvanceCardsMixed30(benchmark::State& state) {
    const auto path = static_cast<BubblePath::Value>(state.range(0));
    auto cards = alive_cards(path, 3, 10, 1920, 1080, config::DisplayMode::Verbose);
    run_frames(state, cards, 1920, 1080);
}
BENCHMARK(BM_AdvanceCardsMixed30)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// The worst train layout search: 30 cards on a 4K work area, cold caches.
void BM_TrainLayout4K(benchmark::State& state) {
    const auto path = static_cast<BubblePath::Value>(state.range(0));
    const float w = 3840, h = 2160;
    const auto bounds = bubble_path::bounds_for(80.0f, 1, w, h);
    std::uint64_t tracks = 0;
    for (auto _ : state) {
        bubble_path::clear_caches();
        tracks = bubble_path::train_layout(path, 30, bounds, w, h).tracks;
        benchmark::DoNotOptimize(tracks);
    }
    state.SetLabel(std::string(config::BubblePath(path).name()) + " N=" + std::to_string(tracks));
}
BENCHMARK(BM_TrainLayout4K)->DenseRange(5, 7)->Unit(benchmark::kMicrosecond);

// The lane layout search of 30 cards on a 4K work area, cold caches.
void BM_LaneLayout4K(benchmark::State& state) {
    const auto path = static_cast<BubblePath::Value>(state.range(0));
    const float w = 3840, h = 2160;
    const auto bounds = bubble_path::bounds_for(80.0f, 1, w, h);
    for (auto _ : state) {
        bubble_path::clear_caches();
        benchmark::DoNotOptimize(bubble_path::lane_position(path, 0, 0, 30, 77, bounds, w, h));
    }
    state.SetLabel(std::string(config::BubblePath(path).name()));
}
BENCHMARK(BM_LaneLayout4K)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// A whole spawn of 30 cards on a 4K work area, searches included.
void BM_Spawn30On4K(benchmark::State& state) {
    const auto path = static_cast<BubblePath::Value>(state.range(0));
    config::Config settings;
    settings.bubble_path = path;
    settings.bubble_count = 30;
    for (auto _ : state) {
        bubble_path::clear_caches();
        std::vector<overlay::Card> cards;
        const overlay::CardWindow window{3840, 2160, &cards};
        overlay::spawn_cards({&window, 1}, settings, content(true), config::DisplayMode::Concise,
                             fixed_seeds());
        benchmark::DoNotOptimize(cards.data());
    }
    state.SetLabel(std::string(config::BubblePath(path).name()));
}
BENCHMARK(BM_Spawn30On4K)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
