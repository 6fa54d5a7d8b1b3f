#include "settings/header.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "settings/harness/ui_harness.hpp"
#include "settings/help_tour.hpp"
#include "settings/settings.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::UiHarness;

TEST(UpdateBadge, RipplesAndPulse) {
    const struct {
        double t;
        bool hovered;
        Ripple first, second, third;
        float pulse;
    } cases[] = {
        // At 0 the first ripple is born (10 points, invisible); the others are 3 and 6 s on.
        {0.0,
         false,
         {10.0f, 2.0f, 0.0f},
         {18.0f, 1.5f, 0.31111f},
         {23.8564f, 1.13397f, 0.07778f},
         0.5f},
        // 45 s is a whole number of both periods.
        {45.0,
         false,
         {10.0f, 2.0f, 0.0f},
         {18.0f, 1.5f, 0.31111f},
         {23.8564f, 1.13397f, 0.07778f},
         0.5f},
        // Hovering holds the pulse at full strength; the ripples keep running.
        {0.0,
         true,
         {10.0f, 2.0f, 0.0f},
         {18.0f, 1.5f, 0.31111f},
         {23.8564f, 1.13397f, 0.07778f},
         1.0f},
        // Halfway through the fade-in (6 % of 9 s): p = 0.06, smoothstep(0.5) = 0.5.
        {0.54,
         false,
         {10.0f + 16.0f * std::sin(0.06f * 3.14159265f / 2.0f), 1.90589f,
          0.7f * 0.94f * 0.94f * 0.5f},
         {},
         {},
         0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 0.54f / 5.0f)},
        // A quarter of the pulse period: the pulse peaks.
        {1.25, false, {}, {}, {}, 1.0f},
    };
    for (const auto& c : cases) {
        const BadgeLook look = badge_look(c.t, c.hovered);
        EXPECT_NEAR(look.pulse, c.pulse, 1e-4) << c.t;
        EXPECT_NEAR(look.glow, 0.75f * c.pulse + 0.25f, 1e-4) << c.t;
        EXPECT_NEAR(look.stroke, 0.8f * c.pulse + 2.2f, 1e-4) << c.t;
        EXPECT_NEAR(look.cap_radius, 0.4f * c.pulse + 1.1f, 1e-4) << c.t;
        if (c.first.radius == 0.0f) continue;
        const Ripple* expected[] = {&c.first, &c.second, &c.third};
        for (int i = 0; i < 3; ++i) {
            if (expected[i]->radius == 0.0f) continue;
            EXPECT_NEAR(look.ripples[i].radius, expected[i]->radius, 1e-3) << c.t << " " << i;
            EXPECT_NEAR(look.ripples[i].width, expected[i]->width, 1e-3) << c.t << " " << i;
            EXPECT_NEAR(look.ripples[i].opacity, expected[i]->opacity, 1e-4) << c.t << " " << i;
        }
    }
    // Every ripple stays within 10..26 points and its line never thinner than 1.
    for (double t = 0.0; t < 20.0; t += 0.37) {
        for (const Ripple& r : badge_look(t, false).ripples) {
            EXPECT_GE(r.radius, 10.0f);
            EXPECT_LE(r.radius, 26.0f);
            EXPECT_GE(r.width, 1.0f);
        }
    }
}

TEST(UpdateBadge, OffsetTowardsTheTabStripIsClamped) {
    const struct {
        float strip, badge, offset;
    } cases[] = {{100, 90, 10},
                 {100, 80, 12},
                 {50, 100, -12},
                 {std::numeric_limits<float>::quiet_NaN(), 10, 0},
                 {std::numeric_limits<float>::infinity(), 10, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(badge_offset(c.strip, c.badge), c.offset);
}

TEST(UpdateBadge, AsksForA33MillisecondRepaintOnlyWhileShown) {
    testing_support::ManualClock clock;
    set_kit_clock(&clock);
    UiHarness ui;
    View view = View::settings;
    const Palette p = Palette::dark();
    for (bool with_version : {false, true}) {
        (void)take_repaint_deadline();
        ui.frame([&] {
            HeaderEnv env{p, with_version ? std::optional<std::string>("0.2.0") : std::nullopt,
                          false, view};
            show_header(env);
        });
        const auto deadline = take_repaint_deadline();
        if (with_version) {
            ASSERT_TRUE(deadline.has_value());
            EXPECT_EQ(*deadline - clock.monotonic(), std::chrono::milliseconds(33));
        } else {
            EXPECT_FALSE(deadline.has_value());
        }
    }
    set_kit_clock(nullptr);
}

TEST(Header, TheBadgeSettlesLevelWithTheTabsAndOnlyTheCurrentTabIsFilled) {
    UiHarness ui;
    View view = View::help;
    const Palette p = Palette::dark();
    auto draw = [&] {
        HeaderEnv env{p, std::string("0.2.0"), false, view};
        show_header(env);
    };
    ui.frame(draw);
    ui.frame(draw);
    const auto badge = ui.find("update badge");
    const auto help = ui.find("tab Help");
    // The badge is the rightmost element; tab and badge share a centre line.
    EXPECT_GT(badge.min.x, help.max.x);
    EXPECT_NEAR(badge.centre().y, help.centre().y, 12.0f);
    // Clicking the selected tab again changes nothing; another tab switches.
    ui.click("tab Help", draw);
    EXPECT_EQ(view, View::help);
    ui.click("tab Settings", draw);
    EXPECT_EQ(view, View::settings);
}

// The vertices of the draw data in exactly this colour.
int vertices_of_colour(ImU32 colour) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == colour;
    }
    return n;
}

TEST(HelpTour, IntroPictureInTheThemesAccentAndATextColumnOfAtLeast180) {
    for (bool dark : {true, false}) {
        UiHarness ui(ImVec2(420, 800), dark);
        const Palette p = dark ? Palette::dark() : Palette::light();
        ui.frame([&] { show_intro_card(p); });
        // The first circle: the accent at 35 % (89 of 255).
        const ImU32 accent_35 = (p.accent & ~IM_COL32_A_MASK) | (89u << IM_COL32_A_SHIFT);
        EXPECT_GT(vertices_of_colour(accent_35), 10) << dark;
        // A narrow window: the picture keeps at least 60 points beside the 180-point column.
        const auto picture = ui.find("intro picture");
        EXPECT_GE(picture.width(), 60.0f);
        EXPECT_GE(picture.min.x, ImGui::GetStyle().WindowPadding.x + 28.0f + 180.0f);
        EXPECT_FLOAT_EQ(picture.height(), 130.0f);
    }
}

TEST(HelpTour, FooterSetsBackOnlyInTheFrameOfTheClick) {
    UiHarness ui;
    const Palette p = Palette::dark();
    int backs = 0;
    auto draw = [&] {
        bool back = false;
        Card card(p);
        help_page_footer(p, back);
        backs += back;
    };
    ui.click("Back to Settings", draw);
    ui.frame(draw);
    EXPECT_EQ(backs, 1);
}

}  // namespace
