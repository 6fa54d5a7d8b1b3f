#include "core/unicode.hpp"

#include <glib.h>

#include <memory>

#include "core/utf8.hpp"

namespace core::unicode {
namespace {

struct Char {
    char32_t c;     // U+FFFD for an invalid byte
    std::size_t n;  // bytes taken
};

// Decodes the character at the start of a non-empty text.
Char decode(std::string_view s) {
    if (s[0] == '\0') return {0, 1};  // GLib reports NUL as an incomplete sequence
    const gunichar c = g_utf8_get_char_validated(s.data(), static_cast<gssize>(s.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1};
    const auto lead = static_cast<unsigned char>(s[0]);
    return {static_cast<char32_t>(c), static_cast<std::size_t>(g_utf8_skip[lead])};
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_space_or_control(std::string_view text) {
    while (!text.empty()) {
        const Char ch = decode(text);
        if (is_white_space(ch.c) || is_control(ch.c)) return true;
        text.remove_prefix(ch.n);
    }
    return false;
}

std::string_view trim_white_space(std::string_view text) {
    // Leading: walk forwards.
    while (!text.empty()) {
        const Char ch = decode(text);
        if (!is_white_space(ch.c)) break;
        text.remove_prefix(ch.n);
    }
    // Trailing: walk the characters forwards, remembering where the last non-space one ends.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text.substr(i));
        i += ch.n;
        if (!is_white_space(ch.c)) end = i;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text.substr(i));
        if (is_white_space(ch.c)) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + ch.n;
        }
        i += ch.n;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lower(std::string_view text) {
    // GLib's mapping needs well-formed input. It follows the special rules of Turkish,
    // Azerbaijani and Lithuanian only under such a locale; both sides of every comparison this
    // serves are lowered in the same process, so that never makes two texts differ.
    const std::string valid =
        core::utf8::is_valid(text) ? std::string(text) : core::utf8::lossy(text);
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
    return lowered ? std::string(lowered.get()) : valid;
}

}  // namespace core::unicode
