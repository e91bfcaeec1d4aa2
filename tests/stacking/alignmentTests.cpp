#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "stacking/alignment.h"

namespace ph {
namespace {

/// A detailed, non-repeating texture (a broad disc and many small blobs) at (x - dx, y - dy), with a
/// little noise, stored as frame windows store values (value + 1).
TDoubleWordArray Texture(int w, int h, double dx, double dy)
{
    std::uint32_t seed = 12345;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    struct TBlob {
        double X, Y, Sigma, Amplitude;
    };
    std::vector<TBlob> blobs(120);
    for (auto& b : blobs)
        b = {random() * w, random() * h, 2.0 + random() * 10.0, (random() - 0.4) * 16000.0};
    TDoubleWordArray image;
    image.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x - dx, v = y - dy;
            double value =
                20000 + 15000 * std::exp(-((u - w / 2.0) * (u - w / 2.0) + (v - h / 2.0) * (v - h / 2.0)) / 5000.0);
            for (const auto& b : blobs)
                value +=
                    b.Amplitude * std::exp(-((u - b.X) * (u - b.X) + (v - b.Y) * (v - b.Y)) / (2 * b.Sigma * b.Sigma));
            std::uint32_t hash = (static_cast<std::uint32_t>(x) * 73856093u) ^
                (static_cast<std::uint32_t>(y) * 19349663u) ^ static_cast<std::uint32_t>(dx * 1000 + dy * 7);
            hash *= 2654435761u;
            value += ((hash >> 8) / 16777216.0 - 0.5) * 600.0;
            image[y][x] = static_cast<std::uint16_t>(std::clamp(value, 1.0, 65535.0));
        }
    return image;
}

struct TPair {
    TDoubleWordArray Reference, Frame;
    TSquareFrame ReferenceHalf, FrameHalf;
    TPair(double dx, double dy, int w = 160, int h = 160) : Reference(Texture(w, h, 0, 0)), Frame(Texture(w, h, dx, dy))
    {
        MakeHalfImage(Reference, ReferenceHalf);
        MakeHalfImage(Frame, FrameHalf);
    }
    TAlignResult Align(const TRect& r, bool refine, int radius = 2) const
    {
        return AlignAP(r, FrameHalf, Frame, ReferenceHalf, Reference, refine, radius);
    }
};

const TRect Centre{55, 55, 105, 105};

/// The mean of the reference half image over an AP square, as the alignment computes it.
double RefMean(const TSquareFrame& half, const TRect& r)
{
    double total = 0;
    int n = 0;
    for (int y = r.Top / 2; y <= r.Bottom / 2; ++y)
        for (int x = r.Left / 2; x <= r.Right / 2; ++x, ++n)
            total += half.Cells[y][x];
    return total / n;
}

TEST(MakeHalfImage, SumsTenBitBlocks)
{
    TDoubleWordArray image;
    image.Resize(4, 2);
    image.Fill(64 * 100);  // 10-bit value 100
    image[0][3] = 64 * 200 + 63;
    TSquareFrame half;
    MakeHalfImage(image, half);
    EXPECT_EQ(half.Cells.Width(), 2);
    EXPECT_EQ(half.Cells.Height(), 1);
    EXPECT_EQ(half.Cells[0][0], 400);
    EXPECT_EQ(half.Cells[0][1], 500);
    EXPECT_DOUBLE_EQ(half.Mean, 900.0 / 8.0);
}

TEST(AlignAP, FindsWholeAndSubPixelTranslations)
{
    const TAlignResult whole = TPair(3.0, 0.0).Align(Centre, false);
    ASSERT_TRUE(whole.Valid);
    EXPECT_NEAR(whole.ShiftX, 3.0, 0.2);
    EXPECT_NEAR(whole.ShiftY, 0.0, 0.2);
    // The refinement searches around zero: its best lies on its border and the coarse result stays.
    const TAlignResult refined = TPair(3.0, 0.0).Align(Centre, true);
    EXPECT_DOUBLE_EQ(refined.ShiftX, whole.ShiftX);

    // Half-resolution steps are 2 pixels: the coarse fit leans towards them, the full-resolution
    // refinement recovers a small displacement.
    const TAlignResult coarse = TPair(0.6, -0.4).Align(Centre, false);
    const TAlignResult small = TPair(0.6, -0.4).Align(Centre, true);
    ASSERT_TRUE(small.Valid);
    EXPECT_NEAR(small.ShiftX, 0.6, 0.1);
    EXPECT_NEAR(small.ShiftY, -0.4, 0.1);
    EXPECT_LT(std::hypot(small.ShiftX - 0.6, small.ShiftY + 0.4), std::hypot(coarse.ShiftX - 0.6, coarse.ShiftY + 0.4));

    const TAlignResult diagonal = TPair(-2.5, 1.5).Align(Centre, false);
    EXPECT_NEAR(diagonal.ShiftX, -2.5, 0.4);
    EXPECT_NEAR(diagonal.ShiftY, 1.5, 0.4);
}

TEST(AlignAP, DescentFollowsUpToNineteenPixelsAndGivesUpBeyond)
{
    const TAlignResult far = TPair(15.0, -13.0).Align(Centre, false);
    ASSERT_TRUE(far.Valid);
    EXPECT_NEAR(far.ShiftX, 15.0, 0.5);
    EXPECT_NEAR(far.ShiftY, -13.0, 0.5);
    EXPECT_FALSE(TPair(19.5, 0.0).Align(Centre, false).Valid);  // 9.75 half-resolution pixels rounds to the limit
    const TAlignResult tooFar = TPair(23.0, 0.0).Align(Centre, false);
    EXPECT_FALSE(tooFar.Valid);
    EXPECT_EQ(tooFar.ShiftX, 0.0);
    // With the widest search the best on its border already means failure.
    EXPECT_FALSE(TPair(22.0, 0.0).Align(Centre, false, 10).Valid);
}

TEST(HalfCost, SentinelForSmallClippedOrEmptyAreas)
{
    const TPair pair(0.0, 0.0);
    const double refMean = RefMean(pair.ReferenceHalf, Centre);
    // 10 x 10 pixels are 5 x 5 half cells: too small.
    EXPECT_EQ(HalfCost(pair.FrameHalf, pair.ReferenceHalf, 0, 0, refMean, TRect{40, 40, 49, 49}), UnevaluableCost);
    // An AP at the edge shifted out of the image keeps only a sliver.
    EXPECT_EQ(HalfCost(pair.FrameHalf, pair.ReferenceHalf, -8, 0, refMean, TRect{0, 40, 16, 70}), UnevaluableCost);
    const TRect edge{0, 40, 30, 70};
    EXPECT_LT(HalfCost(pair.FrameHalf, pair.ReferenceHalf, 0, 0, RefMean(pair.ReferenceHalf, edge), edge), 5.0f);
    EXPECT_EQ(HalfCost(pair.FrameHalf, pair.ReferenceHalf, 0, 0, 0.0, Centre), UnevaluableCost);
    TSquareFrame black = pair.FrameHalf;
    black.Cells.Fill(0);
    EXPECT_EQ(HalfCost(black, pair.ReferenceHalf, 0, 0, refMean, Centre), UnevaluableCost);
    // Every shift unevaluable: a valid zero shift.
    const TAlignResult r =
        AlignAP(TRect{40, 40, 49, 49}, pair.FrameHalf, pair.Frame, pair.ReferenceHalf, pair.Reference, false, 2);
    EXPECT_TRUE(r.Valid);
    EXPECT_EQ(r.ShiftX, 0.0);
    EXPECT_EQ(r.ShiftY, 0.0);
}

TEST(HalfCost, VectorisedCostEqualsThePlainFormula)
{
    // The cost written the plain way: mean of the frame's cells, 14-bit fixed-point gain to the
    // reference's mean, sum of |(f g mod 2^32) >> 14 - r| per row in 32 bits, plus one, per cell.
    const TPair pair(1.5, -2.0);
    auto plain = [&](int dx, int dy, const TRect& rect) {
        const TRect r{rect.Left / 2, rect.Top / 2, rect.Right / 2, rect.Bottom / 2};
        const int width = r.Right - r.Left + 1, height = r.Bottom - r.Top + 1;
        std::int64_t s = 0;
        for (int y = r.Top; y <= r.Bottom; ++y)
            for (int x = r.Left; x <= r.Right; ++x)
                s += pair.FrameHalf.Cells[y + dy][x + dx];
        const double area = static_cast<double>(width) * height;
        const float m = static_cast<float>(static_cast<double>(s) / area);
        const double refMean = RefMean(pair.ReferenceHalf, rect);
        const auto g = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(std::nearbyint(static_cast<float>(refMean / m) * 16384.0f)));
        std::uint64_t e = 1;
        for (int y = r.Top; y <= r.Bottom; ++y) {
            std::uint32_t row = 0;
            for (int x = r.Left; x <= r.Right; ++x) {
                const auto f = static_cast<std::uint32_t>(pair.FrameHalf.Cells[y + dy][x + dx]);
                const std::int32_t d = static_cast<std::int32_t>((f * g) >> 14) - pair.ReferenceHalf.Cells[y][x];
                row += static_cast<std::uint32_t>(d < 0 ? -d : d);
            }
            e += row;
        }
        return static_cast<float>(static_cast<double>(e) / area);
    };
    // Widths of 19 to 26 cells: every tail length of an eight-cell step.
    for (int extra = 0; extra < 8; ++extra) {
        const TRect rect{40, 44, 40 + 37 + 2 * extra, 44 + 41};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                ASSERT_EQ(HalfCost(pair.FrameHalf, pair.ReferenceHalf, dx, dy, RefMean(pair.ReferenceHalf, rect), rect),
                          plain(dx, dy, rect))
                    << extra << " " << dx << " " << dy;
    }
}

