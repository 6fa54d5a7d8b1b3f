/*
 * Checks the bubble sizing helpers and the bubble look settings section. The free functions are
 * called directly: the configured radius shrinks when many bubbles share a screen, the card grows
 * with extra text lines, the preview caption explains any shrinking, and swatches match colour
 * presets within a tolerance. The section tests draw bubble_look_section inside a SectionPage
 * built from a config and window commands, then click or frame it and check what was saved or what
 * the UI drew.
 */
#include <gtest/gtest.h>

#include "settings/bubble_look.hpp"
#include "settings/section_page.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::SectionPage;

// Each case pairs a configured radius, bubble count, line factor and screen with the expected
// radius, within 0.05. A crowd of 200 is held at 20, a radius already below 20 stays at 15, and a
// zero count or zero screen width leaves 80 unchanged.
TEST(BubbleLook, EffectiveRadiusAndCardSize) {
    const ImVec2 full_hd(1920, 1080);
    const ImVec2 small(1366, 768);
    const struct {
        const char* what;
        float radius;
        unsigned count;
        float lines;
        ImVec2 screen;
        float effective;
    } cases[] = {
        {"room for all", 80, 3, 0, full_hd, 80.0f},
        {"crowded small screen", 80, 30, 2, small, 34.74f},
        {"never below 20", 80, 200, 2, small, 20.0f},
        {"a small radius stays", 15, 200, 2, small, 15.0f},
        {"no count", 80, 0, 2, small, 80.0f},
        {"no screen", 80, 30, 2, ImVec2(0, 768), 80.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(effective_radius(c.radius, c.count, c.lines, c.screen), c.effective, 0.05f)
            << c.what;
    }
    // Visual-only bubbles are sized and previewed like concise ones.
    EXPECT_EQ(line_factor(config::DisplayMode::VisualOnly), 0.0f);
    EXPECT_EQ(line_factor(config::DisplayMode::Verbose), 2.0f);
    EXPECT_EQ(preview_label(config::DisplayMode::VisualOnly), "Design sync \u00B7 5 min");
    // No screen size from the window: a full-HD screen is assumed.
    SettingsApp app(StartupData{}, WindowCommands{});
    EXPECT_EQ(screen_size(app).x, 1920.0f);
    EXPECT_EQ(screen_size(app).y, 1080.0f);

    // At the same radius, two extra lines raise the card from 96 to 184 px, 88 more.
    const ImVec2 concise = card_size(80, 0);
    EXPECT_FLOAT_EQ(concise.x, 280.0f);
    EXPECT_FLOAT_EQ(concise.y, 96.0f);
    EXPECT_FLOAT_EQ(card_size(80, 2).y, 184.0f);
}

TEST(BubbleLook, CaptionSaysTheRealSizeAndWhyItShrank) {
    EXPECT_EQ(preview_caption(1.0f, ImVec2(280, 96), 80, 80, 3),
              "Actual size: 280 x 96 px, radius 80.");
    // Below scale 1 the caption gives the percentage and the real card size in place of the
    // radius.
    EXPECT_EQ(preview_caption(0.6f, ImVec2(280, 96), 80, 80, 3),
              "Shown at 60% to fit this window. The real card is 280 x 96 px.");
    // Sizes and radius are rounded to whole pixels (121.3 to 121, 79.7 to 80, 34.66 to 35), and
    // the reason sentence appears because the effective radius is below the configured 80.
    EXPECT_EQ(preview_caption(1.0f, ImVec2(121.3f, 79.7f), 34.66f, 80, 30),
              "Actual size: 121 x 80 px, radius 35. Reduced from 80 so 30 cards fit the screen.");
}

TEST(BubbleLook, SwatchMatchesAPresetWithinAHundredth) {
    const auto& blue = bubble_color_presets[0];
    // Each channel may be off by up to a hundredth: 0.009 still matches, 0.011 does not, and a mid
    // grey matches no preset.
    EXPECT_TRUE(matches_preset({blue.r + 0.009f, blue.g - 0.009f, blue.b}, blue));
    EXPECT_FALSE(matches_preset({blue.r + 0.011f, blue.g, blue.b}, blue));
    int matched = 0;
    for (const auto& p : bubble_color_presets) matched += matches_preset({0.3f, 0.3f, 0.3f}, p);
    EXPECT_EQ(matched, 0);
    // The default bubble colour is the first preset.
    EXPECT_EQ(config::Config{}.bubble_color, (std::array{blue.r, blue.g, blue.b}));
}

TEST(BubbleLookSection, ShapeAndColourClicksAreSaved) {
    SectionPage page([](SettingsApp& app, const Palette& p) { bubble_look_section(app, p, false); });
    page.click("Hexagon");
    page.click("Red");
    const auto saved = page.on_disk();
    EXPECT_EQ(saved.bubble_shape, config::BubbleShape::Hexagon);
    EXPECT_EQ(saved.bubble_color, (std::array{0.937f, 0.267f, 0.267f}));
    EXPECT_FALSE(page.ui->drawn("Try it"));
    EXPECT_FALSE(page.ui->drawn("size warning"));
}

TEST(BubbleLookSection, ManyBubblesOnASmallScreenWarnUnderTheSize) {
    config::Config crowded;
    crowded.bubble_count = 30;
    crowded.display_mode = config::DisplayMode::Verbose;
    WindowCommands commands;
    commands.screen_size = [] { return std::optional<ImVec2>(ImVec2(1366, 768)); };
    SectionPage page([](SettingsApp& app, const Palette& p) { bubble_look_section(app, p, true); },
                     crowded, commands);
    // One frame draws 30 verbose bubbles against the 1366 x 768 screen the window commands report.
    // Since the strip measures 132, the card's box here is no higher than 96.
    page.frame();
    EXPECT_TRUE(page.ui->drawn("size warning"));
    EXPECT_TRUE(page.ui->drawn("Try it"));
    // The preview strip is as high as the card's box or 96, plus 36.
    EXPECT_NEAR(page.ui->find("preview strip").height(), 132.0f, 0.5f);
}

// The Size and Opacity rows share a card: their tracks, and their value boxes, start at one x.
TEST(BubbleLookSection, SliderRowsLineUp) {
    SectionPage page([](SettingsApp& app, const Palette& p) { bubble_look_section(app, p, false); });
    page.frame();
    EXPECT_EQ(page.ui->find("Size").min.x, page.ui->find("Opacity").min.x);
    EXPECT_EQ(page.ui->find("Size value").min.x, page.ui->find("Opacity value").min.x);
}

}  // namespace
