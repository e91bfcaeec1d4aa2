#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "analysis/filters.h"
#include "analysis/quality.h"
#include "recordings/tiffFiles.h"
#include "stacking/afterStack.h"
#include "stacking/drizzle.h"
#include "stacking/finishing.h"
#include "stacking/kernelFiles.h"
#include "stacking/output.h"
#include "stacking/recombination.h"
#include "stacking/reference.h"
#include "stacking/stackSets.h"
#include "stacking/stacking.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

TDoubleWordArray Window(int w, int h, std::uint16_t value)
{
    TDoubleWordArray image;
    image.Resize(w, h);
    image.Fill(value);
    return image;
}

TEST(StackSets, LimitsRepeatsAndTags)
{
    TOptions o;
    o.StackFrames = {12345, 500, 500, 1};
    o.StackPercents = {10, 20, 40, 80};
    const TStackLimits limits = ReadStackSets(o, 2000);
    EXPECT_EQ(limits.Last[0], 12344);  // beyond the recording: not stacked
    EXPECT_EQ(limits.Last[1], 499);
    EXPECT_EQ(limits.Last[2], -1);  // repeats F2
    EXPECT_TRUE(limits.Repeated[2]);
    EXPECT_EQ(limits.Last[3], 0);  // one frame: never stacked
    EXPECT_EQ(limits.Last[7], 1599);
    EXPECT_EQ(limits.FramesNeeded, 1999);
    EXPECT_EQ(StackSetTag(o, 1), "PX_f500");
    EXPECT_EQ(StackSetTag(o, 7), "PX_p80");
    // 1 % of 150 frames rounds to 2 frames, 0.5 % to one (ties to even).
    o.StackFrames = {0, 0, 0, 0};
    o.StackPercents = {1, 0, 0, 0};
    EXPECT_EQ(ReadStackSets(o, 150).Last[4], 1);
    EXPECT_EQ(ReadStackSets(o, 50).Last[4], -1);
    EXPECT_EQ(ReadStackSets(o, 50).FramesNeeded, 0);
    EXPECT_EQ(ClampStackFrames(123456), 99999);
    EXPECT_EQ(ClampStackPercent(-4), 0);
}

TEST(AccumulateMono, WholePixelShiftsAndZeroIsNoData)
{
    TImageStack stack;
    SetupStack(stack, 10, 8, true, false, 0, 0, 0);
    TDoubleWordArray image = Window(40, 30, 1000);
    image[12][15] = 0;  // no data
    image[12][16] = 5000;
    const TRect r{10, 10, 19, 17};
    AccumulateMono(stack, image, r, 3.4, -1.6, 0.0f);  // rounds to (3, -2)
    EXPECT_EQ(stack.Sum[4][3].Value, 5000.0f);         // image (16, 12) lands at (16 - 3 - 10, 12 + 2 - 10)
    EXPECT_EQ(stack.Sum[4][2].Weight, 0.0f);           // the zero pixel added nothing
    EXPECT_EQ(stack.Sum[0][0].Weight, 1.0f);
    EXPECT_EQ(stack.Sum[7][9].Value, 1000.0f);

    // A stack region shifted wholly or partly off the window reads only what lies inside.
    TImageStack edge;
    SetupStack(edge, 10, 8, false, false, 0, 0, 0);
    AccumulateMono(edge, image, TRect{25, 25, 34, 32}, 10.0, 10.0, 0.0f);
    for (const TStackCell& c : edge.Sum.All())
        EXPECT_EQ(c.Weight, 0.0f);
    AccumulateMono(edge, image, TRect{35, 25, 44, 32}, -3.0, 0.0, 0.0f);
    EXPECT_EQ(edge.Sum[0][7].Weight, 1.0f);  // window column 39
    EXPECT_EQ(edge.Sum[0][8].Weight, 0.0f);  // column 40 lies outside
    EXPECT_EQ(edge.Sum[4][0].Weight, 1.0f);  // window row 29
    EXPECT_EQ(edge.Sum[5][0].Weight, 0.0f);
}

/// The sub-pixel accumulation written the plain way, one cell at a time: the vectorised kernel must
/// give the same sums to the last bit.
void ScalarSubPixel(TPlane<TStackCell>& target, const TDoubleWordArray& source, const TRect& r, double sx, double sy)
{
    auto weights = [](double shift, float k[4]) {
        const double whole = std::floor(shift);
        double w[4];
        CatmullRomWeights(shift - whole, w);
        for (int i = 0; i < 4; ++i)
            k[i] = static_cast<float>(w[i]);
        return static_cast<int>(whole);
    };
    float kx[4], ky[4];
    const int ix = weights(sx, kx), iy = weights(sy, ky);
    for (int row = 0; row < target.Height(); ++row)
        for (int col = 0; col < target.Width(); ++col) {
            const int x = r.Left + ix + col, y = r.Top + iy + row;
            if (x - 1 < 0 || y - 1 < 0 || x + 2 >= source.Width() || y + 2 >= source.Height())
                continue;
            bool gap = false;
            float v = 0.0f;
            float columns[4];
            for (int i = 0; i < 4; ++i) {
                const std::uint16_t a = source[y - 1][x - 1 + i];
                const std::uint16_t b = source[y][x - 1 + i];
                const std::uint16_t d = source[y + 1][x - 1 + i];
                const std::uint16_t e = source[y + 2][x - 1 + i];
                gap = gap || a == 0 || b == 0 || d == 0 || e == 0;
                columns[i] = ky[0] * a + ky[1] * b + ky[2] * d + ky[3] * e;
            }
            if (gap)
                continue;
            v = kx[0] * columns[0] + kx[1] * columns[1] + kx[2] * columns[2] + kx[3] * columns[3];
            TStackCell& cell = target[row][col];
            cell.Value += std::max(v, 1.0f);
            cell.Weight += 1.0f;
        }
}

TEST(AccumulateMonoSubPixel, VectorisedSumsEqualThePlainOnesToTheLastBit)
{
    // Noisy 12-bit data with holes, odd sizes (loop tails), shifts of every sign, several frames.
    TDoubleWordArray image;
    image.Resize(97, 61);
    std::uint32_t seed = 12345;
    for (int frame = 0; frame < 6; ++frame) {
        for (std::uint16_t& v : image.All()) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<std::uint16_t>((seed >> 16) % 5 == 0 && frame % 2 == 1 ? 0 : (seed >> 8) & 0xFFF0);
        }
        const TRect r{7, 5, 7 + 82, 5 + 50};
        const double sx = -3.3 + 1.37 * frame, sy = 2.71 - 0.93 * frame;
        TImageStack stack;
        SetupStack(stack, 83, 51, false, false, 0, 0, 0);
        TPlane<TStackCell> expected = stack.Sum;
        for (int pass = 0; pass < 3; ++pass) {
            AccumulateMonoSubPixel(stack, image, r, sx + 0.1 * pass, sy);
            ScalarSubPixel(expected, image, r, sx + 0.1 * pass, sy);
        }
        ASSERT_TRUE(stack.Sum == expected) << "frame " << frame;
    }
}

