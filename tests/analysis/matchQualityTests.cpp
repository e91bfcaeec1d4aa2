#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "analysis/frameAccess.h"
#include "analysis/matchQuality.h"
#include "analysis/quality.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

constexpr int WindowWidth = 160, WindowHeight = 128;

/// The generated planet (the object the whole recording shows) blurred by sigma pixels, its light
/// times light above a sky of sky levels (16 bits), with Gaussian noise and, with warp > 0, moved
/// locally by up to warp pixels in waves of 24 pixels, as the seeing's local warping moves it.
TImgWord Observed(double sigma, double light, double noise, double sky, double warp = 0.0, std::uint32_t seed = 7)
{
    const TImgWord clean = test::BlurredPlanet(sigma);
    TImgWord plane = clean;
    std::uint32_t state = seed;
    auto uniform = [&state] { return ((state = state * 1664525u + 1013904223u) >> 8) * (1.0 / 16777216.0) + 1e-9; };
    constexpr double twoPi = 6.283185307179586;
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x) {
            // Bilinear sample of the clean picture at the warped place.
            const double sx = std::clamp(x + warp * std::sin(twoPi * y / 24.0), 0.0, plane.Width - 1.001);
            const double sy = std::clamp(y + warp * std::sin(twoPi * x / 24.0 + 1.0), 0.0, plane.Height - 1.001);
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
            const double fx = sx - ix, fy = sy - iy;
            const double v = (1 - fy) * ((1 - fx) * clean.Data[iy][ix] + fx * clean.Data[iy][ix + 1]) +
                fy * ((1 - fx) * clean.Data[iy + 1][ix] + fx * clean.Data[iy + 1][ix + 1]);
            const double gauss = std::sqrt(-2.0 * std::log(uniform())) * std::cos(twoPi * uniform());
            plane.Data[y][x] = static_cast<std::uint16_t>(std::clamp(sky + light * v + noise * gauss, 1.0, 65535.0));
        }
    return plane;
}

TFrameInformation Window(const TImgWord& plane, double sky)
{
    TFrameWindow window;
    window.WindowWidth = WindowWidth;
    window.WindowHeight = WindowHeight;
    window.WindowSide = WindowHeight;
    TFrameInformation info;
    CutWindow(info, plane, plane.Width / 2, plane.Height / 2, window, false);
    info.SkyLevel = sky / 256.0;
    return info;
}

/// A kernel from frames of the recording's mean seeing (1.6 pixels), noisy, in place as the warps of
/// many frames average out.
TMatchKernel MeanKernel(int bin = 1)
{
    TMatchKernel kernel;
    kernel.WindowWidth = WindowWidth;
    kernel.WindowHeight = WindowHeight;
    kernel.Bin = bin;
    kernel.Width = WindowWidth / bin;
    kernel.Height = WindowHeight / bin;
    TMatchPlane<std::int32_t> sum;
    TMatchPlane<std::uint8_t> count;
    constexpr int frames = 4;
    for (int f = 0; f < frames; ++f)
        EXPECT_TRUE(AddMatchPicture(Window(Observed(1.6, 1.0, 300.0, 1000.0, 0.0, 11 + f), 1000.0), bin, sum, count));
    MakeMatchKernel(kernel, sum, count, frames);
    return kernel;
}

TEST(MatchQuality, FollowsBlurAndWarpNotLightOrNoise)
{
    const TMatchKernel kernel = MeanKernel();
    ASSERT_FALSE(kernel.Weights.empty());
    ASSERT_GT(kernel.Norm, 0.0);
    const double sky = 1000.0;
    auto score = [&](double sigma, double light, double noise, double warp = 0.0, std::uint32_t seed = 7) {
        TFrameInformation info = Window(Observed(sigma, light, noise, sky, warp, seed), sky);
        return MatchQuality(info, kernel, 3);
    };
    const double clear = score(1.0, 1.0, 0.0);
    // Thin cloud dims the object and not the sky: the score stays.
    for (const double light : {0.8, 0.5, 0.3})
        EXPECT_NEAR(score(1.0, light, 0.0) / clear, 1.0, 0.02) << light;
    // Noise does not correlate with the mean: it neither raises nor lowers the score much.
    for (const double noise : {300.0, 900.0})
        EXPECT_NEAR(score(1.0, 0.5, noise) / score(1.0, 0.5, 0.0), 1.0, 0.05) << noise;
    // Blur lowers it, across light and noise.
    EXPECT_GT(clear, score(1.6, 1.0, 0.0));
    EXPECT_GT(score(1.6, 1.0, 0.0), score(2.4, 1.0, 0.0));
    EXPECT_GT(score(0.9, 0.4, 800.0), score(1.6, 1.0, 100.0));
    // Warping lowers it too, where the sharpness measure, which sees steeper gradients in a squeezed
    // patch, does not fall: a warped frame of the same blur ranks below the frame in place.
    EXPECT_LT(score(1.0, 1.0, 0.0, 1.5), 0.9 * clear);
    TFrameInformation warped = Window(Observed(1.0, 1.0, 0.0, sky, 1.5), sky);
    TFrameInformation inPlace = Window(Observed(1.0, 1.0, 0.0, sky), sky);
    EXPECT_GT(SharpnessQuality(warped, 3, false, false), 0.95 * SharpnessQuality(inPlace, 3, false, false));
}

