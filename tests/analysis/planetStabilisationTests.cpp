#include <gtest/gtest.h>

#include "analysis/planetStabilisation.h"

namespace ph {
namespace {

/// A plane whose 4 x 4 blocks all bin to level background, with some blocks set to other levels.
TImgWord Blocks(int bw, int bh, int background, std::initializer_list<std::tuple<int, int, int>> blocks, int extraColumns = 0)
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
                    p.Data[static_cast<std::size_t>(4 * (b / 10) + r)][static_cast<std::size_t>(4 * (b % 10) + c)] = 3 * 256;
        for (int r = 20; r < 40; ++r)
            for (int c = 20; c < 40; ++c)
                p.Data[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 50 * 256;
        return p;
    };
    TImgWord binned;
    // 2 % of the values have a high byte of 3: level 0 (the sky) counts and is the background.
    EXPECT_EQ(MeasureCentre(plane(2), binned, true, 5, false).Background, 0);
    // 1 % or less: level 0 is left out and the disc's level is the most frequent one above it.
    EXPECT_EQ(MeasureCentre(plane(1), binned, true, 5, false).Background, 50);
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

}  // namespace
}  // namespace ph
