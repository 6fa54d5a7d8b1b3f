// Pictures the settings window's painter draws as textures: the renderer that runs the window
// uploads them, and a small cache per ImGui context keeps the ones drawn lately, so that a
// picture that shows every frame is uploaded once, and one that changes every frame (the join
// icon while the colour picker is dragged) does not pile up textures without end.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wrenbell_settings {

// A picture in the painter's colour form: straight (not premultiplied) R, G, B, A bytes, rows
// top to bottom.
struct Image {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// Turns a premultiplied picture in the tray program's byte order (B, G, R, A) into the painter's
// straight R, G, B, A: Dear ImGui blends with straight alpha.
Image from_premultiplied_bgra(std::span<const std::uint8_t> bgra, int width, int height);

// Makes and frees textures; the window's renderer is one, the test harness has a recording one.
class TextureHost {
  public:
    virtual ~TextureHost() = default;
    // A texture with linear filtering; nothing (a null id) when it cannot be made.
    virtual ImTextureID create_texture(const Image& image) = 0;
    virtual void destroy_texture(ImTextureID texture) = 0;
};

// The host the painter uploads through; none (the default) draws no textures.
void set_texture_host(TextureHost* host);
TextureHost* texture_host();

// How many uploaded pictures one context keeps; the least recently drawn goes first.
inline constexpr std::size_t texture_cache_limit = 8;

// The texture showing `image` in the current context: one uploaded earlier for the same bytes,
// or a new upload. Null when there is no host or the upload failed.
ImTextureID cached_texture(const Image& image);

// How many textures the current context holds.
std::size_t cached_texture_count();

// Frees every texture the context holds (when the context or its renderer goes).
void forget_textures(ImGuiContext* context);

}  // namespace wrenbell_settings
