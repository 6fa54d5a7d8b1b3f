// Artwork of the calendar services that the source rows show: our own calendar mark for Zoho
// accounts, built into the program as PNG images for the light and the dark theme.
#pragma once

#include <imgui.h>

#include <optional>

namespace brand {

struct Logo {
    ImTextureID texture = nullptr;
    int width = 0;
    int height = 0;
};

// The Zoho Calendar mark for the theme, as a texture of the window's renderer (the 64-pixel
// image). Nothing when the image cannot be decoded or no texture can be made; the next frame
// tries again.
std::optional<Logo> provider_logo(bool dark);

}  // namespace brand
