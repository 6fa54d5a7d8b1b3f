// One way of drawing Dear ImGui's frames into the settings window. Each renderer creates the
// window it needs (OpenGL and Vulkan windows differ from the start) and owns the GPU objects.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/settings_window.hpp"

struct ImDrawData;

namespace platform::settings_window {

class Renderer {
  public:
    virtual ~Renderer() = default;
    virtual SDL_Window* window() const = 0;
    // After the ImGui context exists and the fonts are added: the platform and renderer halves
    // of Dear ImGui, and the font upload. Fails with a description.
    virtual core::Result<void, std::string> init_imgui() = 0;
    virtual void new_frame() = 0;
    // Draws the frame onto a background of `clear` and shows it. Fails when the device is lost.
    virtual core::Result<void, std::string> present(ImDrawData* data, const float clear[4]) = 0;
    // Before the ImGui context goes.
    virtual void shutdown_imgui() = 0;
    // Textures for the painter (straight RGBA, linear filtering); null when they cannot be made.
    virtual void* create_texture(const std::uint8_t* rgba, int width, int height) = 0;
    virtual void destroy_texture(void* texture) = 0;
};

// Creates the window and the renderer's device; fails with a description.
core::Result<std::unique_ptr<Renderer>, std::string> make_gl(const SettingsWindowSpec& spec,
                                                             Uint32 flags);
core::Result<std::unique_ptr<Renderer>, std::string> make_vulkan(const SettingsWindowSpec& spec,
                                                                 Uint32 flags);
core::Result<std::unique_ptr<Renderer>, std::string> make_software(const SettingsWindowSpec& spec,
                                                                   Uint32 flags);

// SDL's last error as text, never empty.
std::string sdl_error(const char* what);

}  // namespace platform::settings_window
