// Image sequences: the folder listing rules, the FITS reader (the sequence scale, BZERO and
// BSCALE, row order, broken headers and data), the BMP reader, still images written by other
// programs, and a folder read frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "recordings/errors.h"
#include "recordings/fitsFiles.h"
#include "recordings/imageFiles.h"
#include "recordings/imageFolders.h"
#include "recordings/tinyAvi.h"
#include "support/imageWriters.h"
#include "support/testFiles.h"

namespace ph {
namespace {

// PH_SOURCE_DIR comes from the build. The samples lie beside the source tree, so the tests that
// use them skip themselves when the folder is not there.
const std::filesystem::path RealFiles = std::filesystem::path(PH_SOURCE_DIR) / "../shared/real-files";

// One zero byte is no valid picture of any kind, but the listing accepts files by name, so it is
// enough for the listing tests.
void Touch(const std::string& file)
{
    test::WriteBytes(file, {0});
}

TEST(ImageFolders, ListingRules)
{
    // Files are given out of order and in mixed case. Listed shows the rules: names become lower
    // case, sort as text (img10 before img2), and only files of the first one's kind stay. "fits"
    // counts as "fit" and "tiff" as "tif", but "jpeg" and "jpg" remain apart.
    struct {
        const char* Name;
        std::vector<const char*> Files;
        const char* Kind;
        std::vector<const char*> Listed;
    } cases[] = {
        {"plain text order", {"img2.tif", "img10.tif", "img1.tif"}, "tif", {"img1.tif", "img10.tif", "img2.tif"}},
        {"kind of the first file", {"a.fits", "b.fit", "c.png"}, "fit", {"a.fits", "b.fit"}},
        {"jpeg is a kind of its own", {"B.JPEG", "a.jpeg", "c.jpg"}, "jpeg", {"a.jpeg", "b.jpeg"}},
        {"tiff is tif, others ignored", {"x.tiff", "y.tif", "notes.txt", "z.avi"}, "tif", {"x.tiff", "y.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        for (const char* f : c.Files)
            Touch(dir.File(f));
        // The name ends like an image, so in the tif cases a listing that looked at names alone
        // would take it in.
        std::filesystem::create_directory(dir.File("sub.tif"));  // folders are not images
        TImgList list;
        std::string error;
        ASSERT_TRUE(list.AddFolder(dir.Path(), error)) << error;
        ASSERT_EQ(list.FolderCount(), 1);
        const TImgFolder* folder = list.Folder(0);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->Kind, c.Kind);
        EXPECT_EQ(folder->Files, std::vector<std::string>(c.Listed.begin(), c.Listed.end()));
        // The stored path ends in a slash although the folder was given without one, so a file
        // name can be appended directly.
        EXPECT_EQ(folder->Path, dir.Path() + "/");
        EXPECT_EQ(list.FolderName(0), std::filesystem::path(dir.Path()).filename().string());
    }
    // A folder without images is not kept; loose files form one list in their folder.
    test::TTempDir empty;
    Touch(empty.File("readme.txt"));
    TImgList list;
    std::string error;
    EXPECT_FALSE(list.AddFolder(empty.Path(), error));
    EXPECT_EQ(list.FolderCount(), 0);
    list.StartFileList(empty.Path());
    // The name is trimmed and put in lower case, and the first file fixes the list's kind as png;
    // that is why the bmp after it is refused.
    EXPECT_TRUE(list.AddImageFile("  Frame1.PNG "));
    EXPECT_FALSE(list.AddImageFile("frame2.bmp"));
    EXPECT_EQ(list.Folder(0)->Files, std::vector<std::string>{"frame1.png"});
}

/// Reads FITS bytes through a file; returns the frame or the error.
struct TFitsRead {
    bool Ok = false;
    TImgWord Frame;
    std::string Error;
};
// ReadFits can fail in two ways, by returning false with a text or by throwing. Both end up as Ok
// false with the text in Error, so a table of broken files can check them alike. The scale belongs
// to the caller: passing the same one again reads the next frame of a sequence, a fresh one starts
// a new sequence.
TFitsRead ReadFitsBytes(const std::vector<std::uint8_t>& bytes, TFitsScale& scale, bool noScale = false)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("a.fits"), bytes);
    TFitsRead r;
    try {
        r.Ok = ReadFits(dir.File("a.fits"), r.Frame, 0, 0, noScale, scale, r.Error);
    } catch (const EPixelharvestError& e) {
        r.Error = e.what();
    }
    return r;
}

TEST(Fits, ASequenceTakesEachImagesDateObsAsItsFrameTime)
{
    // Frames 0 and 2 carry times; frame 1's DATE-OBS is no time and frame 3 has none at all.
    test::TTempDir dir;
    const std::vector<double> stored(4 * 3, 100.0);
    const char* cards[] = {"DATE-OBS= '2026-12-16T19:40:20.25' / start of exposure", "DATE-OBS= 'yesterday'",
                           "DATE-OBS= '2026-12-16T19:40:21'", ""};
    // The names frame0 to frame3 sort in the order of the cards, so frame f of the recording
    // carries card f.
    for (int f = 0; f < 4; ++f)
        test::WriteBytes(
            dir.File("frame" + std::to_string(f) + ".fits"),
            test::FitsBytes(16, 4, 3, stored,
                            cards[f][0] ? std::vector<std::string>{cards[f]} : std::vector<std::string>{}));
    TTinyAvi reader;
    ASSERT_TRUE(reader.AddFolder(dir.Path()));
    ASSERT_TRUE(reader.SelectFolder(0));
    // The whole second of frame 0's card, read as UTC. Its .25 adds a quarter of TicksPerSecond,
    // and frame 2's card is one full second later.
    const std::int64_t t0 = UnixEpochTicks + 1'797'450'020LL * TicksPerSecond;
    EXPECT_TRUE(reader.HasFrameTimes());
    EXPECT_EQ(reader.FrameTime(0), t0 + TicksPerSecond / 4);
    // 0 stands for "no time": the same answer for a card that does not parse, a missing card and a
    // frame number past the end. Callers have to test for it before taking differences.
    EXPECT_EQ(reader.FrameTime(1), 0);
    EXPECT_EQ(reader.FrameTime(2), t0 + TicksPerSecond);
    EXPECT_EQ(reader.FrameTime(3), 0);
    EXPECT_EQ(reader.FrameTime(4), 0);  // no such frame

    // A sequence whose first image has no time has none.
    test::TTempDir untimed;
    test::WriteBytes(untimed.File("a.fits"), test::FitsBytes(16, 4, 3, stored));
    ASSERT_TRUE(reader.AddFolder(untimed.Path()));
    // The second folder is added behind the first in the same reader, so it has index 1.
    ASSERT_TRUE(reader.SelectFolder(1));
    EXPECT_FALSE(reader.HasFrameTimes());
}

TEST(Fits, ScaleRowOrderAndPhysicalValues)
{
    // 16-bit with BZERO 32768, data 0..4095: the first frame's scale is a shift of 4.
    {
        std::vector<double> stored(4 * 3);
        // Integer steps from 0 to exactly 4095 at k = 11. Taking off 32768 makes them signed
        // samples, and the BZERO card adds it back on reading.
        for (std::size_t k = 0; k < stored.size(); ++k)
            stored[k] = static_cast<double>(k * 4095 / 11) - 32768.0;
        TFitsScale scale;
        const auto r = ReadFitsBytes(test::FitsBytes(16, 4, 3, stored, {"BZERO   =              32768.0"}), scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        // 4 is the largest shift that still fits: 4095 << 4 = 65520, while a shift of 5 would give
        // 131040.
        EXPECT_EQ(scale.Shift, 4);
        EXPECT_EQ(scale.Max, 4095.0);
        EXPECT_EQ(r.Frame.Data[0][3], 65520);  // the last stored value, in the top row
        EXPECT_EQ(r.Frame.Data[2][0], 0);      // the first stored value, in the bottom row
        // The scale stays for the next frame of the sequence, however bright.
        stored.assign(12, 10000.0 - 32768.0);
        // The same scale object goes in again. A scale worked out anew for each frame would make
        // the brightness jump within a sequence; here 10000 x 16 = 160000 is cut to 65535 instead.
        const auto next = ReadFitsBytes(test::FitsBytes(16, 4, 3, stored, {"BZERO   =                32768"}), scale);
        EXPECT_EQ(next.Frame.Data[1][1], 65535);  // 10000 << 4, clamped
    }
    // Float 0..0.9: shift 8, multiplier 256; 0.9 becomes 230. NaN gives 0 and does not count.
    {
        // The first two values are the bottom row, so NaN lands top left and 0.9 top right. 0.9 x
        // 256 = 230.4 gives 230. If NaN counted towards the maximum, the whole scale could be
        // lost.
        std::vector<double> stored{0.0, 0.45, std::numeric_limits<double>::quiet_NaN(), 0.9};
        TFitsScale scale;
        const auto r = ReadFitsBytes(test::FitsBytes(-32, 2, 2, stored), scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(scale.Shift, 8);
        EXPECT_EQ(scale.Multiplier, 256.0);
        EXPECT_EQ(r.Frame.Data[0][1], 230);
        EXPECT_EQ(r.Frame.Data[0][0], 0);
    }
    // 8-bit: byte x 256, the first stored row at the bottom; BZERO and BSCALE do not apply.
    {
        TFitsScale scale;
        const auto r =
            ReadFitsBytes(test::FitsBytes(8, 2, 2, {255, 1, 2, 3}, {"BSCALE  =                  2.0"}), scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(r.Frame.Data[1][0], 65280);
        EXPECT_EQ(r.Frame.Data[0][1], 3 * 256);
        // An 8-bit read leaves the scale undecided, since the fixed factor 256 needs none. Had
        // BSCALE been applied, the 3 would have come out as 1536 instead of 768.
        EXPECT_TRUE(scale.Unknown);
    }
    // Physical values are BZERO + BSCALE x stored, as the standard says.
    {
        TFitsScale scale;
        const auto r = ReadFitsBytes(
            test::FitsBytes(16, 2, 1, {100, 1000}, {"BZERO   =                 50.0", "BSCALE  =             2.5E+00"}),
            scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        // 50 + 2.5 x 1000 = 2550 and 50 + 2.5 x 100 = 300. 2550 << 4 = 40800 fits and 2550 << 5 =
        // 81600 does not, so 300 is stored as 4800. The two cards also cover plain and exponent
        // notation.
        EXPECT_EQ(scale.Max, 2550.0);
        EXPECT_EQ(scale.Shift, 4);
        EXPECT_EQ(r.Frame.Data[0][0], 300 * 16);
    }
    // A cube: plane 0 is the image.
    {
        TFitsScale scale;
        // The 900s of plane 1 must not reach the scale: with them the shift would be 6, as 900 <<
        // 7 passes 65535. Plane 0 alone, brightest 4, gets 8, although 4 << 13 would still fit.
        std::vector<double> stored{1, 2, 3, 4, 900, 900, 900, 900};
        const auto r = ReadFitsBytes(test::FitsBytes(32, 2, 2, stored, {"NAXIS3  =                    2"}, 3), scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(r.Frame.Data[1][0], 1 << 8);
    }
    // BZERO in block 12 lies beyond the ten blocks searched; the data still start after block 12.
    {
        // A header block holds 36 cards of 80 bytes. The five cards a two-axis image must have and
        // these 391 fillers fill eleven blocks, so BZERO opens the twelfth.
        std::vector<std::string> cards(11 * 36 - 5, "COMMENT filler");
        cards.push_back("BZERO   =                 1000");
        TFitsScale scale;
        const auto r = ReadFitsBytes(test::FitsBytes(16, 2, 1, {300, 600}, cards), scale);
        ASSERT_TRUE(r.Ok) << r.Error;
        // 600 and not 1600: the BZERO was not applied. Finding the right samples still needs the
        // END card's true place, so the search for END has to go further than the search for
        // BZERO.
        EXPECT_EQ(scale.Max, 600.0);
        EXPECT_EQ(r.Frame.Data[0][0], 300 << 6);
    }
}

TEST(Fits, BrokenFilesFailWithAMessageNamingTheProblem)
{
    auto withoutEnd = test::FitsBytes(16, 2, 2, {1, 2, 3, 4});
    // Cards start every 80 bytes, so only a real END card is hit and becomes XND; the same letters
    // inside another card stay.
    for (std::size_t k = 0; k + 3 <= 2880; k += 80)
        if (withoutEnd[k] == 'E' && withoutEnd[k + 1] == 'N' && withoutEnd[k + 2] == 'D')
            withoutEnd[k] = 'X';
    auto cutShort = test::FitsBytes(16, 100, 100, std::vector<double>(10000, 5.0));
    // The image needs 100 x 100 x 2 = 20000 bytes of data. Only 5000 stay behind the one header
    // block, which is 25 of the 100 rows.
    cutShort.resize(2880 + 5000);
    // Error is a part of the expected message. A 64-bit file and a block of plain text give the
    // same general refusal, while the other cases must name their own problem.
    struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Error;
    } cases[] = {
        {"BITPIX 64", test::FitsBytes(64, 2, 2, {1, 2, 3, 4}), "This particular fit format is not supported yet."},
        {"NAXIS 0", test::FitsBytes(16, 2, 2, {}, {}, 0), "the primary header holds no image"},
        {"no END card", withoutEnd, "has no END card"},
        {"data cut short", cutShort, "cut short"},
        {"BZERO not a number", test::FitsBytes(16, 2, 2, {1, 2, 3, 4}, {"BZERO   = 'abc'"}), "BZERO is not a number"},
        {"not FITS", std::vector<std::uint8_t>(2880, 'x'), "This particular fit format is not supported yet."},
        {"empty", {}, "no END card"},
    };
    for (const auto& c : cases) {
        TFitsScale scale;
        const auto r = ReadFitsBytes(c.Bytes, scale);
        EXPECT_FALSE(r.Ok) << c.Name;
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Name << ": " << r.Error;
    }
}

TEST(Fits, FilesFromOtherProgramsReadRightOrAreRefused)
{
    const auto folder = RealFiles / "fits";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no real files";
    struct {
        const char* File;
        int Width, Height;
        // The 8-bit file has 0 here because reading it sets no scale. A zero leaves the check out,
        // so it does not mean that the brightest value is 0.
        double Max;             ///< the brightest physical value (0: not checked)
        std::uint16_t TopLeft;  ///< the top-left sample (0: not checked)
    } cases[] = {
        {"imagemagick_bitpix8_128x128.fits", 128, 128, 0, 0},
        {"m13_bitpix16_signed_300x300.fits", 300, 300, 3618, 0},
        {"apogee_bitpix16_bzero32768_100x50.fits", 100, 50, 5045, 0},
        {"eso_bitpix16_bzero32768_const_100x100.fits", 100, 100, 1890, 1890 << 5},
        {"bitpix16_bscale_bzero_20x21.fits", 20, 21, 2726.62, 0},
        {"bitpix32_3d_11x10x7.fits", 11, 10, 109, 0},  // plane 0 holds 0..109
        {"m13real_bitpix-32_300x300.fits", 300, 300, 3618.84, 0},
        {"azp_bitpix-32_nan_192x192.fits", 192, 192, 13.58, 0},
        {"eit_bitpix-64_128x128.fits", 128, 128, 1991, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // A fresh scale for each file; one shared by all would keep the first file's shift and
        // maximum.
        TFitsScale scale;
        TImgWord frame;
        std::string error;
        ASSERT_TRUE(ReadFits((folder / c.File).string(), frame, 0, 0, false, scale, error)) << error;
        EXPECT_EQ(frame.Width, c.Width);
        EXPECT_EQ(frame.Height, c.Height);
        if (c.Max > 0) {
            EXPECT_NEAR(scale.Max, c.Max, 0.01);
        }
        if (c.TopLeft > 0) {
            EXPECT_EQ(frame.Data[0][0], c.TopLeft);
        }
    }
    // ImageMagick's 8-bit file: the first stored pixel (169) is the bottom-left one.
    TFitsScale scale;
    TImgWord frame;
    std::string error;
    ASSERT_TRUE(ReadFits((folder / "imagemagick_bitpix8_128x128.fits").string(), frame, 0, 0, false, scale, error));
    // Corner samples prove the row order: the first stored byte belongs bottom left, the last one
    // top right. An upside-down read would swap the rows but keep size and maximum, which the
    // table above would not notice.
    EXPECT_EQ(frame.Data[127][0], 169 << 8);
    EXPECT_EQ(frame.Data[0][127], 113 << 8);
    for (const char* refused :
         {"bitpix64_int_32x32.fits", "stis_mef_bitpix16_bzero32768_62x44.fits", "m13_rice_tilecompressed.fits"}) {
        TFitsScale s;
        std::string why;
        // These must throw and not merely return false, so the text in why is not looked at.
        EXPECT_THROW((void)ReadFits((folder / refused).string(), frame, 0, 0, false, s, why), EPixelharvestError)
            << refused;
    }
}

TEST(Bmp, LayoutsReadAlikeAndBrokenFilesAreRefused)
{
    // A 5 x 3 picture: red top-left, a grey ramp elsewhere.
    std::vector<std::uint8_t> rgb;
    // Grey level 10 * k for pixel k, so the last pixel, bottom right, is 140. BMP rows are padded
    // to four bytes, and a width of 5 needs padding at both 24 bits (15 to 16 bytes) and 8 bits (5
    // to 8).
    for (int k = 0; k < 15; ++k) {
        const auto v = static_cast<std::uint8_t>(10 * k);
        rgb.insert(rgb.end(), {v, v, v});
    }
    rgb[0] = 255, rgb[1] = 0, rgb[2] = 0;
    std::vector<std::uint8_t> grey(rgb.begin(), rgb.end());
    // The first pixel was red with 255 already in place; filling the other two makes it white. No
    // pixel has colour now, so the palette file must report one channel.
    grey[1] = grey[2] = 255;
    struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        int Channels;
    } cases[] = {
        {"24-bit bottom-up", test::BmpBytes(5, 3, rgb, 24), 3},
        {"24-bit top-down", test::BmpBytes(5, 3, rgb, 24, true), 3},
        {"32-bit", test::BmpBytes(5, 3, rgb, 32), 3},
        {"8-bit colour palette", test::BmpBytes(5, 3, rgb, 8), 3},
        {"8-bit grey palette", test::BmpBytes(5, 3, grey, 8), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        test::WriteBytes(dir.File("a.bmp"), c.Bytes);
        TImgWordRGB image;
        int channels = 0;
        std::string error;
        ASSERT_TRUE(ReadBmp(dir.File("a.bmp"), image, channels, error)) << error;
        EXPECT_EQ(channels, c.Channels);
        ASSERT_EQ(image.Width, 5);
        EXPECT_EQ(image.R.Data[0][0], 255 << 8);
        // A one-channel picture still fills all three planes: the white corner gives 255 << 8 in
        // green too, where the red corner gives 0. Code that reads any plane of a grey picture
        // relies on this.
        EXPECT_EQ(image.G.Data[0][0], c.Channels == 1 ? 255 << 8 : 0);
        EXPECT_EQ(image.B.Data[2][4], 140 << 8);
    }
    auto lyingOffset = test::BmpBytes(5, 3, rgb, 24);
    // Bytes 10 to 13 of a BMP hold the offset of the pixels. The low two become 0xFFF0 = 65520,
    // far past the end of this small file.
    lyingOffset[10] = 0xF0, lyingOffset[11] = 0xFF;
    auto cut = test::BmpBytes(5, 3, rgb, 24);
    cut.resize(cut.size() - 10);
    auto rle = test::BmpBytes(5, 3, rgb, 8);
    // Byte 30 starts the compression field, and 1 means RLE8. The pixels themselves stay
    // uncompressed, so the refusal has to come from the header.
    rle[30] = 1;
    struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Error;
    } bad[] = {
        {"lying offset", lyingOffset, "beyond the end"},
        {"cut short", cut, "beyond the end"},
        {"RLE8", rle, "Invalid Bitmap pixel format"},
        {"not a bitmap", {'P', 'K', 3, 4}, "not a BMP"},
    };
    for (const auto& c : bad) {
        test::TTempDir dir;
        test::WriteBytes(dir.File("a.bmp"), c.Bytes);
        TImgWordRGB image;
        int channels = 0;
        std::string error;
        EXPECT_FALSE(ReadBmp(dir.File("a.bmp"), image, channels, error)) << c.Name;
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
    }
}

TEST(StillImages, FilesFromOtherProgramsReadRightOrAreRefused)
{
    if (!std::filesystem::exists(RealFiles))
        GTEST_SKIP() << "no real files";
    // Returns whether the file was read, and records a failure if it was refused without a
    // message. Callers that require the picture wrap it in ASSERT_TRUE; the others may accept a
    // refusal.
    auto read = [](const std::string& relative, TImgWordRGB& image) {
        int channels = 0;
        std::string error;
        const bool ok = ReadImageFile((RealFiles / relative).string(), image, channels, error);
        EXPECT_TRUE(ok || !error.empty()) << relative << ": refused without a reason";
        return ok;
    };
    TImgWordRGB pal8, other;
    ASSERT_TRUE(read("bmp/bmpsuite_pal8_127x64.bmp", pal8));
    ASSERT_EQ(pal8.Width, 127);
    // The same picture stored in different ways must give identical samples in all three planes,
    // so the plain bottom-up file serves as the reference.
    for (const char* same : {"bmp/bmpsuite_pal8_topdown_127x64.bmp", "bmp/bmpsuite_pal8_clrused0_127x64.bmp",
                             "bmp/bmpsuite_pal8_v5header_127x64.bmp", "bmp/bmpsuite_pal8_os2_127x64.bmp"}) {
        ASSERT_TRUE(read(same, other)) << same;
        EXPECT_TRUE(other.R.Data == pal8.R.Data && other.G.Data == pal8.G.Data && other.B.Data == pal8.B.Data) << same;
    }
    TImgWordRGB rgb24;
    ASSERT_TRUE(read("bmp/bmpsuite_rgb24_127x64.bmp", rgb24));
    EXPECT_EQ(rgb24.R.Data[0][0], 255 << 8);
    EXPECT_EQ(rgb24.G.Data[0][0], 0);
    for (const char* same : {"bmp/bmpsuite_rgb32_127x64.bmp", "bmp/bmpsuite_rgb32_bitfields_127x64.bmp"}) {
        ASSERT_TRUE(read(same, other)) << same;
        EXPECT_TRUE(other.R.Data == rgb24.R.Data && other.G.Data == rgb24.G.Data && other.B.Data == rgb24.B.Data)
            << same;
    }
    EXPECT_FALSE(read("bmp/pillow_rle8_grey_256x10.bmp", other));

    // TIF: byte order, strips, odd widths; the little- and big-endian copies agree.
    TImgWordRGB le, be;
    ASSERT_TRUE(read("tif/gm_grey16_bigendian_157x151.tif", other));
    // 21909 is 0x5595; read in the wrong byte order it would be 0x9555. The last sample is checked
    // as well because a mistake in the strips or the row length of the odd-sized picture adds up
    // towards the end.
    EXPECT_EQ(other.G.Data[0][0], 21909);
    EXPECT_EQ(other.G.Data[150][156], 49003);
    ASSERT_TRUE(read("tif/grey16_littleendian_nospp_64x64.tif", le));
    ASSERT_TRUE(read("tif/grey16_bigendian_64x64.tif", be));
    // 480 is 0x01E0, and swapped bytes would give 57345. The check matters because comparing the
    // two files alone would not notice if both were read the wrong way round.
    EXPECT_EQ(le.G.Data[0][0], 480);
    EXPECT_TRUE(le.G.Data == be.G.Data);
    ASSERT_TRUE(read("tif/gm_grey8_bigendian_157x151.tif", other));
    EXPECT_EQ(other.G.Data[0][0], 85 << 8);
    ASSERT_TRUE(read("tif/gm_rgb16_bigendian_157x151.tif", other));
    // Compression is optional: the file may be refused with a reason, but if it is read, its
    // samples must equal those of the uncompressed one.
    if (read("tif/grey16_deflate_64x64.tif", other)) {
        EXPECT_TRUE(other.G.Data == le.G.Data);
    }
    for (const char* maybe :
         {"tif/pixelmator_rgb16_planar_lzw_100x40.tif", "tif/pixelmator_rgb16_tiled_deflate_100x40.tif"})
        (void)read(maybe, other);  // read or refused with a reason

    // PNG: interlaced and plain decode alike; 16-bit samples are big-endian.
    TImgWordRGB plain, interlaced;
    ASSERT_TRUE(read("png/pngsuite_grey16_32x32.png", plain));
    if (read("png/pngsuite_grey16_interlaced_32x32.png", interlaced)) {
        EXPECT_TRUE(plain.G.Data == interlaced.G.Data);
    }
    ASSERT_TRUE(read("png/libpng_grey16_256x256.png", other));
    // The first sample is stored as 00 01, so a wrong byte order would give 256. The last one,
    // 65535, reads the same either way and checks the full range.
    EXPECT_EQ(other.G.Data[0][0], 1);
    EXPECT_EQ(other.G.Data[255][255], 65535);
    ASSERT_TRUE(read("png/pngsuite_rgb16_32x32.png", other));
    EXPECT_EQ(other.B.Data[0][0], 0);  // yellow
    EXPECT_GT(other.R.Data[0][0], 60000);
}

TEST(StillImages, DamagedFilesNeverCrash)
{
    // FITS files of three kinds and BMP files of three layouts, each damaged many times over (bytes
    // overwritten in the header and the data, the file cut short): every read works or fails with
    // a reason. The sanitizer run checks that nothing reads out of bounds.
    std::vector<double> values(6 * 5);
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<double>(k * 37 % 200);
    std::vector<std::uint8_t> rgb(7 * 5 * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
        rgb[k] = static_cast<std::uint8_t>(k * 11);
    const std::vector<std::vector<std::uint8_t>> fits{
        test::FitsBytes(16, 6, 5, values, {"BZERO   =                32768"}), test::FitsBytes(-32, 6, 5, values),
        test::FitsBytes(8, 6, 5, values, {"NAXIS3  =                    1"}, 3)};
    const std::vector<std::vector<std::uint8_t>> bmps{test::BmpBytes(7, 5, rgb, 8), test::BmpBytes(7, 5, rgb, 24, true),
                                                      test::BmpBytes(7, 5, rgb, 32)};
    test::TTempDir dir;
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated from its
    // round number.
    std::uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, and the remainders taken from
        // it below would inherit that, so the lowest eight are dropped.
        return seed >> 8;
    };
    // The bytes come by value, so each round damages a fresh copy and the damage does not pile up.
    auto damage = [&](std::vector<std::uint8_t> bytes, int round) {
        if (round % 5 == 4) {
            // One round in five cuts the file at a random length, which can be 0: the empty file
            // is part of the test.
            bytes.resize(next() % bytes.size());
        } else {
            // Mostly the header, where the sizes and offsets are.
            const std::size_t span = round % 2 == 0 ? std::min<std::size_t>(bytes.size(), 400) : bytes.size();
            // One to four bytes are replaced; a byte may by chance be hit twice or keep its old
            // value, so a few rounds can leave the file intact.
            for (int k = 0, n = 1 + static_cast<int>(next() % 4); k < n; ++k)
                bytes[next() % span] = static_cast<std::uint8_t>(next());
        }
        return bytes;
    };
    int read = 0;
    for (int round = 0; round < 300; ++round) {
        test::WriteBytes(dir.File("damaged.fits"), damage(fits[static_cast<std::size_t>(round) % fits.size()], round));
        TFitsScale scale;
        TImgWord frame;
        std::string error;
        // A damaged header can make ReadFits throw as well as return false. The only exception
        // accepted here is the one that carries the unsupported-format text; any other ends the
        // test as a failure.
        try {
            // Success is only counted, not compared: a changed sample or size can still make a
            // valid picture.
            if (ReadFits(dir.File("damaged.fits"), frame, 0, 0, false, scale, error))
                ++read;
            else
                EXPECT_FALSE(error.empty()) << round;
        } catch (const EPixelharvestError& e) {
            EXPECT_NE(std::string(e.what()).find(FitsUnsupportedText), std::string::npos) << e.what();
        }
        test::WriteBytes(dir.File("damaged.bmp"), damage(bmps[static_cast<std::size_t>(round) % bmps.size()], round));
        TImgWordRGB image;
        int channels = 0;
        if (ReadBmp(dir.File("damaged.bmp"), image, channels, error)) {
            ++read;
            EXPECT_GT(image.Width, 0);
        } else {
            EXPECT_FALSE(error.empty()) << round;
        }
    }
    // Out of 600 reads, two a round. Without this floor the test would also pass if the readers
    // refused everything, and the code behind the header checks would hardly run.
    EXPECT_GT(read, 100) << "most damage leaves a readable picture";
}

TEST(FolderRecording, AnImageOfAnotherSizeIsOneUnreadableFrame)
{
    test::TTempDir dir;
    // Both pictures are uniformly 100 and differ only in width, 8 against 9, so nothing but the
    // size can make frame 1 fail.
    const std::vector<std::uint8_t> grey(8 * 8 * 3, 100), wide(9 * 8 * 3, 100);
    test::WriteBytes(dir.File("f1.bmp"), test::BmpBytes(8, 8, grey, 24));
    test::WriteBytes(dir.File("f2.bmp"), test::BmpBytes(9, 8, wide, 24));
    test::WriteBytes(dir.File("f3.bmp"), test::BmpBytes(8, 8, grey, 24));
    TTinyAvi reader;
    ASSERT_TRUE(reader.AddFolder(dir.Path()));
    // Selecting succeeds although f2 does not match: the first image sets the recording's size,
    // and the odd one still counts as a frame so that the numbers of those after it do not shift.
    ASSERT_TRUE(reader.SelectFolder(0)) << reader.LastError();
    EXPECT_EQ(reader.FrameCount(), 3);
    EXPECT_EQ(reader.FrameWidth(), 8);
    EXPECT_EQ(reader.ColorMode(), 0);  // a grey picture stored in colour: tested, grayscale
    TImgWord frame;
    EXPECT_TRUE(reader.ReadMonoFrame(0, frame));
    try {
        (void)reader.ReadMonoFrame(1, frame);
        // Reached only if no exception came. ReadMonoFrame reports this mismatch by throwing, not
        // by returning false.
        ADD_FAILURE() << "no error";
    } catch (const EPixelharvestError& e) {
        // The text has to name both the file and its real size, so that a user can find the one
        // wrong image in a long folder.
        EXPECT_NE(std::string(e.what()).find("Image width/height inconsistent! " + dir.File("f2.bmp") + " is 9 x 8"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(reader.ReadMonoFrame(2, frame));  // the rest of the folder is still read
    // The weights 70, 156 and 30 add up to 256, so a grey 100 becomes 25600, the same as 100 << 8.
    // Other weights with another sum would make a grey picture brighter or darker than its
    // samples.
    EXPECT_EQ(frame.Data[1][1], 70 * 100 + 156 * 100 + 30 * 100);
    EXPECT_EQ(reader.CurrentFolderPath(), dir.Path());
    // Opening a file afterwards forgets the folders.
    reader.CloseRecording();
    // Closing drops the folder list as well as the open recording, so a folder has to be added
    // again before it can be selected.
    EXPECT_EQ(reader.FolderCount(), 0);
    EXPECT_FALSE(reader.IsOpen());
}

}  // namespace
}  // namespace ph
