// Still-image fixtures made in code: FITS files of any BITPIX with chosen cards, BMP files of the
// layouts readers meet, and a sample recording's frames written as a folder of images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/imageRecords.h"

namespace ph::test {

/// A FITS file's bytes: the five leading cards, then extraCards (each padded to 80 characters),
/// END, and the stored values (big-endian, in the order given: the first row given is stored first,
/// which FITS shows at the bottom). Values are stored as BITPIX says (8, 16, 32, 64, -32, -64).
std::vector<std::uint8_t> FitsBytes(int bitpix, int width, int height, const std::vector<double>& stored,
                                    const std::vector<std::string>& extraCards = {}, int naxis = 2);

/// A BMP file's bytes of a width x height picture of 8-bit R, G, B triples (rows top first):
/// bits 24 or 32, or 8 with a palette of the distinct colours (grey when all are grey); bottom-up
/// unless topDown.
std::vector<std::uint8_t> BmpBytes(int width, int height, const std::vector<std::uint8_t>& rgb, int bits,
                                   bool topDown = false);

/// Writes every frame of an 8-bit SER recording into folder as "frame_0000.ext" files: "fit"
/// (BITPIX 8, green of a colour frame), "tif", "png", "bmp" or "jpg" (JPEG at quality 100).
void WriteFramesAsImages(const std::string& serFile, const std::string& folder, const std::string& ext);

}  // namespace ph::test
