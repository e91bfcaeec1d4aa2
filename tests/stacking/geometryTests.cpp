// The geometry the recording decides: the turbulence's scale and the point size it gives, a window
// that grows to hold the object, and colour planes moved back against atmospheric dispersion.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/objectExtent.h"
#include "stacking/planeAlignment.h"
#include "stacking/turbulenceScale.h"

namespace ph {
namespace {

// --- the turbulence's scale -------------------------------------------------------------------

/// Shifts of probes on a grid in frames whose local distortions have a Gaussian correlation of the
/// given length (random modes drawn from a Gaussian spectrum), on top of a whole-frame shift, with
/// measurement noise of noiseRms per axis.
struct TShiftSample {
    std::vector<std::vector<std::pair<double, double>>> Shifts;
    std::vector<std::vector<bool>> Valid;
    std::vector<std::pair<int, int>> Centres;
};

TShiftSample SampleShifts(double length, double fieldRms, double noiseRms, unsigned seed)
{
    TShiftSample s;
    for (int y = 20; y < 480; y += 17)
        for (int x = 20; x < 480; x += 17)
            s.Centres.emplace_back(x, y);
    std::mt19937 rng(seed);
    std::normal_distribution<double> k(0.0, 1.0 / length), noise(0.0, noiseRms), tilt(0.0, 2.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    const int modes = 64;
    const double amplitude = fieldRms * std::sqrt(2.0 / modes);
    for (int f = 0; f < 24; ++f) {
        struct TMode {
            double Kx, Ky, Phase;
        };
        std::vector<TMode> mx(modes), my(modes);
        for (auto* list : {&mx, &my})
            for (auto& m : *list)
                m = {k(rng), k(rng), phase(rng)};
        const double gx = tilt(rng), gy = tilt(rng);
        std::vector<std::pair<double, double>> shifts;
        for (const auto& [x, y] : s.Centres) {
            double sx = gx + noise(rng), sy = gy + noise(rng);
            for (int m = 0; m < modes; ++m) {
                sx += amplitude * std::cos(mx[m].Kx * x + mx[m].Ky * y + mx[m].Phase);
                sy += amplitude * std::cos(my[m].Kx * x + my[m].Ky * y + my[m].Phase);
            }
            shifts.emplace_back(sx, sy);
        }
        s.Shifts.push_back(shifts);
        s.Valid.emplace_back(s.Centres.size(), true);
    }
    return s;
}

TEST(TurbulenceScale, FindsTheCorrelationLengthOfTheLocalShifts)
{
    // The half-likeness distance of exp(-d^2 / 2 L^2) is L sqrt(2 ln 2).
    for (const double length : {12.0, 25.0, 50.0}) {
        SCOPED_TRACE(length);
        const TShiftSample s = SampleShifts(length, 0.8, 0.3, 7);
        const auto bins = StructureFunction(s.Shifts, s.Valid, s.Centres, 8.5, 200.0);
        const TStructureFit fit = FitStructureFunction(bins, 17.0, 200.0);
        ASSERT_TRUE(fit.Valid);
        EXPECT_FALSE(fit.Beyond);
        EXPECT_NEAR(fit.Scale, length * std::sqrt(2.0 * std::log(2.0)), 0.25 * length);
        // Half the likeness gone before the probes' spacing (17 pixels): not resolved.
        EXPECT_EQ(fit.Within, length < 17.0);
        // Twice the noise variance of a probe, summed over x and y; told apart from the distortions
        // only where they stay alike beyond the probes' spacing (17 pixels).
        if (length > 17.0) {
            EXPECT_NEAR(std::sqrt(fit.Noise / 4.0), 0.3, 0.12);
        }
    }
}

TEST(TurbulenceScale, SizeFollowsTheScaleButNotBelowWhatTheContrastMeasures)
{
    // Larger scales give larger points, from a smallest automatic size on.
    EXPECT_EQ(PointSizeForScale(15.0, false, 20, 70), PointSizeForScale(30.0, false, 20, 70));
    EXPECT_LT(PointSizeForScale(60.0, false, 20, 70), PointSizeForScale(120.0, false, 20, 70));
    // A faint target's noisy probes keep the points large enough to align, whatever the scale.
    const int faint = LowestPointSize(3.0, 17);
    const int bright = LowestPointSize(0.3, 17);
    EXPECT_GT(faint, 90);
    EXPECT_LE(bright, 20);
    EXPECT_EQ(PointSizeForScale(15.0, false, faint, 70), faint);
    // A scale the probes do not resolve (beyond every distance measured, or within the nearest)
    // keeps the set size.
    EXPECT_EQ(PointSizeForScale(300.0, true, 20, 70), 70);
    EXPECT_EQ(PointSizeForScale(10.0, true, 20, 70), 70);
    // Within the point size's range, whatever is measured.
    EXPECT_EQ(LowestPointSize(100.0, 17), 400);
    EXPECT_GE(PointSizeForScale(0.0, false, 20, 70), 20);
    EXPECT_LE(PointSizeForScale(5000.0, false, 20, 70), 400);
}

TEST(TurbulenceScale, SizeInUseIsTheMeasuredOneOnlyWhenAutomatic)
{
    TFrames frames;
    TOptions options;
    options.APSize = 70;
    options.APSizeAuto = true;
    EXPECT_EQ(PointSizeInUse(frames, options), 70);  // not measured: the set size
    frames.Turbulence.Measured = true;
    frames.Turbulence.Size = 45;
    EXPECT_EQ(PointSizeInUse(frames, options), 45);
    options.APSizeAuto = false;
    EXPECT_EQ(PointSizeInUse(frames, options), 70);
}

// --- the window ---------------------------------------------------------------------------------

TEST(WindowHoldingObject, GrowsToAWideObjectAndNeverShrinks)
{
    TObjectExtent rings;  // Saturn's rings: 405 x 181 pixels
    rings.Found = true;
    rings.Left = rings.Right = 202;
    rings.Up = rings.Down = 90;
    const auto [w, h] = WindowHoldingObject(rings, 400, 400, 800, 600);
    EXPECT_GE(w, 405 + 2 * 16);
    EXPECT_EQ(w % 8, 0);
    EXPECT_EQ(h, 400);  // tall enough already: not shrunk

    TObjectExtent small = rings;
    small.Left = small.Right = 50;
    EXPECT_EQ(WindowHoldingObject(small, 400, 400, 800, 600), std::make_pair(400, 400));
    // Never beyond the frame; nothing found, nothing changed.
    EXPECT_LE(WindowHoldingObject(rings, 400, 400, 440, 600).first, 440);
    EXPECT_EQ(WindowHoldingObject(TObjectExtent{}, 400, 400, 800, 600), std::make_pair(400, 400));
}

// --- colour planes ------------------------------------------------------------------------------

/// A banded disc with spots, as a plane of w x h values, moved down by dy (its content at y + dy).
std::vector<float> Disc(int w, int h, double dy, double brightness)
{
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x - w / 2.0, v = y - dy - h / 2.0;
            const double r = std::sqrt(u * u + v * v);
            const double edge = 0.5 - 0.5 * std::tanh((r - 70.0) / 1.5);
            const double bands = 1.0 + 0.25 * std::sin(v / 6.0) + 0.15 * std::cos((u + 2 * v) / 9.0);
            plane[static_cast<std::size_t>(y) * w + x] = static_cast<float>(brightness * (0.05 + 0.8 * edge * bands));
        }
    return plane;
}

TImageStack ColourStack(int w, int h, double dispersion, double noise)
{
    TImageStack stack;
    stack.Colour = true;
    stack.Width = static_cast<std::uint16_t>(w);
    stack.Height = static_cast<std::uint16_t>(h);
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, static_cast<float>(noise));
    const double shifts[3] = {0.5 * dispersion, 0.0, -0.5 * dispersion};
    const double light[3] = {30000.0, 40000.0, 20000.0};
    TPlane<TStackCell>* sums[4] = {&stack.SumR, &stack.SumG, &stack.SumB, &stack.Sum};
    for (int c = 0; c < 4; ++c) {
        sums[c]->Resize(w, h);
        const std::vector<float> plane = Disc(w, h, c < 3 ? shifts[c] : 0.0, c < 3 ? light[c] : 30000.0);
        auto cells = sums[c]->All();
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = {4.0f * (plane[i] + n(rng)), 4.0f};
    }
    return stack;
}

TEST(ColourPlanes, OffsetsAreFoundAndMovedBack)
{
    const int w = 200, h = 200;
    for (const double noise : {0.0, 300.0})
        for (const double dispersion : {0.0, 0.4, 1.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << "dispersion " << dispersion << ", noise " << noise);
            TImageStack stack = ColourStack(w, h, dispersion, noise);
            const TPlaneOffsets o = AlignColourPlanes(stack, TResampling::Lanczos3);
            ASSERT_TRUE(o.Measured) << o.Problem;
            EXPECT_NEAR(o.Red.Y, 0.5 * dispersion, 0.05);
            EXPECT_NEAR(o.Blue.Y, -0.5 * dispersion, 0.05);
            EXPECT_NEAR(o.Red.X, 0.0, 0.05);
            EXPECT_NEAR(o.Blue.X, 0.0, 0.05);
            EXPECT_EQ(o.Red.Shifted, dispersion > 0.0);
            EXPECT_EQ(o.Blue.Shifted, dispersion > 0.0);
            // Moved back, red lies where an undispersed red would, within the kernel's accuracy.
            const std::vector<float> truth = Disc(w, h, 0.0, 30000.0);
            double worst = 0.0;
            for (int y = 20; y < h - 20; ++y)
                for (int x = 20; x < w - 20; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    const TStackCell c = stack.SumR.All()[i];
                    worst = std::max(worst, static_cast<double>(std::abs(c.Value / c.Weight - truth[i])));
                }
            EXPECT_LT(worst, 0.02 * 30000.0 + 4.0 * noise);
        }
}

TEST(ColourPlanes, MonoStackIsLeftAsItIs)
{
    TImageStack stack = ColourStack(120, 120, 2.0, 0.0);
    stack.Colour = false;
    const TImageStack before = stack;
    const TPlaneOffsets o = AlignColourPlanes(stack, TResampling::Lanczos3);
    EXPECT_FALSE(o.Measured);
    EXPECT_TRUE(o.Problem.empty());
    EXPECT_TRUE(stack.SumR == before.SumR && stack.SumB == before.SumB && stack.Sum == before.Sum);
}

}  // namespace
}  // namespace ph
