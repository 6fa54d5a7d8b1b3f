// Unicode character classes and case mapping for text that comes from outside (calendar
// titles, links). Invalid UTF-8 bytes count as ordinary, non-space characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::unicode {

// The White_Space property: tab to carriage return, space, NEL, no-break space and the other
// Unicode spaces and separators.
bool is_white_space(char32_t c);

// C0 and C1 control characters (U+0000 to U+001F, U+007F to U+009F).
bool is_control(char32_t c);

// True when any character of the text is white space or a control character.
bool has_space_or_control(std::string_view text);

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Lower case by the full Unicode case mapping (one character may become several), the same
// whatever the machine's locale.
std::string to_lower(std::string_view text);

}  // namespace core::unicode
