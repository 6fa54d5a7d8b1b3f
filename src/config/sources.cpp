/*
 * Reads and writes the entries of the `calendar_sources` array and works out the address a link
 * entry is fetched from. `deserialize` sends a table to `from_table` and an array to
 * `from_positional` (`from_array`), and both start by reading `kind`, stop at the first bad field
 * and default `enabled` to true. `serialize_source` writes the `kind` line, then the variant's
 * text fields through `toml_text::string_value`, then `enabled`. `ics_link` gives nothing for file
 * paths and a lower-case, webcal-free link otherwise.
 */
#include "config/sources.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/utf8.hpp"

namespace config {
namespace {

using toml_text::invalid_type;
using toml_text::read_bool;
using toml_text::read_string;

enum class Kind { Ics, OAuth };

// The declared fields of each variant; `enabled` is the optional last one of both.
constexpr std::size_t ics_fields = 2;
constexpr std::size_t oauth_fields = 3;

// The match is exact and case-sensitive: "ics" is reported as an unknown variant.
core::Result<Kind, ReadError> read_kind(const toml::node& node) {
    const auto* text = node.as_string();
    if (!text) return core::fail(invalid_type(node, "variant identifier"));
    if (text->get() == "Ics") return Kind::Ics;
    if (text->get() == "OAuth") return Kind::OAuth;
    return core::fail(ReadError::at(
        node, fmt::format("unknown variant `{}`, expected `Ics` or `OAuth`", text->get())));
}

ReadError missing_field(const toml::node& element, std::string_view field) {
    return ReadError::at(element, fmt::format("missing field `{}`", field));
}

// A required text field of a table element.
core::Result<std::string, ReadError> required_string(const toml::table& table,
                                                     std::string_view field) {
    const auto* node = table.get(field);
    if (!node) return core::fail(missing_field(table, field));
    return read_string(*node);
}

// Only an absent node defaults to true; a present value that is not a boolean fails.
core::Result<bool, ReadError> optional_enabled(const toml::node* node) {
    if (!node) return true;
    return read_bool(*node);
}

// `kind` is read before any field, so a table missing it reports that first; the fields are then
// checked in declaration order and the first fault is returned.
core::Result<ConfiguredCalendarSource, ReadError> from_table(const toml::table& table) {
    const auto* kind_node = table.get("kind");
    if (!kind_node) return core::fail(missing_field(table, "kind"));
    auto kind = read_kind(*kind_node);
    if (!kind) return core::fail(kind.error());
    // Keys that are no field of the variant are ignored: they are dropped at the next save.
    if (*kind == Kind::Ics) {
        auto path = required_string(table, "path_or_url");
        if (!path) return core::fail(path.error());
        auto enabled = optional_enabled(table.get("enabled"));
        if (!enabled) return core::fail(enabled.error());
        return ConfiguredCalendarSource{IcsSource{std::move(*path), *enabled}};
    }
    auto provider = required_string(table, "provider");
    if (!provider) return core::fail(provider.error());
    auto email = required_string(table, "email");
    if (!email) return core::fail(email.error());
    auto enabled = optional_enabled(table.get("enabled"));
    if (!enabled) return core::fail(enabled.error());
    return ConfiguredCalendarSource{OAuthSource{std::move(*provider), std::move(*email), *enabled}};
}

// The positional form: [kind, field, field, ...] with the trailing `enabled` optional.
core::Result<ConfiguredCalendarSource, ReadError> from_array(const toml::array& array) {
    // The fault points at the array itself, since there is no element to name.
    if (array.empty()) return core::fail(missing_field(array, "kind"));
    auto kind = read_kind(*array.get(0));
    if (!kind) return core::fail(kind.error());
    const std::size_t fields = *kind == Kind::Ics ? ics_fields : oauth_fields;
    // The array is not empty here, so this cannot wrap. For example, ["OAuth", "google"] gives
    // given 1 and fields 3; 1 < 2 fails with "invalid length 1 … with 3 elements". Exactly fields
    // - 1 means `enabled` was left out.
    const std::size_t given = array.size() - 1;
    if (given < fields - 1) {
        return core::fail(
            ReadError::at(array, fmt::format("invalid length {}, expected struct variant "
                                             "ConfiguredCalendarSource::{} with {} elements",
                                             given, *kind == Kind::Ics ? "Ics" : "OAuth", fields)));
    }
    // ["Ics", "a.ics", true, 1] gives given 3 against fields 2 and fails.
    if (given > fields) {
        return core::fail(ReadError::at(
            array,
            fmt::format("invalid length {}, expected {} elements in sequence", given, fields)));
    }
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < fields; ++i) {
        auto text = read_string(*array.get(i));
        if (!text) return core::fail(text.error());
        texts.push_back(std::move(*text));
    }
    // When `enabled` was left out, the index is one past the last element, so `get` yields null
    // and the value defaults to true.
    auto enabled = optional_enabled(array.get(fields));
    if (!enabled) return core::fail(enabled.error());
    if (*kind == Kind::Ics) return ConfiguredCalendarSource{IcsSource{texts[0], *enabled}};
    return ConfiguredCalendarSource{OAuthSource{texts[0], texts[1], *enabled}};
}

}  // namespace

