// One entry of `calendar_sources`: an iCalendar file or URL, or a signed-in account.
#pragma once

#include <string>
#include <variant>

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

    friend bool operator==(const ConfiguredCalendarSource&,
                           const ConfiguredCalendarSource&) = default;
};

}  // namespace config
