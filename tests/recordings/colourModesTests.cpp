// Colour modes: the Bayer pattern test and the colour measure that decide an AVI's mode when it is
// opened, the YUV conversion in both ranges, the user's forced choices, and the frame cache of
// colour stacking.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "recordings/colourModes.h"
#include "recordings/imgBuffer.h"
#include "recordings/tinyAvi.h"
#include "support/aviWriter.h"
#include "support/testFiles.h"

namespace ph {
namespace {

/// The colour (0 red, 1 green, 2 blue) of sensor pixel (x, y) in a Bayer pattern 8..11.
int SiteColour(int pattern, int x, int y)
{
    static constexpr int Sites[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return Sites[pattern - 8][(y & 1) * 2 + (x & 1)];
}

/// A mosaic (64 x 48 unless asked): each site shows level[colour] x (1 + ripple[colour] x a pattern
/// of x, y) plus noise of the given spread per colour (0..1 of full scale).
TImgWord Mosaic(int pattern, const double (&level)[3], const double (&ripple)[3], const double (&noise)[3],
                int width = 64, int height = 48)
{
    TImgWord plane;
    SetImageSize(plane, width, height);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = pattern == 0 ? 1 : SiteColour(pattern, x, y);
            seed = seed * 1664525u + 1013904223u;
            const double u = (seed >> 8) / 16777216.0 - 0.5;
            const double v = level[c] * (1.0 + ripple[c] * std::sin(0.37 * x + 0.21 * y)) + noise[c] * u;
            plane.Data[y][x] = ClampToWord(v * 65535.0);
        }
    return plane;
}

TEST(BayerPatternTest, FindsEveryPatternAndLeavesGreyAndFlatColourAlone)
{
    // A reddish planet: bright red, middling green, dim and noisy blue.
    const double planet[3] = {0.6, 0.4, 0.15}, ripple[3] = {0.2, 0.2, 0.2}, noisyBlue[3] = {0.005, 0.005, 0.05};
    // No class clearly rougher: the blue sites only a little (ratio above 0.8); the green pair decides.
    const double blueRipple[3] = {0.2, 0.2, 0.23}, noNoise[3] = {0, 0, 0};
    const double grey[3] = {0.4, 0.4, 0.4}, evenNoise[3] = {0.01, 0.01, 0.01};
    // Equal levels, differing only by 3 %: below the contrast threshold.
    const double nearlyGrey[3] = {0.41, 0.4, 0.398};
    struct {
        const char* Name;
        int Pattern;  ///< 0: every pixel green (no mosaic)
        TImgWord Plane;
        int Expected;
    } cases[] = {
        {"RGGB, noisy blue", 8, Mosaic(8, planet, ripple, noisyBlue), 8},
        {"GRBG, noisy blue", 9, Mosaic(9, planet, ripple, noisyBlue), 9},
        {"GBRG, noisy blue", 10, Mosaic(10, planet, ripple, noisyBlue), 10},
        {"BGGR, noisy blue", 11, Mosaic(11, planet, ripple, noisyBlue), 11},
        {"RGGB, green pair", 8, Mosaic(8, planet, blueRipple, noNoise), 8},
        {"GRBG, green pair", 9, Mosaic(9, planet, blueRipple, noNoise), 9},
        {"GBRG, green pair", 10, Mosaic(10, planet, blueRipple, noNoise), 10},
        {"BGGR, green pair", 11, Mosaic(11, planet, blueRipple, noNoise), 11},
        // A full-size frame: the two green sums differ by far more than one full-scale sample.
        {"GRBG, green pair, 640 x 480 with noise", 9, Mosaic(9, planet, blueRipple, evenNoise, 640, 480), 9},
        {"grey picture", 0, Mosaic(0, grey, ripple, evenNoise), 0},
        {"colour-flat mosaic", 8, Mosaic(8, nearlyGrey, ripple, evenNoise), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BayerPatternTest(c.Plane, 0.05), c.Expected) << c.Name;

    // A black plane has no roughest class and no contrast.
    TImgWord black;
    SetImageSize(black, 16, 16);
    EXPECT_EQ(BayerPatternTest(black, 0.05), 0);
}

TEST(ColourMeasure, GreyIsZeroColourIsAboveTheThreshold)
{
    TImgWordRGB frame;
    SetImageSize(frame, 10, 9);  // blocks: 2 x 2; the last incomplete ones are ignored
    for (auto* plane : {&frame.R, &frame.G, &frame.B})
        plane->Data.Fill(20000);
    EXPECT_EQ(ColourMeasure(frame), 0.0);
    // Green 5 % above red and blue: D / T = (0.05 + 0 + 0.05) / 3.05.
    frame.G.Data.Fill(21000);
    EXPECT_NEAR(ColourMeasure(frame), 2000.0 / 61000.0, 1e-12);
    EXPECT_GT(ColourMeasure(frame), ColourMeasureThreshold);
    // Colour only outside the complete blocks does not count.
    frame.G.Data.Fill(20000);
    frame.G.Data[8][9] = 65535;
    EXPECT_EQ(ColourMeasure(frame), 0.0);
    for (auto* plane : {&frame.R, &frame.G, &frame.B})
        plane->Data.Fill(0);
    EXPECT_EQ(ColourMeasure(frame), 1.0);
}

TEST(YuvToRgb, StudioAndFullRangeFollowTheIntegerFormulas)
{
    struct {
        int Y, U, V;
        bool Studio;
        std::uint16_t R, G, B;
    } cases[] = {
        {235, 128, 128, true, 65262, 65262, 65262},
        {16, 128, 128, true, 0, 0, 0},
        {100, 90, 200, true, 298 * 84 + 409 * 72, 298 * 84 + 100 * 38 - 208 * 72, 298 * 84 - 516 * 38},
        {255, 128, 128, false, 65280, 65280, 65280},
        {0, 128, 255, false, 45593, 0, 0},  // G clamped from -23241
        {100, 90, 200, false, 25600 + 359 * 72, 25600 + 88 * 38 - 183 * 72, 25600 - 454 * 38},
        {255, 255, 255, false, 65535, 65280 - 88 * 127 - 183 * 127, 65535},
    };
    for (const auto& c : cases) {
        std::uint16_t r = 0, g = 0, b = 0;
        YuvToRgb16(c.Y, c.U, c.V, c.Studio, r, g, b);
        EXPECT_EQ(r, c.R) << c.Y << "," << c.U << "," << c.V;
        EXPECT_EQ(g, c.G) << c.Y << "," << c.U << "," << c.V;
        EXPECT_EQ(b, c.B) << c.Y << "," << c.U << "," << c.V;
    }
}

/// A 16 x 8 AVI of two frames; pixel(x, y) gives the frame's bytes for a pixel.
test::TAviSpec Avi(const char* fourcc, int bits, const std::function<std::vector<std::uint8_t>(int, int)>& pixel)
{
    test::TAviSpec spec;
    spec.Width = 16;
    spec.Height = bits == 24 ? 8 : -8;
    spec.BitCount = bits;
    spec.Handler = fourcc;
    spec.Compression = bits == 24 ? "" : fourcc;
    std::vector<std::uint8_t> frame;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const auto p = pixel(x, y);
            frame.insert(frame.end(), p.begin(), p.end());
        }
    spec.Frames = {frame, frame};
    return spec;
}

TEST(DetectColorMode, AviSourcesAreTestedWhenOpened)
{
    std::uint32_t seed = 99;
    auto noise = [&seed](int spread) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 24) % spread;
    };
    struct {
        const char* Name;
        test::TAviSpec Spec;
        int Mode;
        bool Studio = true;
    } cases[] = {
        {"grey 24-bit",
         Avi("DIB ", 24,
             [&](int x, int) {
                 const auto v = static_cast<std::uint8_t>(60 + 5 * x);
                 return std::vector<std::uint8_t>{v, v, v};
             }),
         0},
        {"coloured 24-bit",
         Avi("DIB ", 24,
             [&](int x, int) {
                 return std::vector<std::uint8_t>{40, 90, static_cast<std::uint8_t>(150 + x)};
             }),
         1},
        // A raw RGGB capture written as Y800: bright red, middling green, dim noisy blue sites.
        {"Y800 RGGB mosaic",
         Avi("Y800", 8,
             [&](int x, int y) {
                 const int c = SiteColour(8, x, y);
                 return std::vector<std::uint8_t>{static_cast<std::uint8_t>(c == 0       ? 200
                                                                                : c == 1 ? 120
                                                                                         : 30 + noise(25))};
             }),
         8},
        // Grey YUY2 using the full 0..255 luma range: the sampled range says full range.
        {"full-range YUY2",
         Avi("YUY2", 16,
             [&](int x, int) {
                 return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x < 8 ? 0 : 255), 128};
             }),
         0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        test::WriteAviFile(dir.File("a.avi"), c.Spec);
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.avi"), 0, 999999)) << reader.LastError();
        EXPECT_EQ(reader.ColorMode(), c.Mode);
        EXPECT_EQ(reader.DetectedColorMode(), c.Mode);
        EXPECT_EQ(reader.IsStudioRange(), c.Studio);
        // Auto keeps the detected mode; RGB needs three channels; a forced pattern is taken.
        reader.SetColorMode(ColourModeAuto);
        EXPECT_EQ(reader.ColorMode(), c.Mode);
        reader.SetColorMode(ColourModeRGB);
        EXPECT_EQ(reader.ColorMode(), reader.SourceChannels() == 3 ? 1 : 0);
        reader.SetColorMode(10);
        EXPECT_EQ(reader.ColorMode(), 10);
        EXPECT_EQ(reader.DetectedColorMode(), c.Mode);
    }
}

