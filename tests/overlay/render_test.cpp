#include "overlay/render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "overlay/icon.hpp"
#include "support/test_card.hpp"

namespace {

using overlay::Card;
using overlay::windows::CardHit;
using overlay::windows::HitZone;
using overlay::windows::Pixmap;

constexpr float W = 800;
constexpr float H = 600;

// A card of size 80 (box 280 x 96) centred at window pixel (cx, cy).
Card card_at_px(float cx, float cy, std::optional<std::string> link = std::nullopt) {
    return testing_support::test_card("Standup \u00B7 5 min", cx / W, cy / H, std::move(link));
}

config::Config settings() { return config::Config{}; }  // bubble colour (0.231, 0.51, 0.965)

Pixmap draw(const std::vector<Card>& cards, std::optional<shape::Point> pointer = std::nullopt,
            overlay::windows::LabelFont* font = nullptr) {
    auto pixmap = Pixmap::blank(std::uint32_t(W), std::uint32_t(H));
    overlay::windows::render(pixmap, font, cards, settings(), W, H, pointer);
    return pixmap;
}

void expect_bgra(std::array<std::uint8_t, 4> got, std::array<int, 4> want, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << what << ", byte " << i;
}

overlay::windows::LabelFont& font() {
    static auto f = overlay::windows::load_label_font();
    return *f;
}

// The brightest red byte within a rectangle of the pixmap.
int brightest(const Pixmap& p, int x0, int y0, int x1, int y1) {
    int best = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) best = std::max<int>(best, p.pixel(x, y)[2]);
    }
    return best;
}

TEST(Render, FillAndBorderUseTheQuantisedBubbleColours) {
    // Box from (260, 252) to (540, 348).
    const auto p = draw({card_at_px(400, 300)});
    // Fill: q(0.15 c) = (8, 19, 36)/255 at alpha q(0.88 x 0.7) = 157/255, premultiplied, stored
    // as B, G, R, A.
    expect_bgra(p.pixel(300, 300), {22, 12, 5, 157}, "fill");
    // The 2 px border straddles the outline; the row above the box is border only:
    // (59, 130, 246) at alpha q(0.9 x 0.7) = 160/255.
    expect_bgra(p.pixel(400, 251), {154, 82, 37, 160}, "border");
    expect_bgra(p.pixel(400, 249), {0, 0, 0, 0}, "outside");
    expect_bgra(p.pixel(255, 300), {0, 0, 0, 0}, "left of the card");
    // The drawn card keeps 10 px corners: the box corner itself stays empty.
    expect_bgra(p.pixel(260, 252), {0, 0, 0, 0}, "corner");
}

TEST(Render, OnlyTheTopmostCardUnderThePointerLightens) {
    // Two overlapping cards; the pointer lies in the overlap, away from any icon.
    const std::vector<Card> cards{card_at_px(400, 300), card_at_px(450, 330)};
    const auto p = draw(cards, shape::Point{400, 330});
    // The later card's own part is lit: q(1.45 x 0.15 c) = (12, 28, 53) at alpha 157.
    expect_bgra(p.pixel(560, 360), {33, 17, 7, 157}, "hovered card");
    // The earlier card's part outside the overlap keeps the plain tint.
    expect_bgra(p.pixel(300, 270), {22, 12, 5, 157}, "card below");
    EXPECT_EQ(draw(cards, shape::Point{10, 10}).pixel(560, 360), draw(cards).pixel(560, 360));
}

TEST(Render, IconShowsOnlyForLinksAndFollowsTheFadeNotTheOpacity) {
    // Icon centre of a 280 x 96 box at (260, 252): (492, 300), radius 21.12, scale R = 27.88.
    const int cx = 492;
    const int cy = 300;
    const int lens_x = cx + int(0.5f * 21.12f * 1.32f);
    const auto plain = draw({card_at_px(400, 300)});
    const auto camera = draw({card_at_px(400, 300, "https://meet.example.com/x")});
    const auto arrow = draw({card_at_px(400, 300, "wrenbell://updates")});
    EXPECT_EQ(plain.pixel(cx, cy), plain.pixel(300, 300));  // no link: just the fill
    // Both icons are light at their centre; only the camera has its lens on the right.
    EXPECT_GT(camera.pixel(cx, cy)[2], 200);
    EXPECT_GT(arrow.pixel(cx, cy)[2], 200);
    EXPECT_GT(camera.pixel(lens_x, cy)[2], 200);
    EXPECT_EQ(arrow.pixel(lens_x, cy), plain.pixel(lens_x, cy));

    // The bubble opacity (base_alpha) does not weaken the icon: the same sprite pixel over a
    // weaker fill stays almost as bright.
    auto faint = card_at_px(400, 300, "https://meet.example.com/x");
    faint.alpha = faint.base_alpha = 0.2f;
    EXPECT_NEAR(draw({faint}).pixel(cx, cy)[2], camera.pixel(cx, cy)[2], 8);
    // A card fading to half its opacity draws its icon at half strength.
    auto fading = faint;
    fading.alpha = 0.1f;
    EXPECT_LT(draw({fading}).pixel(cx, cy)[2], 150);
    // base_alpha 0: no icon at all.
    auto none = faint;
    none.base_alpha = 0;
    const auto no_icon = draw({none});
    EXPECT_EQ(no_icon.pixel(cx, cy), no_icon.pixel(300, 300));
}