TEST(FullCost, VectorisedCostEqualsThePlainFormula)
{
    const TPair pair(1.5, -2.0);
    auto plain = [&](int dx, int dy, double refMean, const TRect& r) {
        const int width = r.Right - r.Left + 1, height = r.Bottom - r.Top + 1;
        std::int64_t s = 0;
        for (int y = r.Top; y <= r.Bottom; ++y)
            for (int x = r.Left; x <= r.Right; ++x)
                s += pair.Frame[y + dy][x + dx] >> 6;
        const double area = static_cast<double>(width) * height;
        const float m = static_cast<float>(static_cast<double>(s) / area);
        const auto g = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(std::nearbyint(static_cast<float>(refMean / m) * 16384.0f)));
        std::uint64_t e = 1;
        for (int y = r.Top; y <= r.Bottom; ++y)
            for (int x = r.Left; x <= r.Right; ++x) {
                const auto f = static_cast<std::uint32_t>(pair.Frame[y + dy][x + dx]);
                const std::int32_t d = static_cast<std::int32_t>((f * g) >> 14) - pair.Reference[y][x];
                e += static_cast<std::uint32_t>(d < 0 ? -d : d) >> 6;
            }
        return static_cast<float>(static_cast<double>(e) / area);
    };
    for (int extra = 0; extra < 8; ++extra) {
        const TRect rect{50, 52, 50 + 40 + extra, 52 + 43};
        const double refMean = 300.0 + 40.0 * extra;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                ASSERT_EQ(FullCost(pair.Frame, pair.Reference, dx, dy, refMean, rect), plain(dx, dy, refMean, rect))
                    << extra << " " << dx << " " << dy;
    }
}

