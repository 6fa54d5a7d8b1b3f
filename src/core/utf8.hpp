// UTF-8 checks and conversions shared by the readers of outside text.
#pragma once

#include <string>
#include <string_view>

namespace core::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// A copy in which every ill-formed sequence is replaced by U+FFFD, one per maximal bad subpart.
std::string lossy(std::string_view bytes);

// Strips a leading UTF-8 byte-order mark, if any.
std::string_view skip_bom(std::string_view text);

// The characters (Unicode scalar values) of the text; ill-formed bytes read as U+FFFD, as in lossy.
std::u32string decode(std::string_view bytes);

// Appends the UTF-8 form of one character.
void append(std::string& out, char32_t ch);

}  // namespace core::utf8
