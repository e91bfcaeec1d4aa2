// Colour modes: the vocabulary (the SER colour ids), the tests that decide a recording's mode when it
// is opened, and the YUV to RGB conversion.
//
// Modes: 99 keep what the reader found, 0 grayscale, 1 RGB (three real planes), 8..11 a raw Bayer
// mosaic RGGB, GRBG, GBRG, BGGR stored as one plane; -1 and -2 are a mono and a colour source not
// yet tested.
#pragma once

#include <cstdint>
#include <string>

#include "recordings/imageRecords.h"

namespace ph {

inline constexpr int ColourModeAuto = 99;
inline constexpr int ColourModeGray = 0;
inline constexpr int ColourModeRGB = 1;
inline constexpr int ColourModeUntestedMono = -1;
inline constexpr int ColourModeUntestedColour = -2;

/// True for the Bayer modes 8..11.
[[nodiscard]] inline bool IsBayerMode(int mode)
{
    return mode >= 8 && mode <= 11;
}

/// The colour measure of a colour frame: on 4 x 4 blocks, sum |g - r| + |g - b| + |r - b| of the
/// block sums over the sum of all block sums (1 for a black frame). A grey picture gives 0.
[[nodiscard]] double ColourMeasure(const TImgWordRGB& frame);

/// The colour measure above which a colour source is taken as RGB.
inline constexpr double ColourMeasureThreshold = 0.002;

/// The Bayer pattern of a mono plane (8..11), or 0 when it shows none; contrast is the smallest
/// relative spread of the four pixel classes' sums that a pattern without a rough class needs.
[[nodiscard]] int BayerPatternTest(const TImgWord& plane, double contrast);

/// The mode name for messages: "Grayscale", "RGB", "Bayer RGGB" ... ("unsupported" otherwise).
[[nodiscard]] const char* ColourModeName(int mode);

/// One YUV pixel (8-bit components) as 16-bit R, G, B: ITU-R BT.601 in studio range (Y 16..235) or
/// full range, clamped to 0..65535.
void YuvToRgb16(int y, int u, int v, bool studioRange, std::uint16_t& r, std::uint16_t& g, std::uint16_t& b);

}  // namespace ph
