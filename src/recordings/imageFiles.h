// Still images as frames and master frames: TIF, PNG, JPEG and BMP files read into three 16-bit
// planes (8-bit samples x 256; gray images fill the three alike). FITS has its own reader.
#pragma once

#include <string>

#include "recordings/imageRecords.h"

namespace ph {

/// The kind of an image file by its extension: "fit" (.fit, .fits), "fts", "tif" (.tif, .tiff),
/// "jpg", "jpeg", "png", "bmp", or empty for anything else.
[[nodiscard]] std::string ImageKind(const std::string& fileName);

/// Reads a TIF, PNG, JPEG or BMP file (by its kind). channels receives 1 for a gray image, 3 for
/// colour. False with a reason naming the file when it cannot be read.
[[nodiscard]] bool ReadImageFile(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error);

/// BMP files of our own reader: 8-bit palette images, 24-bit and 32-bit (BI_RGB or bit fields),
/// bottom-up or top-down, Windows or OS/2 headers. Compressed (RLE) bitmaps are refused.
[[nodiscard]] bool ReadBmp(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error);

/// A JPEG file through TurboJPEG.
[[nodiscard]] bool ReadJpeg(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error);

/// The bits per sample an image file stores: 8 or 16 for TIF and PNG (1, 2 or 4 for low-depth
/// PNG), 8 for JPEG and BMP, the BITPIX of a FITS file (negative: floating point); 0 when the file
/// cannot be read.
[[nodiscard]] int ImageSampleBits(const std::string& fileName);

/// Gray of a colour image, 70 R + 156 G + 30 B over 256 (the weights of every colour source).
void GrayOf(const TImgWordRGB& image, TImgWord& gray);

}  // namespace ph
