// FITS images: the primary header's 80-byte cards in 2880-byte blocks, one 2-D image (or plane 0 of
// a cube) of BITPIX 8, 16, 32, -32 or -64, big-endian, the first stored row at the bottom.
//
// Physical values are BZERO + BSCALE x stored value. Samples are physical values shifted left so
// that the brightest value of the first frame read lands just below 65536 (the scale, shared by
// every frame of a sequence); 8-bit images are byte x 256.
#pragma once

#include <cstdint>
#include <string>

#include "recordings/imageRecords.h"

namespace ph {

/// The text every unsupported header raises (the reason follows it).
inline constexpr const char* FitsUnsupportedText = "This particular fit format is not supported yet.";

/// The scale of a FITS sequence, found on its first frame.
struct TFitsScale {
    bool Unknown = true;
    int Shift = 0;
    double Multiplier = 1.0;  ///< 2 to the power Shift once found
    double Max = 0.0;         ///< the brightest physical value of the frame that set the scale
};

/// The left shift that brings a brightest value m just below 65536: 8 below 256, 7 below 512, ...,
/// 0 from 32768 up.
[[nodiscard]] int FitsShiftFor(double m);

/// What the header says.
struct TFitsHeader {
    int Bitpix = 0;
    int Width = 0;
    int Height = 0;
    int Planes = 1;            ///< NAXIS3 of a cube; plane 0 is read
    double Bzero = 0.0;
    double Bscale = 1.0;
    std::int64_t DataStart = 0;  ///< byte offset of the first sample
};

/// Reads the header of an open file's bytes. Throws EPixelharvestError with FitsUnsupportedText (and
/// the reason) for a header of another kind; returns false with error for a header without an END
/// card, a BZERO or BSCALE that is not a number, or a file too short for its data.
[[nodiscard]] bool ReadFitsHeader(const std::string& fileName, TFitsHeader& header, std::string& error);

/// Reads a FITS image into frame. expectedWidth/Height (0: any) is the size every image of a
/// sequence must have; another size returns false. With noScale the scale is used as it stands
/// (master frames); otherwise an unknown scale is found on this image. Throws as ReadFitsHeader.
[[nodiscard]] bool ReadFits(const std::string& fileName, TImgWord& frame, int expectedWidth, int expectedHeight,
                            bool noScale, TFitsScale& scale, std::string& error);

}  // namespace ph