TEST(AccumulateMonoSubPixel, ReproducesWholeShiftsAndRampsAndSkipsMissingData)
{
    // A ramp 100 + 10 x + 1000 y: the cubic reproduces linear functions exactly.
    TDoubleWordArray image;
    image.Resize(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image[y][x] = static_cast<std::uint16_t>(100 + 10 * x + 1000 * y);
    const TRect r{10, 10, 19, 17};
    struct TCase {
        double Sx, Sy;
    };
    for (const TCase c : {TCase{3.0, -2.0}, TCase{0.5, 0.25}, TCase{-1.75, 2.6}}) {
        TImageStack stack;
        SetupStack(stack, 10, 8, false, false, 0, 0, 0);
        AccumulateMonoSubPixel(stack, image, r, c.Sx, c.Sy);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 10; ++col) {
                const TStackCell& cell = stack.Sum[row][col];
                ASSERT_EQ(cell.Weight, 1.0f);
                EXPECT_NEAR(cell.Value, 100 + 10 * (10 + col + c.Sx) + 1000 * (10 + row + c.Sy), 0.05)
                    << c.Sx << " " << c.Sy;
            }
    }
    // A cell whose 4 x 4 neighbourhood touches a pixel outside the recording gets nothing, and
    // cells beyond the window's edge neither.
    image[12][15] = 0;
    TImageStack stack;
    SetupStack(stack, 10, 8, false, false, 0, 0, 0);
    AccumulateMonoSubPixel(stack, image, r, 0.5, 0.5);
    EXPECT_EQ(stack.Sum[1][4].Weight, 0.0f);  // samples window columns 13..16, rows 10..13
    EXPECT_EQ(stack.Sum[1][6].Weight, 0.0f);  // columns 15..18
    EXPECT_EQ(stack.Sum[1][7].Weight, 1.0f);  // columns 16..19: clear of the gap
    TImageStack edge;
    SetupStack(edge, 10, 8, false, false, 0, 0, 0);
    AccumulateMonoSubPixel(edge, image, TRect{35, 25, 44, 32}, -3.5, 0.0);
    EXPECT_EQ(edge.Sum[0][6].Weight, 1.0f);  // window columns 30..33 (the sample at 31.5)
    EXPECT_EQ(edge.Sum[0][7].Weight, 0.0f);  // would need column 40
}

TEST(AccumulateMonoSubPixel, Lanczos3KeepsTheFineDetailTheCubicSoftens)
{
    // Detail at 0.2 cycles per pixel (across, and on a slant), sampled at sub-pixel shifts through
    // a whole pixel: the contrast kept is the fitted amplitude over the pattern's. The cubic keeps
    // about 97 % on average and 95 % at half a pixel; Lanczos-3 all of it (100 to 102 %).
    const int w = 120, h = 60;
    for (const double slant : {0.0, 0.1}) {
        auto pattern = [slant](double x, double y) {
            return 20000.0 + 8000.0 * std::cos(2 * std::numbers::pi * (0.2 * x + slant * y) + 0.4);
        };
        TDoubleWordArray image;
        image.Resize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image[y][x] = static_cast<std::uint16_t>(std::lround(pattern(x, y)));
        const TRect r{20, 15, 99, 44};
        auto kept = [&](TResampling kernel, double sx, double sy) {
            TImageStack stack;
            SetupStack(stack, 80, 30, false, false, 0, 0, 0);
            AccumulateMonoSubPixel(stack, image, r, sx, sy, 1.0f, 0.0f, kernel);
            // Least squares of the cells on cos and sin of the pattern's phase at the true place.
            double cc = 0, cs = 0, ss = 0, vc = 0, vs = 0;
            for (int row = 0; row < 30; ++row)
                for (int col = 0; col < 80; ++col) {
                    const double x = r.Left + col + sx, y = r.Top + row + sy;
                    const double phase = 2 * std::numbers::pi * (0.2 * x + slant * y) + 0.4;
                    const double v = stack.Sum[row][col].Value - 20000.0;
                    cc += std::cos(phase) * std::cos(phase);
                    cs += std::cos(phase) * std::sin(phase);
                    ss += std::sin(phase) * std::sin(phase);
                    vc += v * std::cos(phase);
                    vs += v * std::sin(phase);
                }
            const double det = cc * ss - cs * cs;
            const double a = (vc * ss - vs * cs) / det, b = (vs * cc - vc * cs) / det;
            return std::hypot(a, b) / 8000.0;
        };
        double cubicSum = 0, cubicWorst = 2, lanczosSum = 0, lanczosWorst = 2;
        const int steps = 9;
        for (int k = 1; k <= steps; ++k) {
            const double f = k / (steps + 1.0);
            const double cubic = kept(TResampling::CatmullRom, f, 0.5 * f),
                         lanczos = kept(TResampling::Lanczos3, f, 0.5 * f);
            cubicSum += cubic;
            lanczosSum += lanczos;
            cubicWorst = std::min(cubicWorst, cubic);
            lanczosWorst = std::min(lanczosWorst, lanczos);
        }
        SCOPED_TRACE(slant);
        EXPECT_LT(cubicSum / steps, 0.985);
        EXPECT_LT(cubicWorst, 0.96);
        EXPECT_NEAR(lanczosSum / steps, 1.0, 0.02);
        EXPECT_GT(lanczosWorst, 0.985);
    }
}

TEST(AccumulateMonoSubPixel, Lanczos3NeedsItsWholeNeighbourhood)
{
    TDoubleWordArray image = Window(40, 30, 5000);
    image[12][15] = 0;
    TImageStack stack;
    SetupStack(stack, 10, 8, false, false, 0, 0, 0);
    AccumulateMonoSubPixel(stack, image, TRect{10, 10, 19, 17}, 0.5, 0.5, 1.0f, 0.0f, TResampling::Lanczos3);
    // Cell column c samples window columns 8 + c .. 13 + c: the gap at column 15 takes columns 2..7.
    EXPECT_EQ(stack.Sum[1][1].Weight, 1.0f);
    EXPECT_EQ(stack.Sum[1][2].Weight, 0.0f);
    EXPECT_EQ(stack.Sum[1][7].Weight, 0.0f);
    EXPECT_EQ(stack.Sum[1][8].Weight, 1.0f);
    EXPECT_NEAR(stack.Sum[1][8].Value, 5000.0f, 0.5f);
}

TEST(AccumulateMono, SigmaClippingPassesRejectConstantPixels)
{
    // A pixel with the same value in every frame has no spread: the clipping passes give it no data.
    TImageStack stack;
    SetupStack(stack, 4, 4, true, false, 0, 0, 0);
    const TRect r{0, 0, 3, 3};
    TFrames frames;
    frames.APCount = 1;
    frames.APs.resize(2);
    for (int pass = 0; pass < 3; ++pass) {
        const float clip = pass == 0 ? 0.5f : (pass == 1 ? 2.0f : 1.8f);
        for (int f = 0; f < 20; ++f) {
            TDoubleWordArray image = Window(4, 4, 1000);
            image[1][1] = static_cast<std::uint16_t>(1000 + 100 * (f % 2));                  // a spread
            image[2][2] = static_cast<std::uint16_t>(f == 7 ? 9000 : (f % 2 ? 1010 : 990));  // one outlier
            AccumulateMono(stack, image, r, 0, 0, clip);
        }
        if (pass < 2) {
            frames.APs[1].Stack = stack;
            FinishSigmaPass(frames);
            stack = frames.APs[1].Stack;
        }
    }
    EXPECT_EQ(stack.Sum[0][0].Weight, 0.0f);   // constant
    EXPECT_EQ(stack.Sum[1][1].Weight, 20.0f);  // within the spread
    EXPECT_EQ(stack.Sum[2][2].Weight, 19.0f);  // the outlier is clipped
}

