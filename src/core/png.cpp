/*
 * Decodes a PNG held in memory into straight 8-bit RGBA through libpng's simplified API, refusing
 * any image with a zero side or a side larger than 4096 pixels.
 */
#include "core/png.hpp"

#include <png.h>

namespace core {

Result<RgbaImage> decode_png(std::span<const unsigned char> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return fail_text(image.message);
    }
    // This must be set before PNG_IMAGE_SIZE, so the buffer holds four bytes a pixel: a 16x16 icon
    // needs 1024 bytes.
    image.format = PNG_FORMAT_RGBA;
    // Refuse absurd sizes before allocating: our images are small icons and artwork.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        return fail_text("PNG image has an unsupported size");
    }
    RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng take the rows as packed and top-down.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        return fail_text(image.message);
    }
    return out;
}

}  // namespace core