TEST(Render, LabelNeedsTheFontAndIsWhite) {
    auto card = card_at_px(400, 300);
    card.label = "Design review";
    const auto without = draw({card});
    const auto with = draw({card}, std::nullopt, &font());
    // The label sits in the box's middle; with the font some pixels there are white at the
    // card's opacity 0.7 (and, premultiplied, no channel exceeds alpha).
    EXPECT_LE(brightest(without, 280, 280, 520, 320), 5);
    EXPECT_GT(brightest(with, 280, 280, 520, 320), 170);
    for (int x = 280; x < 520; ++x) {
        const auto px = with.pixel(x, 300);
        EXPECT_LE(px[2], px[3]);
        EXPECT_EQ(px[0] >= px[2], true);  // white over a bluish fill: blue never below red
    }
}

TEST(Render, HintFadesInAfterHoveringAndNeedsRoomUnderTheLabel) {
    auto card = card_at_px(400, 300, "https://meet.example.com/x");
    card.label = "Sync";
    // The hint band: the lower part of the box, left of the icon.
    const auto band = [](const Pixmap& p) { return brightest(p, 270, 330, 460, 346); };
    const shape::Point on_body{300, 300};
    card.hover_time = 0.4f;
    const int before = band(draw({card}, on_body, &font()));
    card.hover_time = 1.0f;
    const int after = band(draw({card}, on_body, &font()));
    EXPECT_GT(after, before + 40);
    // Without the pointer on it, no hint (and no lighter fill), however long the hover time.
    EXPECT_LE(band(draw({card}, shape::Point{10, 10}, &font())), 5);
}

TEST(Render, HintTextAndSizeFollowZoneLinkAndWidth) {
    Card card;
    card.link = "https://meet.example.com/x";
    auto hint = overlay::windows::hint_for(card, HitZone::Icon, 280, 96, 30);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text, "Click to join \u00B7 elsewhere to dismiss");
    EXPECT_FLOAT_EQ(hint->size, 9.1f);
    hint = overlay::windows::hint_for(card, HitZone::Body, 280, 96, 30);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text, "Click to dismiss \u00B7 camera to join");
    card.link = "wrenbell://settings";
    EXPECT_EQ(overlay::windows::hint_for(card, HitZone::Icon, 280, 96, 30)->text,
              "Click for Settings \u00B7 elsewhere to dismiss");
    EXPECT_EQ(overlay::windows::hint_for(card, HitZone::Body, 280, 96, 30)->text,
              "Click to dismiss \u00B7 arrow for Settings");
    card.link.reset();
    EXPECT_EQ(overlay::windows::hint_for(card, HitZone::Body, 280, 96, 30)->text,
              "Click to dismiss");

    // The scale k: 1 at 280 px, t squared above (3 from 485 px on), t below, at least 0.5.
    struct Row {
        float w, size;
    };
    for (const Row& r : {Row{280, 9.1f}, Row{560, 27.3f}, Row{400, 9.1f * (400 / 280.f) * (400 / 280.f)},
                         Row{200, 9.1f * 200 / 280}, Row{140, 4.55f}, Row{100, 4.55f}}) {
        hint = overlay::windows::hint_for(card, HitZone::Body, r.w, r.w * 96 / 280, 0);
        ASSERT_TRUE(hint) << r.w;
        EXPECT_NEAR(hint->size, r.size, 1e-4f) << r.w;
    }
    // Centred in the space under the label: box 96 high, label block 30 -> y = 96 - 33/2.
    hint = overlay::windows::hint_for(card, HitZone::Body, 280, 96, 30);
    EXPECT_FLOAT_EQ(hint->y, 96 - 33.0f / 2);
    EXPECT_FLOAT_EQ(hint->x, 140);
    // With a link it keeps below the icon: 48 + min(21.12, 33.6) + 5.5.
    card.link = "https://meet.example.com/x";
    EXPECT_FLOAT_EQ(overlay::windows::hint_for(card, HitZone::Body, 280, 96, 0)->y,
                    48 + 21.12f + 5.5f);
    // Less than 11 px above and below the label: no hint.
    EXPECT_FALSE(overlay::windows::hint_for(card, HitZone::Body, 280, 96, 75));
    // The long text does not fit the narrow lower band of an ellipse: the short one is used.
    card.shape = config::BubbleShape::Ellipse;
    hint = overlay::windows::hint_for(card, HitZone::Icon, 280, 96, 30);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text, "Click to join");
}

