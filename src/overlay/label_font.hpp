// The text renderer of the bubble labels and hints: the embedded label font read by FreeType,
// with a glyph cache and an advance cache, and the blending of white text into a pixmap.
//
// Everything here runs on the main thread. Metrics are in pixels, y up for glyph boxes (as font
// rasterisers report them) and y down on the pixmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace overlay::windows {

// One rasterised glyph at one size.
struct Glyph {
    std::int32_t xmin = 0;               // left edge of the bitmap, from the pen position
    std::int32_t ymin = 0;               // bottom edge of the bitmap, from the baseline, y up
    std::uint32_t width = 0;             // bitmap columns
    std::uint32_t height = 0;            // bitmap rows
    float advance_width = 0.0f;          // pen movement in pixels
    std::vector<std::uint8_t> coverage;  // width × height bytes, row-major, top row first
};

class LabelFont {
  public:
    // The glyph cache is cleared whole when it reaches this many entries.
    static constexpr std::size_t GLYPH_CACHE_LIMIT = 4096;

    // Reads a font file held in memory (the bytes are copied). The current size starts at 14 px.
    static core::Result<LabelFont> from_bytes(std::span<const unsigned char> bytes);

    LabelFont(LabelFont&&) noexcept;
    LabelFont& operator=(LabelFont&&) noexcept;
    ~LabelFont();

    // Width of the text in em (its width at a size of 1 px). An empty text measures -0.0.
    float advance(std::u32string_view chars);
    float advance(std::string_view utf8);

    // The glyph of the character at the current size, rasterised on first use. The reference
    // stays valid until the next call of glyph().
    const Glyph& glyph(char32_t ch);

    // Sets the current size and, from the font's line metrics, the current ascent and descent.
    void set_size(float px);

    float size() const;
    float ascent() const;   // pixels above the baseline at the current size
    float descent() const;  // negative: pixels below the baseline
    unsigned units_per_em() const;
    std::size_t cached_glyphs() const;

  private:
    struct Impl;
    explicit LabelFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The font file carried inside the program.
std::span<const unsigned char> embedded_label_font();

// The label font of the tray program built from the embedded font; nothing when it cannot be read.
std::optional<LabelFont> load_label_font();

// Draws one line of text in white, centred horizontally on cx and vertically on cy, at the font's
// current size and with opacity alpha, into a premultiplied RGBA pixmap of width × height pixels.
// Pixels outside the pixmap are skipped.
void draw_glyphs(LabelFont& font, std::span<std::uint8_t> pixels, std::uint32_t width,
                 std::uint32_t height, std::string_view text, float cx, float cy, float alpha);

}  // namespace overlay::windows
