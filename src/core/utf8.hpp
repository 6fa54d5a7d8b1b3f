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

}  // namespace core::utf8
