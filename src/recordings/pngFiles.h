// PNG files through libpng: 16-bit gray or RGB images and 8-bit RGB pictures, written under a
// temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <string>

#include "recordings/imageRecords.h"

namespace ph {

[[nodiscard]] bool WritePng16(const std::string& fileName, const TImgWord& image, std::string& error);
[[nodiscard]] bool WritePng16(const std::string& fileName, const TImgWordRGB& image, std::string& error);
/// rgb: width * height * 3 bytes, rows top first.
[[nodiscard]] bool WritePngRgb8(const std::string& fileName, int width, int height, const std::uint8_t* rgb,
                                std::string& error);

/// Reads an 8- or 16-bit gray or RGB PNG (alpha is dropped) into three planes; 8-bit samples are
/// scaled by 256 as from every 8-bit source. samplesPerPixel: 1 or 3.
[[nodiscard]] bool ReadPng(const std::string& fileName, TImgWordRGB& image, int& samplesPerPixel, std::string& error);

}  // namespace ph
