/*
 * Tests the font used for overlay labels: loading from embedded bytes, line metrics and advances
 * in em, glyph bitmaps at the current size, the glyph cache limit, and draw_glyphs blending
 * premultiplied white text into an RGBA buffer. Each test builds its own font from the embedded
 * bytes, so size changes and cache contents never carry from one test to another. A local Pixmap
 * stands in for the target buffer and counts pixels whose alpha differs from a fill value.
 */
#include "overlay/label_font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using overlay::windows::LabelFont;

// The optional result is dereferenced unchecked, so every test assumes the embedded font parses.
LabelFont fresh_font() { return *LabelFont::from_bytes(overlay::windows::embedded_label_font()); }

// A premultiplied RGBA pixmap of w × h pixels, every byte set to fill.
struct Pixmap {
    std::uint32_t w, h;
    std::vector<std::uint8_t> bytes;
    Pixmap(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0)
        : w(width), h(height), bytes(std::size_t{width} * height * 4, fill) {}
    // Pixel (x, y) starts at byte (y·w + x)·4, so in a 100-wide pixmap (3, 2) starts at byte 812;
    // there is no bounds check.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return bytes.data() + (std::size_t{y} * w + x) * 4;
    }
    // Counts pixels, not bytes: it steps four bytes at a time and compares only the alpha byte at
    // offset 3 with fill.
    std::size_t painted(std::uint8_t fill = 0) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 4) n += bytes[i + 3] != fill;
        return n;
    }
};

TEST(LabelFont, LoadsTheEmbeddedFontAndRefusesGarbage) {
    ASSERT_TRUE(overlay::windows::load_label_font());
    LabelFont font = fresh_font();
    EXPECT_GT(font.units_per_em(), 0u);
    // A fresh font starts at size 14.
    EXPECT_EQ(font.size(), 14.0f);
    EXPECT_GT(font.ascent(), 0.0f);
    EXPECT_LT(font.descent(), 0.0f);
    // Line metrics scale linearly with the size.
    const float ascent14 = font.ascent();
    font.set_size(28.0f);
    EXPECT_FLOAT_EQ(font.ascent(), 2.0f * ascent14);

    const std::vector<unsigned char> garbage(1000, 0x5A);
    EXPECT_FALSE(LabelFont::from_bytes(garbage));
    // Both a buffer of repeated bytes and an empty buffer give a falsy result instead of a font.
    EXPECT_FALSE(LabelFont::from_bytes({}));
}

TEST(LabelFont, AdvancesInEm) {
    LabelFont font = fresh_font();
    const float empty = font.advance(std::string_view(""));
    EXPECT_EQ(empty, 0.0f);
    // EXPECT_EQ alone would also pass for +0.0, since -0.0 == 0.0; only signbit tells the two
    // apart.
    EXPECT_TRUE(std::signbit(empty)) << "an empty text measures -0.0";
    const float a = font.advance(std::string_view("A"));
    EXPECT_GT(a, 0.3f);
    EXPECT_LT(a, 1.0f);
    // Advances add up exactly with no adjustment between repeated letters: three A's measure three
    // times one.
    EXPECT_FLOAT_EQ(font.advance(std::string_view("AAA")), 3.0f * a);
    EXPECT_GT(font.advance(std::string_view("W")), font.advance(std::string_view("i")));
    // A character the font lacks measures as its missing-glyph box, never nothing.
    EXPECT_GT(font.advance(std::u32string_view(U"\U0010FFFD")), 0.0f);
    // The advance in em does not depend on the current size.
    font.set_size(40.0f);
    EXPECT_FLOAT_EQ(font.advance(std::string_view("A")), a);
}

TEST(LabelFont, GlyphsAtTheCurrentSize) {
    LabelFont font = fresh_font();
    // This is H's advance in em, so at size 20 its pixel advance should be 20 × unit.
    const float unit = font.advance(std::string_view("H"));
    font.set_size(20.0f);
    const auto& h20 = font.glyph(U'H');
    EXPECT_FLOAT_EQ(h20.advance_width, 20.0f * unit);
    EXPECT_GT(h20.width, 5u);
    EXPECT_GT(h20.height, 10u);
    // A bound of -1 rather than 0 leaves one pixel of slack below the baseline.
    EXPECT_GE(h20.ymin, -1);  // sits on the baseline
    EXPECT_EQ(h20.coverage.size(), std::size_t{h20.width} * h20.height);
    const std::uint32_t height20 = h20.height;
    font.set_size(40.0f);
    // Doubling the size from 20 to 40 must add at least 9 rows to H's bitmap.
    EXPECT_GT(font.glyph(U'H').height, height20 + 8);
    const auto& g = font.glyph(U'g');
    EXPECT_LT(g.ymin, 0) << "a descender reaches below the baseline";
    EXPECT_EQ(font.glyph(U' ').coverage.size(), 0u);
    EXPECT_GT(font.glyph(U' ').advance_width, 0.0f);
    // Zero, negative and NaN sizes all give an empty glyph rather than a failure.
    for (const float size : {0.0f, -3.0f, NAN}) {
        font.set_size(size);
        const auto& none = font.glyph(U'H');
        EXPECT_EQ(none.width, 0u);
        EXPECT_EQ(none.height, 0u);
        EXPECT_EQ(none.advance_width, 0.0f);
        EXPECT_TRUE(none.coverage.empty());
    }
}

