// Strict JSON reading for files from outside: what a lenient reader would quietly accept (a field
// given twice, a byte-order mark, trailing text) makes the whole document unreadable.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core::json {

// The document as a tree, or nothing when it is not exactly one JSON value: a syntax error, a key
// repeated within one object, a leading byte-order mark, text after the value, or a string that is
// not UTF-8. Numbers keep the form they were written in: a fraction or an exponent reads as a
// floating-point number, never as an integer. Neither reading nor releasing the tree recurses, so
// deep nesting cannot exhaust the stack.
//
// A format may let the objects under some keys (maps keyed by data rather than fields) repeat a
// key, the last value winning: `may_repeat_keys` names those keys.
std::optional<nlohmann::json> parse_strict(
    std::string_view text, const std::function<bool(std::string_view key)>& may_repeat_keys = {});

}  // namespace core::json
