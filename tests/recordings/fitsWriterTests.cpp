// Writing FITS files: samples, row order and cubes as our own reader reads them back, and header
// cards that no value can break.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "recordings/fitsFiles.h"
#include "support/testFiles.h"

namespace ph {
namespace {

std::string FileText(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A 5 x 3 colour image whose every sample differs, with the extremes 0 and 65535 in it.
TImgWordRGB Pattern()
{
    TImgWordRGB image;
    SetImageSize(image, 5, 3);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 5; ++x) {
            image.R.Data[y][x] = static_cast<std::uint16_t>(y * 20000 + x * 1000);
            image.G.Data[y][x] = static_cast<std::uint16_t>(65535 - y * 20000 - x);
            image.B.Data[y][x] = static_cast<std::uint16_t>(x * 7 + y);
        }
    image.R.Data[0][0] = 0;
    image.R.Data[2][4] = 65535;
    return image;
}

TEST(FitsWriter, SixteenBitSamplesAndRowsReadBackUnchanged)
{
    test::TTempDir dir;
    const TImgWordRGB image = Pattern();
    for (const bool colour : {false, true}) {
        const std::string file = dir.File(colour ? "rgb.fits" : "mono.fits");
        std::string error;
        ASSERT_TRUE(WriteFits(file, image, colour, TFitsSamples::Unsigned16, TFitsCards(), error)) << error;
        TFitsHeader header;
        ASSERT_TRUE(ReadFitsHeader(file, header, error)) << error;
        EXPECT_EQ(header.Bitpix, 16);
        EXPECT_EQ(header.Planes, colour ? 3 : 1);
        EXPECT_EQ(header.Bzero, 32768.0);
        EXPECT_EQ(std::filesystem::file_size(file) % 2880, 0u);
        TFitsScale scale;
        scale.Unknown = false;  // samples as stored, no brightness scale
        TImgWord back;
        ASSERT_TRUE(ReadFits(file, back, 0, 0, true, scale, error)) << error;
        EXPECT_EQ(back.Data, image.R.Data);  // plane 0 of a cube is red
    }
    // Green and blue follow red in the cube: the last plane's last stored sample is blue's top right.
    const std::string bytes = FileText(dir.File("rgb.fits"));
    const std::size_t data = bytes.find("END") / 2880 * 2880 + 2880;
    const std::size_t last = data + (3 * 15 - 1) * 2;
    EXPECT_EQ((static_cast<unsigned char>(bytes[last]) ^ 0x80) << 8 | static_cast<unsigned char>(bytes[last + 1]),
              image.B.Data[0][4]);
}

TEST(FitsWriter, FloatSamplesAreFractionsOfFullScale)
{
    test::TTempDir dir;
    TImgSingleRGB image;
    SetImageSize(image, 2, 2);
    image.R.Data[0][0] = 0.25f;  // top left: stored in the second (top) row
    image.R.Data[1][0] = 1.0f;   // bottom left: the first sample stored
    std::string error;
    ASSERT_TRUE(WriteFits(dir.File("f.fits"), image, false, TFitsCards(), error)) << error;
    TFitsHeader header;
    ASSERT_TRUE(ReadFitsHeader(dir.File("f.fits"), header, error)) << error;
    EXPECT_EQ(header.Bitpix, -32);
    TFitsScale scale;
    TImgWord back;
    ASSERT_TRUE(ReadFits(dir.File("f.fits"), back, 0, 0, false, scale, error)) << error;
    // The reader scales the brightest value (1.0) to just below 65536 (a shift of 8: x 256).
    EXPECT_EQ(back.Data[1][0], 256);
    EXPECT_EQ(back.Data[0][0], 64);
}

TEST(FitsWriter, CardValuesCannotBreakTheHeader)
{
    TFitsCards cards;
    cards.Text("OBSERVER", "O'Brien\nEND     = 'x'", "from the SER header");
    cards.Text("instrume", "ZWO ASI462MC \xC3\xA9t\xC3\xA9");
    cards.Text("TELESCOP", std::string(100, '\''));
    cards.Integer("NCOMBINE", 42, "frames");
    cards.Real("EXPTIME", 8.0);
    cards.History(std::string(100, 'h'));
    const std::string& text = cards.Bytes();
    ASSERT_EQ(text.size() % 80, 0u);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size(); at += 80)
        lines.push_back(text.substr(at, 80));
    ASSERT_EQ(lines.size(), 7u);  // the history takes two cards
    for (const auto& line : lines)
        for (const char c : line)
            EXPECT_TRUE(c >= 32 && c < 127) << line;
    EXPECT_EQ(lines[0].substr(0, 36), "OBSERVER= 'O''Brien END     = ''x'''");
    EXPECT_EQ(lines[0].substr(36, 22), " / from the SER header");
    EXPECT_EQ(lines[1].substr(0, 32), "INSTRUME= 'ZWO ASI462MC \?\?t\?\?'  ");
    // A long run of quotes is cut between pairs, never inside one, and the string still closes.
    const auto closing = lines[2].find_last_not_of(' ');
    EXPECT_EQ(lines[2][closing], '\'');
    EXPECT_EQ((closing - 10 - 1) % 2, 0u) << lines[2];
    EXPECT_EQ(lines[3], "NCOMBINE=                   42 / frames" + std::string(41, ' '));
    EXPECT_EQ(lines[4].substr(0, 30), "EXPTIME =                  8.0");
    EXPECT_EQ(lines[5].substr(0, 8), "HISTORY ");
    EXPECT_EQ(lines[6].substr(8, 28), std::string(28, 'h'));

    // A file with these cards still reads: the forged END inside a string is no END card.
    test::TTempDir dir;
    std::string error;
    ASSERT_TRUE(WriteFits(dir.File("c.fits"), Pattern(), false, TFitsSamples::Unsigned16, cards, error)) << error;
    TFitsHeader header;
    ASSERT_TRUE(ReadFitsHeader(dir.File("c.fits"), header, error)) << error;
    EXPECT_EQ(header.Width, 5);
    EXPECT_EQ(header.Height, 3);
}

}  // namespace
}  // namespace ph
