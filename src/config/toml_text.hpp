// The small helpers our own config.toml reader and writer share: how values are written as TOML
// text, how an offending value is described, and how a reading fault becomes the error text with
// its line, column and carets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Only the declarations of toml++'s node types; the parser itself stays in the .cpp files.
#include <toml++/impl/forward_declarations.h>

#include "core/result.hpp"

namespace config {

// A fault found while reading a value out of the parsed document: the reason, and where the
// offending value stands (1-based; line 0 when the position is unknown; the end is exclusive).
struct ReadError {
    std::string reason;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;

    // A fault located at the node.
    static ReadError at(const toml::node& node, std::string reason);
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

namespace toml_text {

// A TOML string that reads back as exactly `text`, which must be valid UTF-8. A text holding a
// backslash (a Windows path, say) is written as a literal '...' string when it can be, so it
// stays readable; everything else as a "..." string with escapes.
std::string string_value(std::string_view text);

// Always a "..." string: the quoted form of a key.
std::string basic_string(std::string_view text);

// The shortest decimal text that reads back as the same double, never in exponent form, with
// ".0" on whole numbers; nan, -nan, inf, -inf for the special values.
std::string float_value(double value);

// A 32-bit value as it is shown in messages: the shortest text that reads back as the same
// float, without exponent or trailing ".0"; NaN, inf, -inf.
std::string float_display(float value);

// The nearest 32-bit float, with values beyond its range becoming infinities.
float to_f32(double value);

// What a reader's message says about a value it did not want: integer `2`, string "x", ...
std::string describe(const toml::node& node);

// "invalid type: {found}, expected {expected}" at the node.
ReadError invalid_type(const toml::node& node, std::string_view expected);

// The value as a text, or the invalid-type fault naming "a string".
core::Result<std::string, ReadError> read_string(const toml::node& node);

// The value as a boolean, or the invalid-type fault naming "a boolean".
core::Result<bool, ReadError> read_bool(const toml::node& node);

// The full error text: "TOML parse error at line {}, column {}", the quoted line with carets
// under the value, then the reason. `document` is the text the positions count in. Of a long
// line only a window around the column is quoted, so a huge one-line file cannot flood the log.
std::string error_text(std::string_view document, const ReadError& error);

// How deep tables, arrays and dotted keys may nest in the files we read.
inline constexpr std::uint32_t kMaxNesting = 128;

// The first place where the text nests deeper than kMaxNesting (table headers, dotted keys,
// inline tables and arrays counted together), found by a light scan before parsing: the reader
// recurses once per level, so a deeper file would overflow the stack. Text that is not TOML may
// pass; the reader reports that.
std::optional<ReadError> nesting_fault(std::string_view text);

// The one way the programs read TOML: the nesting check above first, then toml++. A leading
// byte-order mark is skipped; the fault's place counts in the text after it, so give
// error_text that text (core::utf8::skip_bom).
core::Result<toml::table, ReadError> parse_document(std::string_view text);

}  // namespace toml_text
}  // namespace config
