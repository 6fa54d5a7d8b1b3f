// The travel section: the speed text, the classic simulation's seeds, bounces and separation, the
// pipe of the other paths, and the section on a page (chips, speed box, preview rebuilds, strip
// size).
#include "settings/travel.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "settings/harness/page_state.hpp"
#include "settings/harness/ui_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using config::BubblePath;
using settings_test::UiHarness;
using testing_support::ScopedConfigHome;

constexpr float W = 1920.0f;
constexpr float H = 1080.0f;

TEST(SpeedText, ParsesAndFormats) {
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"1.25", 1.25f},
        {"1.25x", 1.25f},
        {"1.25X", 1.25f},
        {"1.25\u00D7", 1.25f},
        {" 2\u00D7xX ", 2.0f},
        {"0.5xx", 0.5f},
        {"1.25 x", std::nullopt},
        {"1.25 \u00D7", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"fast", std::nullopt},
        {"nan", std::nullopt},
        {"inf\u00D7", std::nullopt},
        {"-inf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_times(c.text), c.value) << c.text;
    EXPECT_EQ(format_times(1.0f), "1.00\u00D7");
    EXPECT_EQ(format_times(0.25f), "0.25\u00D7");
    EXPECT_EQ(format_times(2.0f), "2.00\u00D7");
}

TEST(ClassicPreview, CardsStartFromTheirSeeds) {
    // "Preview" sums to 738: card 0 has seed 738, card 1 seed 2654435761 + 738 (wrapping).
    const auto cards = classic_preview_cards(2, 1, 60.0f, 2.0f, 0.4f);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FLOAT_EQ(cards[0].x, 738 / 1000.0f * 0.8f + 0.1f);
    EXPECT_FLOAT_EQ(cards[0].y, 738 / 1000.0f + 0.1f);
    EXPECT_FLOAT_EQ(cards[0].vx, 58 * 2.0f * 1.25f);   // bit 0 clear: rightwards
    EXPECT_FLOAT_EQ(cards[0].vy, -68 * 2.0f * 1.25f);  // bit 1 set: upwards
    const std::uint32_t s1 = 2654435761u + 738u;
    EXPECT_FLOAT_EQ(cards[1].x, static_cast<float>(s1 % 1000) / 1000.0f * 0.8f + 0.1f);
    EXPECT_FLOAT_EQ(cards[1].y, static_cast<float>(s1 % 800) / 1000.0f + 0.1f);
    EXPECT_EQ(cards[1].vx < 0, (s1 & 1u) != 0);
    EXPECT_EQ(cards[1].vy < 0, (s1 & 2u) != 0);
    EXPECT_EQ(cards[0].size, 60.0f);
    EXPECT_EQ(cards[0].alpha, 0.4f);
    // Verbose cards carry three lines, which also change the seeds.
    const auto verbose = classic_preview_cards(1, 3, 60.0f, 1.0f, 0.4f);
    EXPECT_EQ(verbose[0].label, "Preview\nPreview\nPreview");
    EXPECT_FLOAT_EQ(verbose[0].x, (2234 % 1000) / 1000.0f * 0.8f + 0.1f);
}

TEST(ClassicPreview, CardsBounceOffTheEdges) {
    auto cards = classic_preview_cards(1, 1, 80.0f, 1.0f, 1.0f);  // box 280 × 96
    auto& c = cards[0];
    c.x = 0.99f;
    c.vx = 100.0f;
    c.y = 0.02f;
    c.vy = -100.0f;
    step_classic_preview(cards, 0.2f, W, H);  // the step is held to 0.05 s
    EXPECT_FLOAT_EQ(c.x, 1.0f - 140.0f / W);
    EXPECT_FLOAT_EQ(c.vx, -100.0f);
    EXPECT_FLOAT_EQ(c.y, 48.0f / H);
    EXPECT_FLOAT_EQ(c.vy, 100.0f);
    // In the open it moves by velocity × dt.
    c.x = 0.5f;
    c.y = 0.5f;
    step_classic_preview(cards, 0.05f, W, H);
    EXPECT_FLOAT_EQ(c.x, 0.5f - 5.0f / W);
    EXPECT_FLOAT_EQ(c.y, 0.5f + 5.0f / H);
}

