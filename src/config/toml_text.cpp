#include "config/toml_text.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "calendar/event.hpp"
#include "config/logging.hpp"
#include "core/utf8.hpp"

namespace config {

ReadError ReadError::at(const toml::node& node, std::string reason) {
    const auto& where = node.source();
    return ReadError{std::move(reason), where.begin.line, where.begin.column, where.end.line,
                     where.end.column};
}

namespace toml_text {
namespace {

// Characters a literal '...' string cannot hold: its own quote and control characters but tab.
bool literal_safe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '\'' || (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

template <class T>
std::string shortest_fixed(T value) {
    // The longest double in fixed form has 309 integer digits; a float far fewer.
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, result.ptr);
}

// Counts code points, which is how the reader counts columns.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string_view line_of(std::string_view document, std::uint32_t line) {
    for (std::uint32_t n = 1; n < line; ++n) {
        const auto nl = document.find('\n');
        if (nl == std::string_view::npos) return {};
        document.remove_prefix(nl + 1);
    }
    document = document.substr(0, document.find('\n'));
    if (document.ends_with('\r')) document.remove_suffix(1);
    return document;
}

}  // namespace

std::string basic_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += fmt::format("\\u{:04X}", u);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string string_value(std::string_view text) {
    if (text.find('\\') != std::string_view::npos && literal_safe(text)) {
        return "'" + std::string(text) + "'";
    }
    return basic_string(text);
}

std::string float_value(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text = shortest_fixed(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string float_display(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return shortest_fixed(value);
}

float to_f32(double value) {
    // Halfway between the largest float and the next power of two rounds up to infinity; a plain
    // conversion of anything beyond the float range is undefined behaviour.
    constexpr double overflow = 0x1.ffffffp127;
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + calendar::quote_literal(node.as_string()->get());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", float_value(node.as_floating_point()->get()));
        case toml::node_type::boolean:
            return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array:
            return "sequence";
        case toml::node_type::table:
            return "map";
        default: {
            std::ostringstream text;
            if (const auto* d = node.as_date()) text << "date `" << *d << '`';
            if (const auto* t = node.as_time()) text << "time `" << *t << '`';
            if (const auto* dt = node.as_date_time()) text << "datetime `" << *dt << '`';
            return text.str();
        }
    }
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
    return ReadError::at(node,
                         fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

core::Result<std::string, ReadError> read_string(const toml::node& node) {
    if (const auto* s = node.as_string()) return s->get();
    return core::fail(invalid_type(node, "a string"));
}

core::Result<bool, ReadError> read_bool(const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get();
    return core::fail(invalid_type(node, "a boolean"));
}

namespace {

// Byte offset of the code point at `index` (0-based), or the text's size past its end.
std::size_t offset_of(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == index) return i;
    }
    return text.size();
}

// Code points of the quoted line shown on each side of the column.
constexpr std::size_t kQuoteSide = 60;

}  // namespace

std::string error_text(std::string_view document, const ReadError& error) {
    // The file's lines and the reasons that quote a value can hold a calendar link with its
    // password or token: the error goes to the log, the settings window and its notes.
    const std::string reason = logging::redact_urls(error.reason);
    if (error.line == 0) return "TOML parse error\n" + reason;
    const std::string raw_line = core::utf8::lossy(line_of(document, error.line));
    const std::string number = std::to_string(error.line);
    const std::string gutter(number.size(), ' ');
    const std::size_t raw_start = error.column > 0 ? error.column - 1 : 0;
    const std::size_t raw_length = code_points(raw_line);
    // Carets under the value; a value that runs past its line is underlined to the line's end.
    std::size_t raw_end = raw_start + 1;
    if (error.end_line == error.line && error.end_column > error.column) {
        raw_end = raw_start + (error.end_column - error.column);
    } else if (raw_length > raw_start) {
        raw_end = raw_length;
    }
    // The whole line is redacted before a window is cut from it, so that no cut can leave a piece
    // of a link that redaction no longer recognises; the carets move with the text.
    const auto redacted = logging::redact_urls_traced(raw_line);
    const std::string_view line = redacted.text;
    const std::size_t start =
        code_points(line.substr(0, redacted.moved(offset_of(raw_line, raw_start))));
    const std::size_t end = std::max(
        start + 1, code_points(line.substr(0, redacted.moved(offset_of(raw_line, raw_end), true))));
    const std::size_t line_length = code_points(line);
    std::size_t width = end - start;
    // Of a long line only a window around the column is quoted; "…" marks what is left out.
    std::string quoted(line);
    std::size_t indent = start;
    if (line_length > 2 * kQuoteSide) {
        const std::size_t from = start > kQuoteSide ? start - kQuoteSide : 0;
        const std::size_t to = std::min(line_length, std::max(start, from) + kQuoteSide);
        const auto first = offset_of(line, from);
        quoted = std::string(line.substr(first, offset_of(line, to) - first));
        if (from > 0) quoted.insert(0, "\u2026");
        if (to < line_length) quoted += "\u2026";
        indent = start - from + (from > 0 ? 1 : 0);
        width = std::clamp<std::size_t>(to > start ? to - start : 1, 1, width);
    }
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                       error.line, error.column, gutter, number, quoted, gutter,
                       std::string(indent, ' '), std::string(width, '^'), reason);
}

core::Result<toml::table, ReadError> parse_document(std::string_view text) {
    text = core::utf8::skip_bom(text);
    if (auto fault = nesting_fault(text)) return core::fail(std::move(*fault));
    auto parse_failure = [](const toml::parse_error& error) {
        const auto& where = error.source();
        return ReadError{std::string(error.description()), where.begin.line, where.begin.column,
                         where.end.line, where.end.column};
    };
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return core::fail(parse_failure(error));
    }
#else
    auto parsed = toml::parse(text);
    if (!parsed) return core::fail(parse_failure(parsed.error()));
    return std::move(parsed).table();
#endif
}

