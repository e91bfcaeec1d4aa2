#include <gtest/gtest.h>

#include <filesystem>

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

TEST(TiffFiles, NonTiffInputIsRefused)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("x.tif"), {1, 2, 3, 4, 5, 6, 7, 8});
    TImgWordRGB img;
    int channels = 0;
    std::string error;
    EXPECT_FALSE(ReadTiff16(dir.File("x.tif"), img, channels, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ph