TEST(AccumulateDrop, BayerSamplesLandInTheirOwnColourPlane)
{
    TImageStack stack;
    SetupStack(stack, 4, 4, false, false, 0, 0, 8);
    ASSERT_TRUE(stack.Colour);
    TDoubleWordArray image = Window(4, 4, 0);
    image[0][0] = 100;  // sensor (10, 20): even, even -> red in RGGB
    image[0][1] = 200;  // (11, 20): green
    image[1][1] = 300;  // (11, 21): blue
    AccumulateDrop(stack, image, TRect{0, 0, 3, 3}, 0.0, 0.0, 8, 10, 20);
    EXPECT_EQ(stack.SumR[0][0].Value, 100.0f);
    EXPECT_EQ(stack.SumG[0][1].Value, 200.0f);
    EXPECT_EQ(stack.SumB[1][1].Value, 300.0f);
    EXPECT_EQ(stack.SumG[0][0].Weight, 0.0f);
    EXPECT_EQ(stack.Sum[1][1].Value, 300.0f);  // the mono plane takes every sample
    EXPECT_EQ(stack.Sum[2][2].Weight, 0.0f);   // zeros are no data
}

TEST(AccumulateRGB, ColourFramesLandShiftedInThreePlanesAndBlackCounts)
{
    // A 60 x 50 recording; the 40 x 30 window sits at (5, 8) in it. Red is a ramp, green constant,
    // blue black.
    TImgWordRGB frame;
    SetImageSize(frame, 60, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            frame.R.Data[y][x] = static_cast<std::uint16_t>(100 + 10 * x + 1000 * y);
    frame.G.Data.Fill(3000);
    const TRect window{5, 8, 44, 37}, r{10, 10, 19, 17};
    for (const bool subPixel : {false, true}) {
        SCOPED_TRACE(subPixel ? "sub-pixel" : "whole pixels");
        TImageStack stack;
        SetupStack(stack, 10, 8, true, false, 0, 0, 1);
        ASSERT_TRUE(stack.Colour);
        const double sx = subPixel ? 2.5 : 3.0, sy = -2.0;
        AccumulateRGB(stack, frame, r, sx, sy, window, subPixel, 0.0f);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 10; ++col) {
                // Cell (col, row) shows window (10 + col + sx, 10 + row + sy), recording + (5, 8).
                EXPECT_NEAR(stack.SumR[row][col].Value, 100 + 10 * (15 + col + sx) + 1000 * (18 + row + sy), 0.05);
                EXPECT_EQ(stack.SumG[row][col].Value, 3000.0f);
                EXPECT_EQ(stack.SumB[row][col].Weight, 1.0f);  // black is a colour: weight, no value
                EXPECT_EQ(stack.SumB[row][col].Value, 0.0f);
            }
        EXPECT_EQ(stack.Sum[0][0].Weight, 0.0f);  // the mono plane is made later from red and green
    }
    // Near the recording's edge only what lies inside the recording and the window is added.
    TImageStack edge;
    SetupStack(edge, 10, 8, false, false, 0, 0, 1);
    const TRect corner{50, 42, 89, 71};  // a window reaching past the recording's right and bottom
    AccumulateRGB(edge, frame, TRect{0, 0, 9, 7}, 3.0, 0.0, corner, false, 0.0f);
    EXPECT_EQ(edge.SumG[0][6].Weight, 1.0f);  // recording column 59
    EXPECT_EQ(edge.SumG[0][7].Weight, 0.0f);  // column 60 lies outside
    EXPECT_EQ(edge.SumG[7][0].Weight, 1.0f);  // recording row 49
    TImageStack subEdge;
    SetupStack(subEdge, 10, 8, false, false, 0, 0, 1);
    AccumulateRGB(subEdge, frame, TRect{0, 0, 9, 7}, 3.5, 0.0, corner, true, 0.0f);
    EXPECT_EQ(subEdge.SumG[1][4].Weight, 1.0f);  // recording column 57.5 needs columns 56..59
    EXPECT_EQ(subEdge.SumG[1][5].Weight, 0.0f);  // 58.5 would need column 60
    EXPECT_EQ(subEdge.SumG[0][4].Weight, 0.0f);  // row 42 would need row 41, above the window
}

TEST(AccumulateRGB, SigmaClippingWorksOnEachPlane)
{
    TImageStack stack;
    SetupStack(stack, 2, 1, true, false, 0, 0, 1);
    ASSERT_EQ(stack.StatsR.Width(), 2);
    const TRect window{0, 0, 1, 0}, r{0, 0, 1, 0};
    TFrames frames;
    frames.APCount = 1;
    frames.APs.resize(2);
    for (int pass = 0; pass < 3; ++pass) {
        const float clip = pass == 0 ? 0.5f : (pass == 1 ? 2.0f : 1.8f);
        for (int f = 0; f < 20; ++f) {
            TImgWordRGB frame;
            SetImageSize(frame, 2, 1);
            frame.R.Data[0][0] =
                static_cast<std::uint16_t>(f == 7 ? 9000 : (f % 2 ? 1010 : 990));  // one outlier in red
            frame.G.Data[0][0] = static_cast<std::uint16_t>(f % 2 ? 2010 : 1990);  // none in green
            frame.B.Data[0][0] = 500;                                              // constant
            AccumulateRGB(stack, frame, r, 0, 0, window, true, clip);
        }
        if (pass < 2) {
            frames.APs[1].Stack = stack;
            FinishSigmaPass(frames);
            stack = frames.APs[1].Stack;
        }
    }
    EXPECT_EQ(stack.SumR[0][0].Weight, 19.0f);
    EXPECT_EQ(stack.SumG[0][0].Weight, 20.0f);
    EXPECT_EQ(stack.SumB[0][0].Weight, 0.0f);
}

