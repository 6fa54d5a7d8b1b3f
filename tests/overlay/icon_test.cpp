#include "overlay/icon.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using icon::IconKind;
using icon::Rgb;

// The sprite's bytes (B, G, R, A) at the pixel holding the point (u, v), given in units of the
// icon's scale R from its centre.
std::array<int, 4> pixel_at(const icon::IconSprite& s, float scale, float u, float v) {
    const auto col = static_cast<std::uint32_t>(std::floor(s.half_x + u * scale));
    const auto row = static_cast<std::uint32_t>(std::floor(s.half_y + v * scale));
    const auto* p = &s.pixels[(std::size_t{row} * s.width + col) * 4];
    return {p[0], p[1], p[2], p[3]};
}

float luminance(Rgb c) {
    const auto lin = [](float x) {
        return x <= 0.03928f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

float contrast_with_light(Rgb c) {
    const float l = luminance(c);
    const float ref = luminance({214 / 255.0f, 226 / 255.0f, 242 / 255.0f});
    return (std::max(l, ref) + 0.05f) / (std::min(l, ref) + 0.05f);
}

TEST(Icon, KindFollowsTheLink) {
    EXPECT_EQ(icon::kind_for_link("wrenbell://settings"), IconKind::Arrow);
    EXPECT_EQ(icon::kind_for_link("wrenbell://updates"), IconKind::Arrow);
    EXPECT_EQ(icon::kind_for_link("wrenbell://update"), IconKind::Camera);
    EXPECT_EQ(icon::kind_for_link("https://meet.example.com/abc"), IconKind::Camera);
}

TEST(Icon, GeometryReservesRoomAtTheRightEnd) {
    struct Row {
        float w, h, reserve, radius, hit_radius;
    };
    for (const Row& r : {
             Row{280, 96, 96, 21.12f, 25.12f},   // a card of size 80: reserve = h
             Row{70, 24, 28, 5.28f, 12},         // small: 0.4 w caps the 32 px floor
             Row{140, 48, 48, 10.56f, 14.56f},   // size 40
             Row{280, 140, 96, 30.8f, 34.8f},    // a tall box: 12/35 of the width
         }) {
        const auto g = icon::geometry(r.w, r.h);
        EXPECT_FLOAT_EQ(g.reserve, r.reserve) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(g.centre_x, r.w - r.reserve / 2);
        EXPECT_FLOAT_EQ(g.centre_y, r.h / 2);
        EXPECT_FLOAT_EQ(g.radius, r.radius);
        EXPECT_FLOAT_EQ(g.hit_radius, r.hit_radius);
    }
}

TEST(Icon, DetailColourIsDarkenedJustEnoughForThreeToOneContrast) {
    for (const Rgb c : {Rgb{0.231f, 0.51f, 0.965f}, Rgb{1, 1, 1}, Rgb{1, 1, 0}, Rgb{0.5f, 1, 0.5f}}) {
        const Rgb adj = icon::contrast_colour(c);
        EXPECT_GE(contrast_with_light(adj), 3.0f);
        // One step less would not have been enough, and the hue is kept.
        EXPECT_LT(contrast_with_light({adj.r / 0.92f, adj.g / 0.92f, adj.b / 0.92f}), 3.0f);
        EXPECT_LT(adj.r, c.r + 1e-6f);
        EXPECT_NEAR(adj.g / adj.r, c.g / c.r, 1e-4f);
    }
    // The default bubble blue needs one step; a dark colour is used as it is.
    const Rgb blue = icon::contrast_colour({0.231f, 0.51f, 0.965f});
    EXPECT_FLOAT_EQ(blue.b, 0.965f * 0.92f);
    const Rgb dark = icon::contrast_colour({0.1f, 0.2f, 0.3f});
    EXPECT_FLOAT_EQ(dark.r, 0.1f);
    EXPECT_FLOAT_EQ(dark.b, 0.3f);
}

TEST(Icon, SpriteSizeGrowsWithHoverAndItsHalo) {
    const auto plain = icon::make_sprite(20, IconKind::Arrow, {0.2f, 0.5f, 1}, false);
    EXPECT_EQ(plain.width, 44u);  // half = ceil(0.74 x 26.4 + 2) = 22
    EXPECT_EQ(plain.height, 44u);
    EXPECT_FLOAT_EQ(plain.half_x, 22);
    EXPECT_EQ(plain.pixels.size(), 44u * 44u * 4u);
    const auto hovered = icon::make_sprite(20, IconKind::Arrow, {0.2f, 0.5f, 1}, true);
    EXPECT_EQ(hovered.width, 64u);  // R = 27.984, halo 8.3952: ceil(31.1) = 32
    // A radius below one pixel is drawn as one pixel.
    EXPECT_EQ(icon::make_sprite(0.2f, IconKind::Camera, {1, 1, 1}, false).width, 6u);
}

TEST(Icon, ArrowIsLightOnTransparentAndGlowsWhenHovered) {
    const Rgb colour{0.2f, 0.4f, 1.0f};
    const float scale = 20 * 1.32f;
    const auto plain = icon::make_sprite(20, IconKind::Arrow, colour, false);
    // The shaft runs through the centre: opaque light colour, lighter towards the top.
    const auto centre = pixel_at(plain, scale, 0, 0);
    EXPECT_EQ(centre[3], 255);
    EXPECT_NEAR(centre[2], std::round(255 * (1 - 41 / 255.0 * 0.5)), 2);  // red, t = 0.5
    EXPECT_GT(pixel_at(plain, scale, 0.3f, -0.4f)[2], pixel_at(plain, scale, -0.35f, 0.35f)[2]);
    // Right of the head, outside the arrow: nothing, unless hovered.
    EXPECT_EQ(pixel_at(plain, scale, 0.62f, -0.2f)[3], 0);
    const float hover_scale = scale * 1.06f;
    const auto hovered = icon::make_sprite(20, IconKind::Arrow, colour, true);
    const auto glow = pixel_at(hovered, hover_scale, 0.62f, -0.2f);
    EXPECT_GT(glow[3], 5);
    EXPECT_LT(glow[3], 60);
    EXPECT_GT(glow[0], glow[2]);  // the halo has the bubble's (blue) colour
    EXPECT_LE(glow[0], glow[3]);  // premultiplied
    // Far corners stay empty.
    EXPECT_EQ(hovered.pixels[3], 0);
}

TEST(Icon, CameraDrawsTheFrontPersonInTheDetailColour) {
    const Rgb colour{0.231f, 0.51f, 0.965f};
    const Rgb detail = icon::contrast_colour(colour);
    const float scale = 30 * 1.32f;
    const auto sprite = icon::make_sprite(30, IconKind::Camera, colour, false);
    const auto head = pixel_at(sprite, scale, -0.15f, -0.1166f);
    EXPECT_NEAR(head[0], detail.b * 255, 2);  // bytes are B, G, R, A
    EXPECT_NEAR(head[1], detail.g * 255, 2);
    EXPECT_NEAR(head[2], detail.r * 255, 2);
    EXPECT_EQ(head[3], 255);
    const auto back_head = pixel_at(sprite, scale, -0.46f, -0.12f);
    EXPECT_NEAR(back_head[0], 0.68f * detail.b * 255, 2);
    // The lens, right of the body, in the light colour halfway down its gradient.
    const auto lens = pixel_at(sprite, scale, 0.5f, 0.0f);
    EXPECT_NEAR(lens[2], 255 * (1 - 41 / 255.0 * 0.5), 2);
    EXPECT_EQ(lens[3], 255);
    // Between body and lens (u = 0.16 .. 0.31) there is a transparent gap at the top.
    EXPECT_EQ(pixel_at(sprite, scale, 0.25f, -0.3f)[3], 0);
}

TEST(Icon, GlossBandOnlyFromTwelvePixels) {
    const Rgb colour{0.231f, 0.51f, 0.965f};
    const auto small = icon::make_sprite(11.99f, IconKind::Camera, colour, false);
    const auto large = icon::make_sprite(12.0f, IconKind::Camera, colour, false);
    ASSERT_EQ(small.width, large.width);
    const auto a = pixel_at(small, 11.99f * 1.32f, -0.27f, -0.31f);
    const auto b = pixel_at(large, 12.0f * 1.32f, -0.27f, -0.31f);
    EXPECT_GT(b[2], a[2]);
}

TEST(Icon, CacheKeysOnQuarterPixelsColourAndHover) {
    icon::clear_sprite_cache();
    const Rgb colour{0.231f, 0.51f, 0.965f};
    const auto a = icon::cached_sprite(20.0f, IconKind::Camera, colour, false);
    EXPECT_EQ(icon::cached_sprite(20.1f, IconKind::Camera, colour, false), a);   // 80.4 -> 80
    EXPECT_EQ(icon::cached_sprite(20.0f, IconKind::Camera, {0.2315f, 0.51f, 0.965f}, false), a);
    EXPECT_NE(icon::cached_sprite(20.2f, IconKind::Camera, colour, false), a);   // 81
    EXPECT_NE(icon::cached_sprite(20.0f, IconKind::Camera, colour, true), a);
    EXPECT_NE(icon::cached_sprite(20.0f, IconKind::Arrow, colour, false), a);
    EXPECT_NE(icon::cached_sprite(20.0f, IconKind::Camera, {0.25f, 0.51f, 0.965f}, false), a);
    EXPECT_EQ(icon::cached_sprite_count(), 5u);
}

TEST(Icon, CacheIsEmptiedWholeWhenFull) {
    icon::clear_sprite_cache();
    const auto first = icon::cached_sprite(1.0f, IconKind::Arrow, {1, 1, 1}, false);
    for (int i = 1; i < 64; ++i) {
        (void)icon::cached_sprite(1.0f + i * 0.25f, IconKind::Arrow, {1, 1, 1}, false);
    }
    EXPECT_EQ(icon::cached_sprite_count(), 64u);
    const auto held = *first;
    (void)icon::cached_sprite(100.0f, IconKind::Arrow, {1, 1, 1}, false);
    EXPECT_EQ(icon::cached_sprite_count(), 1u);
    // A sprite in use outlives its cache entry.
    EXPECT_EQ(first->pixels, held.pixels);
    EXPECT_NE(icon::cached_sprite(1.0f, IconKind::Arrow, {1, 1, 1}, false), first);
}

}  // namespace
