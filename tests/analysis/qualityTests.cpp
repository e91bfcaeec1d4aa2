#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "samplegen/sampleGenerator.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

/// A window of w x h cut from the centre of plane, as frame preparation stores it (value + 1).
TFrameInformation Window(const TImgWord& plane, int w, int h, bool profiles = false)
{
    TFrameWindow window;
    window.WindowWidth = w;
    window.WindowHeight = h;
    window.WindowSide = std::min(w, h);
    TFrameInformation info;
    CutWindow(info, plane, plane.Width / 2, plane.Height / 2, window, profiles);
    return info;
}

TEST(Quality, SharpFrameScoresAboveItsBlurredCopyWithBothEstimators)
{
    const TImgWord sharp = test::BlurredPlanet(0.8), soft = test::BlurredPlanet(2.5);
    // Coarser blocks see less of the fine detail that the blur removes.
    for (const auto& [s, factor] : {std::pair{2, 1.5}, std::pair{3, 1.5}, std::pair{6, 1.05}}) {
        TFrameInformation a = Window(sharp, 160, 128), b = Window(soft, 160, 128);
        EXPECT_GT(GradientQuality(a, s, false, false), factor * GradientQuality(b, s, false, false)) << s;
    }
    TFrameWindow window;
    window.WindowWidth = 160;
    window.WindowHeight = 128;
    window.WindowSide = 128;
    const std::array<bool, 8> all = {true, true, true, true, true, true, true, true};
    TFrameInformation a = Window(sharp, 160, 128, true), b = Window(soft, 160, 128, true);
    const double edgeSharp = EdgeSum(a, window, all), edgeSoft = EdgeSum(b, window, all);
    EXPECT_GT(edgeSoft, 0.0);
    EXPECT_GT(edgeSharp, 1.3 * edgeSoft);
    // Every limb side sees a rise.
    for (int k = 0; k < 8; ++k)
        EXPECT_GT(a.EdgeSides[k], 0) << k;
}

/// The planet blurred by sigma, its light (above a sky of sky levels of 16 bits) times light, with
/// Gaussian noise of the given sigma; at least 1 (0 marks places outside the recording).
TImgWord Observed(double sigma, double light, double noise, double sky = 0.0, std::uint32_t seed = 7)
{
    TImgWord plane = test::BlurredPlanet(sigma);
    std::uint32_t state = seed;
    auto uniform = [&state] { return ((state = state * 1664525u + 1013904223u) >> 8) * (1.0 / 16777216.0) + 1e-9; };
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x) {
            auto& v = plane.Data[y][x];
            const double gauss = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
            v = static_cast<std::uint16_t>(std::clamp(sky + light * v + noise * gauss, 1.0, 65535.0));
        }
    return plane;
}

double Sharpness(const TImgWord& plane, double skyLevel = 0.0, int s = 3)
{
    TFrameInformation info = Window(plane, 160, 128);
    info.SkyLevel = skyLevel / 256.0;
    return SharpnessQuality(info, s, false, false);
}

TEST(SharpnessQuality, LightAndNoiseLeaveItAloneWhereTheGradientFollowsThem)
{
    // A frame whose object is dimmed by thin cloud (the sky stays) scores as it did; the gradient
    // measure loses the square of the light.
    const double sky = 2000.0;
    const double clear = Sharpness(Observed(1.2, 1.0, 0.0, sky), sky);
    for (const double light : {0.9, 0.7, 0.4}) {
        EXPECT_NEAR(Sharpness(Observed(1.2, light, 0.0, sky), sky) / clear, 1.0, 0.02) << light;
        TFrameInformation a = Window(Observed(1.2, light, 0.0, sky), 160, 128),
                          b = Window(Observed(1.2, 1.0, 0.0, sky), 160, 128);
        EXPECT_NEAR(GradientQuality(a, 3, false, false) / GradientQuality(b, 3, false, false), light * light, 0.05)
            << light;
    }
    // Noise of several sizes: the measure stays near its noise-free value, so that a dim frame's
    // noise does not rank it above a sharper one.
    const double quiet = Sharpness(Observed(1.2, 0.5, 0.0));
    for (const double noise : {200.0, 600.0, 1200.0})
        EXPECT_NEAR(Sharpness(Observed(1.2, 0.5, noise)) / quiet, 1.0, 0.08) << noise;
    // The order by blur holds across light and noise: a dim, noisy sharp frame above a bright,
    // clean soft one.
    EXPECT_GT(Sharpness(Observed(0.9, 0.4, 800.0)), Sharpness(Observed(1.6, 1.0, 100.0)));
    EXPECT_GT(Sharpness(Observed(1.6, 0.4, 800.0)), Sharpness(Observed(2.4, 1.0, 100.0)));
}