TEST(Drizzle, DropsShareEachSampleAndKeepAUniformFieldUniform)
{
    // A uniform window drizzled at several shifts and drop sizes: every sample's weights add up to
    // one (so the weights of the stack add up to the samples that landed wholly inside it), and
    // every cell that received any gets the field's value.
    struct {
        double Sx, Sy, Drop;
        int Scale;
    } cases[] = {{0.0, 0.0, 1.0, 3}, {0.31, -0.77, 0.5, 3}, {-1.49, 0.5, 0.3, 3}, {0.2, 0.45, 0.7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Sx << ", " << c.Sy << " drop " << c.Drop << " scale " << c.Scale);
        std::array<float, 4> wx{};
        int n = 0;
        (void)DropCellWeights(c.Sx, c.Scale, c.Drop, wx, n);
        EXPECT_NEAR(wx[0] + wx[1] + wx[2] + wx[3], 1.0f, 1e-5f);
        const TDoubleWordArray image = Window(40, 30, 1000);
        const TRect r{10, 8, 29, 21};
        TImageStack stack;
        SetupStack(stack, 20 * c.Scale, 14 * c.Scale, false, false, 0, 0, 0);
        AccumulateDrizzle(stack, image, r, c.Sx, c.Sy, 0, 0, 0, c.Scale, c.Drop);
        double total = 0.0;
        int empty = 0;
        for (const TStackCell& cell : stack.Sum.All()) {
            total += cell.Weight;
            if (cell.Weight > 0) {
                EXPECT_NEAR(cell.Value / cell.Weight, 1000.0f, 0.05f);
            } else {
                ++empty;
            }
        }
        // The stack covers 20 x 14 recording pixels: their worth of samples, give or take the parts
        // of drops at the border.
        EXPECT_NEAR(total, 20.0 * 14.0, 2.0 * (20 + 14) * c.Drop);
        if (c.Drop == 1.0) {
            EXPECT_EQ(empty, 0);
        }
    }
}

TEST(Drizzle, AWellSampledPointKeepsTheEnlargementAndIsAdvised)
{
    // A point whose frames show a smooth field (no detail near the pixel's limit) with noise: the
    // finer grid adds noise only, so the joined stack is the enlarged plain stack, and the advice
    // names the sampling; the same with few frames names their number.
    const int w = 24, h = 20, s = 3, frames = 40;
    TAlignmentPoint ap;
    ap.StackReady = true;
    ap.StackRect = {0, 0, w - 1, h - 1};
    SetupStack(ap.Stack, w * s, h * s, false, false, 0, 0, 0);
    SetupStack(ap.DrizzleOdd, w * s, h * s, false, false, 0, 0, 0);
    SetupStack(ap.Coarse, w, h, false, false, 0, 0, 0);
    SetupStack(ap.CoarseOdd, w, h, false, false, 0, 0, 0);
    std::uint32_t seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 24) - 128;
    };
    auto phase = [&noise] { return (noise() + 128) / 256.0 - 0.5; };
    for (int f = 0; f < frames; ++f) {
        const double sx = phase(), sy = phase();
        TDoubleWordArray image = Window(w + 8, h + 8, 0);
        for (int y = 0; y < h + 8; ++y)
            for (int x = 0; x < w + 8; ++x)
                image[y][x] = static_cast<std::uint16_t>(
                    20000 + 3000 * std::sin((x - sx) / 6.0) * std::cos((y - sy) / 5.0) + noise());
        const TRect r{4, 4, 4 + w - 1, 4 + h - 1};
        AccumulateDrizzle(f % 2 == 0 ? ap.Stack : ap.DrizzleOdd, image, r, sx, sy, 0, 0, 0, s, 0.5);
        AccumulateMonoSubPixel(f % 2 == 0 ? ap.Coarse : ap.CoarseOdd, image, r, sx, sy);
    }
    const double gain = JoinDrizzle(ap, s);
    EXPECT_LT(gain, 0.2);
    EXPECT_TRUE(ap.DrizzleOdd.Sum.Empty());
    TDrizzleYield yield{1, gain, static_cast<double>(frames)};
    EXPECT_NE(DrizzleAdvice(yield, s).find("well sampled"), std::string::npos);
    yield.Gain = 0.6;
    EXPECT_TRUE(DrizzleAdvice(yield, s).empty());
    yield.FramesPerPoint = 6;
    EXPECT_NE(DrizzleAdvice(yield, s).find("too few"), std::string::npos);
}

TEST(Drizzle, ScaleDiscsAndDropWeights)
{
    TOptions o;
    EXPECT_EQ(StackScaleFor(o), 1);
    o.Drizzle = 1;
    EXPECT_EQ(StackScaleFor(o), 3);
    o.Drizzle = 2;
    EXPECT_EQ(StackScaleFor(o), 3);
    o.Resample200 = true;  // resampling wins over drizzle
    EXPECT_EQ(StackScaleFor(o), 2);

    const double pi = std::acos(-1.0);
    EXPECT_NEAR(DiscOverlap(0, 0, 1.0, 0.2, 0, 0.6), pi * 0.36, 1e-12);  // the small disc inside
    EXPECT_EQ(DiscOverlap(0, 0, 1.0, 1.6, 0, 0.6), 0.0);                 // just touching
    EXPECT_NEAR(DiscOverlap(0, 0, 1.0, 1.0, 0, 1.0), 2 * (pi / 3 - std::sqrt(3.0) / 4),
                1e-12);  // lens of two unit discs

    // No shift: centred on cell (1, 1), the full small disc there, equal edges, equal corners.
    const TDropWeights w = DropWeights(0.0f, 0.0f);
    EXPECT_NEAR(w[1][1], pi * 0.36, 1e-6);
    EXPECT_FLOAT_EQ(w[0][1], w[1][0]);
    EXPECT_FLOAT_EQ(w[1][2], w[2][1]);
    EXPECT_FLOAT_EQ(w[0][1], w[2][1]);
    EXPECT_FLOAT_EQ(w[0][0], w[2][2]);
    EXPECT_LT(w[0][0], w[0][1]);
    EXPECT_LT(w[0][1], w[1][1]);
    // (0.5, 0) rounds to 0 (ties to even): the drop sits between columns 0 and 1.
    const TDropWeights h = DropWeights(0.5f, 0.0f);
    for (int j = 0; j < 3; ++j)
        EXPECT_FLOAT_EQ(h[j][0], h[j][1]);
    EXPECT_GT(h[1][0], h[1][2]);
}

TEST(Drizzle, DropsLandOnTheirBlocksAsComputedDirectly)
{
    // One sample at window (5, 4) of a region starting at (3, 2), shift (0.3, -0.2): at scale 3 its
    // block starts at cell (round(3 x 1.7), round(3 x 2.2)) = (5, 7).
    TDoubleWordArray image = Window(10, 10, 0);
    image[4][5] = 1000;
    TImageStack stack;
    SetupStack(stack, 12, 12, false, false, 0, 0, 8);
    AccumulateDrop(stack, image, TRect{3, 2, 6, 5}, 0.3, -0.2, 8, 0, 0, 3);
    const TDropWeights w = DropWeights(0.3f, -0.2f);
    double total = 0;
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 12; ++col) {
            const TStackCell& c = stack.Sum[row][col];
            const bool inBlock = col >= 5 && col < 8 && row >= 7 && row < 10;
            const float expected = inBlock ? w[row - 7][col - 5] : 0.0f;
            EXPECT_FLOAT_EQ(c.Weight, expected) << col << "," << row;
            EXPECT_FLOAT_EQ(c.Value, 1000.0f * expected) << col << "," << row;
            total += c.Weight;
        }
    EXPECT_GT(total, 1.0);
    // Sensor (5, 4) (x + y odd) is a green site of RGGB: green takes the same weights, red nothing.
    EXPECT_FLOAT_EQ(stack.SumG[8][6].Weight, w[1][1]);
    EXPECT_EQ(stack.SumR[8][6].Weight, 0.0f);

    // Scale 2 (resampled) fills the mono plane only, even for a Bayer stack.
    TDoubleWordArray flat = Window(12, 12, 2000);
    TImageStack resampled;
    SetupStack(resampled, 8, 8, false, false, 0, 0, 8);
    AccumulateResampled(resampled, flat, TRect{4, 4, 7, 7}, 0.0, 0.0);
    EXPECT_FLOAT_EQ(resampled.Sum[3][5].Value, 2000.0f);
    EXPECT_EQ(resampled.Sum[3][5].Weight, 1.0f);
    for (const TStackCell& c : resampled.SumR.All())
        EXPECT_EQ(c.Weight, 0.0f);
}