TEST(RefineAP, SameShiftAsEveryCostSummedInFull)
{
    // The refinement's choice and its sub-pixel fit are those of all 25 costs, the first least one
    // in row order winning (a flat picture ties everywhere, so its first shift, on the border, wins).
    struct {
        double Dx, Dy;
        bool Flat;
    } cases[] = {{0.0, 0.0, false}, {1.3, -0.6, false}, {-1.7, 0.4, false},
                 {0.5, 1.5, false}, {2.6, 0.0, false},  {0.0, 0.0, true}};
    const TRect rect{50, 52, 110, 106};
    for (const auto& c : cases) {
        TPair pair(c.Dx, c.Dy);
        if (c.Flat) {
            pair.Frame.Fill(9000);
            pair.Reference.Fill(9000);
        }
        std::int64_t total = 0;
        for (int y = rect.Top; y <= rect.Bottom; ++y)
            for (int x = rect.Left; x <= rect.Right; ++x)
                total += pair.Reference[y][x] >> 6;
        const double refMean =
            static_cast<double>(total) / ((rect.Right - rect.Left + 1.0) * (rect.Bottom - rect.Top + 1.0));
        float costs[5][5];
        int bi = 0, bj = 0;
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
                costs[j + 2][i + 2] = FullCost(pair.Frame, pair.Reference, i, j, refMean, rect);
                if (costs[j + 2][i + 2] < costs[bj + 2][bi + 2] || (i == -2 && j == -2)) {
                    bi = i;
                    bj = j;
                }
            }
        const bool inside = std::abs(bi) < 2 && std::abs(bj) < 2;
        double x = 0.0, y = 0.0;
        ASSERT_EQ(RefineAP(rect, pair.Frame, pair.Reference, x, y), inside) << c.Dx << " " << c.Dy;
        if (!inside)
            continue;
        const float best = costs[bj + 2][bi + 2];
        EXPECT_EQ(x, bi + SubPixelOffset(costs[bj + 2][bi + 1], best, costs[bj + 2][bi + 3])) << c.Dx << " " << c.Dy;
        EXPECT_EQ(y, bj + SubPixelOffset(costs[bj + 1][bi + 2], best, costs[bj + 3][bi + 2])) << c.Dx << " " << c.Dy;
    }
}

