/*
 * Checks the overlay window code against a fake display that records every call and picture. It
 * covers how work areas are chosen from the monitor areas, the primary work area and the screen.
 * It checks that one layered window is made per usable area, with each success and failure logged.
 * For a single made window it checks how present, update_visibility, hit_test and release change
 * its cards, pixmap, input shape, stacking and hover marks. The fake's recorded calls, damage
 * rectangles and buffer counts show what actually reached the display, frame by frame.
 */
#include "overlay/windows.hpp"

#include <gtest/gtest.h>

#include "support/fake_overlay.hpp"
#include "support/log_capture.hpp"
#include "support/test_card.hpp"

namespace {

using overlay::windows::HitZone;
using overlay::windows::OverlayWindow;
using platform::WorkArea;
using testing_support::FakeOverlayDisplay;
using testing_support::LogCapture;

// A card with a 280 x 96 box centred at (x, y), fractions of the window.
overlay::Card card(float x, float y, std::optional<std::string> link = std::nullopt) {
    return testing_support::test_card("Planning", x, y, std::move(link));
}

TEST(OverlayWindows, WorkAreasComeFromMonitorsThenThePrimaryAreaThenTheScreen) {
    FakeOverlayDisplay display;
    // Of these four monitor areas, the second has zero width and the fourth a negative height, so
    // only the first and third come back. The primary area is not added while any monitor area is
    // usable.
    display.monitors = {{0, 0, 1920, 1040}, {1920, 0, 0, 1080}, {1920, 0, 1280, 1024},
                        {0, 0, 800, -1}};
    display.primary = WorkArea{0, 0, 1920, 1040};
    EXPECT_EQ(overlay::windows::work_areas(display),
              (std::vector<WorkArea>{{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}}));
    // With only an empty monitor area left, the primary work area is the one area used.
    display.monitors = {{0, 0, 0, 0}};
    EXPECT_EQ(overlay::windows::work_areas(display), (std::vector<WorkArea>{{0, 0, 1920, 1040}}));
    // A primary area of zero height is not usable either, so the whole screen becomes the single
    // area.
    display.primary = WorkArea{0, 0, 1920, 0};
    display.screen = {0, 0, 1920, 1080};
    EXPECT_EQ(overlay::windows::work_areas(display), (std::vector<WorkArea>{{0, 0, 1920, 1080}}));
    // With no primary area and an empty screen, the empty screen still comes back as the one area,
    // so the result holds one entry even here.
    display.primary.reset();
    display.screen = {0, 0, 0, 0};
    EXPECT_EQ(overlay::windows::work_areas(display), (std::vector<WorkArea>{{0, 0, 0, 0}}));
}

TEST(OverlayWindows, CreationSkipsAreasWhoseWindowOrPictureCannotBeMade) {
    LogCapture log;
    FakeOverlayDisplay display;
    // The fake refuses the second creation. The fourth area is 536870912 pixels wide, so its
    // window is made but its pixmap cannot be allocated. That leaves the first and third areas.
    display.monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {3200, 0, 800, 600},
                        {4000, 0, 536'870'912, 1}};
    display.refused_creations = {1};
    auto windows = overlay::windows::create_overlays(display);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].x, 0);
    EXPECT_EQ(windows[0].width, 1920);
    EXPECT_EQ(windows[1].x, 3200);
    EXPECT_EQ(windows[1].height, 600);
    // float_size keeps the area's width and height as floats, as used for drawing.
    EXPECT_EQ(windows[1].float_size, (std::array<float, 2>{800, 600}));
    // New windows start hidden and not yet raised, so the first update_visibility with cards shows
    // and raises them.
    for (const auto& w : windows) {
        EXPECT_FALSE(w.visible);
        EXPECT_FALSE(w.last_topmost);
    }
    // No window holds a picture before it has cards to show.
    for (const auto& made : display.windows) EXPECT_EQ(made->buffers_made, 0);
    // The window of the over-wide area was made, then dropped with its area.
    ASSERT_EQ(display.windows.size(), 3u);
    // The fake records only windows it actually made: three, because the refused one never
    // existed. The third record belongs to the over-wide area.
    EXPECT_FALSE(display.windows[2]->alive);
    // Each log line is target, level and message joined by bars. A made window logs its size
    // before its pixmap is tried, so the over-wide area logs success and then the allocation
    // failure.
    EXPECT_EQ(log.text(),
              "wrenbell::overlay::windows|info|layered overlay created: 1920x1080\n"
              "wrenbell::overlay::windows|error|failed to create layered overlay: window creation "
              "refused\n"
              "wrenbell::overlay::windows|info|layered overlay created: 800x600\n"
              "wrenbell::overlay::windows|info|layered overlay created: 536870912x1\n"
              "wrenbell::overlay::windows|error|failed to allocate 536870912x1 pixmap\n");

    // A zero-sized screen (the last fallback) gives no window either.
    FakeOverlayDisplay empty;
    // With no monitors and no primary area, the fallback is the 0x0 screen, and its window fails
    // at the pixmap step rather than at creation.
    empty.screen = {0, 0, 0, 0};
    EXPECT_TRUE(overlay::windows::create_overlays(empty).empty());
    EXPECT_TRUE(log.contains("wrenbell::overlay::windows|error|failed to allocate 0x0 pixmap"));
}

