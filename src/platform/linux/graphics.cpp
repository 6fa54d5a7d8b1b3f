#include "platform/graphics.hpp"

#include <array>

namespace platform {

std::span<const std::string_view> settings_graphics_backends() {
    // The settings window's renderers here (platform/linux/settings): OpenGL first, as it starts
    // quicker and is what nearly every desktop has, then Vulkan.
    static constexpr std::array<std::string_view, 2> names{"gl", "vulkan"};
    return names;
}

}  // namespace platform