TEST(LabelFont, GlyphCacheIsClearedWholeAtItsLimit) {
    LabelFont font = fresh_font();
    font.set_size(1.0f);  // tiny glyphs keep this quick
    // Glyphs are requested at successive code points from '!' (0x21) until the cache reports its
    // limit; the next line pins that limit at 4096.
    for (char32_t ch = 0x21; font.cached_glyphs() < LabelFont::GLYPH_CACHE_LIMIT; ++ch) {
        font.glyph(ch);
    }
    EXPECT_EQ(font.cached_glyphs(), 4096u);
    font.glyph(U'!');  // a hit does not clear
    EXPECT_EQ(font.cached_glyphs(), 4096u);
    // The new size makes '!' a cache miss, which shows that the size is part of each cache entry's
    // identity.
    font.set_size(2.0f);
    font.glyph(U'!');  // a miss at the limit starts over
    EXPECT_EQ(font.cached_glyphs(), 1u);
}

TEST(DrawGlyphs, CentredWhiteText) {
    LabelFont font = fresh_font();
    font.set_size(20.0f);
    Pixmap pixmap(100, 40);
    // Draws "Hi" centred at (50, 20) in a 100 × 40 buffer; the last argument scales the alpha,
    // here to full.
    overlay::windows::draw_glyphs(font, pixmap.bytes, pixmap.w, pixmap.h, "Hi", 50.0f, 20.0f, 1.0f);
    ASSERT_GT(pixmap.painted(), 20u);
    std::uint32_t left = pixmap.w, right = 0, top = pixmap.h, bottom = 0;
    for (std::uint32_t y = 0; y < pixmap.h; ++y) {
        for (std::uint32_t x = 0; x < pixmap.w; ++x) {
            const std::uint8_t* px = pixmap.at(x, y);
            if (px[3] == 0) continue;
            // Premultiplied white: every channel equals the alpha.
            EXPECT_EQ(px[0], px[3]);
            EXPECT_EQ(px[1], px[3]);
            EXPECT_EQ(px[2], px[3]);
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // The midpoint of the painted bounding box must land within 2 px horizontally and 3 px
    // vertically of the requested centre.
    EXPECT_NEAR((left + right) / 2.0, 50.0, 2.0);
    EXPECT_NEAR((top + bottom) / 2.0, 20.0, 3.0);
}

TEST(DrawGlyphs, BlendsOverWhatIsThereAndClips) {
    LabelFont font = fresh_font();
    font.set_size(30.0f);

    // Full coverage at alpha 0.5 over a grey of 100 gives 100 × 0.5 + 255 × 0.5, truncated.
    font.set_size(60.0f);  // a stem several pixels wide has fully covered pixels
    Pixmap grey(80, 80, 100);
    overlay::windows::draw_glyphs(font, grey.bytes, grey.w, grey.h, "I", 40.0f, 40.0f, 0.5f);
    std::uint8_t brightest = 0;
    for (std::size_t i = 3; i < grey.bytes.size(); i += 4)
        brightest = std::max(brightest, grey.bytes[i]);
    EXPECT_EQ(brightest, 177);

    font.set_size(30.0f);
    Pixmap invisible(60, 40);
    // At opacity 0 every alpha stays 0.
    overlay::windows::draw_glyphs(font, invisible.bytes, invisible.w, invisible.h, "I", 30, 20, 0);
    EXPECT_EQ(invisible.painted(), 0u);

    // Half off the left edge: only the part inside is drawn, nothing wraps to the other side.
    Pixmap edge(60, 40);
    overlay::windows::draw_glyphs(font, edge.bytes, edge.w, edge.h, "MM", 0.0f, 20.0f, 1.0f);
    EXPECT_GT(edge.painted(), 0u);
    for (std::uint32_t y = 0; y < edge.h; ++y) {
        // Columns 40 and beyond must stay empty: glyph pixels at negative x are dropped rather
        // than carried into the right side of the row.
        for (std::uint32_t x = 40; x < edge.w; ++x) EXPECT_EQ(edge.at(x, y)[3], 0) << x << "," << y;
    }

    Pixmap outside(60, 40);
    // The centres lie far left, far below and far above, so every glyph falls wholly outside and
    // no pixel changes.
    for (const auto& [cx, cy] :
         {std::pair{-200.0f, 20.0f}, std::pair{30.0f, 500.0f}, std::pair{30.0f, -500.0f}}) {
        overlay::windows::draw_glyphs(font, outside.bytes, outside.w, outside.h, "Ag", cx, cy, 1);
    }
    EXPECT_EQ(outside.painted(), 0u);
}

}  // namespace