TEST(OverlayWindows, APressOnAnyWindowSetsTheClickFlag) {
    FakeOverlayDisplay display;
    display.monitors = {{0, 0, 640, 480}, {640, 0, 640, 480}};
    auto windows = overlay::windows::create_overlays(display);
    // OVERLAY_CLICKED is one global flag for all windows. It is cleared before and after the press
    // so no other test sees a stale click.
    overlay::windows::OVERLAY_CLICKED = false;
    // The press goes to the second window; the same flag is set whichever window takes it.
    display.press(1);
    EXPECT_TRUE(overlay::windows::OVERLAY_CLICKED);
    overlay::windows::OVERLAY_CLICKED = false;
}

// One 800x600 monitor at (100, 50) gives exactly one window. window() is its overlay state, and
// shown() is the fake that records what reached the display.
class Presenting : public testing::Test {
protected:
    void SetUp() override {
        display.monitors = {{100, 50, 800, 600}};
        windows = overlay::windows::create_overlays(display);
        ASSERT_EQ(windows.size(), 1u);
    }
    OverlayWindow& window() { return windows[0]; }
    testing_support::FakeWindow& shown() { return *display.windows[0]; }

    FakeOverlayDisplay display;
    std::vector<OverlayWindow> windows;
    // Default configuration, passed to every present call.
    config::Config settings;
};

TEST_F(Presenting, TheScreenAlwaysShowsThePixmapWhileCardsMoveAndGo) {
    // The first card carries a link. Each frame moves card 0 by 0.05 of the width (40 px of 800)
    // and card 1 up by 0.07 of the height (42 px of 600).
    window().cards = {card(0.3f, 0.3f, "https://meet.example.com/x"), card(0.7f, 0.7f)};
    for (int frame = 0; frame < 5; ++frame) {
        window().cards[0].x += 0.05f;
        window().cards[1].y -= 0.07f;
        ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
        // After each present the shown image equals the drawn pixmap byte for byte.
        ASSERT_EQ(shown().picture, shown().buffer) << "frame " << frame;
    }
    // One picture, drawn into and shown from, for all the frames.
    EXPECT_EQ(shown().buffers_made, 1);
    // Only what changed was sent: two cards' worth, not the whole window.
    int area = 0;
    // Adds up the area of the damage rectangles sent by the last present.
    for (const auto& r : shown().last_damage) area += r.width * r.height;
    // The bound is 4 × 290 × 110 = 127600 px: room for each card's old and new place with a margin
    // around the 280 × 96 box. The whole window is 480000 px.
    EXPECT_LT(area, 4 * 290 * 110);
    // The frame after the last card went: presented once more, fully transparent.
    window().cards.clear();
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    // 800 × 600 pixels at four bytes each, all zero: a fully transparent frame.
    EXPECT_EQ(shown().picture, std::vector<std::uint8_t>(800 * 600 * 4, 0));
    // With no cards, no region of the window takes input, so clicks fall through everywhere.
    EXPECT_TRUE(shown().input_shape.empty());
}

