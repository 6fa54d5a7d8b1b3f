// Decoding of the PNG images built into the programs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace core {

// Straight (not premultiplied) 8-bit RGBA pixels, rows top-down.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

Result<RgbaImage> decode_png(std::span<const unsigned char> bytes);

}  // namespace core
