/*
 * Decodes still images into three 16-bit planes R, G and B, with a channel count of 1 for grey
 * sources and 3 for colour. The file extension alone picks the decoder: BMP and JPEG are unpacked
 * here, TIFF and PNG are passed on to their own readers. Eight-bit samples go into the high byte,
 * so 255 becomes 65280. Failures come back as false with a text in error, and no state is kept
 * between calls. FITS is recognised by name and asked for its sample depth, but its pixels are not
 * read here.
 */
#include "recordings/imageFiles.h"
#include "recordings/asciiText.h"
#include "recordings/imageRecords.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "recordings/errors.h"
#include "recordings/fitsFiles.h"
#include "recordings/mjpegFrames.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"

namespace ph {

namespace {

// An empty file succeeds with no bytes, so callers have to check the length themselves.
bool ReadWholeFile(const std::string& fileName, std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = "File not found " + fileName;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Little-endian, put together byte by byte, so p needs no alignment and the host's byte order does
// not matter.
std::uint32_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p)
{
    // Widened before shifting: a byte of 128 or more moved up 24 places would not fit a signed
    // int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

/// One colour of a bit-field pixel as 16 bits.
struct TField {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint32_t Max = 1;
    explicit TField(std::uint32_t mask) : Mask(mask)
    {
        if (mask == 0)
            return;
        // Finds the lowest set bit of the mask. A zero mask has none and would never end this
        // loop, hence the return above. Mask 0x00FF0000 gives Shift 16 and Max 255.
        while (((mask >> Shift) & 1u) == 0)
            ++Shift;
        Max = mask >> Shift;
    }
    [[nodiscard]] std::uint16_t Of(std::uint32_t pixel) const
    {
        // Scales the field so that its largest value becomes 65280, the same as a byte in the high
        // half. In a 5-bit field (Max 31), 31 gives 65280 and 16 gives 33692. A colour without a
        // mask is black.
        return Mask == 0 ? 0 : static_cast<std::uint16_t>(((pixel & Mask) >> Shift) * 65280u / Max);
    }
};

}  // namespace

std::string ImageKind(const std::string& fileName)
{
    const std::string e = LowerExtension(fileName);
    // Searched for within the extension, not compared with it, so ".tiff" counts as "tif" and
    // ".fits" as "fit".
    for (const char* kind : {"fit", "fts", "tif", "jpg", "jpeg", "png", "bmp"})
        if (e.find(std::string(".") + kind) != std::string::npos)
            return kind;
    return {};
}

// Reads uncompressed 8-, 24- and 32-bit bitmaps, and 32-bit ones with bit fields. Sizes and
// offsets are checked against the file length before the bytes they lead to are read.
bool ReadBmp(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error)
{
    std::vector<std::uint8_t> b;
    if (!ReadWholeFile(fileName, b, error))
        return false;
    auto bad = [&](const std::string& why) {
        error = fileName + ": " + why;
        return false;
    };
    // 26 bytes are the 14-byte file header and the shortest, 12-byte info header, which covers the
    // fixed fields read up to b[25].
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M')
        return bad("not a BMP file");
    const std::uint32_t dataOffset = U32(&b[10]);
    const std::uint32_t headerSize = U32(&b[14]);
    // Added in 64 bits, so a huge header size cannot wrap round and pass the test.
    if (headerSize < 12 || 14 + static_cast<std::uint64_t>(headerSize) > b.size())
        return bad("the BMP header is cut short");
    const bool core = headerSize == 12;
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, paletteCount = 0;
    if (core) {
        width = U16(&b[18]);
        height = static_cast<std::int16_t>(U16(&b[20]));
        bits = U16(&b[24]);
    } else {
        if (headerSize < 40)
            return bad("unknown BMP header of " + std::to_string(headerSize) + " bytes");
        width = static_cast<std::int32_t>(U32(&b[18]));
        height = static_cast<std::int32_t>(U32(&b[22]));
        bits = U16(&b[28]);
        compression = U32(&b[30]);
        paletteCount = U32(&b[46]);
    }
    // A negative height marks a file stored top row first. The sign is noted before it is dropped,
    // and the 64-bit type can hold the absolute value of even the lowest 32-bit height.
    const bool topDown = height < 0;
    height = std::abs(height);
    if (!ImageSizeAllowed(width, height))
        return bad("the BMP gives a size of " + std::to_string(width) + " x " + std::to_string(height));
    const bool bitFields = compression == 3 && bits == 32;
    if ((compression != 0 && !bitFields) || (bits != 8 && bits != 24 && bits != 32))
        return bad("Invalid Bitmap pixel format, only pf8 and pf24 are supported. (" + std::to_string(bits) +
                   " bits per pixel, compression " + std::to_string(compression) +
                   "; 8-, 24- and 32-bit BI_RGB are read)");

    // Bit fields follow a 40-byte header, or lie inside a longer one.
    TField red(0x00FF0000u), green(0x0000FF00u), blue(0x000000FFu);
    if (bitFields) {
        if (14 + 40 + 12 > b.size())
            return bad("the BMP bit fields are cut short");
        red = TField(U32(&b[54]));
        green = TField(U32(&b[58]));
        blue = TField(U32(&b[62]));
    }
    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
    bool greyPalette = true;
    if (bits == 8) {
        const std::size_t entry = core ? 3 : 4;
        // A count of 0 stands for the full 256 entries, and larger counts are held to 256, all
        // that an 8-bit index can reach.
        const std::size_t count = paletteCount == 0 || paletteCount > 256 ? 256 : paletteCount;
        const std::size_t start = 14 + headerSize + (compression == 3 && headerSize == 40 ? 12 : 0);
        if (start + count * entry > b.size())
            return bad("the BMP palette is cut short");
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t* p = &b[start + k * entry];
            // Entries are stored blue, green, red; the palette here is turned to R, G, B. One
            // entry with unequal parts is enough to make the image count as colour.
            palette.push_back({p[2], p[1], p[0]});
            greyPalette = greyPalette && p[0] == p[1] && p[1] == p[2];
        }
    }
    // Rows are padded to whole 4-byte words: 5 pixels of 24 bits take 15 bytes, and (120 + 31) /
    // 32 * 4 gives 16.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (dataOffset < 14 + headerSize || dataOffset + stride * static_cast<std::uint64_t>(height) > b.size())
        return bad("the BMP pixel data lie beyond the end of the file");