TEST_F(Presenting, ClicksAreTakenOnlyInsideTheCardsOutlines) {
    window().cards = {card(0.5f, 0.5f)};  // box (260, 252)-(540, 348)
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    EXPECT_TRUE(shown().takes_input_at(400, 300));
    // x 261 is one pixel inside the box's left edge at 260, and 538 is two inside its right edge
    // at 540.
    EXPECT_TRUE(shown().takes_input_at(261, 300));
    EXPECT_TRUE(shown().takes_input_at(538, 300));
    EXPECT_FALSE(shown().takes_input_at(258, 300));
    // y 250 lies two pixels above the box's top at 252.
    EXPECT_FALSE(shown().takes_input_at(400, 250));
    // (261, 253) is inside the rectangle but cut off by the rounded corner, so the input shape
    // follows the outline, not the box.
    EXPECT_FALSE(shown().takes_input_at(261, 253));  // the rounded corner
    // A steady card does not reshape the window every frame.
    const auto shapes = std::count(shown().calls.begin(), shown().calls.end(), "shape");
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    EXPECT_EQ(std::count(shown().calls.begin(), shown().calls.end(), "shape"), shapes);
}

TEST_F(Presenting, AFailedPresentIsMadeGoodByTheNextOne) {
    window().cards = {card(0.3f, 0.3f)};
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    // The fake's present now fails with this text while card 0 moves, so that move's damage is not
    // delivered by this frame.
    display.present_error = "the display went away";
    window().cards[0].x = 0.7f;
    const auto failed = overlay::windows::present(window(), nullptr, settings, std::nullopt);
    ASSERT_FALSE(failed);
    // The display's error text is passed through unchanged in the returned error.
    EXPECT_EQ(failed.error().text(), "the display went away");
    display.present_error.reset();
    window().cards[0].y = 0.7f;
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    // A whole-picture match after the next successful present shows that the area the failed frame
    // missed was sent as well.
    EXPECT_EQ(shown().picture, shown().buffer);
}

TEST_F(Presenting, ShownWhileItHasCardsAndRaisedAtMostOnceASecond) {
    using std::chrono::milliseconds;
    // A default MonoTime; only the differences from it matter here.
    const core::MonoTime t0{};
    overlay::windows::update_visibility(window(), t0);
    // With no cards and the window already hidden, nothing is sent to the display.
    EXPECT_TRUE(shown().calls.empty());  // no cards, hidden already

    window().cards = {card(0.5f, 0.5f)};
    overlay::windows::update_visibility(window(), t0);
    // On becoming visible the window is shown and then raised in the same call.
    EXPECT_EQ(shown().calls, (std::vector<std::string>{"show", "raise"}));
    EXPECT_TRUE(window().visible);
    // 999 ms after the first raise is too soon for another.
    overlay::windows::update_visibility(window(), t0 + milliseconds(999));
    EXPECT_EQ(shown().raises, 1);
    // At exactly 1000 ms a second raise is made.
    overlay::windows::update_visibility(window(), t0 + milliseconds(1000));
    EXPECT_EQ(shown().raises, 2);
    // 1500 ms is only 500 ms after the raise at 1000 ms, so no third raise yet.
    overlay::windows::update_visibility(window(), t0 + milliseconds(1500));
    EXPECT_EQ(shown().raises, 2);

    window().cards.clear();
    // Losing its last card hides the window, and the hide is followed by a drop of the picture.
    overlay::windows::update_visibility(window(), t0 + milliseconds(1600));
    EXPECT_FALSE(window().visible);
    EXPECT_FALSE(shown().visible);
    // Shown again, it goes on top at once.
    window().cards = {card(0.5f, 0.5f)};
    // Shown again at 1700 ms, the window is raised at once, although only 700 ms have passed since
    // the raise at 1000 ms.
    overlay::windows::update_visibility(window(), t0 + milliseconds(1700));
    EXPECT_EQ(shown().calls, (std::vector<std::string>{"show", "raise", "raise", "hide", "drop",
                                                       "show", "raise"}));
}

