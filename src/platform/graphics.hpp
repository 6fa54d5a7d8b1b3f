// What the settings window of this platform can draw with.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// The graphics back-ends the settings program of this platform can have, by the names its
// renderer's back-end variable takes, in the order worth trying them. Any other name makes the
// settings program fail at once.
std::span<const std::string_view> settings_graphics_backends();

}  // namespace platform