TEST(NoiseSigma, FindsWhiteNoiseUnderDetailAndOnBayerSites)
{
    for (const double noise : {0.0, 150.0, 900.0}) {
        TFrameInformation info = Window(Observed(1.5, 1.0, noise), 160, 128);
        EXPECT_NEAR(NoiseSigma(info.Image, false), noise, 0.1 * noise + 15.0) << noise;
    }
    // A mosaic whose colours differ by a third: the plain estimate takes the pattern for noise,
    // the one on each colour's own sites does not.
    TImgWord mosaic = Observed(1.5, 1.0, 300.0);
    for (int y = 0; y < mosaic.Height; y += 2)
        for (int x = 0; x < mosaic.Width; x += 2) {
            auto& red = mosaic.Data[y][x];
            red = static_cast<std::uint16_t>(red * 2 / 3 + 1);
        }
    TFrameInformation info = Window(mosaic, 160, 128);
    EXPECT_NEAR(NoiseSigma(info.Image, true), 300.0 * 0.95, 60.0);
    EXPECT_GT(NoiseSigma(info.Image, false), 600.0);
}

/// A window whose blocks of 2 x 2 pixels step by 1 level to the right and 2 levels downwards.
TFrameInformation Ramp(int bw, int bh)
{
    TFrameInformation info;
    info.Image.Resize(2 * bw, 2 * bh);
    for (int y = 0; y < 2 * bh; ++y)
        for (int x = 0; x < 2 * bw; ++x)
            info.Image[y][x] = static_cast<std::uint16_t>(256 * (10 + x / 2 + 2 * (y / 2)));
    return info;
}

TEST(GradientQuality, InvalidBlockDropsOnlyItsOwnDifferences)
{
    TFrameInformation info = Ramp(12, 12);
    EXPECT_DOUBLE_EQ(GradientQuality(info, 2, false, false), 5.0);  // 1^2 + 2^2 per block
    EXPECT_FLOAT_EQ(info.Contrast.ColumnEnergy[6], 11.0f);
    info.Image[12][13] = 0;  // block (row 6, column 6) now touches a pixel outside the recording
    EXPECT_DOUBLE_EQ(GradientQuality(info, 2, false, false), 5.0);
    const auto& c = info.Contrast;
    // Block (6, 6) and the blocks right of and below it lose their differences.
    EXPECT_FLOAT_EQ(c.ColumnEnergy[6], 9.0f);
    EXPECT_FLOAT_EQ(c.ColumnEnergy[7], 10.0f);
    EXPECT_FLOAT_EQ(c.ColumnEnergy[8], 11.0f);
    EXPECT_FLOAT_EQ(c.RowEnergy[6], 36.0f);
    EXPECT_FLOAT_EQ(c.RowEnergy[7], 40.0f);
    EXPECT_FLOAT_EQ(c.RowEnergy[8], 44.0f);
    // The 2 x 2 group holding them is cleared, then gets its fourth block; its neighbours keep four.
    EXPECT_FLOAT_EQ(c.Map[3][3], 5.0f);
    EXPECT_FLOAT_EQ(c.Map[3][4], 20.0f);
    EXPECT_EQ(c.HalfWidth, 6);
}

TEST(GradientQuality, WindowOutsideTheRecordingScoresZero)
{
    TFrameInformation info;
    info.Image.Resize(48, 48);
    info.Image.Fill(0);
    EXPECT_DOUBLE_EQ(GradientQuality(info, 3, false, false), 0.0);
}

TEST(GradientQuality, OnlyHorizontalLeavesRowsEmpty)
{
    TFrameInformation info = Ramp(12, 12);
    EXPECT_DOUBLE_EQ(GradientQuality(info, 2, false, true), 1.0);
    for (float e : info.Contrast.RowEnergy)
        EXPECT_EQ(e, 0.0f);
}