TEST(DetectColorMode, FullRangeYuvIsReadWithTheFullRangeFormula)
{
    test::TTempDir dir;
    // Y runs 0..255 over the frame; pixel 15 of row 0 holds Y 255 with neutral chroma.
    test::WriteAviFile(dir.File("a.avi"), Avi("YUY2", 16, [](int x, int y) {
                           return std::vector<std::uint8_t>{static_cast<std::uint8_t>(y == 0 ? 17 * x : 128), 128};
                       }));
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.avi"), 0, 999999));
    ASSERT_FALSE(reader.IsStudioRange());
    TImgWordRGB frame;
    ASSERT_TRUE(reader.ReadRGBFrame(1, frame));
    EXPECT_EQ(frame.R.Data[0][15], 65280);
    EXPECT_EQ(frame.G.Data[0][0], 0);
}

// --- the frame cache --------------------------------------------------------------------------

/// An open RGB SER of frames frames, pixel 0 of frame f holding red f + 1.
struct TColourRecording {
    test::TTempDir Dir;
    TTinyAvi Reader;
    std::mutex FrameLock;
    explicit TColourRecording(int frames)
    {
        std::vector<std::vector<std::uint16_t>> all;
        for (int f = 0; f < frames; ++f) {
            std::vector<std::uint16_t> samples(4 * 3 * 3, 7);
            samples[0] = static_cast<std::uint16_t>(f + 1);
            all.push_back(samples);
        }
        test::WriteSerFile(Dir.File("c.ser"), test::MakeSerHeader(4, 3, 8, frames, SerColourRGB), all);
        Reader.SetSerMultiplier(1);
        EXPECT_TRUE(Reader.OpenRecording(Dir.File("c.ser"), 0, 999999));
    }
};