    SetImageSize(image, static_cast<int>(width), static_cast<int>(height));
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files hold the last row first: with height 4, image row 0 comes from stored
        // row 3.
        const std::uint8_t* row = &b[dataOffset + stride * static_cast<std::uint64_t>(topDown ? y : height - 1 - y)];
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint16_t r = 0, g = 0, bl = 0;
            if (bits == 8) {
                const std::uint8_t index = row[x];
                // An index beyond a short palette leaves the pixel black.
                if (index < palette.size()) {
                    r = static_cast<std::uint16_t>(palette[index][0] << 8);
                    g = static_cast<std::uint16_t>(palette[index][1] << 8);
                    bl = static_cast<std::uint16_t>(palette[index][2] << 8);
                }
            } else if (bitFields) {
                const std::uint32_t pixel = U32(row + 4 * x);
                r = red.Of(pixel), g = green.Of(pixel), bl = blue.Of(pixel);
            } else {
                const std::uint8_t* p = row + x * (bits / 8);
                r = static_cast<std::uint16_t>(p[2] << 8), g = static_cast<std::uint16_t>(p[1] << 8),
                bl = static_cast<std::uint16_t>(p[0] << 8);
            }
            image.R.Data[y][x] = r;
            image.G.Data[y][x] = g;
            image.B.Data[y][x] = bl;
        }
    }
    // Judged by the palette, not by the pixels: a 24-bit file counts as colour even if all its
    // pixels are grey.
    channels = bits == 8 && greyPalette ? 1 : 3;
    return true;
}

bool ReadJpeg(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    std::vector<std::uint8_t> bgr;
    int w = 0, h = 0;
    bool grey = false;
    if (!DecodeJpegBgr(bytes.data(), bytes.size(), bgr, w, h, error, &grey)) {
        error = fileName + ": " + error;
        return false;
    }
    SetImageSize(image, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The decoded rows lie end to end without padding, three bytes a pixel in the order B,
            // G, R. The index is widened first so that large images do not overflow an int.
            const std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * w + x) * 3];
            image.R.Data[y][x] = static_cast<std::uint16_t>(p[2] << 8);
            image.G.Data[y][x] = static_cast<std::uint16_t>(p[1] << 8);
            image.B.Data[y][x] = static_cast<std::uint16_t>(p[0] << 8);
        }
    channels = grey ? 1 : 3;
    return true;
}

bool ReadImageFile(const std::string& fileName, TImgWordRGB& image, int& channels, std::string& error)
{
    // With an error code the test returns false for an unreadable path instead of throwing; a
    // directory is refused as well.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        error = "File not found " + fileName;
        return false;
    }
    const std::string kind = ImageKind(fileName);
    if (kind == "tif")
        return ReadTiff16(fileName, image, channels, error);
    if (kind == "png")
        return ReadPng(fileName, image, channels, error);
    if (kind == "jpg" || kind == "jpeg")
        return ReadJpeg(fileName, image, channels, error);
    if (kind == "bmp")
        return ReadBmp(fileName, image, channels, error);
    error = fileName + ": not an image file this reader knows";
    return false;
}

// Gives the bits per sample as the file states them, or 0 if they cannot be found. For FITS this
// is BITPIX, which is negative for floating-point samples.
int ImageSampleBits(const std::string& fileName)
{
    const std::string kind = ImageKind(fileName);
    if (kind == "tif")
        return TiffSampleBits(fileName);
    if (kind == "png") {
        // The IHDR chunk follows the 8-byte signature: length, type, width, height, then the depth.
        std::ifstream in(fileName, std::ios::binary);
        std::uint8_t head[25] = {};
        // A file shorter than 25 bytes fails the read and gives 0, as does one whose first chunk
        // does not look like IHDR.
        if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[1] != 'P' || head[12] != 'I' ||
            head[15] != 'R')
            return 0;
        return head[24];
    }
    if (kind == "fit" || kind == "fts") {
        TFitsHeader header;
        std::string error;
        try {
            return ReadFitsHeader(fileName, header, error) ? header.Bitpix : 0;
        } catch (const EPixelharvestError&) {
            return 0;
        }
    }
    std::error_code ec;
    // What gets this far is JPEG, BMP or an unknown kind; the first two count as 8 bits, the last
    // as 0.
    return std::filesystem::is_regular_file(fileName, ec) && !kind.empty() ? 8 : 0;
}

void GrayOf(const TImgWordRGB& image, TImgWord& gray)
{
    SetImageSize(gray, image.Width, image.Height);
    const auto r = image.R.Data.All(), g = image.G.Data.All(), b = image.B.Data.All();
    auto out = gray.Data.All();
    // The weights add up to 256, so equal R, G and B come out unchanged, and 128 rounds to
    // nearest. Red 256 alone gives (17920 + 128) >> 8 = 70. Even three samples of 65535 stay well
    // within 32 bits.
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::uint16_t>((70u * r[k] + 156u * g[k] + 30u * b[k] + 128u) >> 8);
}

}  // namespace ph
