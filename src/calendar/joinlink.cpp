#include "calendar/joinlink.hpp"

#include <re2/re2.h>

namespace calendar {
namespace {

// RE2 runs in linear time on calendar text from the internet. Its \w and \s are ASCII only, so
// the Unicode classes are spelled out: word characters are letters, marks, decimal and letter
// numbers, connector punctuation and the two joiners; white space is the separators plus the
// ASCII controls tab to carriage return and U+0085.
constexpr const char* kPattern =
    R"(https://(?:[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}-]+\.)?)"
    R"((?:zoom\.us/(?:j|my|w)/)"
    R"(|zoomgov\.com/j/)"
    R"(|meet\.google\.com/)"
    R"(|teams\.microsoft\.com/(?:l/meetup-join|meet)/)"
    R"(|teams\.live\.com/meet/))"
    R"([^\t\n\x{0B}\f\r\x{85}\p{Z}<>"']+)";

bool is_trailing_punctuation(char c) {
    switch (c) {
        case '.': case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

const re2::RE2& join_url_regex() {
    static const re2::RE2* const pattern = [] {
        re2::RE2::Options options;
        options.set_case_sensitive(true);
        options.set_log_errors(false);
        return new re2::RE2(kPattern, options);
    }();
    return *pattern;
}

std::optional<std::string> find_join_link(std::string_view text) {
    // The host names are lower case ASCII: text without "https://" cannot hold a link, and most
    // descriptions have none, so skip the engine for them.
    if (text.find("https://") == std::string_view::npos) return std::nullopt;
    re2::StringPiece match;
    if (!join_url_regex().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                re2::RE2::UNANCHORED, &match, 1)) {
        return std::nullopt;
    }
    std::string_view link(match.data(), match.size());
    while (!link.empty() && is_trailing_punctuation(link.back())) link.remove_suffix(1);
    std::string out;
    out.reserve(link.size());
    for (std::size_t i = 0; i < link.size();) {
        if (link.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else {
            out += link[i++];
        }
    }
    return out;
}

}  // namespace calendar
