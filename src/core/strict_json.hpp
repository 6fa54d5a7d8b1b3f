// Strict JSON reading for files from outside: what a lenient reader would quietly accept (a field
// given twice, a byte-order mark, trailing text) makes the whole document unreadable.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

// The document as a tree, or nothing when it is not exactly one JSON value: a syntax error, a key
// repeated within one object, a leading byte-order mark, text after the value, or a string that is
// not UTF-8. Numbers keep the form they were written in: a fraction or an exponent reads as a
// floating-point number, never as an integer. Neither reading nor releasing the tree recurses, so
// deep nesting cannot exhaust the stack.
//
// A format may let some keys repeat, the last value winning (a map keyed by data, or fields it
// ignores anyway): `may_repeat` is asked about each repeated key with the path of the object that
// holds it, from the top: the keys it stands under, "[]" for a step into an array.
using RepeatRule = std::function<bool(const std::vector<std::string>& path, std::string_view key)>;
std::optional<nlohmann::json> parse_strict(std::string_view text,
                                           const RepeatRule& may_repeat = {});

}  // namespace core::json
