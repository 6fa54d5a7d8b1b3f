/*
 * Builds the tray icon. It records the configured display mode, decodes the PNG embedded in the
 * program into pixels, and fills a platform spec with five menu entries, the pixels, the raw PNG
 * bytes, a tooltip and a title. It then hands that spec to the platform layer and wraps the result
 * in a TrayHandle. Either failure, decoding or building, ends through broken_invariant, because
 * every input comes from inside the program.
 */
#include "tray/tray_icon.hpp"

#include <source_location>
#include <string_view>

#include "config/crash.hpp"
#include "core/png.hpp"

namespace assets {
extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;
}  // namespace assets

namespace tray {
namespace {

[[noreturn]] void broken_invariant(std::string_view text,
                                   std::source_location where = std::source_location::current()) {
    logging::invariant_failed(text, where);
}

}  // namespace

TrayHandle setup(const config::Config& config) {
    const config::DisplayMode mode = config.display_mode;
    init_display_mode(mode);

    const std::span<const unsigned char> png(assets::tray_icon_png, assets::tray_icon_png_size);
    auto image = core::decode_png(png);
    if (!image) broken_invariant("embedded tray icon PNG should decode");

    platform::TrayIconSpec spec;
    // The two mode entries carry true in their second field, and their third field is set by
    // comparing each entry with the configured mode.
    spec.items = {
        {"Concise mode", true, mode == config::DisplayMode::Concise},
        {"Verbose mode", true, mode == config::DisplayMode::Verbose},
        {"Settings...", false, false},
        {"Help", false, false},
        {"Quit Wren Bell", false, false},
    };
    spec.rgba = image->pixels;
    spec.width = image->width;
    spec.height = image->height;
    spec.png = png;
    spec.tooltip = kTooltip;
    spec.title = kTitle;

    auto icon = platform::create_tray_icon(spec);
    if (!icon) {
        using Step = platform::TrayFailure::Step;
        // The failed step picks the message: a failure at the pixel step points at the embedded
        // image's size, and any other step at the icon build as a whole.
        broken_invariant(icon.error().step == Step::IconPixels
                             ? "embedded tray icon dimensions are valid"
                             : "tray icon should build");
    }
    return TrayHandle(std::move(*icon));
}

}  // namespace tray