TEST(Render, CardOutsideTheNumbersIsSkippedAndTheOthersAreDrawn) {
    auto broken = card_at_px(400, 300);
    broken.x = std::nanf("");
    const auto p = draw({card_at_px(200, 100), broken, card_at_px(500, 450)}, std::nullopt, &font());
    expect_bgra(p.pixel(100, 100), {22, 12, 5, 157}, "first card");
    expect_bgra(p.pixel(600, 450), {22, 12, 5, 157}, "last card");
    EXPECT_EQ(p.pixel(400, 300)[3], 0);
}

TEST(Render, EveryFrameStartsFromAnEmptyPicture) {
    // Whatever was drawn before (bubbles, icons, labels, hints) is gone in the next frame, even
    // though only the painted parts are cleared.
    auto a = card_at_px(200, 150, "https://meet.example.com/x");
    a.hover_time = 1;
    auto b = card_at_px(560, 420, "wrenbell://settings");
    auto pixmap = Pixmap::blank(std::uint32_t(W), std::uint32_t(H));
    overlay::windows::render(pixmap, &font(), std::vector{a, b}, settings(), W, H,
                             shape::Point{150, 150});
    EXPECT_FALSE(pixmap.painted.empty());
    b.x += 0.05f;
    overlay::windows::render(pixmap, &font(), std::vector{b}, settings(), W, H, std::nullopt);
    EXPECT_EQ(pixmap.bytes, draw({b}, std::nullopt, &font()).bytes);
    overlay::windows::render(pixmap, &font(), {}, settings(), W, H, std::nullopt);
    EXPECT_EQ(pixmap.bytes, Pixmap::blank(std::uint32_t(W), std::uint32_t(H)).bytes);
    EXPECT_TRUE(pixmap.painted.empty());
}

TEST(CardAt, FindsTheTopmostCardAndTheIconZone) {
    // Box (260, 252)-(540, 348); icon centre (492, 300), hit radius 25.12.
    const std::vector<Card> cards{card_at_px(400, 300, "https://meet.example.com/x"),
                                  card_at_px(250, 300)};
    struct Row {
        shape::Point p;
        std::optional<CardHit> want;
    };
    for (const Row& r : {
             Row{{492, 300}, CardHit{0, HitZone::Icon}},
             Row{{492 + 25, 300}, CardHit{0, HitZone::Icon}},
             Row{{492 - 26, 300}, CardHit{0, HitZone::Body}},
             Row{{300, 300}, CardHit{1, HitZone::Body}},  // the overlap: the later card
             Row{{380, 300}, CardHit{1, HitZone::Body}},
             Row{{400, 300}, CardHit{0, HitZone::Body}},
             Row{{600, 300}, std::nullopt},
             Row{{539, 253}, std::nullopt},  // the first card's rounded-off corner
         }) {
        EXPECT_EQ(overlay::windows::card_at(cards, W, H, r.p), r.want) << r.p.x << "," << r.p.y;
    }
    // A card without a link is hit on its body even at the icon's place.
    EXPECT_EQ(overlay::windows::card_at(std::vector{card_at_px(400, 300)}, W, H, {492, 300}),
              (CardHit{0, HitZone::Body}));
    // On a tiny card the icon circle reaches out of the outline: no hit there.
    auto tiny = card_at_px(400, 300, "https://meet.example.com/x");
    tiny.size = 10;  // box 35 x 12 at (382.5, 294); icon centre (410.5, 300), radius 12
    EXPECT_EQ(overlay::windows::card_at(std::vector{tiny}, W, H, {410.5f, 291}), std::nullopt);
    EXPECT_EQ(overlay::windows::card_at(std::vector{tiny}, W, H, {410.5f, 297}),
              (CardHit{0, HitZone::Icon}));
}

}  // namespace