std::optional<ReadError> nesting_fault(std::string_view text) {
    // Strings and comments are skipped whole; of the rest only what opens a level is counted.
    struct Level {
        char kind;             // '[' array, '{' inline table
        std::uint32_t depth;   // its own depth
    };
    std::vector<Level> open;
    std::uint32_t header_depth = 0;  // depth of the last [table] header
    std::uint32_t depth = 0;         // of the key so far, or of the value being read
    bool in_key = true;
    bool in_header = false;
    std::uint32_t line = 1;
    std::size_t line_start = 0;

    auto fault = [&](std::size_t at) {
        const auto column =
            static_cast<std::uint32_t>(code_points(text.substr(line_start, at - line_start)) + 1);
        return ReadError{
            fmt::format("tables, arrays and dotted keys nest more than {} levels deep", kMaxNesting),
            line, column, line, column + 1};
    };
    auto start_key = [&](std::uint32_t base) {
        in_key = true;
        depth = base + 1;
    };
    // Skips the string that starts at `i`; returns the index of its last character.
    auto skip_string = [&](std::size_t i) {
        const char quote = text[i];
        const std::string_view delimiter = text.substr(i, 3);
        const bool multi = delimiter == std::string(3, quote);
        std::size_t j = i + (multi ? 3 : 1);
        for (; j < text.size(); ++j) {
            const char c = text[j];
            if (c == '\\' && quote == '"') {
                ++j;
            } else if (c == '\n') {
                if (!multi) return j - 1;
                ++line;
                line_start = j + 1;
            } else if (c == quote && (!multi || text.substr(j, 3) == delimiter)) {
                return multi ? j + 2 : j;
            }
        }
        return text.size();
    };

    start_key(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_string(i);
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '\n') {
            ++line;
            line_start = i + 1;
            if (open.empty()) {
                in_header = false;
                start_key(header_depth);
            }
        } else if (in_key) {
            if (c == '.') {
                if (++depth > kMaxNesting) return std::optional(fault(i));
            } else if (c == '=') {
                in_key = false;
            } else if (c == '[' && open.empty()) {
                in_header = true;  // a table header names its table from the top
                start_key(0);
            } else if (c == ']' && in_header) {
                header_depth = depth;
                in_header = false;
            } else if (c == '}' && !open.empty()) {
                open.pop_back();  // an empty inline table
                in_key = false;
                if (!open.empty()) depth = open.back().depth;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return std::optional(fault(i));
            open.push_back({c, depth});
            if (c == '{') start_key(depth);
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
            if (!open.empty()) depth = open.back().depth;
        } else if (c == ',' && !open.empty() && open.back().kind == '{') {
            start_key(open.back().depth);
        }
    }
    return std::nullopt;
}

}  // namespace toml_text
}  // namespace config