TEST_F(Presenting, HitTestTakesScreenCoordinatesAndMarksTheHoveredCard) {
    // The window stands at (100, 50); the second card lies over the first.
    window().cards = {card(0.5f, 0.5f, "https://meet.example.com/x"), card(0.55f, 0.5f)};
    // Screen point (600, 350) is window point (500, 300). Card 0's box spans x 260–540 and card
    // 1's spans x 300–580 (centred at 0.55 × 800 = 440), so both contain it. The later card, index
    // 1, wins.
    auto hit = overlay::windows::hit_test(window(), platform::PointerPosition{100 + 500, 50 + 300});
    ASSERT_TRUE(hit);
    // Only the card that was hit is marked hovered; card 0's flag stays false.
    EXPECT_EQ(hit->index, 1u);
    EXPECT_FALSE(window().cards[0].hovered);
    EXPECT_TRUE(window().cards[1].hovered);

    window().cards.pop_back();
    // Screen (592, 350) is window (492, 300), inside card 0 within 48 px of its right edge at 540,
    // which falls in the icon zone of this linked card.
    hit = overlay::windows::hit_test(window(), platform::PointerPosition{100 + 492, 50 + 300});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->zone, HitZone::Icon);
    EXPECT_TRUE(window().cards[0].hovered);
    // No pointer position: no hit, nothing hovered.
    EXPECT_FALSE(overlay::windows::hit_test(window(), std::nullopt));
    // hit_test clears the hover mark when it finds nothing. The point (50, 50) lies left of the
    // window's x of 100, so it misses the window entirely.
    EXPECT_FALSE(window().cards[0].hovered);
    // Pointer on another monitor.
    EXPECT_FALSE(overlay::windows::hit_test(window(), platform::PointerPosition{50, 50}));
}

TEST_F(Presenting, ReleaseDropsTheWindow) {
    window().cards = {card(0.5f, 0.5f)};
    // Release destroys the display window and empties both the card list and the painted record.
    overlay::windows::release(window());
    EXPECT_FALSE(shown().alive);
    EXPECT_TRUE(window().cards.empty());
    EXPECT_TRUE(window().painted.empty());
}

TEST_F(Presenting, ThePictureExistsOnlyWhileTheWindowHasCards) {
    const core::MonoTime t0{};
    // Idle: presenting and updating an empty window makes no picture.
    ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
    // Neither call allocates a pixmap while the window has no cards.
    overlay::windows::update_visibility(window(), t0);
    EXPECT_EQ(shown().buffers_made, 0);

    for (int round = 1; round <= 2; ++round) {
        window().cards = {card(0.3f, 0.3f)};
        ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
        overlay::windows::update_visibility(window(), t0);
        // Each round allocates a fresh buffer, so after round n exactly n buffers have been made.
        EXPECT_EQ(shown().buffers_made, round);
        EXPECT_FALSE(shown().buffer.empty());
        EXPECT_EQ(shown().picture, shown().buffer);

        // The last card gone: presented once more, fully transparent, hidden, then freed.
        window().cards.clear();
        // The first present after the last card goes still sends one frame, fully cleared, so
        // stale cards do not stay on screen.
        ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
        EXPECT_EQ(shown().picture, std::vector<std::uint8_t>(800 * 600 * 4, 0));
        overlay::windows::update_visibility(window(), t0);
        EXPECT_TRUE(shown().buffer.empty());
        // Order matters: the transparent present, then the hide, then the drop that frees the
        // buffer.
        EXPECT_EQ(std::vector<std::string>(shown().calls.end() - 3, shown().calls.end()),
                  (std::vector<std::string>{"present", "hide", "drop"}));
        // Nothing left to send while hidden.
        ASSERT_TRUE(overlay::windows::present(window(), nullptr, settings, std::nullopt));
        // A present on the hidden, card-less window makes no new buffer, so the count stays at the
        // round number.
        EXPECT_EQ(shown().buffers_made, round);
    }
}

}  // namespace