// The artifact test's energies alone, as the match estimator has them measured: the gradient
// measure's column energies bit for bit, its row energies up to the order of the additions (summed
// in lanes there, one after another here), its map left alone.
TEST(GradientQuality, EnergiesAloneEqualTheMeasuresAndLeaveTheMap)
{
    const TImgWord planet = test::BlurredPlanet(1.0);
    for (const bool onlyHorizontal : {false, true}) {
        TFrameInformation full = Window(planet, 160, 128), alone = Window(planet, 160, 128);
        GradientQuality(full, 3, false, onlyHorizontal);
        alone.Contrast.Map.Resize(2, 2);
        alone.Contrast.Map.Fill(7.0f);
        GradientEnergies(alone, 3, false, onlyHorizontal);
        EXPECT_EQ(alone.Contrast.ColumnEnergy, full.Contrast.ColumnEnergy) << onlyHorizontal;
        ASSERT_EQ(alone.Contrast.RowEnergy.size(), full.Contrast.RowEnergy.size());
        for (std::size_t i = 0; i < full.Contrast.RowEnergy.size(); ++i)
            EXPECT_NEAR(alone.Contrast.RowEnergy[i], full.Contrast.RowEnergy[i], 1e-5 * full.Contrast.RowEnergy[i])
                << onlyHorizontal << " row " << i;
        EXPECT_EQ(alone.Contrast.Map[1][1], 7.0f) << onlyHorizontal;
    }
}

TEST(GradientQuality, CentralRegionIsTheMiddleHalfWithBothEnds)
{
    // W = 96, s = 2: 48 block columns, central columns 12..36. A single brightness step counts
    // only when the block right of it is central.
    for (const auto& [stepColumn, counts] :
         {std::pair{36, true}, std::pair{37, false}, std::pair{12, true}, std::pair{11, false}}) {
        TFrameInformation info;
        info.Image.Resize(96, 96);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                info.Image[y][x] = x / 2 >= stepColumn ? 2560 : 256;
        EXPECT_EQ(GradientQuality(info, 2, false, false) > 0.0, counts) << stepColumn;
    }
}

/// The gradient measure written as plainly as it is defined, one block at a time: blocks of s x s
/// pixels on a 0..256 scale (-1 where a block touches a pixel outside the recording), squared
/// differences to the left and upper neighbour, every running value rounded to Single at each step.
struct TPlainGradient {
    double Quality = 0.0;
    std::vector<float> Map, Columns, Rows;
};

TPlainGradient PlainGradient(const TFrameInformation& info, int s, bool vtr, bool onlyHorizontal)
{
    const int bw = info.Image.Width() / s, bh = info.Image.Height() / s;
    std::vector<float> blocks(bw * bh);
    const double r = std::max(info.MeanLevel - info.DarkLevel, 1.0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            std::uint32_t sum = 0;
            bool outside = false;
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x) {
                    const std::uint16_t v = info.Image[by * s + y][bx * s + x];
                    sum += v;
                    outside = outside || v == 0;
                }
            double b = sum * (1.0 / (256.0 * s * s));
            if (vtr)
                b = (b - info.DarkLevel) * 0.7 * (255.0 / r);
            blocks[by * bw + bx] = outside ? -1.0f : static_cast<float>(b);
        }
    auto at = [&](int by, int bx) { return blocks[by * bw + bx]; };
    const int hw = (bw + 1) / 2;
    TPlainGradient p;
    p.Map.assign(hw * ((bh + 1) / 2), 0.0f);
    p.Columns.assign(bw, 0.0f);
    p.Rows.assign(bh, 0.0f);
    double sum = 0.0;
    long long count = 0;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            float& cell = p.Map[by / 2 * hw + bx / 2];
            if (bx == 0 || by == 0 || at(by, bx) == -1.0f || at(by, bx - 1) == -1.0f || at(by - 1, bx) == -1.0f) {
                cell = 0.0f;
                continue;
            }
            const bool central = by >= bh / 4 && by <= bh - bh / 4 && bx >= bw / 4 && bx <= bw - bw / 4;
            const double dh = static_cast<double>(at(by, bx)) - at(by, bx - 1);
            const double dv = static_cast<double>(at(by, bx)) - at(by - 1, bx);
            if (central) {
                sum += dh * dh;
                ++count;
            }
            cell = static_cast<float>(cell + dh * dh);
            p.Columns[bx] = static_cast<float>(p.Columns[bx] + dh * dh);
            if (!onlyHorizontal) {
                if (central)
                    sum += dv * dv;
                cell = static_cast<float>(cell + dv * dv);
                p.Rows[by] = static_cast<float>(p.Rows[by] + dv * dv);
            }
        }
    p.Quality = sum / static_cast<double>(count == 0 ? 1 : count);
    return p;
}

