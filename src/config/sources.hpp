// One entry of `calendar_sources`: an iCalendar file or URL, or a signed-in account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/toml_text.hpp"
#include "core/result.hpp"

namespace config {

// The text that names one source everywhere: status file, selection, channel, logs.
using SourceKey = std::string;

struct IcsSource {
    std::string path_or_url;
    bool enabled = true;
    friend bool operator==(const IcsSource&, const IcsSource&) = default;
};

struct OAuthSource {
    std::string provider;  // "google", "microsoft", "zoho" or "apple"
    std::string email;
    bool enabled = true;
    friend bool operator==(const OAuthSource&, const OAuthSource&) = default;
};

struct ConfiguredCalendarSource {
    std::variant<IcsSource, OAuthSource> source;

    bool enabled() const {
        return std::visit([](const auto& s) { return s.enabled; }, source);
    }
    const IcsSource* ics() const { return std::get_if<IcsSource>(&source); }
    const OAuthSource* account() const { return std::get_if<OAuthSource>(&source); }

    // "ics:" + path_or_url, or provider + ":" + email.
    SourceKey source_key() const {
        if (const auto* s = ics()) return "ics:" + s->path_or_url;
        const auto& a = std::get<OAuthSource>(source);
        return a.provider + ":" + a.email;
    }

    // Reads one element of the `calendar_sources` array: a table tagged by `kind` ("Ics" or
    // "OAuth"), or the positional array form [kind, fields...]. A fault names the bad value.
    static core::Result<ConfiguredCalendarSource, ReadError> deserialize(const toml::node& element);

    friend bool operator==(const ConfiguredCalendarSource&,
                           const ConfiguredCalendarSource&) = default;
};

// Whether `scheme` (without "://") is one that calendar links come with: http, https, webcal or
// webcals, in any letter case.
bool is_link_scheme(std::string_view scheme);

// The address an iCalendar entry's text is fetched from when the text is a link: one of the link
// schemes and "://". The scheme comes out in lower case, and webcal or webcals as https, the
// scheme the calendar itself is served over (calendar apps publish subscriptions as webcal://).
// Nothing when the text is a file path.
std::optional<std::string> ics_link(std::string_view path_or_url);

// The first line of a written entry: `kind = "Ics"` or `kind = "OAuth"`.
std::string serialize_source_kind(const ConfiguredCalendarSource& source);

// The lines of one [[calendar_sources]] table: kind, then the variant's fields in order, with
// `enabled` always written. Fails when a text is not valid UTF-8.
core::Result<std::string, std::string> serialize_source(const ConfiguredCalendarSource& source);

}  // namespace config