TEST(FrameCache, FramesShareASlotUntilReleasedAndSlotsAreReused)
{
    TColourRecording rec(30);
    TImgBuffer cache(rec.Reader, rec.FrameLock);
    EXPECT_EQ(cache.Capacity(), 20);
    std::string error;
    const int first = cache.AcquireFrame(3, error);
    ASSERT_GE(first, 0);
    EXPECT_EQ(cache.Frame(first).R.Data[0][0], 4);
    // A second point of the same frame: the same slot, nothing read.
    EXPECT_EQ(cache.AcquireFrame(3, error), first);
    EXPECT_EQ(cache.Loads(), 1);
    EXPECT_EQ(cache.Hits(), 1);
    const std::uint16_t* samples = cache.Frame(first).R.Data.data();
    cache.ReleaseSlot(first);
    EXPECT_EQ(cache.FindFrame(3), -1);
    cache.ReleaseSlot(first);  // nothing names the slot any more: nothing happens
    // The next frame takes the freed slot, into the same arrays.
    const int next = cache.AcquireFrame(4, error);
    EXPECT_EQ(next, first);
    EXPECT_EQ(cache.Frame(next).R.Data.data(), samples);
    EXPECT_EQ(cache.Frame(next).R.Data[0][0], 5);

    // Twenty frames fill the cache; the twenty-first waits until a slot is released.
    for (int f = 5; f < 24; ++f)
        ASSERT_GE(cache.AcquireFrame(f, error), 0) << f;
    EXPECT_EQ(cache.AcquireFrame(24, error), TImgBuffer::NoFreeSlot);
    std::atomic<bool> waiting{true};
    int slot = -5;
    std::thread job([&] { slot = cache.AcquireFrameWaiting(24, error, [&] { return waiting.load(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cache.ReleaseSlot(cache.FindFrame(10));
    job.join();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(cache.Frame(slot).R.Data[0][0], 25);
    // A wait that is told to stop (a cancelled run) gives up.
    EXPECT_EQ(cache.AcquireFrameWaiting(25, error, [] { return false; }), TImgBuffer::NoFreeSlot);
}

TEST(FrameCache, AFrameThatCannotBeReadIsReportedNotWaitedFor)
{
    TColourRecording rec(3);
    TImgBuffer cache(rec.Reader, rec.FrameLock, 2);
    std::string error;
    EXPECT_EQ(cache.AcquireFrame(7, error), TImgBuffer::FrameUnreadable);  // beyond the file
    EXPECT_NE(error.find("Cannot find frame 7"), std::string::npos) << error;
    // The failed read left both slots free.
    EXPECT_GE(cache.AcquireFrame(0, error), 0);
    EXPECT_GE(cache.AcquireFrame(1, error), 0);
    EXPECT_EQ(cache.Loads(), 2);
}

}  // namespace
}  // namespace ph
