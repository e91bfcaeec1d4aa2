/*
 * Reads and writes the primary image of FITS files: a header of 80-character cards in 2880-byte
 * blocks, then big-endian samples, bottom row first. Both readers go through ReadFitsData, which
 * checks the header before it loads samples; ReadFits turns them into 16-bit words with a scale
 * shared between frames, ReadFitsPlanes into float fractions. Both writers build the header,
 * append the planes and commit the padded bytes through a temporary file. A header outside the
 * supported forms throws EPixelharvestError, while a file that cannot be opened, is cut short or
 * has the wrong size returns false with a message.
 */
#include "recordings/fitsFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "recordings/errors.h"
#include "recordings/fileCommit.h"
#include "recordings/largeFile.h"

namespace ph {

namespace {

constexpr std::int64_t BlockSize = 2880;
constexpr int CardSize = 80;
/// Keywords (BZERO, BSCALE) are looked for in the first ten blocks only.
constexpr std::int64_t KeywordLimit = 10 * BlockSize;
/// A header longer than this has no END card worth waiting for.
constexpr std::int64_t HeaderLimit = 2000 * BlockSize;

// Strips blanks at both ends; text of blanks alone becomes empty.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One header card split at its first equals sign. Value still includes any trailing comment, which
// Word cuts off for numbers and logicals.
struct TCard {
    std::string Key, Value;
    /// The value up to its first blank (the whole value when it has none or starts with one).
    [[nodiscard]] std::string Word() const
    {
        const auto blank = Value.find(' ');
        return blank == std::string::npos || blank == 0 ? Value : Value.substr(0, blank);
    }
};

// Takes exactly 80 characters, which need no terminating zero. "NAXIS1  =   640 / columns" gives
// the key "NAXIS1" and the value "640 / columns", whose Word is "640".
TCard SplitCard(const char* card)
{
    const std::string text(card, CardSize);
    if (text.rfind("END", 0) == 0)
        return {"END", {}};
    const auto eq = text.find('=');
    // Without an equals sign the whole text becomes the key, so free text does not pass for a
    // value.
    if (eq == std::string::npos)
        return {Trim(text), {}};
    return {Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

// The whole word must be a decimal number: "16" is taken, "16.0" and an empty word are refused.
bool ParseInteger(const std::string& word, long long& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(word.c_str(), &end, 10);
    return *end == '\0';
}

// Accepts FORTRAN's D exponent, so "1.5D3" gives 1500. Infinities and NaN are refused, which keeps
// them out of BZERO and BSCALE.
bool ParseNumber(const std::string& word, double& value)
{
    if (word.empty())
        return false;
    std::string text = word;
    std::replace(text.begin(), text.end(), 'D', 'E');  // FORTRAN exponents
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

[[noreturn]] void Unsupported(const std::string& fileName, const std::string& reason)
{
    throw EPixelharvestError(std::string(FitsUnsupportedText) + " " + fileName + ": " + reason);
}

/// Big-endian sample k of a data block.
inline double StoredValue(const std::uint8_t* data, std::size_t k, int bitpix)
{
    switch (bitpix) {
    case 8:
        return data[k];
    case 16: {
        const std::uint8_t* p = data + 2 * k;
        // The two bytes are joined unsigned and then reread as signed: FF FE is 65534 and becomes
        // -2.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
    }
    case 32: {
        const std::uint8_t* p = data + 4 * k;
        // Each of the upper bytes is widened to unsigned before its shift, so that a top byte of
        // 128 or more is not shifted into the sign of an int.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 |
                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                         static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
    }
    case -32: {
        const std::uint8_t* p = data + 4 * k;
        const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
            static_cast<std::uint32_t>(p[2]) << 8 | p[3];
        float f = 0;
        // The bytes are assembled by value, then copied as a bit pattern; this works whatever the
        // machine's byte order.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // Only BITPIX -64 arrives here, since ReadHeaderOf admits no other value beyond those above.
    default: {
        const std::uint8_t* p = data + 8 * k;
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b)
            bits = bits << 8 | p[b];
        double d = 0;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    }
}

}  // namespace

// The number of bits by which samples up to m can be shifted left and still fit 16 bits, from 8
// down to 0. Each doubling of the limit that m reaches costs one bit: 255 gives 8, 256 gives 7,
// 4095 gives 4 (4095 x 16 = 65520), and 32768 or more gives 0.
int FitsShiftFor(double m)
{
    int shift = 8;
    for (double limit = 256; shift > 0 && m >= limit; limit *= 2)
        --shift;
    return shift;
}

namespace {

// Walks the cards block by block up to END. The first five are checked by position, the rest by
// keyword in any order. On success DataStart is set and the first plane is known to lie within the
// file.
bool ReadHeaderOf(const TLargeFile& file, const std::string& fileName, TFitsHeader& header, std::string& error)
{
    const std::int64_t size = file.Size();
    header = TFitsHeader{};
    std::array<char, BlockSize> block{};
    std::int64_t position = 0;
    // Counts on across blocks, unlike c, so the positional checks apply once and not to every
    // block.
    int cardIndex = 0;
    bool ended = false;
    long long naxis = 0;
    while (!ended) {
        if (position >= size || position >= HeaderLimit) {
            error = fileName + ": the FITS header has no END card";
            return false;
        }
        if (file.ReadAt(position, block.data(), BlockSize) != BlockSize) {
            error = fileName + ": the FITS header is cut short";
            return false;
        }
        // 36 cards to a block; what follows END in its block is not looked at.
        for (int c = 0; c < BlockSize / CardSize && !ended; ++c, ++cardIndex) {
            const TCard card = SplitCard(block.data() + c * CardSize);
            const std::int64_t cardPosition = position + c * CardSize;
            long long value = 0;
            // The continue statements go on to the next card of the for loop; the default case
            // alone reaches the keyword tests below the switch.
            switch (cardIndex) {
            case 0:
                if (card.Key != "SIMPLE" || (card.Word() != "T" && card.Word() != "t"))
                    Unsupported(fileName, "the first card is not SIMPLE = T");
                continue;
            case 1:
                if (card.Key != "BITPIX" || !ParseInteger(card.Word(), value) ||
                    (value != 8 && value != 16 && value != 32 && value != -32 && value != -64))
                    Unsupported(fileName, "BITPIX " + card.Word() + " (8, 16, 32, -32 and -64 are read)");
                header.Bitpix = static_cast<int>(value);
                continue;
            case 2:
                if (card.Key != "NAXIS" || !ParseInteger(card.Word(), naxis) || (naxis != 2 && naxis != 3))
                    Unsupported(
                        fileName,
                        "NAXIS " + card.Word() +
                            (card.Word() == "0" ? " (the primary header holds no image)" : " (2 or 3 are read)"));
                continue;
            case 3:
            case 4:
                // Sides of 1 to 65535 keep the later size products small enough for 64 bits: 65535
                // x 65535 samples of 8 bytes are about 34 GB.
                if (card.Key != (cardIndex == 3 ? "NAXIS1" : "NAXIS2") || !ParseInteger(card.Word(), value) ||
                    value < 1 || value > 65535)
                    Unsupported(fileName, "the image size cards do not follow NAXIS");
                (cardIndex == 3 ? header.Width : header.Height) = static_cast<int>(value);
                continue;
            default:
                break;
            }
            if (card.Key == "END") {
                ended = true;
            } else if (naxis == 3 && card.Key == "NAXIS3") {
                if (!ParseInteger(card.Word(), value) || value < 1)
                    Unsupported(fileName, "NAXIS3 " + card.Word());
                // Capped at 1048576 before the cast, so a huge count cannot overflow the int.
                header.Planes = static_cast<int>(std::min<long long>(value, 1 << 20));
            } else if (cardPosition < KeywordLimit && card.Key == "DATE-OBS") {
                // A string: what lies between the first quote and the next one.
                const auto open = card.Value.find('\'');
                // With no opening quote, close is npos as well, and DateObs keeps its default.
                const auto close = open == std::string::npos ? open : card.Value.find('\'', open + 1);
                if (close != std::string::npos)
                    header.DateObs = Trim(card.Value.substr(open + 1, close - open - 1));
            } else if (cardPosition < KeywordLimit && (card.Key == "BZERO" || card.Key == "BSCALE")) {
                double number = 0;
                // Unlike an unsupported layout, an unreadable number here is reported through
                // error and not thrown.
                if (!ParseNumber(card.Word(), number)) {
                    error = fileName + ": " + card.Key + " is not a number: " + card.Value;
                    return false;
                }
                (card.Key == "BZERO" ? header.Bzero : header.Bscale) = number;
            }
        }
        // The whole block is skipped even when END came early in it, because the data start on a
        // block boundary: END in the second block puts them at 5760.
        position += BlockSize;
    }
    header.DataStart = position;
    // Covers one plane. If a caller wants more, the length check after the read in ReadFitsData
    // catches a file that ends too soon.
    const std::int64_t bytes = static_cast<std::int64_t>(header.Width) * header.Height * (std::abs(header.Bitpix) / 8);
    if (header.DataStart + bytes > size) {
        error = fileName + ": the FITS file is cut short: its " + std::to_string(header.Width) + " x " +
            std::to_string(header.Height) + " image of BITPIX " + std::to_string(header.Bitpix) + " needs " +
            std::to_string(bytes) + " bytes after the header, the file holds " +
            std::to_string(size - header.DataStart);
        return false;
    }
    return true;
}

}  // namespace

bool ReadFitsHeader(const std::string& fileName, TFitsHeader& header, std::string& error)
{
    TLargeFile file;
    if (!file.Open(fileName, error)) {
        error = fileName + ": " + error;
        return false;
    }
    return ReadHeaderOf(file, fileName, header, error);
}

/// Reads the header and the samples of up to planes planes (as many as the file has) into data
/// (grown when too small). expectedWidth/Height (0: any) as ReadFits.
static bool ReadFitsData(const std::string& fileName, TFitsHeader& h, int planes, int expectedWidth, int expectedHeight,
                         std::vector<std::uint8_t>& data, std::string& error)
{
    TLargeFile file;
    if (!file.Open(fileName, error)) {
        error = fileName + ": " + error;
        return false;
    }
    if (!ReadHeaderOf(file, fileName, h, error))
        return false;
    // Compared before the samples are loaded, so a frame of the wrong size costs no more than its
    // header.
    if ((expectedWidth > 0 && h.Width != expectedWidth) || (expectedHeight > 0 && h.Height != expectedHeight)) {
        error = fileName + ": the image is " + std::to_string(h.Width) + " x " + std::to_string(h.Height) +
            " instead of " + std::to_string(expectedWidth) + " x " + std::to_string(expectedHeight);
        return false;
    }
    // Never more planes than the file declares: 640 x 480 with BITPIX 16 and three planes gives
    // 1843200 bytes, or 614400 when one plane is asked for.
    const std::size_t bytes = static_cast<std::size_t>(h.Width) * static_cast<std::size_t>(h.Height) *
        static_cast<std::size_t>(std::min(planes, std::max(h.Planes, 1))) *
        static_cast<std::size_t>(std::abs(h.Bitpix) / 8);
    // The buffer is not shrunk, so after a larger frame it holds old bytes past the end; callers
    // must go by the header's size and not by data.size().
    if (data.size() < bytes)
        data.resize(bytes);
    if (file.ReadAt(h.DataStart, data.data(), bytes) != static_cast<std::int64_t>(bytes)) {
        error = fileName + ": the FITS data cannot be read";
        return false;
    }
    return true;
}

// Reads the first plane as 16-bit words. The scale is both input and output: the first frame read
// with it unknown and noScale false sets it, and later frames given the same scale reuse it, so
// their brightness stays comparable.
bool ReadFits(const std::string& fileName, TImgWord& frame, int expectedWidth, int expectedHeight, bool noScale,
              TFitsScale& scale, std::string& error)
{
    TFitsHeader h;
    thread_local std::vector<std::uint8_t> data;  // reused frame after frame
    if (!ReadFitsData(fileName, h, 1, expectedWidth, expectedHeight, data, error))
        return false;
    const std::size_t count = static_cast<std::size_t>(h.Width) * static_cast<std::size_t>(h.Height);
    SetImageSize(frame, h.Width, h.Height);
    const auto w = static_cast<std::size_t>(h.Width);
    // Bytes move to the upper half of the word, 255 becoming 65280. This path returns before the
    // scale is touched, so an unknown scale stays unknown.
    if (h.Bitpix == 8) {
        for (std::size_t r = 0; r < static_cast<std::size_t>(h.Height); ++r) {
            // The first stored row is the bottom row of the picture.
            std::uint16_t* out = frame.Data[static_cast<std::size_t>(h.Height) - 1 - r].data();
            const std::uint8_t* in = data.data() + r * w;
            for (std::size_t x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(in[x] << 8);
        }
        return true;
    }
    if (scale.Unknown && !noScale) {
        // Starting from a tiny positive value gives a black frame, or one of NaN alone, a positive
        // maximum; its shift is then 8.
        double m = std::numeric_limits<float>::min();
        for (std::size_t k = 0; k < count; ++k) {
            const double v = h.Bzero + h.Bscale * StoredValue(data.data(), k, h.Bitpix);
            if (v > m)  // NaN never is
                m = v;
        }
        scale.Max = m;
        scale.Unknown = false;
        scale.Shift = FitsShiftFor(m);
        scale.Multiplier = std::ldexp(1.0, scale.Shift);
    }
    // An unknown scale means a factor of 1, which at this point happens with noScale set; a scale
    // that is already known is applied even then.
    const double multiplier = std::ldexp(1.0, scale.Unknown ? 0 : scale.Shift);
    // The multiplier is worked into both terms once, so each sample costs one multiplication and
    // one addition.
    const double offset = h.Bzero * multiplier, factor = h.Bscale * multiplier;
    const int shift = scale.Unknown ? 0 : scale.Shift;
    // The integer path needs whole steps and a bounded offset. With a shift of 8 the largest
    // result is (32767 + 65536) x 256 = 25165568, well within an int.
    const bool wholeShift = h.Bscale == 1.0 && h.Bzero == std::floor(h.Bzero) && std::abs(h.Bzero) <= 65536.0;
    const int zero = wholeShift ? static_cast<int>(h.Bzero) : 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(h.Height); ++r) {
        std::uint16_t* out = frame.Data[static_cast<std::size_t>(h.Height) - 1 - r].data();
        const std::size_t first = r * w;
        if (h.Bitpix == 16 && wholeShift) {
            // The common case in integers: whole values shifted by the scale.
            const std::uint8_t* in = data.data() + 2 * first;
            for (std::size_t x = 0; x < w; ++x) {
                const std::int32_t v =
                    static_cast<std::int16_t>(static_cast<std::uint16_t>(in[2 * x] << 8 | in[2 * x + 1]));
                // With BZERO 32768 and a shift of 3, the stored -28672 becomes 4096 and then
                // 32768. Values below 0 or above 65535 are clamped and do not wrap.
                out[x] = static_cast<std::uint16_t>(std::clamp((v + zero) * (1 << shift), 0, 65535));
            }
        } else {
            for (std::size_t x = 0; x < w; ++x)
                out[x] = ClampToWord(offset + factor * StoredValue(data.data(), first + x, h.Bitpix));
        }
    }
    return true;
}

// Fills all three channels in every case: a file with fewer than three planes has its first plane
// copied to R, G and B, and planes is returned as 1. Of more than three planes the first three are
// used.
bool ReadFitsPlanes(const std::string& fileName, TImgSingleRGB& image, int& planes, std::string& error)
{
    TFitsHeader h;
    std::vector<std::uint8_t> data;
    if (!ReadFitsData(fileName, h, 3, 0, 0, data, error))
        return false;
    planes = h.Planes >= 3 ? 3 : 1;
    const std::size_t count = static_cast<std::size_t>(h.Width) * static_cast<std::size_t>(h.Height);
    SetImageSize(image, h.Width, h.Height);
    TImgSingle* targets[] = {&image.R, &image.G, &image.B};
    // Integers as fractions of their type's full scale; floating point as stored (a file of ours holds
    // fractions of full scale).
    const double full = h.Bitpix == 8 ? 255.0 : h.Bitpix == 16 ? 65535.0 : h.Bitpix == 32 ? 4294967295.0 : 1.0;
    for (int p = 0; p < 3; ++p) {
        // Planes lie one after another in data, count samples each; for a single-plane file the
        // offset stays 0.
        const std::size_t plane = static_cast<std::size_t>(planes == 3 ? p : 0) * count;
        for (std::size_t r = 0; r < static_cast<std::size_t>(h.Height); ++r) {
            // The first stored row is the bottom row of the picture.
            float* out = targets[p]->Data[static_cast<std::size_t>(h.Height) - 1 - r].data();
            for (std::size_t x = 0; x < static_cast<std::size_t>(h.Width); ++x) {
                // For unsigned 16-bit data with BZERO 32768, the stored -32768 gives 0.0 and 32767
                // gives 65535 / 65535 = 1.0. The result is not clamped.
                const double v =
                    (h.Bzero + h.Bscale * StoredValue(data.data(), plane + r * h.Width + x, h.Bitpix)) / full;
                // NaN, which floating-point files may use for blank pixels, and infinities become
                // black, so they do not spread through later sums.
                out[x] = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
            }
        }
    }
    return true;
}

namespace {

/// Printable ASCII only: a line break becomes a blank, any other character '?'.
std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += (u == '\n' || u == '\r' || u == '\t') ? ' ' : (u >= 32 && u < 127 ? c : '?');
    }
    return out;
}

// Exactly eight characters: longer names are cut, shorter ones padded with blanks, so the value
// indicator that Card adds falls in columns 9 and 10.
std::string Keyword(const std::string& keyword)
{
    std::string key = Printable(keyword).substr(0, 8);
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    key.resize(8, ' ');
    return key;
}

/// Big-endian bytes of the samples of the planes, bottom row first, plane after plane.
template <typename Plane, typename Put>
void PutPlanes(std::string& out, const Plane* const* planes, int count, int width, int height, int bytes, Put put)
{
    // Writing begins at the old end of out, after the header, and at then runs on through all rows
    // and planes. The put function must fill exactly the given number of bytes per sample.
    std::size_t at = out.size();
    out.resize(at +
               static_cast<std::size_t>(count) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                   static_cast<std::size_t>(bytes));
    for (int p = 0; p < count; ++p)
        for (int y = height - 1; y >= 0; --y) {
            const auto row = planes[p]->Data[y];
            for (int x = 0; x < width; ++x, at += static_cast<std::size_t>(bytes))
                put(reinterpret_cast<std::uint8_t*>(out.data()) + at, row[x]);
        }
}

// The most significant byte goes first, the reverse of what StoredValue does for BITPIX -32.
void PutFloat(std::uint8_t* p, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    p[0] = static_cast<std::uint8_t>(bits >> 24);
    p[1] = static_cast<std::uint8_t>(bits >> 16);
    p[2] = static_cast<std::uint8_t>(bits >> 8);
    p[3] = static_cast<std::uint8_t>(bits);
}

/// The mandatory cards, then extra and END, padded to whole blocks.
std::string FitsHeader(int bitpix, int width, int height, bool colour, const TFitsCards& extra)
{
    // The order of the first five cards is fixed: ReadHeaderOf refuses a file in which they stand
    // otherwise.
    TFitsCards cards;
    cards.Logical("SIMPLE", true, "conforms to the FITS standard");
    cards.Integer("BITPIX", bitpix, bitpix > 0 ? "16-bit samples" : "32-bit floating point");
    cards.Integer("NAXIS", colour ? 3 : 2);
    cards.Integer("NAXIS1", width, "columns");
    cards.Integer("NAXIS2", height, "rows, the bottom row first");
    if (colour)
        cards.Integer("NAXIS3", 3, "planes: red, green, blue");
    if (bitpix == 16) {
        cards.Integer("BZERO", 32768, "unsigned 16-bit samples");
        cards.Integer("BSCALE", 1);
    } else {
        cards.Real("DATAMIN", 0.0, "black");
        cards.Real("DATAMAX", 1.0, "full scale");
    }
    std::string header = cards.Bytes() + extra.Bytes() + "END";
    // Rounds up to whole blocks: 563 bytes become 2880, 2881 become 5760, and an exact multiple
    // stays as it is. The blanks also complete the END card.
    header.resize(
        static_cast<std::size_t>((static_cast<std::int64_t>(header.size()) + BlockSize - 1) / BlockSize * BlockSize),
        ' ');
    return header;
}

bool WriteFitsFile(const std::string& fileName, std::string bytes, std::string& error)
{
    // The data are padded with zero bytes, where the header takes blanks. The header already fills
    // whole blocks, so rounding the total pads just the data.
    bytes.resize(
        static_cast<std::size_t>((static_cast<std::int64_t>(bytes.size()) + BlockSize - 1) / BlockSize * BlockSize),
        '\0');
    return WriteWholeFile(fileName, bytes, error);
}

// PutPlanes indexes every plane by the image's size, so a smaller plane would be read past its
// end. G and B are not checked for a grey image, which does not use them.
bool PlanesMatch(const auto& image, bool colour, std::string& error)
{
    const bool ok = image.R.Width == image.Width && image.R.Height == image.Height &&
        (!colour ||
         (image.G.Width == image.Width && image.G.Height == image.Height && image.B.Width == image.Width &&
          image.B.Height == image.Height));
    if (!ok)
        error = "the colour planes differ in size";
    return ok;
}

}  // namespace

// The value is placed as given from column 11, so callers do their own quoting and alignment.
// Whatever passes column 80 is cut off.
void TFitsCards::Card(const std::string& keyword, const std::string& value, const std::string& comment)
{
    std::string card = Keyword(keyword) + "= " + value;
    // A comment is left out when there is no room for its separator and at least one character; a
    // longer one is cut at the card's end.
    if (!comment.empty() && card.size() + 3 < CardSize)
        card += " / " + Printable(comment);
    card.resize(CardSize, ' ');
    Cards += card;
}

void TFitsCards::Commentary(const std::string& keyword, const std::string& text)
{
    const std::string clean = Printable(text);
    std::size_t at = 0;
    // Text is split into pieces of 72 characters, with no regard to words: 100 characters make
    // cards of 72 and 28. The test comes last so that an empty text still gives one blank card.
    do {
        std::string card = Keyword(keyword) + clean.substr(at, CardSize - 8);
        card.resize(CardSize, ' ');
        Cards += card;
        at += CardSize - 8;
    } while (at < clean.size());
}

void TFitsCards::Text(const std::string& keyword, const std::string& value, const std::string& comment)
{
    // A string value: quotes doubled, at most 68 characters between the quotes (a doubled quote is
    // never cut in half), at least 8 (the fixed format's shortest).
    std::string quoted;
    for (const char c : Printable(value)) {
        const std::size_t need = c == '\'' ? 2 : 1;
        // 68 characters, two quotes and the ten columns before the value make exactly 80. With 67
        // already held, a quote, which needs two, ends the text.
        if (quoted.size() + need > 68)
            break;
        quoted += c == '\'' ? "''" : std::string(1, c);
    }
    while (!quoted.empty() && quoted.back() == ' ')
        quoted.pop_back();  // trailing blanks carry no meaning in a FITS string
    // The padding goes inside the quotes and comes after the trimming, which would remove it
    // again: "RGB" is followed by five blanks.
    if (quoted.size() < 8)
        quoted.resize(8, ' ');
    Card(keyword, "'" + quoted + "'", comment);
}

void TFitsCards::Integer(const std::string& keyword, long long value, const std::string& comment)
{
    char text[32];
    // Right-aligned in 20 characters, so the last digit falls in column 30.
    std::snprintf(text, sizeof text, "%20lld", value);
    Card(keyword, text, comment);
}

void TFitsCards::Real(const std::string& keyword, double value, const std::string& comment)
{
    char text[40];
    // NaN and infinity have no form as a FITS number, so 0 is written for them.
    std::snprintf(text, sizeof text, "%.12G", std::isfinite(value) ? value : 0.0);
    std::string number = text;
    // Twelve significant digits without trailing zeros can look like an integer: 1 prints as "1"
    // and becomes "1.0", while "1E+15" already shows that it is a real.
    if (number.find_first_of(".E") == std::string::npos)
        number += ".0";  // a real, not an integer
    if (number.size() < 20)
        number.insert(0, 20 - number.size(), ' ');
    Card(keyword, number, comment);
}

void TFitsCards::Logical(const std::string& keyword, bool value, const std::string& comment)
{
    // 19 blanks put the letter in column 30, where the fixed format wants it.
    Card(keyword, std::string(19, ' ') + (value ? "T" : "F"), comment);
}

void TFitsCards::History(const std::string& text)
{
    Commentary("HISTORY", text);
}

void TFitsCards::Comment(const std::string& text)
{
    Commentary("COMMENT", text);
}

// With colour false just the R plane is written, as a two-dimensional image. Float32 stores
// fractions of full scale, 65535 becoming 1.0; otherwise the words are kept exactly.
bool WriteFits(const std::string& fileName, const TImgWordRGB& image, bool colour, TFitsSamples samples,
               const TFitsCards& extra, std::string& error)
{
    if (!PlanesMatch(image, colour, error))
        return false;
    const TImgWord* planes[] = {&image.R, &image.G, &image.B};
    const int count = colour ? 3 : 1;
    if (samples == TFitsSamples::Float32) {
        std::string bytes = FitsHeader(-32, image.Width, image.Height, colour, extra);
        PutPlanes(bytes, planes, count, image.Width, image.Height, 4,
                  [](std::uint8_t* p, std::uint16_t v) { PutFloat(p, static_cast<float>(v / 65535.0)); });
        return WriteFitsFile(fileName, std::move(bytes), error);
    }
    std::string bytes = FitsHeader(16, image.Width, image.Height, colour, extra);
    // Stored value = sample - 32768: the sample with its top bit flipped.
    PutPlanes(bytes, planes, count, image.Width, image.Height, 2, [](std::uint8_t* p, std::uint16_t v) {
        // Sample 0 is stored as 80 00, which is -32768, and sample 32768 as 00 00; adding BZERO on
        // reading restores both.
        p[0] = static_cast<std::uint8_t>((v >> 8) ^ 0x80);
        p[1] = static_cast<std::uint8_t>(v);
    });
    return WriteFitsFile(fileName, std::move(bytes), error);
}

// The floats are stored bit for bit, with no scaling or clamping, so ReadFitsPlanes returns the
// same finite values.
bool WriteFits(const std::string& fileName, const TImgSingleRGB& image, bool colour, const TFitsCards& extra,
               std::string& error)
{
    if (!PlanesMatch(image, colour, error))
        return false;
    const TImgSingle* planes[] = {&image.R, &image.G, &image.B};
    std::string bytes = FitsHeader(-32, image.Width, image.Height, colour, extra);
    PutPlanes(bytes, planes, colour ? 3 : 1, image.Width, image.Height, 4,
              [](std::uint8_t* p, float v) { PutFloat(p, v); });
    return WriteFitsFile(fileName, std::move(bytes), error);
}

}  // namespace ph
