/*
 * Builds FITS and BMP files in memory and turns the frames of a recording into a folder of
 * numbered image files. The FITS and BMP builders lay out headers and pixels byte by byte, FITS
 * with the high byte first and BMP with the low byte first. The folder writer reads the frames one
 * after another, brings mono and colour to the same three-plane form, and picks the encoder by
 * extension: the builders here, the TIFF and PNG writers, or TurboJPEG.
 */
#include "support/imageWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <turbojpeg.h>

#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "support/testFiles.h"

namespace ph::test {

namespace {

// A FITS header is made of 80-character cards without line ends, so text is cut or filled with
// spaces to exactly that length.
std::string Card(const std::string& text)
{
    std::string card = text.substr(0, 80);
    card.resize(80, ' ');
    return card;
}

// The key is brought to 8 characters, which puts "= " in columns 9 and 10 and the value from
// column 11.
std::string ValueCard(const std::string& key, const std::string& value)
{
    std::string k = key;
    k.resize(8, ' ');
    return Card(k + "= " + value);
}

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

// The stored values go out in the order given and unscaled, so the caller supplies width times
// height numbers that fit the type, bottom row first, and passes any scaling keywords as extra
// cards.
std::vector<std::uint8_t> FitsBytes(int bitpix, int width, int height, const std::vector<double>& stored,
                                    const std::vector<std::string>& extraCards, int naxis)
{
    std::string header = Card("SIMPLE  =                    T") + ValueCard("BITPIX", std::to_string(bitpix)) +
        ValueCard("NAXIS", std::to_string(naxis)) + ValueCard("NAXIS1", std::to_string(width)) +
        ValueCard("NAXIS2", std::to_string(height));
    for (const auto& c : extraCards)
        header += Card(c);
    header += Card("END");
    // Rounds up to whole 2880-byte blocks, filled with spaces: 6 cards (480 bytes) become 2880,
    // and 36 cards fill a block exactly and gain nothing.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    const int size = std::abs(bitpix) / 8;
    for (double v : stored) {
        std::uint64_t bits = 0;
        switch (bitpix) {
        case 8:
            bits = static_cast<std::uint8_t>(v);
            break;
        case 16:
            // Going through the signed type keeps the two's complement pattern: -2 becomes 0xFFFE
            // and is written as FF FE.
            bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            break;
        case 32:
            bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            break;
        case 64:
            bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            break;
        case -32: {
            const float f = static_cast<float>(v);
            std::uint32_t b32 = 0;
            std::memcpy(&b32, &f, 4);
            bits = b32;
            break;
        }
        // Meant for -64: the double's own 8 bytes are taken as they are.
        default:
            std::memcpy(&bits, &v, 8);
            break;
        }
        // FITS data is big-endian, so the highest of the used bytes goes first.
        for (int k = size - 1; k >= 0; --k)
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    // The data is filled up to a whole block too, but with zeros rather than the header's spaces.
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, 0);
    return bytes;
}

std::vector<std::uint8_t> BmpBytes(int width, int height, const std::vector<std::uint8_t>& rgb, int bits, bool topDown)
{
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::map<std::array<std::uint8_t, 3>, std::uint8_t> index;
    // Collects the distinct colours in order of first appearance. An entry number has to fit one
    // byte, so an 8-bit image may hold at most 256 colours; for other depths the palette stays
    // empty.
    if (bits == 8)
        for (std::size_t k = 0; k + 2 < rgb.size(); k += 3) {
            const std::array<std::uint8_t, 3> c{rgb[k], rgb[k + 1], rgb[k + 2]};
            if (!index.count(c)) {
                index[c] = static_cast<std::uint8_t>(palette.size());
                palette.push_back(c);
            }
        }
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits need 15 bytes and take 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
    // Pixels start after the 14-byte file header, the 40-byte bitmap header and 4 bytes per
    // palette colour.
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size()) * 4;
    std::vector<std::uint8_t> b{'B', 'M'};
    Put32(b, offset + stride * static_cast<std::uint32_t>(height));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    // A negative height tells the reader that the top row comes first; the row loop below must
    // follow the same choice.
    Put32(b, static_cast<std::uint32_t>(topDown ? -height : height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(bits));
    Put32(b, 0);
    Put32(b, stride * static_cast<std::uint32_t>(height));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, static_cast<std::uint32_t>(palette.size()));
    Put32(b, 0);
    // Palette entries are stored as blue, green, red and a zero byte.
    for (const auto& c : palette)
        b.insert(b.end(), {c[2], c[1], c[0], 0});
    for (int row = 0; row < height; ++row) {
        // Bottom-up files start with the image's last row: at height 2, row 0 of the file is y =
        // 1.
        const int y = topDown ? row : height - 1 - row;
        // Starting from zeros also takes care of the padding at the row's end.
        std::vector<std::uint8_t> line(stride, 0);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            if (bits == 8)
                line[static_cast<std::size_t>(x)] = index[{p[0], p[1], p[2]}];
            else {
                const std::size_t at = static_cast<std::size_t>(x) * (bits / 8);
                line[at] = p[2], line[at + 1] = p[1], line[at + 2] = p[0];
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// An ASSERT that fails here returns from this function only, so the caller's test goes on unless
// it checks for the failure itself.
void WriteFramesAsImages(const std::string& serFile, const std::string& folder, const std::string& ext)
{
    std::filesystem::create_directories(folder);
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(serFile, 0, 999999)) << reader.LastError();
    const bool colour = reader.SourceChannels() == 3;
    for (int f = 0; f < reader.FrameCount(); ++f) {
        TImgWordRGB frame;
        if (colour) {
            ASSERT_TRUE(reader.ReadRGBFrame(f, frame));
        } else {
            TImgWord mono;
            ASSERT_TRUE(reader.ReadMonoFrame(f, mono));
            // A mono frame is copied into all three planes, so the encoders below can read the
            // same structure and take green alone where one channel is enough.
            SetImageSize(frame, mono.Width, mono.Height);
            CopyImage(mono, frame.R);
            CopyImage(mono, frame.G);
            CopyImage(mono, frame.B);
        }
        // Zero-padded numbers make the order by name equal the frame order, up to frame 9999.
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%04d.%s", f, ext.c_str());
        const std::string file = folder + name;
        const int w = frame.Width, h = frame.Height;
        std::string error;
        if (ext == "fit") {
            std::vector<double> stored;  // bottom row first, 8 bits as the 8-bit sample was
            for (int y = h - 1; y >= 0; --y)
                for (int x = 0; x < w; ++x)
                    stored.push_back(frame.G.Data[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] >> 8);
            WriteBytes(file, FitsBytes(8, w, h, stored));
        } else if (ext == "tif") {
            ASSERT_TRUE(colour ? WriteTiff16(file, frame, error) : WriteTiff16(file, frame.G, error)) << error;
        } else if (ext == "png") {
            ASSERT_TRUE(colour ? WritePng16(file, frame, error) : WritePng16(file, frame.G, error)) << error;
        } else {
            // Interleaved RGB from the high byte of each 16-bit sample: 0xAB12 becomes 0xAB.
            std::vector<std::uint8_t> rgb;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (const TImgWord* p : {&frame.R, &frame.G, &frame.B})
                        rgb.push_back(static_cast<std::uint8_t>(
                            p->Data[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] >> 8));
            if (ext == "bmp") {
                // Mono pixels have three equal channels, so they give at most 256 colours and fit
                // the 8-bit palette.
                WriteBytes(file, BmpBytes(w, h, rgb, colour ? 24 : 8));
            } else {
                tjhandle handle = tjInitCompress();
                // A null pointer with size 0 lets TurboJPEG allocate the output, which is why it
                // is released with tjFree.
                unsigned char* jpeg = nullptr;
                unsigned long size = 0;
                // Quality 100 and unreduced chroma (4:4:4) keep the loss small; mono frames are
                // stored as a single grey channel.
                ASSERT_EQ(tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size,
                                      colour ? TJSAMP_444 : TJSAMP_GRAY, 100, TJFLAG_ACCURATEDCT),
                          0);
                WriteBytes(file, std::vector<std::uint8_t>(jpeg, jpeg + size));
                tjFree(jpeg);
                tjDestroy(handle);
            }
        }
    }
}

}  // namespace ph::test
