#include "overlay/label_font.hpp"

#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "core/utf8.hpp"

namespace assets {
extern const unsigned char label_font[];
extern const std::size_t label_font_size;
}  // namespace assets

namespace overlay::windows {
namespace {

// Glyphs larger than this are measured but not rasterised: no label gets near it, and FreeType
// would otherwise allocate a bitmap of any size it is asked for.
constexpr float MAX_RASTER_SIZE = 4096.0f;

// Label text comes from calendars, that is from outside; the cache keys are hashed with a seed
// chosen once per process so that nobody can line up collisions in advance.
std::uint64_t process_hash_seed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }();
    return seed;
}

std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct GlyphKey {
    char32_t ch;
    std::uint32_t size_bits;  // the exact bit pattern of the size in pixels
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct SeededHash {
    std::size_t operator()(const GlyphKey& key) const {
        return mix64(process_hash_seed() ^ ((std::uint64_t{key.ch} << 32) | key.size_bits));
    }
    std::size_t operator()(char32_t ch) const { return mix64(process_hash_seed() ^ ch); }
};

std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Rounds half away from zero into a 32-bit integer, saturating; NaN gives 0.
std::int32_t round_to_i32(float value) {
    if (std::isnan(value)) return 0;
    const float r = std::round(value);
    if (r <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (r >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(r);
}

}  // namespace

struct LabelFont::Impl {
    std::vector<unsigned char> file;  // FreeType reads from it for the face's whole life
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    unsigned units_per_em = 0;
    float ascender_units = 0.0f;
    float descender_units = 0.0f;
    bool has_line_metrics = false;
    float size = 14.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    std::unordered_map<GlyphKey, Glyph, SeededHash> glyphs;
    std::unordered_map<char32_t, float, SeededHash> advances;
    std::unordered_map<char32_t, FT_UInt, SeededHash> glyph_ids;

    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    FT_UInt glyph_id(char32_t ch) {
        auto it = glyph_ids.find(ch);
        if (it != glyph_ids.end()) return it->second;
        // FreeType answers 0, the font's missing-glyph box, for a character it has no glyph for.
        const FT_UInt id = FT_Get_Char_Index(face, ch);
        glyph_ids.emplace(ch, id);
        return id;
    }

    // Advance at 1 px: the design advance over the em size. This is exactly the advance at 64 px
    // divided by 64, without rasterising anything.
    float unit_advance(char32_t ch) {
        auto it = advances.find(ch);
        if (it != advances.end()) return it->second;
        FT_Fixed units = 0;
        if (FT_Get_Advance(face, glyph_id(ch), FT_LOAD_NO_SCALE, &units) != 0) units = 0;
        const float em = static_cast<float>(units) / static_cast<float>(units_per_em);
        advances.emplace(ch, em);
        return em;
    }

    Glyph rasterise(char32_t ch, float px) {
        Glyph glyph;
        if (!(px > 0.0f)) return glyph;  // also NaN: zero metrics, empty bitmap
        glyph.advance_width = unit_advance(ch) * px;
        if (px > MAX_RASTER_SIZE) return glyph;
        // FreeType takes sizes in 26.6 fixed point: 1/64 px steps.
        const auto size_26_6 = static_cast<FT_Long>(std::lround(px * 64.0f));
        if (size_26_6 <= 0) return glyph;
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.width = size_26_6;
        request.height = size_26_6;
        if (FT_Request_Size(face, &request) != 0) return glyph;
        // Unhinted outlines keep the shapes and advances linear in the size, which is what the
        // label layout's arithmetic assumes.
        if (FT_Load_Glyph(face, glyph_id(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
            return glyph;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return glyph;
        glyph.width = bitmap.width;
        glyph.height = bitmap.rows;
        // bitmap_top is the top row above the baseline; the glyph box wants the bottom row.
        glyph.xmin = slot->bitmap_left;
        glyph.ymin = slot->bitmap_top - static_cast<std::int32_t>(bitmap.rows);
        glyph.coverage.resize(std::size_t{bitmap.width} * bitmap.rows);
        // A negative pitch means the rows are stored bottom-up.
        const std::ptrdiff_t pitch = bitmap.pitch;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const std::ptrdiff_t stored = pitch >= 0 ? row : bitmap.rows - 1 - row;
            const unsigned char* src = bitmap.buffer + stored * std::abs(pitch);
            std::copy_n(src, bitmap.width, glyph.coverage.data() + std::size_t{row} * bitmap.width);
        }
        return glyph;
    }
};

LabelFont::LabelFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelFont::LabelFont(LabelFont&&) noexcept = default;
LabelFont& LabelFont::operator=(LabelFont&&) noexcept = default;
LabelFont::~LabelFont() = default;

core::Result<LabelFont> LabelFont::from_bytes(std::span<const unsigned char> bytes) {
    auto impl = std::make_unique<Impl>();
    impl->file.assign(bytes.begin(), bytes.end());
    if (FT_Init_FreeType(&impl->library) != 0) {
        impl->library = nullptr;
        return core::fail_text("the font rasteriser could not start");
    }
    if (FT_New_Memory_Face(impl->library, impl->file.data(),
                           static_cast<FT_Long>(impl->file.size()), 0, &impl->face) != 0) {
        impl->face = nullptr;
        return core::fail_text("the font file could not be read");
    }
    if (!FT_IS_SCALABLE(impl->face) || impl->face->units_per_EM == 0) {
        return core::fail_text("the font has no scalable outlines");
    }
    impl->units_per_em = impl->face->units_per_EM;
    impl->has_line_metrics = FT_HAS_HORIZONTAL(impl->face);
    impl->ascender_units = static_cast<float>(impl->face->ascender);
    impl->descender_units = static_cast<float>(impl->face->descender);
    LabelFont font(std::move(impl));
    font.set_size(14.0f);
    return font;
}

float LabelFont::advance(std::u32string_view chars) {
    float total = -0.0f;
    for (char32_t ch : chars) total += impl_->unit_advance(ch);
    return total;
}

float LabelFont::advance(std::string_view utf8) { return advance(core::utf8::decode(utf8)); }

const Glyph& LabelFont::glyph(char32_t ch) {
    const GlyphKey key{ch, bits_of(impl_->size)};
    auto it = impl_->glyphs.find(key);
    if (it != impl_->glyphs.end()) return it->second;
    if (impl_->glyphs.size() >= GLYPH_CACHE_LIMIT) impl_->glyphs.clear();
    return impl_->glyphs.emplace(key, impl_->rasterise(ch, impl_->size)).first->second;
}

void LabelFont::set_size(float px) {
    if (!impl_->has_line_metrics) return;
    impl_->size = px;
    const float scale = px / static_cast<float>(impl_->units_per_em);
    impl_->ascent = scale * impl_->ascender_units;
    impl_->descent = scale * impl_->descender_units;
}

float LabelFont::size() const { return impl_->size; }
float LabelFont::ascent() const { return impl_->ascent; }
float LabelFont::descent() const { return impl_->descent; }
unsigned LabelFont::units_per_em() const { return impl_->units_per_em; }
std::size_t LabelFont::cached_glyphs() const { return impl_->glyphs.size(); }

std::span<const unsigned char> embedded_label_font() {
    return {assets::label_font, assets::label_font_size};
}

std::optional<LabelFont> load_label_font() {
    auto font = LabelFont::from_bytes(embedded_label_font());
    if (!font) return std::nullopt;
    return std::move(*font);
}

void draw_glyphs(LabelFont& font, std::span<std::uint8_t> pixels, std::uint32_t width,
                 std::uint32_t height, std::string_view text, float cx, float cy, float alpha) {
    const std::u32string chars = core::utf8::decode(text);
    float total = 0.0f;
    for (char32_t ch : chars) total += font.glyph(ch).advance_width;
    float x = cx - total / 2.0f;
    const float baseline = cy + (font.ascent() + font.descent()) / 2.0f;
    // A pixmap shorter than width × height draws only the rows it holds.
    const std::size_t rows_held = width == 0 ? 0 : pixels.size() / 4 / width;
    const std::int64_t rows = std::min<std::int64_t>(height, static_cast<std::int64_t>(rows_held));
    for (char32_t ch : chars) {
        const Glyph& g = font.glyph(ch);
        const std::int64_t left = round_to_i32(x + static_cast<float>(g.xmin));
        const std::int64_t top =
            round_to_i32(baseline - static_cast<float>(g.ymin) - static_cast<float>(g.height));
        for (std::uint32_t gy = 0; gy < g.height; ++gy) {
            const std::int64_t row = top + gy;
            if (row < 0 || row >= rows) continue;
            for (std::uint32_t gx = 0; gx < g.width; ++gx) {
                const std::uint8_t v = g.coverage[std::size_t{gy} * g.width + gx];
                if (v == 0) continue;
                const std::int64_t column = left + gx;
                if (column < 0 || column >= static_cast<std::int64_t>(width)) continue;
                const float a = static_cast<float>(v) / 255.0f * alpha;
                std::uint8_t* px =
                    pixels.data() +
                    (static_cast<std::size_t>(row) * width + static_cast<std::size_t>(column)) * 4;
                // Source-over of opaque white, premultiplied: every channel, alpha included,
                // moves towards 255 by a.
                for (int c = 0; c < 4; ++c) {
                    const float blended = static_cast<float>(px[c]) * (1.0f - a) + 255.0f * a;
                    // NaN (from a NaN alpha) stores 0, as a saturating conversion would.
                    px[c] = blended >= 0.0f ? static_cast<std::uint8_t>(std::min(blended, 255.0f))
                                            : std::uint8_t{0};
                }
            }
        }
        x += g.advance_width;
    }
}

}  // namespace overlay::windows
