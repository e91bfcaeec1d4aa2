#include <gtest/gtest.h>

#include "analysis/objectExtent.h"
#include "analysis/planetStabilisation.h"

namespace ph {
namespace {

/// A plane whose 4 x 4 blocks all bin to level background, with some blocks set to other levels.
TImgWord Blocks(int bw, int bh, int background, std::initializer_list<std::tuple<int, int, int>> blocks,
                int extraColumns = 0)
{
    TImgWord p;
    SetImageSize(p, 4 * bw + extraColumns, 4 * bh);
    p.Data.Fill(static_cast<std::uint16_t>(background * 256));
    for (const auto& [bx, by, level] : blocks)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                p.Data[4 * by + r][4 * bx + c] = static_cast<std::uint16_t>(std::min(level * 256, 65535));
    return p;
}

TEST(MeasureCentre, StaticThresholdCountsOnlyLevelsAboveIt)
{
    TImgWord binned;
    const auto m = MeasureCentre(Blocks(10, 8, 0, {{2, 3, 20}, {7, 5, 21}}), binned, false, 20, false);
    EXPECT_EQ(binned.Width, 10);
    EXPECT_EQ(binned.Data[3][2], 20);
    EXPECT_EQ(m.BrightCount, 1);
    EXPECT_DOUBLE_EQ(m.CentreX, 28.0);
    EXPECT_DOUBLE_EQ(m.CentreY, 20.0);
    EXPECT_DOUBLE_EQ(m.MeanLevel, 21.0);
    EXPECT_DOUBLE_EQ(m.MaxLevel, 21.0);
    EXPECT_FALSE(m.Empty);
}

TEST(MeasureCentre, DynamicThresholdAddsTheBackground)
{
    TImgWord binned;
    // Sky at 12 with trackbar 5: the threshold is 17, so 17 does not count and 19 counts twice 18.
    const auto m = MeasureCentre(Blocks(10, 10, 12, {{1, 1, 17}, {3, 2, 18}, {5, 2, 19}}), binned, true, 5, false);
    EXPECT_EQ(m.Background, 12);
    EXPECT_EQ(m.BrightCount, 2);
    EXPECT_DOUBLE_EQ(m.CentreX, (1.0 * 12 + 2.0 * 20) / 3.0);
    EXPECT_DOUBLE_EQ(m.CentreY, 8.0);
}

TEST(MeasureCentre, UniformGreyFrame)
{
    TImgWord binned;
    const int bw = 9, bh = 7;
    const auto m = MeasureCentre(Blocks(bw, bh, 100, {}, 3), binned, false, 20, false);
    EXPECT_EQ(binned.Width, bw);  // the 3 extra columns are ignored
    EXPECT_EQ(m.Background, 100);
    EXPECT_DOUBLE_EQ(m.DarkLevel, 99.0);
    EXPECT_DOUBLE_EQ(m.CentreX, (bw - 1) * 2.0);
    EXPECT_DOUBLE_EQ(m.CentreY, (bh - 1) * 2.0);
    EXPECT_EQ(m.BrightCount, bw * bh);
    // In surface mode there is no dark level.
    EXPECT_DOUBLE_EQ(MeasureCentre(Blocks(bw, bh, 100, {}), binned, false, 20, true).DarkLevel, 0.0);
}

TEST(MeasureCentre, BinningRoundsHalfToEvenAndSaturatedBlocksReach256)
{
    TImgWord p;
    SetImageSize(p, 8, 4);
    p.Data.Fill(0);
    // Block sums of 2048 (0.5 -> 0) and 3 * 4096 + 2048 (3.5 -> 4).
    p.Data[0][0] = 2048;
    p.Data[0][4] = 12288;
    p.Data[0][5] = 2048;
    TImgWord binned;
    MeasureCentre(p, binned, false, 0, false);
    EXPECT_EQ(binned.Data[0][0], 0);
    EXPECT_EQ(binned.Data[0][1], 4);

    TImgWord white;
    const auto m = MeasureCentre(Blocks(4, 4, 0, {{1, 1, 300}}), white, false, 20, false);
    EXPECT_EQ(white.Data[1][1], 256);
    EXPECT_DOUBLE_EQ(m.MaxLevel, 0.0);  // 256 is above every threshold but not a level of the histogram
    EXPECT_EQ(m.BrightCount, 1);
}

TEST(MeasureCentre, LevelZeroJoinsTheBackgroundSearchOnlyWhenManyValuesAreNearBlack)
{
    // A black sky (level 0) with a faint glow at level 3 on 2 of 100 blocks, and a disc at 50.
    const auto plane = [](int glowBlocks) {
        TImgWord p;
        SetImageSize(p, 40, 40);
        p.Data.Fill(0);
        for (int b = 0; b < glowBlocks; ++b)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    p.Data[4 * (b / 10) + r][4 * (b % 10) + c] = 3 * 256;
        for (int r = 20; r < 40; ++r)
            for (int c = 20; c < 40; ++c)
                p.Data[r][c] = 50 * 256;
        return p;
    };
    TImgWord binned;
    // 2 % of the values have a high byte of 3: level 0 (the sky) counts and is the background.
    EXPECT_EQ(MeasureCentre(plane(2), binned, true, 5, false).Background, 0);
    // 1 % or less: level 0 is left out and the disc's level is the most frequent one above it.
    EXPECT_EQ(MeasureCentre(plane(1), binned, true, 5, false).Background, 50);
}

TEST(MeasureCentre, NearBlackMeansAHighByteOfOneToTenWhateverTheOtherSamples)
{
    // Black frames of 64 x 64 (4096 values) with 41 samples of value p, each in its own block and
    // each at another place in its block: more than 1 % when p counts as near black, so level 0
    // is the background; none otherwise, and the background is found above level 0.
    for (const int p :
         {1, 255, 256, 257, 1000, 2815, 2816, 2817, 0x7FFF, 0x8000, 0x80FF, 0x8100, 0x8500, 0x8AFF, 0x8B00, 0xFFFF}) {
        TImgWord plane;
        SetImageSize(plane, 64, 64);
        plane.Data.Fill(0);
        for (int b = 0; b < 41; ++b)
            plane.Data[4 * (b / 16) + b % 4][4 * (b % 16) + (b / 4) % 4] = static_cast<std::uint16_t>(p);
        TImgWord binned;
        const bool nearBlack = p >= 256 && p < 2816;
        EXPECT_EQ(MeasureCentre(plane, binned, false, 5, false).Background == 0, nearBlack) << p;
    }
}

TEST(MeasureCentre, BackgroundSearchStopsAt220AndBlackFramesAreEmpty)
{
    TImgWord binned;
    const auto bright = MeasureCentre(Blocks(10, 10, 230, {{0, 0, 200}, {1, 0, 200}}), binned, false, 20, false);
    EXPECT_EQ(bright.Background, 200);

    const auto black = MeasureCentre(Blocks(10, 10, 0, {}), binned, false, 20, false);
    EXPECT_TRUE(black.Empty);
    EXPECT_DOUBLE_EQ(black.CentreX, 0.0);
    EXPECT_DOUBLE_EQ(black.CentreY, 0.0);
    EXPECT_DOUBLE_EQ(black.MaxLevel, 0.0);
}

TEST(MeasureCentre, BytesGiveThePlanesMeasurement)
{
    // 8-bit samples measured as they are equal the plane of them shifted into 16 bits, for every
    // shift up to 8, in planet and surface mode, on a frame whose size is no multiple of 4 and
    // whose rows are long enough for the vector loops.
    constexpr int W = 203, H = 70;
    std::vector<std::uint8_t> samples(W * H);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::uint8_t>((k * 2654435761u >> 7) % 256 / (k % 3 == 0 ? 12 : 1));
    for (const int shift : {0, 3, 8})
        for (const bool surface : {false, true}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + (surface ? ", surface" : ", planet"));
            TImgWord plane;
            SetImageSize(plane, W, H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    plane.Data[y][x] = static_cast<std::uint16_t>(samples[y * W + x] << shift);
            TImgWord fromPlane, fromBytes;
            const auto a = MeasureCentre(plane, fromPlane, true, 5, surface);
            const auto b = MeasureCentreOfBytes(samples.data(), W, H, shift, fromBytes, true, 5, surface);
            EXPECT_TRUE(std::ranges::equal(fromBytes.Data.All(), fromPlane.Data.All()));
            EXPECT_EQ(b.Background, a.Background);
            EXPECT_EQ(b.BrightCount, a.BrightCount);
            EXPECT_EQ(b.Empty, a.Empty);
            for (const auto& [x, y] : {std::pair{b.CentreX, a.CentreX},
                                       {b.CentreY, a.CentreY},
                                       {b.MeanLevel, a.MeanLevel},
                                       {b.MaxLevel, a.MaxLevel},
                                       {b.DarkLevel, a.DarkLevel},
                                       {b.SkyLevel, a.SkyLevel}})
                EXPECT_EQ(x, y);
        }

    // 16-bit samples, low byte first, shifted with saturation (12-bit data with hot pixels above it).
    std::vector<std::uint8_t> words(2 * W * H);
    for (std::size_t k = 0; k < W * H; ++k) {
        const auto v = static_cast<std::uint16_t>(k % 97 == 0 ? 60000 : (k * 2654435761u >> 9) % 4096 / (k % 3 + 1));
        words[2 * k] = static_cast<std::uint8_t>(v & 255);
        words[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    for (const int shift : {0, 4}) {
        SCOPED_TRACE("16-bit, shift " + std::to_string(shift));
        TImgWord plane, fromPlane, fromWords;
        SetImageSize(plane, W, H);
        for (int k = 0; k < W * H; ++k)
            plane.Data.All()[k] =
                static_cast<std::uint16_t>(std::min((words[2 * k] | words[2 * k + 1] << 8) << shift, 65535));
        const auto a = MeasureCentre(plane, fromPlane, true, 5, true);
        const auto b = MeasureCentreOfWords(words.data(), W, H, shift, fromWords, true, 5, true);
        EXPECT_TRUE(std::ranges::equal(fromWords.Data.All(), fromPlane.Data.All()));
        EXPECT_EQ(b.Background, a.Background);
        EXPECT_EQ(b.CentreX, a.CentreX);
        EXPECT_EQ(b.MeanLevel, a.MeanLevel);
    }

    // Near black from bytes: every value at every shift, 41 samples of it in a black 64 x 64 frame
    // (more than 1 %), decides the background as the plane does.
    for (const int shift : {0, 1, 3, 5, 8})
        for (int v = 0; v < 256; ++v) {
            std::vector<std::uint8_t> frame(64 * 64, 0);
            for (int k = 0; k < 41; ++k)
                frame[(4 * (k / 16) + k % 4) * 64 + 4 * (k % 16) + (k / 4) % 4] = static_cast<std::uint8_t>(v);
            TImgWord plane, binned;
            SetImageSize(plane, 64, 64);
            for (int k = 0; k < 64 * 64; ++k)
                plane.Data.All()[k] = static_cast<std::uint16_t>(frame[k] << shift);
            EXPECT_EQ(MeasureCentreOfBytes(frame.data(), 64, 64, shift, binned, false, 5, false).Background,
                      MeasureCentre(plane, binned, false, 5, false).Background)
                << v << " << " << shift;
        }
}

TEST(ObjectExtent, MeasuredFromTheCentreOfGravityIgnoringSpecks)
{
    // A uniform ellipse of half axes 150 x 60 centred at (320, 240) on a dark sky, and one hot pixel
    // far out: the ellipse's extent, not the speck's.
    TImgWord plane;
    SetImageSize(plane, 640, 480);
    plane.Data.Fill(10 * 256);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const double u = (x - 320) / 150.0, v = (y - 240) / 60.0;
            if (u * u + v * v <= 1.0)
                plane.Data[y][x] = 180 * 256;
        }
    plane.Data[20][600] = 65535;
    const TObjectExtent e = ObjectExtentOnFrame(plane, true, 5);
    ASSERT_TRUE(e.Found);
    EXPECT_NEAR(e.Left, 150, 5);
    EXPECT_NEAR(e.Right, 150, 5);
    EXPECT_NEAR(e.Up, 60, 5);
    EXPECT_NEAR(e.Down, 60, 5);

    TFrameWindow window;
    window.WindowWidth = 400;
    window.WindowHeight = 200;
    EXPECT_FALSE(ObjectReachesWindowEdge(e, window));
    EXPECT_TRUE(WindowCutsObjectWarning(e, window).empty());
    window.OffsetX = 60;  // the window moved right: its left edge cuts the ellipse
    EXPECT_TRUE(ObjectReachesWindowEdge(e, window));
    window.OffsetX = 0;
    window.WindowWidth = 296;
    EXPECT_TRUE(ObjectReachesWindowEdge(e, window));
    EXPECT_NE(WindowCutsObjectWarning(e, window).find("296 x 200 window"), std::string::npos);

    // The fitting window: the object plus a tenth (at least 16 pixels) each side, multiples of 8,
    // within the frame and the smallest window.
    const auto [w, h] = WindowFittingObject(e, 640, 480);
    EXPECT_EQ(w % 8, 0);
    EXPECT_EQ(h % 8, 0);
    EXPECT_GE(w, 2 * (e.Right + 30));
    EXPECT_LE(w, 2 * (e.Right + 30) + 8);
    EXPECT_GE(h, 2 * (e.Down + 16));
    EXPECT_EQ(WindowFittingObject(e, 320, 100), (std::pair<int, int>{320, 96}));
    EXPECT_FALSE(ObjectReachesWindowEdge(e, TFrameWindow{w, h, std::min(w, h), 0, 0, 5, 3}));

    TImgWord empty;
    SetImageSize(empty, 64, 48);
    EXPECT_FALSE(ObjectExtentOnFrame(empty, true, 5).Found);
}

}  // namespace
}  // namespace ph
