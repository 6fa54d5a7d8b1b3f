// Cards on a real (virtual) display with a compositor: drawn with their tint over the desktop,
// clickable on their outline and nowhere else.
#include <gtest/gtest.h>

#include "gui/screen.hpp"
#include "overlay/windows.hpp"
#include "support/test_card.hpp"

namespace {

using gui_support::click_at;
using gui_support::pump_until;

void expect_near(std::array<int, 3> got, std::array<int, 3> want, const char* where) {
    gui_support::expect_rgb_near(got, want, 3, where);
}

TEST(OverlayCardsOnDisplay, TwoCardsShowOverTheDesktopAndOnlyTheyTakeClicks) {
    if (auto missing = gui_support::display_missing()) GTEST_SKIP() << *missing;
    auto opened = platform::open_overlay_display();
    ASSERT_TRUE(opened) << opened.error().text();
    auto& display = **opened;

    // A stand-in desktop in solid green below the overlay, counting the clicks that reach it.
    const auto screen = display.screen_area();
    int desktop_clicks = 0;
    auto desktop = gui_support::show_desktop(display, screen, {0x20, 0x80, 0x20, 0xff},
                                             [&] { ++desktop_clicks; });
    ASSERT_TRUE(desktop);

    auto windows = overlay::windows::create_overlays(display);
    ASSERT_FALSE(windows.empty());
    auto& window = windows.front();
    auto font = overlay::windows::load_label_font();
    ASSERT_TRUE(font);
    const config::Config settings;
    window.cards = {testing_support::test_card("Design review \u00B7 5 min", 0.3f, 0.4f,
                                                "https://meet.example.com/x"),
                    testing_support::test_card("Standup", 0.7f, 0.6f)};
    ASSERT_TRUE(overlay::windows::present(window, &*font, settings, std::nullopt));
    overlay::windows::update_visibility(window, core::system_clock().monotonic());
    gui_support::settle(display);

    // Card boxes in screen pixels.
    const auto box = [&](const overlay::Card& c) {
        return shape::bubble_box(c.x, c.y, c.size, 1, window.float_size[0],
                                 window.float_size[1]);
    };
    const auto a = box(window.cards[0]);
    const auto b = box(window.cards[1]);
    const int ax = window.x + int(a.left) + 15;
    const int ay = window.y + int(a.top) + 12;

    std::string error;
    auto shot = gui_support::take_screenshot(screen.width, screen.height, error);
    ASSERT_TRUE(shot) << error;
    // The fill (premultiplied 5, 12, 22 at alpha 157/255) over the green desktop.
    const float under = 1.0f - 157.0f / 255.0f;
    const std::array<int, 3> tint{int(5 + 0x20 * under), int(12 + 0x80 * under),
                                  int(22 + 0x20 * under)};
    expect_near(shot->at(ax, ay), tint, "first card");
    expect_near(shot->at(window.x + int(b.left) + 15, window.y + int(b.top) + 12), tint,
                "second card");
    expect_near(shot->at(window.x + 20, window.y + 20), {0x20, 0x80, 0x20}, "beside the cards");
    expect_near(shot->at(window.x + int(a.left) - 20, ay), {0x20, 0x80, 0x20}, "left of a card");
    // Both labels are there: white text in the middle of each card.
    const auto brightest = [&](const shape::Box& bx) {
        int best = 0;
        for (int y = int(bx.top) + 30; y < int(bx.top) + 66; ++y) {
            for (int x = int(bx.left) + 20; x < int(bx.left) + 180; ++x) {
                best = std::max(best, shot->at(window.x + x, window.y + y)[1]);
            }
        }
        return best;
    };
    EXPECT_GT(brightest(a), 170);
    EXPECT_GT(brightest(b), 170);

    // A click on a card reaches the overlay; the hit test finds the card under the pointer.
    overlay::windows::OVERLAY_CLICKED = false;
    ASSERT_TRUE(click_at(ax, ay));
    EXPECT_TRUE(pump_until(display, [] { return overlay::windows::OVERLAY_CLICKED; }));
    auto hit = overlay::windows::hit_test(window, display.pointer_position());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->index, 0u);
    EXPECT_EQ(hit->zone, overlay::windows::HitZone::Body);
    EXPECT_EQ(desktop_clicks, 0);

    // The hovered card lightens on the screen.
    const shape::Point pointer{float(ax - window.x), float(ay - window.y)};
    ASSERT_TRUE(overlay::windows::present(window, &*font, settings, pointer));
    gui_support::settle(display);
    shot = gui_support::take_screenshot(screen.width, screen.height, error);
    ASSERT_TRUE(shot) << error;
    expect_near(shot->at(ax, ay), {int(7 + 0x20 * under), int(17 + 0x80 * under),
                                   int(33 + 0x20 * under)},
                "hovered card");

    // A click beside the cards falls through to the desktop.
    overlay::windows::OVERLAY_CLICKED = false;
    ASSERT_TRUE(click_at(window.x + int(a.left) - 20, ay));
    EXPECT_TRUE(pump_until(display, [&] { return desktop_clicks == 1; }));
    EXPECT_FALSE(overlay::windows::OVERLAY_CLICKED);
    EXPECT_FALSE(overlay::windows::hit_test(window, display.pointer_position()));

    // With its cards gone the window presents once more, hides, and lets every click through.
    window.cards.clear();
    ASSERT_TRUE(overlay::windows::present(window, &*font, settings, std::nullopt));
    overlay::windows::update_visibility(window, core::system_clock().monotonic());
    gui_support::settle(display);
    shot = gui_support::take_screenshot(screen.width, screen.height, error);
    ASSERT_TRUE(shot) << error;
    expect_near(shot->at(ax, ay), {0x20, 0x80, 0x20}, "where the card was");
    ASSERT_TRUE(click_at(ax, ay));
    EXPECT_TRUE(pump_until(display, [&] { return desktop_clicks == 2; }));
    EXPECT_FALSE(overlay::windows::OVERLAY_CLICKED);

    for (auto& w : windows) overlay::windows::release(w);
}

}  // namespace
