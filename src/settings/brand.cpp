/*
 * Turns the calendar-mark PNG images built into the program into a texture the settings window can
 * draw. The images are declared through a macro and gathered into one table. provider_logo decodes
 * the chosen image into a keyed window slot on first use, then asks the texture cache for the
 * renderer's texture on every call.
 */
#include "settings/brand.hpp"

#include <fmt/format.h>

#include <any>
#include <array>
#include <memory>
#include <span>

#include "core/png.hpp"
#include "settings/kit.hpp"
#include "settings/textures.hpp"

namespace assets {
// Declares, as extern, the bytes and the byte count of each embedded image under one name.
#define WRENBELL_LOGO(name)            \
    extern const unsigned char name[]; \
    extern const std::size_t name##_size;
WRENBELL_LOGO(zoho_calendar_light_16)
WRENBELL_LOGO(zoho_calendar_light_32)
WRENBELL_LOGO(zoho_calendar_light_64)
WRENBELL_LOGO(zoho_calendar_dark_16)
WRENBELL_LOGO(zoho_calendar_dark_32)
WRENBELL_LOGO(zoho_calendar_dark_64)
#undef WRENBELL_LOGO
}  // namespace assets

namespace brand {
namespace {

// Light with transparency at 16, 32 and 64 pixels, then dark (white on blue) at the same sizes.
const std::array<std::span<const unsigned char>, 6> logo_pngs{{
    {assets::zoho_calendar_light_16, assets::zoho_calendar_light_16_size},
    {assets::zoho_calendar_light_32, assets::zoho_calendar_light_32_size},
    {assets::zoho_calendar_light_64, assets::zoho_calendar_light_64_size},
    {assets::zoho_calendar_dark_16, assets::zoho_calendar_dark_16_size},
    {assets::zoho_calendar_dark_32, assets::zoho_calendar_dark_32_size},
    {assets::zoho_calendar_dark_64, assets::zoho_calendar_dark_64_size},
}};

}  // namespace

std::optional<Logo> provider_logo(bool dark) {
    // Index 2 is the light 64-pixel image and 5 the dark one. The slot key carries the index, so
    // the two themes keep separate decoded pictures.
    const std::size_t index = dark ? 5 : 2;
    // The decoded picture stays with the window; the renderer's texture comes from the shared
    // texture cache, which uploads it once.
    std::any& slot = wrenbell_settings::temporary_memory(fmt::format("zoho-calendar-{}", index));
    if (!slot.has_value()) {
        auto decoded = core::decode_png(logo_pngs[index]);
        // A failed decode leaves the slot empty, so the next call decodes again.
        if (!decoded) return std::nullopt;
        auto image = std::make_shared<wrenbell_settings::Image>();
        image->rgba = std::move(decoded->pixels);
        image->width = decoded->width;
        image->height = decoded->height;
        slot = std::shared_ptr<const wrenbell_settings::Image>(std::move(image));
    }
    const auto& image = std::any_cast<const std::shared_ptr<const wrenbell_settings::Image>&>(slot);
    const ImTextureID texture = wrenbell_settings::cached_texture(*image);
    if (!texture) return std::nullopt;
    return Logo{texture, image->width, image->height};
}

}  // namespace brand
