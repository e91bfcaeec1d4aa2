// FITS images: the primary header's 80-byte cards in 2880-byte blocks, one 2-D image (or plane 0 of
// a cube) of BITPIX 8, 16, 32, -32 or -64, big-endian, the first stored row at the bottom.
//
// Physical values are BZERO + BSCALE x stored value. Samples are physical values shifted left so
// that the brightest value of the first frame read lands just below 65536 (the scale, shared by
// every frame of a sequence); 8-bit images are byte x 256.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    int Planes = 1;  ///< NAXIS3 of a cube; plane 0 is read
    double Bzero = 0.0;
    double Bscale = 1.0;
    std::int64_t DataStart = 0;  ///< byte offset of the first sample
    std::string DateObs;         ///< the DATE-OBS text as it stands between its quotes (may be empty)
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

/// Reads a FITS image as floating-point planes: a cube of three or more planes gives R, G and B (the
/// first three), one plane fills all three alike (planes receives 3 or 1). Integer samples become
/// fractions of their type's full scale (BITPIX 8: 255, 16: 65535, 32: 2^32 - 1, after BZERO and
/// BSCALE); floating-point samples are kept as they are (ours hold fractions of full scale). Not a
/// number becomes 0. Throws as ReadFitsHeader.
[[nodiscard]] bool ReadFitsPlanes(const std::string& fileName, TImgSingleRGB& image, int& planes, std::string& error);

/// Header cards of a FITS file to be written, 80 characters each, in the order added. Texts are
/// kept to printable ASCII (other characters become '?', line breaks blanks), quotes are doubled,
/// and a value too long for its card is cut, so that no value can break the header.
class TFitsCards {
public:
    void Text(const std::string& keyword, const std::string& value, const std::string& comment = {});
    void Integer(const std::string& keyword, long long value, const std::string& comment = {});
    void Real(const std::string& keyword, double value, const std::string& comment = {});
    void Logical(const std::string& keyword, bool value, const std::string& comment = {});
    /// HISTORY cards: the text over as many cards as it needs.
    void History(const std::string& text);
    void Comment(const std::string& text);
    [[nodiscard]] const std::string& Bytes() const { return Cards; }

private:
    void Card(const std::string& keyword, const std::string& value, const std::string& comment);
    void Commentary(const std::string& keyword, const std::string& text);
    std::string Cards;
};

/// The sample type a FITS image is written in.
enum class TFitsSamples {
    Unsigned16,  ///< BITPIX 16 with BZERO 32768: the 16-bit samples as they are
    Float32,     ///< BITPIX -32: fractions of full scale, 0..1
};

/// Writes image (R only unless colour; colour as a cube of three planes R, G, B) as a FITS file
/// whose first stored row is the image's bottom row, with the cards of extra after the mandatory
/// ones. 16-bit samples are written as they are, or as fractions of full scale in floating point.
[[nodiscard]] bool WriteFits(const std::string& fileName, const TImgWordRGB& image, bool colour, TFitsSamples samples,
                             const TFitsCards& extra, std::string& error);
/// Writes floating-point planes (fractions of full scale) as BITPIX -32.
[[nodiscard]] bool WriteFits(const std::string& fileName, const TImgSingleRGB& image, bool colour,
                             const TFitsCards& extra, std::string& error);

}  // namespace ph
