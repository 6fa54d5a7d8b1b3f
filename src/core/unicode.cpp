/*
 * Classifies and transforms UTF-8 text through ICU. A local decoder steps through the bytes one
 * character at a time, and the scanning functions (the space-or-control check, trimming and
 * splitting) all walk the text with it. An ill-formed sequence decodes to a negative value, which
 * the space test rejects, so such bytes stay as ordinary content. Lower-casing instead converts
 * the whole text to UTF-16, maps it with the root locale and converts back, returning the input
 * unchanged when any step fails.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace core::unicode {
namespace {

// One decoded character and how far to step; n is at least 1 even for ill-formed bytes, which
// keeps the scanning loops moving.
struct Char {
    UChar32 c;      // negative for an ill-formed sequence
    std::size_t n;  // bytes taken
};

// Decodes the character at byte `i` of the text.
Char decode(std::string_view s, std::size_t i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    // U8_NEXT works on int32_t offsets, hence the length capped at INT32_MAX.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    auto next = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    return {c, static_cast<std::size_t>(next) - i};
}

// A negative value (ill-formed bytes) is never space, so trim and split keep such bytes as
// content.
bool space(UChar32 c) { return c >= 0 && is_white_space(static_cast<char32_t>(c)); }

}  // namespace

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_space_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text, i);
        if (ch.c >= 0 && (space(ch.c) || is_control(static_cast<char32_t>(ch.c)))) return true;
        i += ch.n;
    }
    return false;
}

// For "  ab " the first non-space character starts at byte 2 and the last ends at byte 4, giving
// "ab"; end is past the whole multi-byte character.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // just past the last character that is not white space
    bool leading = true;
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text, i);
        if (!space(ch.c)) {
            if (leading) begin = i;
            leading = false;
            end = i + ch.n;
        }
        i += ch.n;
    }
    // Empty or all-space text yields an empty view positioned at the end of the input.
    return leading ? text.substr(text.size()) : text.substr(begin, end - begin);
}

// For "a  b " the pieces are "a" and "b": a run of spaces only moves start forward, and the i >
// start test drops the empty gaps between them.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text, i);
        if (space(ch.c)) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + ch.n;
        }
        i += ch.n;
    }
    // The piece after the last space, if any.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lower(std::string_view text) {
    if (text.empty() || text.size() > INT32_MAX / 4) return std::string(text);
    // Through UTF-16, ill-formed bytes becoming U+FFFD; the root locale's mapping is the same on
    // every machine.
    UErrorCode status = U_ZERO_ERROR;
    // Each UTF-8 byte yields at most one UTF-16 unit, so text.size() units always suffice.
    std::u16string wide(text.size(), u'\0');
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);

    // Full case mapping can make the text longer, so three units are allowed per input unit.
    std::u16string lowered(static_cast<std::size_t>(wide_length) * 3 + 1, u'\0');
    const int32_t lowered_length =
        u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_length,
                     "", &status);
    if (U_FAILURE(status)) return std::string(text);

    // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair (two units) becomes
    // four.
    std::string out(static_cast<std::size_t>(lowered_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lowered.data(),
                lowered_length, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace core::unicode