core::Result<ConfiguredCalendarSource, ReadError> ConfiguredCalendarSource::deserialize(
    const toml::node& element) {
    // Any other node type, such as a bare string, fails with the value described.
    if (const auto* table = element.as_table()) return from_table(*table);
    if (const auto* array = element.as_array()) return from_array(*array);
    return core::fail(invalid_type(element, "internally tagged enum ConfiguredCalendarSource"));
}

std::string serialize_source_kind(const ConfiguredCalendarSource& source) {
    // The variant has two alternatives, so anything that is not an .ics source is an account.
    return fmt::format("kind = \"{}\"\n", source.ics() ? "Ics" : "OAuth");
}

core::Result<std::string, std::string> serialize_source(const ConfiguredCalendarSource& source) {
    std::string out = serialize_source_kind(source);
    auto text_line = [&](std::string_view key, std::string_view value) {
        out += fmt::format("{} = {}\n", key, toml_text::string_value(value));
        return core::utf8::is_valid(value);
    };
    bool valid = true;
    if (const auto* ics = source.ics()) {
        valid = text_line("path_or_url", ics->path_or_url);
    } else {
        const auto& account = *source.account();
        valid = text_line("provider", account.provider);
        // `text_line` is called before `&& valid`, so the email line is still appended after a bad
        // provider and either fault fails the whole entry.
        valid = text_line("email", account.email) && valid;
    }
    if (!valid) return core::fail(std::string("text contains invalid UTF-8 characters"));
    out += fmt::format("enabled = {}\n", source.enabled());
    return out;
}

bool is_link_scheme(std::string_view scheme) {
    constexpr std::array<std::string_view, 4> schemes = {"http", "https", "webcal", "webcals"};
    return std::ranges::any_of(schemes, [&](std::string_view known) {
        // The length check comes first so that "http" does not match "https" by prefix; the
        // comparison ignores ASCII letter case.
        return scheme.size() == known.size() &&
               g_ascii_strncasecmp(scheme.data(), known.data(), known.size()) == 0;
    });
}

std::optional<std::string> ics_link(std::string_view path_or_url) {
    const auto sep = path_or_url.find("://");
    if (sep == std::string_view::npos || !is_link_scheme(path_or_url.substr(0, sep))) {
        return std::nullopt;
    }
    std::string scheme(path_or_url.substr(0, sep));
    for (auto& c : scheme) c = g_ascii_tolower(c);
    if (scheme.starts_with("webcal")) scheme = "https";
    return scheme + std::string(path_or_url.substr(sep));
}

}  // namespace config
