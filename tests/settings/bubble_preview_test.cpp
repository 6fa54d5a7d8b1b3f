#include <gtest/gtest.h>

#include <cmath>

#include "core/utf8.hpp"
#include "settings/bubble_preview.hpp"
#include "settings/harness/ui_harness.hpp"

namespace {

using namespace wrenbell_settings;
using config::BubbleShape;
using settings_test::UiHarness;

// Every character one em wide: widths are character counts.
float count_chars(std::string_view text) {
    return static_cast<float>(core::utf8::decode(text).size());
}

TEST(PreviewLabel, FitsAreTheLongestShorteningThatFits) {
    const struct {
        const char* text;
        float max_width;
        bool keep_suffix;
        const char* fitted;
    } cases[] = {
        // "Design s… · 5 min" is 17 characters: exactly as wide fits.
        {"Design sync · 5 min", 17, true, "Design s\u2026 \u00B7 5 min"},
        {"Design sync · 5 min", 16.5f, true, "Design\u2026 \u00B7 5 min"},  // trailing space dropped
        // Not even one character, "…" and the tail: the whole line is shortened instead.
        {"Design sync · 5 min", 9, true, "Design s\u2026"},
        // A further line never keeps its tail.
        {"Design sync · 5 min", 17, false, "Design sync \u00B7 5\u2026"},
        {"Design sync", 20, false, "Design sync\u2026"},  // always ends in "…"
        {"Design sync", 0.5f, false, ""},                 // "…" alone does not fit
        {" \u00B7 starts with the dot", 6, true, " \u00B7 st\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_preview_label(c.text, c.max_width, c.keep_suffix, count_chars), c.fitted)
            << c.text << " in " << c.max_width;
    }
}

TEST(PreviewLabel, FurtherLinesAreSmallerButNeverTooSmall) {
    const auto em = [](std::string_view text) { return 0.5f * count_chars(text); };
    const struct {
        const char* label;
        float second_share;  // of the first line's size
    } cases[] = {
        {"Design sync\nin 5 min\nGoogle Meet", 0.85f},
        // A long third line needs less than 0.85 but gets no less than max(0.65 S, min(0.85 S, 10)).
        {"Design sync\nin 5 min\nA provider with a longer name", 0.0f},
    };
    for (const auto& c : cases) {
        const auto layout = lay_out_preview_label(BubbleShape::Card, 280, 184, c.label, em);
        ASSERT_EQ(layout.lines.size(), 3u) << c.label;
        const float s = layout.lines[0].size;
        const float floor = std::max(0.65f * s, std::min(0.85f * s, 10.0f));
        EXPECT_FLOAT_EQ(layout.lines[1].size, layout.lines[2].size);
        if (c.second_share > 0.0f) {
            EXPECT_NEAR(layout.lines[1].size, c.second_share * s, 0.01f) << c.label;
        } else {
            EXPECT_GE(layout.lines[2].size, floor - 1e-4f) << s;
            EXPECT_LT(layout.lines[2].size, 0.85f * s) << s;
            // Half-pixel sizes.
            EXPECT_EQ(std::fmod(layout.lines[2].size * 2.0f, 1.0f), 0.0f);
        }
        // The lines run top to bottom inside the box.
        EXPECT_LT(layout.lines[0].y, layout.lines[1].y);
        EXPECT_LT(layout.lines[1].y, layout.lines[2].y);
        EXPECT_LT(layout.lines[2].y, 184.0f);
    }
    // An empty middle line keeps its place and draws nothing.
    const auto gap = lay_out_preview_label(BubbleShape::Pill, 280, 184, "a\n\nb", em);
    ASSERT_EQ(gap.lines.size(), 3u);
    EXPECT_TRUE(gap.lines[1].text.empty());
    // The text column stops before the icon's room.
    const auto one = lay_out_preview_label(BubbleShape::Card, 280, 96, "Design sync", em);
    EXPECT_LT(one.centre, 140.0f);
}

TEST(PreviewColours, TintRimTextAndIcon) {
    const auto c = preview_colours({1.0f, 0.5f, 0.0f}, 1.0f);
    EXPECT_EQ(c.fill, IM_COL32(38, 19, 0, 224));
    EXPECT_EQ(c.rim, IM_COL32(255, 127, 0, 229));
    EXPECT_EQ(c.text, IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(c.icon_tint, IM_COL32(255, 255, 255, 229));
    const auto none = preview_colours({1.0f, 0.5f, 0.0f}, 0.0f);
    for (ImU32 colour : {none.fill, none.rim, none.text, none.icon_tint}) {
        EXPECT_EQ(colour >> IM_COL32_A_SHIFT, 0u);
    }
    const auto out_of_range = preview_colours({2.0f, -1.0f, 0.5f}, 1.5f);
    EXPECT_EQ(out_of_range.rim, IM_COL32(255, 0, 127, 255));
}

TEST(PreviewIcon, SpriteIsTurnedIntoStraightRgba) {
    const std::uint8_t bgra[] = {50, 100, 128, 128, 10, 20, 30, 0, 255, 255, 255, 255};
    const Image image = from_premultiplied_bgra(bgra, 3, 1);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{255, 199, 100, 128, 0, 0, 0, 0, 255, 255,
                                                     255, 255}));
}

TEST(PreviewIcon, DrawnOnlyWithALabelAndUploadedOncePerPicture) {
    UiHarness ui;
    auto paint = [&](std::optional<std::string_view> label, std::array<float, 3> colour,
                     float opacity) {
        ui.frame([&] {
            paint_bubble_preview(ImGui::GetWindowDrawList(), ImVec2(300, 200), BubbleShape::Card,
                                 280, 96, colour, opacity, label, 1.0f);
        });
    };
    paint(std::nullopt, {0.2f, 0.5f, 0.9f}, 0.7f);
    EXPECT_EQ(ui.textures.created, 0);
    paint("", {0.2f, 0.5f, 0.9f}, 0.7f);  // an empty label still has its icon
    EXPECT_EQ(ui.textures.created, 1);
    for (int i = 0; i < 10; ++i) paint("Design sync \u00B7 5 min", {0.2f, 0.5f, 0.9f}, 0.7f);
    EXPECT_EQ(ui.textures.created, 1);
    paint("Design sync", {0.2f, 0.5f, 0.9f}, 0.0f);  // fully transparent: no icon
    EXPECT_EQ(ui.textures.created, 1);
    // The picture is the tray's sprite: opaque light pixels in the middle, clear corners.
    const Image& icon = ui.textures.live.begin()->second;
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_GT(icon.width, 10);
}

TEST(PreviewIcon, DraggingThePickerKeepsABoundedNumberOfTextures) {
    UiHarness ui;
    const int colours = 40;
    for (int i = 0; i < colours; ++i) {
        const float g = static_cast<float>(i) / colours;
        ui.frame([&] {
            paint_bubble_preview(ImGui::GetWindowDrawList(), ImVec2(300, 200),
                                 BubbleShape::Ellipse, 280, 96, {0.9f, g, 0.2f}, 0.7f,
                                 "Design sync", 1.0f);
        });
        EXPECT_LE(cached_texture_count(), texture_cache_limit);
    }
    EXPECT_EQ(ui.textures.created, colours);
    EXPECT_EQ(ui.textures.live.size(), texture_cache_limit);
    EXPECT_EQ(ui.textures.destroyed, colours - static_cast<int>(texture_cache_limit));
    // The picture drawn last is still there: drawing it again uploads nothing.
    ui.frame([&] {
        paint_bubble_preview(ImGui::GetWindowDrawList(), ImVec2(300, 200), BubbleShape::Ellipse,
                             280, 96, {0.9f, (colours - 1.0f) / colours, 0.2f}, 0.7f,
                             "Design sync", 1.0f);
    });
    EXPECT_EQ(ui.textures.created, colours);
}

}  // namespace
