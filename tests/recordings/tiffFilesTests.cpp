#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include "recordings/pngFiles.h"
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
    // Found by the fuzzer: 16-bit YCbCr with 2 x 2 subsampling packs a row in half the bytes of an
    // RGB row, and the reader read a whole RGB row out of it (a heap overflow).
    {
        TIFF* tif = TIFFOpen(dir.File("ycbcr.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
        std::vector<std::uint8_t> strip(40 * 8 * 6, 0);
        TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
    }
    for (const auto& [file, reason] :
         {std::pair{"x.tif", "cannot open"}, std::pair{"huge.tif", "60000 x 60000 pixels"},
          std::pair{"claims.tif", "read error"}, std::pair{"ycbcr.tif", "gray or RGB TIFs with interleaved samples"}}) {
        TImgWordRGB img;
        int channels = 0;
        std::string error;
        EXPECT_FALSE(ReadTiff16(dir.File(file), img, channels, error)) << file;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_EQ(img.Width, 0) << file << ": no picture is made for data that are not there";
    }
}

TEST(PngFiles, AnInterlacedFileCutShortIsRefused)
{
    // libpng gives up in the middle of an interlaced picture by a jump out of the reader: the file
    // is refused with a reason and nothing the reader holds is lost (the sanitizer run checks).
    test::TTempDir dir;
    const std::string name = dir.File("adam7.png");
    std::vector<std::uint8_t> pixels(64 * 48);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<std::uint8_t>(k * 7);
    {
        std::FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, 64, 48, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_bytep> rows(48);
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = pixels.data() + 64 * y;
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
    TImgWordRGB image;
    int channels = 0;
    std::string error;
    ASSERT_TRUE(ReadPng(name, image, channels, error)) << error;
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(image.G.Data[47][63], pixels[47 * 64 + 63] << 8);

    std::filesystem::resize_file(name, std::filesystem::file_size(name) / 2);
    EXPECT_FALSE(ReadPng(name, image, channels, error));
    EXPECT_NE(error.find("is not a PNG this program can read"), std::string::npos) << error;
}

}  // namespace
}  // namespace ph
