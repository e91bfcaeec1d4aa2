#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include <tiffio.h>

#include "recordings/tiffFiles.h"
#include "support/testFiles.h"

namespace ph {
namespace {

TEST(TiffFiles, GrayAndRgbRoundTripEverySample)
{
    test::TTempDir dir;
    TImgWordRGB rgb;
    SetImageSize(rgb, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            rgb.R.Data[y][x] = static_cast<std::uint16_t>(1000 * y + x);
            rgb.G.Data[y][x] = static_cast<std::uint16_t>(65535 - x);
            rgb.B.Data[y][x] = static_cast<std::uint16_t>(7 * x * y);
        }
    std::string error;
    ASSERT_TRUE(WriteTiff16(dir.File("rgb.tif"), rgb, error)) << error;
    ASSERT_TRUE(WriteTiff16(dir.File("gray.tif"), rgb.R, error)) << error;

    TImgWordRGB back;
    int channels = 0;
    ASSERT_TRUE(ReadTiff16(dir.File("rgb.tif"), back, channels, error)) << error;
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(back.R.Data, rgb.R.Data);
    EXPECT_EQ(back.G.Data, rgb.G.Data);
    EXPECT_EQ(back.B.Data, rgb.B.Data);
    ASSERT_TRUE(ReadTiff16(dir.File("gray.tif"), back, channels, error)) << error;
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(back.G.Data, rgb.R.Data);
}

TEST(TiffFiles, FailedWriteLeavesNoFileBehind)
{
    test::TTempDir dir;
    TImgWord img;
    SetImageSize(img, 2, 2);
    std::string error;
    EXPECT_FALSE(WriteTiff16(dir.File("missing/x.tif"), img, error));
    EXPECT_FALSE(error.empty());
    TImgWord empty;
    EXPECT_FALSE(WriteTiff16(dir.File("empty.tif"), empty, error));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(TiffFiles, BadInputIsRefusedWithAReason)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("x.tif"), {1, 2, 3, 4, 5, 6, 7, 8});
    // Found by the fuzzer: a header claiming 60000 x 60000 pixels made the reader ask for gigabytes
    // before its first row failed.
    // Also found by the fuzzer: a header claiming 8000 x 8000 pixels (allowed) over 16 bytes of data
    // made the reader take and clear 380 MB before its first row failed (a second a file).
    auto claiming = [&](const char* name, std::uint32_t side) {
        TIFF* tif = TIFFOpen(dir.File(name).c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        std::uint8_t strip[16] = {};
        TIFFWriteRawStrip(tif, 0, strip, sizeof strip);
        TIFFClose(tif);
    };
    claiming("huge.tif", 60000u);
    claiming("claims.tif", 8000u);
    for (const auto& [file, reason] : {std::pair{"x.tif", "cannot open"}, std::pair{"huge.tif", "60000 x 60000 pixels"},
                                       std::pair{"claims.tif", "read error"}}) {
        TImgWordRGB img;
        int channels = 0;
        std::string error;
        EXPECT_FALSE(ReadTiff16(dir.File(file), img, channels, error)) << file;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_EQ(img.Width, 0) << file << ": no picture is made for data that are not there";
    }
}

}  // namespace
}  // namespace ph
