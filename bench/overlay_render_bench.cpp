// Frame cost of the overlay: drawing the cards of one 1920 x 1080 work area, and drawing plus
// presenting them to a real window (needs a display, e.g. the virtual one of scripts/test).
// Cards move every frame as on screen, so each frame clears, draws and sends what changed.
#include <benchmark/benchmark.h>

#include <memory>

#include "config/config.hpp"
#include "overlay/bubble_path.hpp"
#include "overlay/cards.hpp"
#include "overlay/label_font.hpp"
#include "overlay/windows.hpp"
#include "platform/overlay_window.hpp"

namespace {

constexpr float W = 1920;
constexpr float H = 1080;

overlay::windows::LabelFont& font() {
    static auto f = overlay::windows::load_label_font();
    return *f;
}

// n cards of meetings (concise labels, camera icons) on the classic path, living for ever.
std::vector<overlay::Card> spawn(int n) {
    config::Config settings;
    settings.bubble_count = 3;
    std::vector<overlay::Card> cards;
    overlay::CardWindow window{W, H, &cards};
    std::uint64_t seed = 42;
    const overlay::SeedSource seeds = [&seed] { return seed++; };
    for (int i = 0; cards.size() < std::size_t(n); ++i) {
        const overlay::CardContent content{"Weekly sync " + std::to_string(i),
                                           "https://meet.example.com/room", std::nullopt,
                                           std::nullopt, 5};
        overlay::spawn_cards(std::span(&window, 1), settings, content,
                             config::DisplayMode::Concise, seeds);
    }
    cards.resize(std::size_t(n));
    for (auto& c : cards) {
        c.lifetime = 1e9f;
        c.age = 2.0f;  // past appearing: moving
    }
    return cards;
}

void advance(std::vector<overlay::Card>& cards) {
    for (auto& c : cards) overlay::advance_card(c, 1.0f / 60.0f, W, H);
    bubble_path::lane_pass(cards, W, H);
}

void BM_Render(benchmark::State& state) {
    auto cards = spawn(int(state.range(0)));
    auto pixmap = overlay::windows::Pixmap::blank(std::uint32_t(W), std::uint32_t(H));
    const config::Config settings;
    for (auto _ : state) {
        advance(cards);
        overlay::windows::render(pixmap, &font(), cards, settings, W, H, std::nullopt);
        benchmark::DoNotOptimize(pixmap.bytes.data());
    }
}
BENCHMARK(BM_Render)->Arg(3)->Arg(30)->Unit(benchmark::kMicrosecond);

struct Screen {
    std::unique_ptr<platform::OverlayDisplay> display;
    std::vector<overlay::windows::OverlayWindow> windows;
};

Screen* screen() {
    static Screen* s = [] {
        auto opened = platform::open_overlay_display();
        if (!opened) return static_cast<Screen*>(nullptr);
        auto* made = new Screen{std::move(*opened), {}};
        made->windows = overlay::windows::create_overlays(*made->display);
        return made;
    }();
    return s;
}

void BM_RenderAndPresent(benchmark::State& state) {
    Screen* s = screen();
    // The display and its overlay windows are opened at most once for all benchmarks; on a machine
    // without a display `screen()` gives null and every benchmark that needs one reports an error
    // instead of running.
    if (s == nullptr || s->windows.empty()) {
        state.SkipWithError("no display");
        return;
    }
    auto& window = s->windows.front();
    window.cards = spawn(int(state.range(0)));
    const config::Config settings;
    for (auto _ : state) {
        s->display->pump_events();
        advance(window.cards);
        if (!overlay::windows::present(window, &font(), settings, std::nullopt)) {
            state.SkipWithError("present failed");
            break;
        }
        overlay::windows::update_visibility(window, std::chrono::steady_clock::now());
    }
    window.cards.clear();
    (void)overlay::windows::present(window, &font(), settings, std::nullopt);
    overlay::windows::update_visibility(window, std::chrono::steady_clock::now());
}
BENCHMARK(BM_RenderAndPresent)->Arg(3)->Arg(30)->Unit(benchmark::kMicrosecond);

// A window without cards: nothing to clear, draw or send.
void BM_IdleWindow(benchmark::State& state) {
    Screen* s = screen();
    if (s == nullptr || s->windows.empty()) {
        state.SkipWithError("no display");
        return;
    }
    auto& window = s->windows.front();
    window.cards.clear();
    const config::Config settings;
    for (auto _ : state) {
        (void)overlay::windows::present(window, &font(), settings, std::nullopt);
        overlay::windows::update_visibility(window, std::chrono::steady_clock::now());
    }
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