TEST(Drizzle, OnePointFiveXWritesHalfTheDrizzledSize)
{
    TImgWordRGB image;
    SetImageSize(image, 1920, 1440);  // a 640 x 480 window at scale 3
    image.G.Data.Fill(12345);
    const TImgWordRGB half = HalfSize(image);
    EXPECT_EQ(half.Width, 960);
    EXPECT_EQ(half.Height, 720);
    EXPECT_EQ(half.G.Data[359][479], 12345);
    SetImageSize(image, 5, 3);
    EXPECT_EQ(HalfSize(image).Width, 2);  // 2.5 rounds to even
    EXPECT_EQ(HalfSize(image).Height, 2);
}

TEST(ReferenceSums, ShiftedFramesAddExactlyInAnyOrderFromSeveralThreads)
{
    // Full-scale samples beyond the 2^24 a float keeps whole, from four threads at once: every
    // place's sum and count are exact, shifted frames land moved back, and zeros never count.
    constexpr int W = 37, H = 40, Frames = 400;
    TReferenceSums sums(W, H);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sums, t] {
            for (int f = t; f < Frames; f += 4) {
                TDoubleWordArray image = Window(W, H, static_cast<std::uint16_t>(65535 - f % 3));
                image[5][7] = 0;  // no data here
                const int d = f % 2 == 0 ? 0 : 2;
                sums.Add(image, d, -d, f);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Frames f with f % 3 == k: 134, 133 and 133 of the 400; half of each kind shifted.
    const std::uint64_t all = 134ull * 65535 + 133ull * 65534 + 133ull * 65533;
    EXPECT_EQ(sums.CountAt(10, 10), 400u);
    EXPECT_EQ(sums.SumAt(10, 10), all);
    // Window (7, 5) is place (7, 5) unshifted and place (9, 3) for the shifted frames (moved back
    // by (-2, +2)): each misses the half of the frames whose zero lands there.
    EXPECT_EQ(sums.CountAt(7, 5), 200u);
    EXPECT_EQ(sums.CountAt(9, 3), 200u);
    // The shifted frames leave the first two columns and the last two rows out.
    EXPECT_EQ(sums.CountAt(1, 10), 200u);
    EXPECT_EQ(sums.CountAt(2, 10), 400u);
    EXPECT_EQ(sums.CountAt(10, H - 2), 200u);
    EXPECT_EQ(sums.CountAt(10, H - 3), 400u);

    TPipelineState state;
    state.Frames.Count = 1;
    ResetAnalysis(state.Frames, 1);
    FinishReference(state, sums, false);
    const auto& reference = state.Frames.Frame(state.Frames.Count).Image;
    EXPECT_EQ(reference[10][10], static_cast<std::uint16_t>(std::lround(static_cast<double>(all) / 400)));
}

TEST(AfterStack, CommandsAreArgumentVectorsWithTheStacksFile)
{
    EXPECT_EQ(SplitCommand("  flatpak run  \"org.gimp.GIMP\" --new-instance "),
              (std::vector<std::string>{"flatpak", "run", "org.gimp.GIMP", "--new-instance"}));
    EXPECT_EQ(SplitCommand("\"/opt/My Tools/wavelets\""), std::vector<std::string>{"/opt/My Tools/wavelets"});
    EXPECT_TRUE(SplitCommand("   ").empty());

    TOptions o;
    o.EditorCommand = "gimp";
    o.WaveletCommand = "";
    EXPECT_TRUE(AfterStackCommands(o, "/s/a.tif", "/s/a_conv.tif").empty()) << "nothing checked";
    o.AfterStackViewer = o.AfterStackEditor = o.AfterStackWavelet = true;
    // A file name with a blank or a semicolon is one argument, never shell text.
    const auto commands = AfterStackCommands(o, "/s/my stack;rm.tif", "/s/my stack;rm_conv.tif");
    ASSERT_EQ(commands.size(), 2u);  // the wavelet tool has no command
    EXPECT_EQ(commands[0], (std::vector<std::string>{"xdg-open", "/s/my stack;rm_conv.tif"}));
    EXPECT_EQ(commands[1], (std::vector<std::string>{"gimp", "/s/my stack;rm.tif"}));
    EXPECT_EQ(AfterStackCommands(o, "/s/a.tif", "")[0], (std::vector<std::string>{"xdg-open", "/s/a.tif"}))
        << "without a sharpened copy the viewer shows the RAW stack";
    std::string error;
    EXPECT_FALSE(StartDetached({"/no/such/program"}, error));
    EXPECT_NE(error.find("/no/such/program"), std::string::npos) << error;
}

TEST(StackShift, CompensationKeepsTheMeanPosition)
{
    TAlignmentPoint ap;
    ap.Shifts = {{true, 2.0, -1.0}};
    ap.MeanShiftX = 2.0;
    ap.MeanShiftY = -1.0;
    double sx = 0, sy = 0;
    StackShift(ap, 0, true, sx, sy);
    EXPECT_EQ(sx, 0.0);
    EXPECT_EQ(sy, 0.0);
    StackShift(ap, 0, false, sx, sy);
    EXPECT_EQ(sx, 2.0);
    EXPECT_EQ(sy, -1.0);
}

TEST(Recombination, OneAPPassesItsStackThroughAndTiesGoToTheLowerAP)
{
    TPipelineState state;
    state.Processing = true;
    test::TRecordingView view;
    state.Window.WindowWidth = 8;
    state.Window.WindowHeight = 6;
    TFrames& frames = state.Frames;
    frames.APCount = 1;
    frames.APs.resize(3);
    TAlignmentPoint& ap = frames.APs[1];
    ap.StackRect = {0, 0, 7, 5};
    SetupStack(ap.Stack, 8, 6, false, false, 0, 0, 0);
    ap.Mask.Resize(8, 6);
    ap.StackReady = true;
    ap.Stack.Sum[2][3] = {3000.0f, 2.0f};
    Recombine(state, view);
    EXPECT_FLOAT_EQ(state.LastStack.Sum[2][3].Value / state.LastStack.Sum[2][3].Weight, 1500.0f);
    // A cell no point stack covers (and no reference) takes the nearest cell with data.
    EXPECT_FLOAT_EQ(state.LastStack.Sum[0][0].Value / state.LastStack.Sum[0][0].Weight, 1500.0f);

    float mono = 0, r = 0, g = 0, b = 0;
    EXPECT_TRUE(APValueAt(ap, 1, 3, 2, mono, r, g, b));
    EXPECT_FLOAT_EQ(mono, 1500.0f);
    EXPECT_FALSE(APValueAt(ap, 1, 4, 2, mono, r, g, b));

    // Two identical APs: the first wins every pixel before feathering.
    frames.APCount = 2;
    frames.APs[2] = ap;
    for (int i = 1; i <= 2; ++i) {
        frames.AP(i).Stack.Sum.Fill({1000.0f, 1.0f});
        SetupStack(frames.AP(i).SharpnessMap, 8, 6, false, false, 0, 0, 0);
    }
    ASSERT_TRUE(Recombine(state, view));
    EXPECT_FLOAT_EQ(state.LastStack.Sum[3][4].Value / state.LastStack.Sum[3][4].Weight, 1000.0f);
    EXPECT_GT(frames.APs[1].Mask[3][4], 0.99f);
    EXPECT_LT(frames.APs[2].Mask[3][4], 0.01f);

    // A cancel (Ctrl+C on the command line) stops the stage at its next step: it says so and
    // the stack set is not finished.
    state.Processing = false;
    EXPECT_FALSE(Recombine(state, view));
    EXPECT_EQ(view.Events.back(),
              "icon " + std::to_string(static_cast<int>(TStage::MapRecombination)) + " " +
                  std::to_string(static_cast<int>(TStageState::StageStopped)));
}

TEST(Recombination, WeakCoverageIsMadeUpFromTheReference)
{
    TImageStack output;
    SetupStack(output, 4, 1, false, false, 0, 0, 0);
    output.Sum[0][0] = {1000.0f, 1.0f};  // fully covered
    output.Sum[0][1] = {500.0f, 0.5f};   // at the masks' fall-off
    TDoubleWordArray reference;
    reference.Resize(4, 1);
    for (int x = 0; x < 4; ++x)
        reference[0][x] = static_cast<std::uint16_t>(x == 3 ? 0 : 3000);
    FillUncovered(output, reference, 1);
    auto mean = [&](int x) { return output.Sum[0][x].Value / output.Sum[0][x].Weight; };
    EXPECT_FLOAT_EQ(mean(0), 1000.0f);
    EXPECT_FLOAT_EQ(mean(1), 2000.0f);  // half stack, half reference
    EXPECT_FLOAT_EQ(mean(2), 3000.0f);  // the reference alone
    EXPECT_FLOAT_EQ(mean(3), 3000.0f);  // neither: made up from the cells around it
}

TEST(Recombination, PlacesNothingCoversAreMadeUpSmoothlyFromTheirSurroundings)
{
    // Data along the top row (1000) and down the left column (0) of a 16 x 16 stack, nothing else and
    // no reference: the rest is made up. Copying the nearest cell drew a step of 1000 along the
    // diagonal; from the pyramid of means it changes gradually, and by symmetry lies halfway there.
    TImageStack output;
    SetupStack(output, 16, 16, false, false, 0, 0, 0);
    for (int k = 1; k < 16; ++k) {
        output.Sum[0][k] = {1000.0f, 1.0f};
        output.Sum[k][0] = {0.0f, 1.0f};
    }
    output.Sum[0][0] = {500.0f, 1.0f};
    FillUncovered(output, TDoubleWordArray(), 1);
    auto mean = [&](int x, int y) {
        const TStackCell& c = output.Sum[y][x];
        EXPECT_GT(c.Weight, 0.0f) << x << "," << y;
        return c.Weight > 0 ? c.Value / c.Weight : -1.0f;
    };
    float steepest = 0.0f;
    for (int y = 1; y < 16; ++y)
        for (int x = 1; x < 16; ++x) {
            EXPECT_GE(mean(x, y), 0.0f);
            EXPECT_LE(mean(x, y), 1000.0f);
            if (x >= 3 && y >= 3 && x + 1 < 16)
                steepest = std::max(steepest, std::abs(mean(x + 1, y) - mean(x, y)));
            if (x >= 3 && y >= 3 && y + 1 < 16)
                steepest = std::max(steepest, std::abs(mean(x, y + 1) - mean(x, y)));
        }
    EXPECT_LT(steepest, 400.0f);
    EXPECT_NEAR(mean(9, 9), 500.0f, 60.0f);
    EXPECT_EQ(mean(5, 0), 1000.0f);  // cells with data keep their own values
}

TEST(Recombination, AMissingRawColourIsTakenFromItsNeighbours)
{
    TAlignmentPoint ap;
    ap.StackRect = {0, 0, 5, 5};
    SetupStack(ap.Stack, 6, 6, false, true, 0, 0, 8);
    ap.Stack.Sum[2][2] = {900.0f, 3.0f};
    ap.Stack.SumG[2][2] = {600.0f, 2.0f};
    ap.Stack.SumR[2][3] = {400.0f, 1.0f};  // red only beside the cell
    ap.Stack.SumR[1][2] = {200.0f, 1.0f};
    float mono = 0, red = 0, green = 0, blue = 0;
    ASSERT_TRUE(APValueAt(ap, 1, 2, 2, mono, red, green, blue));
    EXPECT_FLOAT_EQ(mono, 300.0f);
    EXPECT_FLOAT_EQ(green, 300.0f);
    EXPECT_FLOAT_EQ(red, 300.0f);  // the mean of the two neighbours with red
    EXPECT_FLOAT_EQ(blue, 0.0f);   // no blue anywhere near
}

TEST(SharpnessMap, DetailCountsAndTheOuterRowsDoNot)
{
    TAlignmentPoint ap;
    SetupStack(ap.Stack, 20, 20, false, false, 0, 0, 0);
    ap.Stack.Sum.Fill({1000.0f, 1.0f});
    TKernel1D blur;
    GaussianKernel(blur, 0.01, 8.0);
    ASSERT_EQ(blur.size(), 25u);
    SharpnessMapOf(ap, blur);
    EXPECT_FLOAT_EQ(ap.SharpnessMap.Sum[10][10].Value, 0.0f);  // flat: no detail
    ap.Stack.Sum[0][0] = {60000.0f, 1.0f};                     // detail only in the outermost corner
    SharpnessMapOf(ap, blur);
    EXPECT_FLOAT_EQ(ap.SharpnessMap.Sum[10][10].Value, 0.0f);
    ap.Stack.Sum[10][10] = {60000.0f, 1.0f};
    SharpnessMapOf(ap, blur);
    EXPECT_GT(ap.SharpnessMap.Sum[10][10].Value, ap.SharpnessMap.Sum[2][17].Value);
}

TEST(Finishing, KernelClampsBlendAndNormalisation)
{
    TOptions o;
    o.KernelFields[0][0] = 1500;
    o.KernelScale = 0;
    o.KernelOffset = 12000;
    const TKernel k = ReadKernel(o);
    EXPECT_EQ(k.Kernel[0][0], 999);
    EXPECT_EQ(k.Divisor, 1);
    EXPECT_FLOAT_EQ(k.Bias, 39.21f);
    o.KernelOffset = 255;
    EXPECT_FLOAT_EQ(ReadKernel(o).Bias, 1.0f);
    o.BlendSpin = 19;
    EXPECT_EQ(BlendPercent(o), 95);

    // The default kernel sums to 4 with divisor 5: flat areas come out at 80 %, then the blend.
    TImgWordRGB flat;
    SetImageSize(flat, 6, 6);
    for (TImgWord* p : {&flat.R, &flat.G, &flat.B})
        p->Data.Fill(40000);
    const TKernel standard = ReadKernel(TOptions{});
    EXPECT_EQ(SharpenAndBlend(flat, standard, 0).R.Data[3][3], 32000);
    EXPECT_EQ(SharpenAndBlend(flat, standard, 50).G.Data[0][0], 36000);

    TImageStack stack;
    SetupStack(stack, 3, 1, false, false, 0, 0, 0);
    stack.Sum[0][0] = {200.0f, 2.0f};
    stack.Sum[0][1] = {900.0f, 3.0f};
    double high = 0, low = 0;
    NormaliseRange(stack, high, low);
    EXPECT_DOUBLE_EQ(high, 300.0);
    EXPECT_DOUBLE_EQ(low, 100.0);
    TOptions normalise;
    normalise.NormalizeStack = true;
    double scale = 0;
    BrightnessMapping(stack, normalise, low, scale);
    EXPECT_DOUBLE_EQ(scale, 0.7 / 200.0);
    bool colour = true;
    const TImgWordRGB image = StackImage(stack, low, scale, colour);
    EXPECT_FALSE(colour);
    EXPECT_EQ(image.R.Data[0][0], 0);
    EXPECT_EQ(image.R.Data[0][1], ClampToWord(0.7 * 65535.0));
    normalise.SurfaceMode = true;  // never in surface mode
    BrightnessMapping(stack, normalise, low, scale);
    EXPECT_DOUBLE_EQ(scale, 1.0 / 65535.0);
    stack.Sum[0][1] = {100.0f, 1.0f};  // every mean equal: black
    normalise.SurfaceMode = false;
    BrightnessMapping(stack, normalise, low, scale);
    EXPECT_DOUBLE_EQ(scale, 0.0);
}

TEST(KernelFiles, RoundTripBytesAndShortFiles)
{
    test::TTempDir dir;
    TOptions o;
    o.KernelOffset = -10;
    std::string error;
    ASSERT_TRUE(SaveKernelFile(dir.File("k.acf"), ReadKernel(o), error)) << error;
    std::ifstream in(dir.File("k.acf"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFD);
    EXPECT_EQ(bytes[52], 0xFF);
    EXPECT_EQ(bytes[53], 0xF6);

    TOptions loaded;
    loaded.KernelFields[2][2] = 0;
    ASSERT_TRUE(LoadKernelFile(dir.File("k.acf"), loaded));
    EXPECT_EQ(loaded.KernelFields, o.KernelFields);
    EXPECT_EQ(loaded.KernelScale, 5);
    EXPECT_EQ(loaded.KernelOffset, -10);

    // A short file changes nothing.
    test::WriteBytes(dir.File("short.acf"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20));
    TOptions untouched;
    EXPECT_FALSE(LoadKernelFile(dir.File("short.acf"), untouched));
    EXPECT_EQ(untouched, TOptions{});
    EXPECT_FALSE(LoadKernelFile(dir.File("none.acf"), untouched));
}

TEST(SaveStack, NamingRules)
{
    test::TTempDir dir;
    TImageStack stack;
    SetupStack(stack, 4, 3, false, false, 0, 0, 0);
    stack.Sum.Fill({30000.0f, 1.0f});
    const TKernel kernel = ReadKernel(TOptions{});
    EXPECT_EQ(OutputPrefix("  night  "), "night_");
    EXPECT_EQ(OutputPrefix("   "), "");
    EXPECT_EQ(StackBaseName("/data/jup/2026-12-15.ser"), "2026-12-15");
    // The tag names the measure that ran.
    TOptions edge;
    edge.EdgeSides[TopLeft] = false;
    EXPECT_EQ(QualitySuffix(edge, TQualityMeasure::Gradient, 4, 12), "_g4_ap12");
    EXPECT_EQ(QualitySuffix(edge, TQualityMeasure::Sharpness, 3, 5), "_s3_ap5");
    EXPECT_EQ(QualitySuffix(edge, TQualityMeasure::Match, 2, 9), "_m2_ap9");
    EXPECT_EQ(QualitySuffix(edge, TQualityMeasure::Edge, 3, 7), "_e11111110_ap7");

    // A stack whose frames were taken around 2026-12-16 19:40:20 UTC (tenth of a minute 3).
    TStackFacts facts;
    facts.Times = {UnixEpochTicks + 1'797'450'020LL * TicksPerSecond, UnixEpochTicks + 1'797'450'040LL * TicksPerSecond,
                   UnixEpochTicks + 1'797'450'020LL * TicksPerSecond, 2};
    constexpr TOutputFormat Tif = TOutputFormat::Tif, Png = TOutputFormat::Png, Fits = TOutputFormat::Fits;
    struct {
        bool Folders, Simple;
        TOutputFormat Format;
        std::vector<std::string> Files;
        int Drizzle = 0;
        bool Resample = false;
        std::string Pattern = "";
    } cases[] = {
        {false, false, Tif, {"night_jup_PX_f500_g3_ap9.tif", "night_jup_PX_f500_g3_ap9_conv.tif"}},
        {true, false, Png, {"PX_f500/night_jup_g3_ap9.png", "PX_f500/night_jup_g3_ap9_conv.png"}},
        {false, true, Tif, {"night_jup.tif", "night_jup_PX_f500_g3_ap9_conv.tif"}},
        {false,
         false,
         Tif,
         {"night_jup_PX_f500_g3_ap9_Drizzle15.tif", "night_jup_PX_f500_g3_ap9_Drizzle15_conv.tif"},
         1},
        {true,
         false,
         Tif,
         {"PX_f500/night_jup_g3_ap9_Drizzle30.tif", "PX_f500/night_jup_g3_ap9_Drizzle30_conv.tif"},
         2},
        {false, false, Tif, {"night_jup_PX_f500_g3_ap9.tif", "night_jup_PX_f500_g3_ap9_conv.tif"}, 2, true},
        {false, false, Fits, {"night_jup_PX_f500_g3_ap9.fits", "night_jup_PX_f500_g3_ap9_conv.fits"}},
        // Names by time: the mid-time as derotation programs read it, the empty drizzle part takes
        // its separator along; without {set} the set goes at the end; in folders there is no set.
        {false,
         false,
         Tif,
         {"2026-12-16-1940_3-jup_PX_f500.tif", "2026-12-16-1940_3-jup_PX_f500_conv.tif"},
         0,
         false,
         "{time}-{name}_{set}_{drizzle}"},
        {false,
         false,
         Png,
         {"night-jup_g3_ap9_PX_f500.png", "night-jup_g3_ap9_PX_f500_conv.png"},
         0,
         false,
         "{prefix}-{name}_{quality}"},
        {true,
         false,
         Tif,
         {"PX_f500/2026-12-16-1940_3_jup.tif", "PX_f500/2026-12-16-1940_3_jup_conv.tif"},
         0,
         false,
         "{time}_{set}_{name}"},
        {false, true, Tif, {"night_jup.tif", "2026-12-16-1940_3_PX_f500_conv.tif"}, 0, false, "{time}_{set}"},
    };
    for (const auto& c : cases) {
        TOptions o;
        o.SaveInFolders = c.Folders;
        o.SimpleFilename = c.Simple;
        o.OutputFormat = c.Format;
        o.Drizzle = c.Drizzle;
        o.Resample200 = c.Resample;
        o.NamePattern = c.Pattern;
        const TSaveResult r = SaveStack(stack, o, kernel, dir.Path(), "night_", "jup", "", "PX_f500", "_g3_ap9", facts);
        EXPECT_TRUE(r.Error.empty()) << r.Error;
        ASSERT_EQ(r.Files.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(r.Files[i], dir.File(c.Files[i]));
            EXPECT_TRUE(std::filesystem::exists(r.Files[i])) << r.Files[i];
        }
    }
    TImgWordRGB back;
    int channels = 0;
    std::string error;
    ASSERT_TRUE(ReadTiff16(dir.File("night_jup.tif"), back, channels, error)) << error;
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(back.R.Data[1][1], 30000);
}

TEST(SaveStack, NamePatternsTakeEmptyPartsAndTheirSeparatorAway)
{
    const TNameParts parts{"2026-12-16-1940_3", "jup", "", "PX_p10", "g3_ap35", ""};
    struct {
        const char* Pattern;
        const char* Name;
    } cases[] = {
        {"{prefix}_{name}_{set}", "jup_PX_p10"},
        {"{time}-{name}-{drizzle}-{quality}", "2026-12-16-1940_3-jup-g3_ap35_PX_p10"},
        {"{name} {drizzle}", "jup_PX_p10"},
        {"{time}_{prefix}", "2026-12-16-1940_3_PX_p10"},
        {"stack", "stack_PX_p10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandNamePattern(c.Pattern, parts), c.Name) << c.Pattern;
    EXPECT_EQ(ExpandNamePattern("{time}_{set}", {"", "jup", "", "", "", ""}), "");
    // What the check refuses may still come from a settings file: it names one file all the same.
    EXPECT_EQ(ExpandNamePattern("../{name}_{date}/{time", parts), ".._jup_{date}_{time_PX_p10");
    EXPECT_EQ(ExpandNamePattern("{name}}{", parts), "jup}{_PX_p10");
    EXPECT_EQ(NamePatternProblem("{time}-{name}_{set}"), "");
    EXPECT_EQ(NamePatternProblem(""), "");
    EXPECT_NE(NamePatternProblem("{time}/{name}").find("'/'"), std::string::npos);
    EXPECT_NE(NamePatternProblem("{date}").find("unknown part {date}"), std::string::npos);
    EXPECT_NE(NamePatternProblem("{name").find("without its '}'"), std::string::npos);
    EXPECT_NE(NamePatternProblem("name}").find("without its '{'"), std::string::npos);
}

TEST(StackFacts, MidTimeIsTheMeanOverEveryStackedPair)
{
    // Four frames a second apart; two points that rank them in opposite orders, and frame 2 not
    // aligned at the second point. A set of the best two stacks frames 0 and 1 at the first point
    // and only frame 3 at the second: the mean over the stack is (0 + 1 + 3) / 3 s after the first.
    constexpr std::int64_t t0 = UnixEpochTicks + 1'797'450'020LL * TicksPerSecond;
    std::vector<std::uint8_t> trailer;
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 8; ++k)
            trailer.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(t0 + f * TicksPerSecond) >> (8 * k)));
    test::TTempDir dir;
    TSerHeader header = test::MakeSerHeader(4, 3, 8, 4);
    header.Instrument = "ZWO ASI462MC";
    header.Telescope = "C14 'Edge'";
    const auto frame = test::Flat(12, 100, 100);
    test::WriteSerFile(dir.File("jup.ser"), header, {frame, frame, frame, frame}, false, trailer);

    TPipelineState state;
    ASSERT_TRUE(state.Reader.OpenRecording(dir.File("jup.ser"), 0, 999999));
    state.CurrentFileName = dir.File("jup.ser");
    TFrames& frames = state.Frames;
    frames.Count = 4;
    frames.Info.resize(5);
    EnableAllFrames(frames, 4);
    frames.APCount = 2;
    frames.APs.resize(3);
    frames.APs[1].LocalOrder = {{0, 9}, {1, 8}, {2, 7}, {3, 6}};
    frames.APs[2].LocalOrder = {{3, 9}, {2, 8}, {1, 7}, {0, 6}};
    for (int i = 1; i <= 2; ++i) {
        frames.AP(i).Shifts.resize(4);
        for (auto& shift : frames.AP(i).Shifts)
            shift.Valid = true;
    }
    frames.APs[2].Shifts[1].Valid = false;  // frame 2, second in its order

    const TStackFacts facts = StackFactsFor(state, TOptions{}, "PX_f2", 2);
    EXPECT_EQ(facts.FramesCombined, 2);
    EXPECT_EQ(facts.Times.Samples, 3);
    EXPECT_EQ(facts.Times.First, t0);
    EXPECT_EQ(facts.Times.Last, t0 + 3 * TicksPerSecond);
    EXPECT_EQ(facts.Times.Mean, t0 + 4 * TicksPerSecond / 3);
    EXPECT_EQ(facts.MidTime(), facts.Times.Mean);
    EXPECT_EQ(facts.Camera, "ZWO ASI462MC");
    EXPECT_EQ(facts.Telescope, "C14 'Edge'");
    ASSERT_FALSE(facts.History.empty());
    EXPECT_NE(facts.History[0].find("jup.ser"), std::string::npos) << facts.History[0];

    // Without frame times, the header's start of the recording stands for the stack.
    header.DateTimeUtc = t0;
    test::WriteSerFile(dir.File("jup.ser"), header, {frame, frame, frame, frame});
    ASSERT_TRUE(state.Reader.OpenRecording(dir.File("jup.ser"), 0, 999999));
    const TStackFacts untimed = StackFactsFor(state, TOptions{}, "PX_f2", 2);
    EXPECT_FALSE(untimed.Times.Known());
    EXPECT_EQ(untimed.MidTime(), t0);
}

TEST(SaveStack, AFailedWriteIsReportedAndLeavesNoFile)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("notAFolder"), {1});
    TImageStack stack;
    SetupStack(stack, 4, 3, false, false, 0, 0, 0);
    const TSaveResult r = SaveStack(stack, TOptions{}, ReadKernel(TOptions{}), dir.File("notAFolder"), "", "jup", "",
                                    "PX_p10", "_g3_ap1", {});
    EXPECT_TRUE(r.Files.empty());
    EXPECT_NE(r.Error.find("cannot"), std::string::npos) << r.Error;
}

}  // namespace
}  // namespace ph
