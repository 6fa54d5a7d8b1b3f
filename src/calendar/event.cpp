/*
 * Turns calendar errors into the text shown to users, and writes ICS source locations as quoted
 * literals with escapes.
 */
#include "calendar/event.hpp"

#include <fmt/format.h>

#include "platform/error_text.hpp"

namespace calendar {

// Io appends the platform's text for the stored error to a fixed prefix, Parse adds a hint about
// the format, and the other kinds append their stored payload.
std::string CalendarError::text() const {
    switch (kind_) {
        case Kind::Io:
            // In the C locale's words: the settings program matches this text.
            return std::string(kFileReadFailed) + platform::error_text(io_);
        case Kind::Parse:
            return std::string(kParseFailed) + " \u2014 check it is valid iCalendar format";
        case Kind::Config:
            return "configuration error: " + payload_;
        case Kind::NotFound:
            return "configuration file not found at " + payload_;
        case Kind::Render:
            return "rendering error: " + payload_;
        case Kind::Fetch:
            return std::string(kUrlFetchFailed) + payload_;
    }
    // Reached only for a kind outside the enumerators, which gives empty text.
    return {};
}

std::string quote_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", u);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// A local file gives LocalFile("/tmp/a.ics") and a URL gives Url("…"); alternate puts the quoted
// value on its own line, indented four spaces, followed by a comma.
std::string IcsLocation::text(bool alternate) const {
    const bool file = std::holds_alternative<LocalFile>(where);
    const std::string value = file ? std::get<LocalFile>(where).path.string()
                                   : std::get<Url>(where).url;
    const char* name = file ? "LocalFile" : "Url";
    if (alternate) return fmt::format("{}(\n    {},\n)", name, quote_literal(value));
    return fmt::format("{}({})", name, quote_literal(value));
}

}  // namespace calendar