TEST(ClassicPreview, OverlappingCardsArePushedApart) {
    auto cards = classic_preview_cards(2, 1, 80.0f, 1.0f, 1.0f);  // boxes 280 × 96
    // Mostly overlapping across: pushed apart up and down, the lower one downwards.
    cards[0].x = 0.5f;
    cards[0].y = 0.52f;
    cards[1].x = 0.5f;
    cards[1].y = 0.5f;
    separate_preview_cards(cards, W, H);
    EXPECT_FLOAT_EQ(cards[0].x, 0.5f);
    EXPECT_NEAR((cards[0].y - cards[1].y) * H, 96.0f, 0.01f);
    EXPECT_GT(cards[0].vy, 0.0f);
    EXPECT_LT(cards[1].vy, 0.0f);
    // On one spot they part along the smaller overlap (up and down), the first card upwards.
    cards[0].x = cards[1].x = 0.5f;
    cards[0].y = cards[1].y = 0.5f;
    separate_preview_cards(cards, W, H);
    EXPECT_NEAR((cards[1].y - cards[0].y) * H, 96.0f, 0.01f);
    EXPECT_LT(cards[0].vy, 0.0f);
    EXPECT_GT(cards[1].vy, 0.0f);
    // Barely overlapping side by side: apart along x, the right one rightwards.
    cards[0].x = 0.5f + 250.0f / W;
    cards[1].x = 0.5f;
    cards[0].y = cards[1].y = 0.5f;
    separate_preview_cards(cards, W, H);
    EXPECT_NEAR((cards[0].x - cards[1].x) * W, 280.0f, 0.01f);
    EXPECT_FLOAT_EQ(cards[0].y, cards[1].y);
    EXPECT_GT(cards[0].vx, 0.0f);
    EXPECT_LT(cards[1].vx, 0.0f);
}

TEST(ClassicPreview, SeparationClampsOnlyAxesWhereTheCardFits) {
    // A screen 200 wide: the 280-wide cards reach past half of it across, but fit up and down.
    auto cards = classic_preview_cards(2, 1, 80.0f, 1.0f, 1.0f);
    cards[0].x = cards[1].x = 0.5f;
    cards[0].y = 0.05f;
    cards[1].y = 0.06f;
    separate_preview_cards(cards, 200.0f, 1000.0f);
    for (const auto& c : cards) {
        EXPECT_GE(c.y, 48.0f / 1000.0f - 1e-6f);
        EXPECT_LE(c.y, 1.0f - 48.0f / 1000.0f + 1e-6f);
    }
    EXPECT_EQ(cards[0].x, 0.5f);  // pushed along y, never clamped along x
}

TEST(TravelPipe, FollowsThePathInItsDirection) {
    const auto margins = bubble_path::bounds_for(80.0f, 1, W, H);
    const auto rise = pipe_points(BubblePath::Rise, margins);
    EXPECT_FLOAT_EQ(rise.front().y, margins.ymax);  // from the bottom ...
    EXPECT_FLOAT_EQ(rise.back().y, margins.ymin);   // ... to the top
    EXPECT_FLOAT_EQ(rise[40].x, 0.5f);
    const auto edge = pipe_points(BubblePath::Perimeter, margins);
    EXPECT_FLOAT_EQ(edge.front().x, margins.xmin);  // from the top-left corner, clockwise
    EXPECT_FLOAT_EQ(edge.front().y, margins.ymin);
    EXPECT_GT(edge[10].x, edge[5].x);
    EXPECT_FLOAT_EQ(edge[10].y, margins.ymin);
    for (const auto& p : pipe_points(BubblePath::Wave, margins)) {
        EXPECT_GE(p.y, margins.ymin);
        EXPECT_LE(p.y, margins.ymax);
    }

    const std::vector<ImVec2> line{{0, 0}, {0, 0}, {10, 0}, {10, 5}};
    const struct {
        float distance;
        ImVec2 at;
    } walks[] = {{0, {0, 0}}, {4, {4, 0}}, {12, {10, 2}}, {15, {10, 5}}, {99, {10, 5}}};
    for (const auto& w : walks) {
        const ImVec2 at = walk_polyline(line, w.distance);
        EXPECT_FLOAT_EQ(at.x, w.at.x) << w.distance;
        EXPECT_FLOAT_EQ(at.y, w.at.y) << w.distance;
    }
}

struct TravelPage {
    ScopedConfigHome home;
    std::optional<SettingsApp> app;
    ImVec2 screen{1920, 1080};
    UiHarness ui{ImVec2(900, 900)};