TEST(MatchQuality, TheCellsOfTheMapAddUpToTheScore)
{
    const TMatchKernel kernel = MeanKernel();
    TFrameInformation info = Window(Observed(1.2, 1.0, 200.0, 1000.0), 1000.0);
    for (const int s : {2, 3, 5}) {
        const double q = MatchQuality(info, kernel, s);
        const TContrastImg& c = info.Contrast;
        EXPECT_EQ(c.HalfWidth, (WindowWidth / s + 1) / 2) << s;
        EXPECT_EQ(c.HalfHeight, (WindowHeight / s + 1) / 2) << s;
        double sum = 0.0;
        for (int y = 0; y < c.HalfHeight; ++y)
            for (int x = 0; x < c.HalfWidth; ++x)
                sum += c.Map[y][x];
        EXPECT_NEAR(sum / q, 1.0, 1e-3) << s;
    }
}

TEST(MatchQuality, KernelsWithoutDetailOrForAnotherWindowAreNotUsed)
{
    // A Bayer mosaic of a flat field: every 2 x 2 cell holds the same colours, so the mean on its
    // cells is flat and the kernel holds nothing to compare with.
    TImgWord flat;
    flat.Width = 200;
    flat.Height = 160;
    flat.Data.Resize(200, 160);
    for (int y = 0; y < flat.Height; ++y)
        for (int x = 0; x < flat.Width; ++x)
            flat.Data[y][x] = static_cast<std::uint16_t>(y % 2 == 0 && x % 2 == 0 ? 9000 : 3000);
    TMatchKernel kernel;
    kernel.WindowWidth = WindowWidth;
    kernel.WindowHeight = WindowHeight;
    kernel.Bin = 2;
    kernel.Width = WindowWidth / 2;
    kernel.Height = WindowHeight / 2;
    TMatchPlane<std::int32_t> sum;
    TMatchPlane<std::uint8_t> count;
    ASSERT_TRUE(AddMatchPicture(Window(flat, 0.0), 2, sum, count));
    ASSERT_EQ(count.size(), static_cast<std::size_t>(kernel.Width * kernel.Height));
    EXPECT_EQ(std::accumulate(count.begin(), count.end(), 0), kernel.Width * kernel.Height);
    MakeMatchKernel(kernel, sum, count, 1);
    EXPECT_TRUE(kernel.Weights.empty());
    TFrameWindow window;
    window.WindowWidth = WindowWidth;
    window.WindowHeight = WindowHeight;
    EXPECT_FALSE(MatchKernelFits(kernel, window, 0));

    // A kernel fits only the window and the colour mode it was made for.
    const TMatchKernel mono = MeanKernel();
    EXPECT_TRUE(MatchKernelFits(mono, window, 0));
    EXPECT_FALSE(MatchKernelFits(mono, window, 8));
    window.WindowWidth += 2;
    EXPECT_FALSE(MatchKernelFits(mono, window, 0));

    // A window without light above the sky adds nothing, nor does one of another size.
    TMatchPlane<std::int32_t> none;
    TMatchPlane<std::uint8_t> noneCount;
    EXPECT_FALSE(AddMatchPicture(Window(Observed(1.0, 0.0, 0.0, 500.0), 500.0), 1, none, noneCount));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(AddMatchPicture(Window(Observed(1.0, 1.0, 0.0, 500.0), 500.0), 1, sum, count));
}

}  // namespace
}  // namespace ph