TEST(GradientQuality, EqualsThePlainDefinitionBitForBit)
{
    // Noisy 16-bit windows of odd and even block counts with holes (value 0) in them; each result
    // must be the plain definition's to the last bit, since every rounding step is part of it.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& [w, h] : {std::pair{61, 47}, std::pair{96, 96}, std::pair{50, 9}, std::pair{7, 30}})
        for (int s = 2; s <= 6; ++s)
            for (int variant = 0; variant < 4; ++variant) {
                const bool vtr = variant & 1, onlyHorizontal = variant & 2;
                TFrameInformation info;
                info.Image.Resize(w, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        info.Image[y][x] = next() % 53 == 0
                            ? 0
                            : static_cast<std::uint16_t>(1 + (x * 700 + y * 300 + next() % 9000) % 65535);
                info.MeanLevel = 120.0;
                info.DarkLevel = 7.0;
                const TPlainGradient plain = PlainGradient(info, s, vtr, onlyHorizontal);
                const double q = GradientQuality(info, s, vtr, onlyHorizontal);
                SCOPED_TRACE(testing::Message() << w << " x " << h << " s " << s << " variant " << variant);
                EXPECT_EQ(std::memcmp(&q, &plain.Quality, sizeof q), 0) << q << " " << plain.Quality;
                const TContrastImg& c = info.Contrast;
                ASSERT_EQ(c.ColumnEnergy.size(), plain.Columns.size());
                ASSERT_EQ(c.RowEnergy.size(), plain.Rows.size());
                EXPECT_EQ(
                    std::memcmp(c.ColumnEnergy.data(), plain.Columns.data(), plain.Columns.size() * sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(c.RowEnergy.data(), plain.Rows.data(), plain.Rows.size() * sizeof(float)), 0);
                for (int y = 0; y < c.HalfHeight; ++y)
                    EXPECT_EQ(std::memcmp(c.Map[y].data(), plain.Map.data() + y * c.HalfWidth,
                                          static_cast<std::size_t>(c.HalfWidth) * sizeof(float)),
                              0)
                        << "map row " << y;
            }
}

TEST(LimbSlopes, ShortProfilesAndInvalidEntries)
{
    std::vector<std::uint16_t> step(30, 10);
    for (std::size_t k = 8; k < 30; ++k)
        step[k] = 100;
    EXPECT_EQ(LimbSlopes(step, 13), (std::pair<int, int>{0, 0}));
    std::vector<std::uint16_t> profile(62, 10);
    for (std::size_t k = 10; k < 50; ++k)
        profile[k] = 100;  // rises at 10, falls at 50
    const auto [rise, fall] = LimbSlopes(profile, 30);
    EXPECT_EQ(rise, 7 * 90);
    EXPECT_EQ(fall, -7 * 90);
    // Every window that sees the rise touches one of these invalid entries.
    profile[11] = 65535;
    profile[9] = 65535;
    EXPECT_EQ(LimbSlopes(profile, 30), (std::pair<int, int>{0, -7 * 90}));
}

TEST(EdgeQuality, AllSidesOffGivesZero)
{
    TOptions options;
    options.EdgeQuality = true;
    options.EdgeSides.fill(false);
    EXPECT_EQ(EdgeSideCountFor(options), 1);
    options.EdgeSides[Top] = options.EdgeSides[Left] = true;
    EXPECT_EQ(EdgeSideCountFor(options), 2);
    options.EdgeQuality = false;
    EXPECT_EQ(EdgeSideCountFor(options), 1);

    TFrameWindow window;
    window.WindowWidth = window.WindowHeight = window.WindowSide = 128;
    TFrameInformation info = Window(test::BlurredPlanet(0.8), 128, 128, true);
    EXPECT_DOUBLE_EQ(EdgeSum(info, window, {}), 0.0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(info.EdgeSides[k], 0);
}

TEST(GradientScale, BayerOverride)
{
    EXPECT_EQ(GradientScaleFor(5, 8), 6);
    EXPECT_EQ(GradientScaleFor(3, 11), 4);
    EXPECT_EQ(GradientScaleFor(3, 0), 3);
    EXPECT_EQ(GradientScaleFor(6, 1), 6);
    EXPECT_EQ(GradientScaleNote(3, 0), "Normal range");
    EXPECT_EQ(GradientScaleNote(5, 9), "Normal range\r\n(bayer override -> 6)");
    EXPECT_EQ(GradientScaleNote(2, 0), "Focus on very small\r\n(high SNR data)!");
}

TEST(EqualiseEdgeSides, EverySideGetsTheSameAverageWeight)
{
    TFrames frames;
    frames.Count = 2;
    frames.Info.resize(3);
    frames.EdgeSideCount = 2;
    TOptions options;
    options.EdgeQuality = true;
    options.EdgeSides.fill(false);
    options.EdgeSides[Top] = options.EdgeSides[Bottom] = true;
    frames.Info[0].EdgeSides[Top] = 100;    // the lit side is strong...
    frames.Info[0].EdgeSides[Bottom] = 10;  // ...the other weak
    frames.Info[0].MaxLevel = 200;
    frames.Info[1].EdgeSides[Top] = 300;
    frames.Info[1].EdgeSides[Bottom] = 30;
    frames.Info[1].MaxLevel = 0;
    EqualiseEdgeSides(frames, options);
    // avg = 200 and 20, a = 220 / 8 = 27.5: frame 0 gets 27.5 * (100/200 + 10/20) * 40 / 200 / 2.
    EXPECT_DOUBLE_EQ(frames.Info[0].Quality, 27.5 * 1.0 * 40.0 / 200.0 / 2.0);
    EXPECT_DOUBLE_EQ(frames.Info[1].Quality, 0.0);
}

TEST(LocalQuality, SumsTheMapAroundTheAP)
{
    TFrameInformation info = Ramp(48, 48);  // 96 x 96 window
    TFrameWindow window;
    window.WindowWidth = window.WindowHeight = 96;
    window.GradientScale = 2;
    GradientQuality(info, 2, false, false);
    // AP 31..41: grown by 5 on each side to 26..46, blocks 13..23, cells 6..11, 36 cells of 20.
    EXPECT_FLOAT_EQ(MeasureLocalQuality(info, TRect{31, 31, 41, 41}, window), 36 * 20.0f);
    // Near the corner the first row and column of the map are left out.
    EXPECT_FLOAT_EQ(MeasureLocalQuality(info, TRect{0, 0, 4, 4}, window), 20.0f);
    info.Duplicate = true;
    EXPECT_FLOAT_EQ(MeasureLocalQuality(info, TRect{31, 31, 41, 41}, window), -1.0f);
}

// Many points at once give each point's value alone to the last bit: rows of the grid summed side
// by side, points clipped at the border and rows shorter than a group alone, a duplicate -1 for all.
TEST(LocalQuality, ManyPointsAtOnceEqualEachAlone)
{
    const TImgWord planet = test::BlurredPlanet(1.0);
    TFrameInformation info = Window(planet, 160, 128);
    TFrameWindow window;
    window.WindowWidth = 160;
    window.WindowHeight = 128;
    window.GradientScale = 3;
    GradientQuality(info, 3, false, false);
    std::vector<TRect> rects;
    for (int y = -4; y < 128; y += 22)
        for (int x = -6; x < 160; x += 19)
            rects.push_back({x, y, x + 24, y + 24});
    rects.push_back({60, 60, 100, 70});  // a lone shape
    std::vector<TLocalBox> boxes;
    for (const TRect& r : rects)
        boxes.push_back(LocalQualityBox(info.Contrast.HalfWidth, info.Contrast.HalfHeight, r, window));
    for (const bool duplicate : {false, true}) {
        info.Duplicate = duplicate;
        std::vector<float> many(rects.size(), 7.0f);
        MeasureLocalQualities(info.Contrast, duplicate, boxes.data(), static_cast<int>(boxes.size()), many.data());
        for (std::size_t k = 0; k < rects.size(); ++k)
            EXPECT_EQ(many[k], MeasureLocalQuality(info, rects[k], window)) << "point " << k << " " << duplicate;
    }
}

}  // namespace
}  // namespace ph

namespace ph {
namespace {

TEST(EstimateQuality, DuplicateMatchesEitherNeighbourWithinATolerance)
{
    TPipelineState state;
    TOptions options;
    options.DetectArtifacts = false;
    state.Window.GradientScale = 2;
    state.Frames.Count = 3;
    state.Frames.Info.resize(4);
    for (int f = 0; f < 3; ++f) {
        auto& info = state.Frames.Frame(f);
        info = TFrameInformation{};
        info.Image.Resize(24, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                info.Image[y][x] = static_cast<std::uint16_t>(256 * (10 + x + y));
        info.CentreX = 50;
        info.CentreY = 60;
        info.MaxLevel = 200;
        info.MeanLevel = 100;
    }
    // Frame 0 is compared with frame 1, which is not analysed yet (quality -1): no match.
    EstimateQuality(state, options, 0, true);
    EXPECT_FALSE(state.Frames.Info[0].Duplicate);
    EstimateQuality(state, options, 1, true);
    EXPECT_TRUE(state.Frames.Info[1].Duplicate);  // the same as frame 0
    state.Frames.Info[0].CentreX = 50.002;        // beyond the tolerance now
    EstimateQuality(state, options, 1, true);
    EXPECT_FALSE(state.Frames.Info[1].Duplicate);  // frame 2 is not analysed yet either
    EstimateQuality(state, options, 2, true);
    EXPECT_TRUE(state.Frames.Info[2].Duplicate);  // the last frame looks back only
    EXPECT_GT(state.Frames.Info[2].Quality, 0.0);
}

}  // namespace
}  // namespace ph