    TravelPage() {
        WindowCommands commands;
        commands.screen_size = [this] { return std::optional<ImVec2>(screen); };
        app.emplace(settings_test::startup_from_disk(), std::move(commands));
    }
    UiHarness::Draw page() {
        return [this] { travel_section(*app, Palette::dark()); };
    }
    config::Config on_disk() { return settings_test::config_on_disk(); }
};

TEST(TravelSection, ChipsChooseThePathAndSave) {
    TravelPage page;
    page.ui.click("Around the edge", page.page());
    EXPECT_EQ(page.on_disk().bubble_path, BubblePath::Perimeter);
    page.ui.click("Left to right", page.page());
    EXPECT_EQ(page.on_disk().bubble_path, BubblePath::LeftToRight);
    page.ui.click("Classic bounce", page.page());
    EXPECT_EQ(page.on_disk().bubble_path, BubblePath::Classic);
    ASSERT_TRUE(page.app->travel_preview);
    EXPECT_EQ(page.app->travel_preview->cards.size(), 3u);
}

TEST(TravelSection, TypedSpeedsLandOnTheSlidersSteps) {
    TravelPage page;
    const struct {
        const char* typed;
        float speed;
    } cases[] = {{"1.25x", 1.25f},     {"1.5 x", 1.25f}, {"nan", 1.25f}, {"inf", 1.25f},
                 {"1.3\u00D7", 1.25f}, {"1.4", 1.5f},    {"9", 2.0f},    {"0", 0.25f}};
    for (const auto& c : cases) {
        page.ui.click("Speed value", page.page());
        page.ui.type(c.typed, page.page());
        EXPECT_EQ(page.app->config.bubble_speed, c.speed) << c.typed;
    }
    EXPECT_EQ(page.on_disk().bubble_speed, 0.25f);
}

TEST(TravelSection, OnlyTheKeyRestartsTheClassicPreview) {
    TravelPage page;
    page.ui.frame(page.page());
    ASSERT_TRUE(page.app->travel_preview);
    auto marked = [&] { return page.app->travel_preview->cards[0].hover_time == 123.0f; };
    page.app->travel_preview->cards[0].hover_time = 123.0f;  // a mark a rebuild would wipe
    auto& c = page.app->config;
    c.bubble_color = {1.0f, 0.0f, 0.0f};
    c.bubble_shape = config::BubbleShape::Hexagon;
    c.bubble_opacity = 0.3f;
    c.display_mode = config::DisplayMode::VisualOnly;  // one line, like concise
    page.ui.frame(page.page());
    EXPECT_TRUE(marked());
    // A path chosen and left again keeps the simulation.
    c.bubble_path = BubblePath::Wave;
    page.ui.frame(page.page());
    c.bubble_path = BubblePath::Classic;
    page.ui.frame(page.page());
    EXPECT_TRUE(marked());
    const struct {
        void (*change)(config::Config&);
    } keys[] = {
        {[](config::Config& k) { k.bubble_speed = 1.5f; }},
        {[](config::Config& k) { k.bubble_radius = 60.0f; }},
        {[](config::Config& k) { k.bubble_count = 7; }},
        {[](config::Config& k) { k.display_mode = config::DisplayMode::Verbose; }},
    };
    for (const auto& key : keys) {
        page.app->travel_preview->cards[0].hover_time = 123.0f;
        key.change(c);
        page.ui.frame(page.page());
        EXPECT_FALSE(marked());
    }
    EXPECT_EQ(page.app->travel_preview->cards.size(), 7u);
    EXPECT_EQ(page.app->travel_preview->lines, 3u);
    c.bubble_count = 0;  // no valid file holds it: one bubble at the full size
    page.ui.frame(page.page());
    ASSERT_EQ(page.app->travel_preview->cards.size(), 1u);
    EXPECT_EQ(page.app->travel_preview->cards[0].size, 60.0f);
}

TEST(TravelSection, StripFollowsTheScreensShape) {
    TravelPage page;
    page.ui.frame(page.page());
    auto strip = page.ui.find("travel preview");
    EXPECT_FLOAT_EQ(strip.width(), 560.0f);  // a wide window still gives at most 560
    EXPECT_FLOAT_EQ(strip.height(), 315.0f);
    page.screen = ImVec2(1080, 1920);
    page.ui.frame(page.page());
    strip = page.ui.find("travel preview");
    EXPECT_GT(strip.height(), strip.width());
    // While it is in view the preview asks for the next frame in 33 ms.
    EXPECT_TRUE(take_repaint_deadline().has_value());
}

}  // namespace
