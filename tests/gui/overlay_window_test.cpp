// The overlay windows on a real (virtual) display with a compositor: what they show, and that
// clicks reach them only inside their input shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gui/screen.hpp"
#include "platform/overlay_window.hpp"

namespace {

using gui_support::click_at;
using gui_support::pump_until;

constexpr std::array<std::uint8_t, 4> GREEN{0x20, 0x80, 0x20, 0xff};  // B, G, R, A

void expect_near(std::array<int, 3> got, std::array<int, 3> want, const char* where) {
    gui_support::expect_rgb_near(got, want, 2, where);
}

TEST(OverlayWindowOnDisplay, ShowsItsPictureWithAlphaAndTakesClicksOnlyInItsShape) {
    if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
    auto opened = platform::open_overlay_display();
    ASSERT_TRUE(opened) << opened.error().text();
    auto& display = **opened;

    const auto areas = display.monitor_work_areas();
    ASSERT_FALSE(areas.empty());
    const auto area = areas.front();
    EXPECT_EQ(display.screen_area(), (platform::WorkArea{0, 0, 1920, 1080}));
    const platform::PixelRect whole{0, 0, area.width, area.height};

    // A stand-in desktop below, counting the clicks it gets.
    int desktop_clicks = 0;
    auto desktop = gui_support::show_desktop(display, area, GREEN, [&] { ++desktop_clicks; });
    ASSERT_TRUE(desktop);

    // The overlay above it: half-transparent blue in one rectangle, which alone takes input.
    int overlay_clicks = 0;
    auto overlay = display.create_window(area, {[&] { ++overlay_clicks; }});
    ASSERT_TRUE(overlay) << overlay.error().text();
    const platform::PixelRect card{200, 300, 300, 100};
    const auto blue = gui_support::solid_picture(area.width, area.height, card, {0x80, 0x00, 0x00, 0x80});
    ASSERT_TRUE(gui_support::present_picture(**overlay, blue, std::span(&whole, 1)));
    (*overlay)->set_input_shape(std::span(&card, 1));
    (*overlay)->show();
    (*overlay)->raise();
    gui_support::settle(display);

    std::string error;
    auto shot = gui_support::take_screenshot(1920, 1080, error);
    ASSERT_TRUE(shot) << error;
    const int cx = area.x + card.x + card.width / 2;
    const int cy = area.y + card.y + card.height / 2;
    // Blue at alpha 0.5 over the green desktop.
    expect_near(shot->at(cx, cy), {0x10, 0x40, 0x80 + 0x10}, "inside the card");
    expect_near(shot->at(area.x + 100, area.y + 100), {0x20, 0x80, 0x20}, "beside the card");

    ASSERT_TRUE(click_at(cx, cy));
    EXPECT_TRUE(pump_until(display, [&] { return overlay_clicks == 1; }));
    EXPECT_EQ(desktop_clicks, 0);

    ASSERT_TRUE(click_at(area.x + 100, area.y + 100));
    EXPECT_TRUE(pump_until(display, [&] { return desktop_clicks == 1; }));
    EXPECT_EQ(overlay_clicks, 1);
    const auto pointer = display.pointer_position();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->x, float(area.x + 100));
    EXPECT_EQ(pointer->y, float(area.y + 100));

    // Hidden, it neither shows nor catches anything.
    (*overlay)->hide();
    gui_support::settle(display);
    shot = gui_support::take_screenshot(1920, 1080, error);
    ASSERT_TRUE(shot) << error;
    expect_near(shot->at(cx, cy), {0x20, 0x80, 0x20}, "where the hidden card was");
    ASSERT_TRUE(click_at(cx, cy));
    EXPECT_TRUE(pump_until(display, [&] { return desktop_clicks == 2; }));
    EXPECT_EQ(overlay_clicks, 1);
}

}  // namespace
