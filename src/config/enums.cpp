/*
 * Reads the one strict settings enumeration, DisplayMode, from its config.toml name.
 */
#include "config/enums.hpp"

#include <fmt/format.h>

namespace config {

core::Result<DisplayMode, std::string> DisplayMode::from_name(std::string_view text) {
    // Positions in `names` follow the enum order, so the found index converts straight to the
    // value.
    if (auto i = detail::index_of(names, text)) return DisplayMode(Value(*i));
    return core::fail(fmt::format(
        "unknown variant `{}`, expected one of `visual_only`, `concise`, `verbose`", text));
}

}  // namespace config
