/*
 * Validates and repairs UTF-8 by hand against the table of well-formed byte sequences, and
 * converts to and from code points with GLib. sequence_length is the single rule: is_valid stops
 * at its first failure, and lossy replaces each failure with U+FFFD and skips the bad bytes it
 * reports. decode repairs the text with lossy before handing it to GLib's fast conversion, which
 * does not check its input.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <glib.h>

namespace core::utf8 {
namespace {

// Length of the well-formed sequence at the start of s, or 0 when it is ill-formed.
// On failure, *bad receives the length of the maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view s, size_t* bad) {
    // The caller passes a non-empty view; s[0] is read without a check.
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80) return 1;
    size_t need;
    // Only the second byte gets narrower limits: E0 and F0 rule out overlong forms, ED rules out
    // the surrogates U+D800 to U+DFFF, F4 rules out values above U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        // Text that ends mid-sequence: for F0 9F at the very end, bad is 2.
        if (i >= s.size()) {
            *bad = i;
            return 0;
        }
        const auto b = static_cast<uint8_t>(s[i]);
        const uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        // bad is the number of bytes accepted so far, the maximal subpart: for E2 82 41 the 41
        // fails at i = 2, so E2 82 becomes one U+FFFD and 41 is read next.
        if (b < l || b > h) {
            *bad = i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Calendars and config files are mostly ASCII: skip eight such bytes at a time.
        if (i + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // Zero means every one of the eight bytes has its high bit clear, so all are ASCII;
            // memcpy avoids an unaligned load.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        size_t bad = 0;
        const size_t n = sequence_length(bytes.substr(i), &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = sequence_length(bytes.substr(i), &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop always advances.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view skip_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::u32string decode(std::string_view bytes) {
    std::string repaired;
    // Only ill-formed input pays for a repaired copy; bytes then views that copy, which lives
    // until the function returns.
    if (!is_valid(bytes)) {
        repaired = lossy(bytes);
        bytes = repaired;
    }
    glong count = 0;
    gunichar* chars = g_utf8_to_ucs4_fast(bytes.data(), static_cast<glong>(bytes.size()), &count);
    // GLib's gunichar is a 32-bit code point, the same layout as char32_t.
    std::u32string out(reinterpret_cast<const char32_t*>(chars), static_cast<size_t>(count));
    g_free(chars);
    return out;
}

void append(std::string& out, char32_t ch) {
    // g_unichar_to_utf8 writes at most six bytes.
    char buf[6];
    const gint n = g_unichar_to_utf8(static_cast<gunichar>(ch), buf);
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace core::utf8
