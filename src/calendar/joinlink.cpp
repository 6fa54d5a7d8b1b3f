/*
 * Finds the first online-meeting address in free text and opens join links, preferring a desktop
 * application. find_join_link runs one shared RE2 pattern, then trims trailing punctuation and
 * decodes "&amp;". desktop_app_link splits a web link into host, path and query, and passes Teams
 * and Zoom hosts to teams_app_link or zoom_app_link, which return an app-scheme URL or nothing.
 * open_join_link tries that URL when the Launcher reports its protocol as registered, and
 * otherwise, or on failure, opens the web link.
 */
#include "calendar/joinlink.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/process.hpp"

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

// Stripped from the end of a match because the pattern's last class keeps them. For example, a
// link written as "(…/abc-def)." loses ").".
bool is_trailing_punctuation(char c) {
    switch (c) {
        case '.':
        case ',':
        case ';':
        case ':':
        case '!':
        case '?':
        case ')':
        case ']':
        case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

const re2::RE2& join_url_regex() {
    // A function-local static is initialized once, even under concurrent first calls.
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
    // Unanchored over the whole text, filling only submatch 0, the whole match, so the earliest
    // match wins.
    if (!join_url_regex().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                re2::RE2::UNANCHORED, &match, 1)) {
        return std::nullopt;
    }
    std::string_view link(match.data(), match.size());
    while (!link.empty() && is_trailing_punctuation(link.back())) link.remove_suffix(1);
    std::string out;
    out.reserve(link.size());
    // Only "&amp;" is decoded, e.g. "?pwd=x&amp;from=y" becomes "?pwd=x&from=y"; other entities
    // stay as written.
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

namespace joinlink {
namespace {

constexpr std::string_view kHttps = "https://";
// The two hosts whose links have desktop forms (the join-link pattern names all five).
constexpr std::string_view kZoomHost = "zoom.us";
constexpr std::string_view kTeamsWorkHost = "teams.microsoft.com";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_password_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '.' ||
           c == '-' || c == '_';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Only /l/ paths get a desktop form, and everything after the scheme, query included, is carried
// over unchanged. Other paths, such as /meet/, stay in the browser.
std::optional<AppLink> teams_app_link(std::string_view after_scheme, std::string_view path) {
    if (!path.starts_with("/l/")) return std::nullopt;
    return AppLink{"msteams://" + std::string(after_scheme), "Teams", "msteams"};
}

std::optional<AppLink> zoom_app_link(std::string_view host, std::string_view path,
                                     std::optional<std::string_view> query) {
    // The path must be /j/ followed by 9 to 11 ASCII digits and at most one trailing slash:
    // "/j/12345678901/" passes, while "/j/" and "/j/123" do not.
    if (!path.starts_with("/j/") || path.size() == 3) return std::nullopt;
    std::string_view number = path.substr(3);
    if (number.ends_with('/')) number.remove_suffix(1);
    if (number.size() < 9 || number.size() > 11 ||
        !std::all_of(number.begin(), number.end(), is_ascii_digit)) {
        return std::nullopt;
    }

    // Only a query the desktop application understands the same way may be carried over;
    // anything else could change what is joined, so such links stay in the browser.
    std::optional<std::string_view> password;
    // Pieces are split at '&'. Empty ones from "&&" are skipped, "from" and "omn" are dropped, a
    // repeated pwd keeps its last value, and any other key rejects the link.
    for (std::string_view rest = query.value_or(std::string_view{}); !rest.empty();) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        if (key == "pwd") {
            if (value.empty() || !std::all_of(value.begin(), value.end(), is_password_char)) {
                return std::nullopt;
            }
            password = value;
        } else if (key != "from" && key != "omn") {
            return std::nullopt;
        }
    }

    std::string url =
        "zoommtg://" + std::string(host) + "/join?action=join&confno=" + std::string(number);
    if (password) url += "&pwd=" + std::string(*password);
    return AppLink{std::move(url), "Zoom", "zoommtg"};
}

std::optional<AppLink> desktop_app_link(std::string_view link) {
    // White space or control characters anywhere reject the link before it is split.
    if (core::unicode::has_space_or_control(link)) return std::nullopt;
    if (!link.starts_with(kHttps)) return std::nullopt;

    std::string_view after = link.substr(kHttps.size());
    // The fragment is dropped first, so a "?" inside it is not read as a query.
    after = after.substr(0, after.find('#'));
    const auto qmark = after.find('?');
    const std::string_view before_query = after.substr(0, qmark);
    std::optional<std::string_view> query;
    if (qmark != std::string_view::npos) query = after.substr(qmark + 1);
    const auto slash = before_query.find('/');
    const std::string_view raw_host = before_query.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : before_query.substr(slash);

    // A host containing '@' (user information) or ':' (a port) is never matched to a known host.
    if (raw_host.empty() || raw_host.find_first_of("@:") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string host = ascii_lower(raw_host);
    if (host == kTeamsWorkHost) return teams_app_link(after, path);
    // A subdomain needs a dot before zoom.us, so "a.zoom.us" matches and "xzoom.us" does not.
    if (host == kZoomHost || (host.size() > kZoomHost.size() + 1 && host.ends_with(kZoomHost) &&
                              host[host.size() - kZoomHost.size() - 1] == '.')) {
        return zoom_app_link(host, path, query);
    }
    return std::nullopt;
}

bool protocol_registered(std::string_view protocol) {
    return platform::url_scheme_has_handler(protocol);
}

const Launcher& system_launcher() {
    static const Launcher launcher{
        [](std::string_view protocol) { return protocol_registered(protocol); },
        [](std::string_view url) { return platform::open_url(url); }};
    return launcher;
}

bool open_join_link(std::string_view link, const Launcher& launcher) {
    auto& log = core::log::target("wrenbell::joinlink");
    // The desktop form is tried only when it exists and its protocol is registered. If opening it
    // fails, the web link is opened instead, with no log line.
    if (const auto app = desktop_app_link(link);
        app && launcher.protocol_registered(app->protocol)) {
        if (launcher.open_url(app->url)) {
            log.info("opened the {} desktop app", app->app_name);
            return true;
        }
    }
    // This is the only path that returns false, and its failure is logged.
    auto opened = launcher.open_url(link);
    if (!opened) {
        log.warn("failed to open join URL: {}", opened.error().text());
        return false;
    }
    return true;
}

}  // namespace joinlink
