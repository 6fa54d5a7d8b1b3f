// Join links: the first online-meeting address in a free text (an event's location or
// description), and opening one, in the meeting's desktop application where one is installed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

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

namespace joinlink {

// The desktop-application form of a join link.
struct AppLink {
    std::string url;       // "msteams://..." or "zoommtg://..."
    std::string app_name;  // "Teams" or "Zoom", for the log
    std::string protocol;  // "msteams" or "zoommtg", whose registration is checked

    friend bool operator==(const AppLink&, const AppLink&) = default;
};

// The desktop form of a Teams or Zoom web link, or nothing when the web link should be used.
std::optional<AppLink> desktop_app_link(std::string_view link);

// `after_scheme` is the link after "https://" up to any "#"; `path` is its path.
std::optional<AppLink> teams_app_link(std::string_view after_scheme, std::string_view path);

// `host` lower-cased; `query` without its "?".
std::optional<AppLink> zoom_app_link(std::string_view host, std::string_view path,
                                     std::optional<std::string_view> query);

// Whether the desktop has an application registered for the URL protocol.
bool protocol_registered(std::string_view protocol);

// What opening needs of the system; the default reaches the desktop, tests pass their own.
struct Launcher {
    std::function<bool(std::string_view protocol)> protocol_registered;
    std::function<core::Result<void, core::Error>(std::string_view url)> open_url;
};
const Launcher& system_launcher();

// Opens the link, preferring the registered desktop application and falling back to the web
// link. True when something was opened. Blocks while the registration is checked and the
// opener starts (a few seconds at most).
bool open_join_link(std::string_view link, const Launcher& launcher = system_launcher());

}  // namespace joinlink
