// 16-bit TIF files through libtiff: uncompressed gray or RGB, written under a temporary name and
// renamed into place so that a failed write never leaves a half-written file under the final name.
#pragma once

#include <string>

#include "recordings/imageRecords.h"

namespace ph {

/// Writes a 16-bit gray TIF. Returns false with a readable reason on failure.
[[nodiscard]] bool WriteTiff16(const std::string& fileName, const TImgWord& image, std::string& error);
/// Writes a 16-bit RGB TIF.
[[nodiscard]] bool WriteTiff16(const std::string& fileName, const TImgWordRGB& image, std::string& error);

/// The bits per sample of a TIF file's first image; 0 when it cannot be opened.
[[nodiscard]] int TiffSampleBits(const std::string& fileName);

/// Reads an 8- or 16-bit gray or RGB TIF into three planes (gray files fill all three alike);
/// 8-bit samples are scaled by 256. samplesPerPixel receives 1 or 3.
[[nodiscard]] bool ReadTiff16(const std::string& fileName, TImgWordRGB& image, int& samplesPerPixel,
                              std::string& error);

}  // namespace ph
