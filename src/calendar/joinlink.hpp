// Join links: the first online-meeting address in a free text (an event's location or
// description).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace calendar {

// The join-link pattern, compiled once on first use and shared by all threads.
const re2::RE2& join_url_regex();

// The first join address in the text with trailing punctuation removed and "&amp;" decoded, or
// nothing. Never fails.
std::optional<std::string> find_join_link(std::string_view text);

}  // namespace calendar