TEST(HalfCost, BrightnessIsNormalisedWithTheFixedPointGain)
{
    TPair pair(0.0, 0.0);
    TDoubleWordArray darker = pair.Frame;
    for (auto& v : darker.All())
        v = static_cast<std::uint16_t>(v / 2);
    TSquareFrame darkHalf;
    MakeHalfImage(darker, darkHalf);
    const double refMean = RefMean(pair.ReferenceHalf, Centre);
    // Half the brightness costs about as little as the same image.
    EXPECT_LT(HalfCost(darkHalf, pair.ReferenceHalf, 0, 0, refMean, Centre), 3.0f);
    EXPECT_GT(HalfCost(darkHalf, pair.ReferenceHalf, 2, 0, refMean, Centre), 20.0f);
}

TEST(BrightnessGain, TheReferenceOverTheFrameWhereThePointLies)
{
    const TDoubleWordArray reference = Texture(120, 100, 0.0, 0.0);
    const TRect square{40, 30, 70, 60};
    auto scaled = [&](double dx, double factor) {
        TDoubleWordArray frame = Texture(120, 100, dx, 0.0);
        for (auto& v : frame.All())
            v = static_cast<std::uint16_t>(std::clamp(v * factor, 1.0, 65535.0));
        return frame;
    };
    // A frame at 80 % of the light, moved 5 pixels right: measured where the point's content lies.
    EXPECT_NEAR(BrightnessGain(ReferenceLight(reference, square), scaled(5.0, 0.8), square, 5.0, 0.0), 1.25f, 0.01f);
    EXPECT_NEAR(BrightnessGain(ReferenceLight(reference, square), scaled(5.0, 1.0), square, 5.0, 0.0), 1.0f, 0.01f);
    // Guards: a place without data (0) in the square, a square beyond the frame, a ratio that is no
    // change of light.
    TDoubleWordArray holed = scaled(0.0, 0.8);
    holed[45][50] = 0;
    EXPECT_EQ(BrightnessGain(ReferenceLight(reference, square), holed, square, 0.0, 0.0), 1.0f);
    EXPECT_EQ(BrightnessGain(ReferenceLight(reference, square), scaled(0.0, 0.8), square, 60.0, 0.0), 1.0f);
    EXPECT_EQ(BrightnessGain(ReferenceLight(reference, square), scaled(0.0, 0.3), square, 0.0, 0.0), 1.0f);

    // Cloud dims the object and not the sky: with the sky's level given, the gain is the ratio of
    // the light above it, and sky + gain x (sample - sky) gives back the reference's samples.
    const double sky = 3000.0;
    auto clouded = [&](double factor) {
        TDoubleWordArray frame = Texture(120, 100, 0.0, 0.0);
        for (auto& v : frame.All())
            v = static_cast<std::uint16_t>(std::clamp(sky + (v - sky) * factor, 1.0, 65535.0));
        return frame;
    };
    const TDoubleWordArray dimmed = clouded(0.6);
    const float gain = BrightnessGain(ReferenceLight(reference, square), dimmed, square, 0.0, 0.0, sky);
    EXPECT_NEAR(gain, 1.0f / 0.6f, 0.01f);
    const float offset = static_cast<float>((1.0 - gain) * sky);
    EXPECT_NEAR(gain * dimmed[45][50] + offset, reference[45][50], 2.0f);
    // A square darker than the sky holds no light to measure.
    EXPECT_EQ(BrightnessGain(ReferenceLight(reference, square), dimmed, square, 0.0, 0.0, 70000.0), 1.0f);
}

TEST(SubPixelOffset, GaussianFitAndItsGuards)
{
    EXPECT_DOUBLE_EQ(SubPixelOffset(2.0, 1.0, 2.0), 0.0);
    EXPECT_GT(SubPixelOffset(3.0, 1.0, 2.0), 0.0);  // the minimum leans towards the cheaper side
    EXPECT_LT(SubPixelOffset(2.0, 1.0, 3.0), 0.0);
    EXPECT_DOUBLE_EQ(SubPixelOffset(1.0, 2.0, 1.0), 0.0);  // not a minimum
    EXPECT_DOUBLE_EQ(SubPixelOffset(0.0, 1.0, 4.0), 0.0);  // the logarithm fails
}

}  // namespace
}  // namespace ph
