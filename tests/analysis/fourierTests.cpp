#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/fourier.h"

namespace ph {
namespace {

TEST(Fourier, MatchesThePlainSumAndInvertsForEveryKindOfLength)
{
    // Powers of two, mixed small factors, a prime, and the trivial length.
    for (const int n : {1, 2, 8, 12, 13, 90, 1280}) {
        SCOPED_TRACE(n);
        std::vector<TComplex> data(n);
        for (int x = 0; x < n; ++x)
            data[x] = {std::sin(0.7 * x * x + 1.0), std::cos(1.3 * x)};
        const auto original = data;
        const TFourier fourier(n);
        fourier.Forward(data);
        for (int k = 0; k < n; k += std::max(1, n / 7)) {
            TComplex sum = 0.0;
            for (int x = 0; x < n; ++x)
                sum += original[x] * std::polar(1.0, -2.0 * std::numbers::pi * k * x / n);
            EXPECT_NEAR(std::abs(data[k] - sum), 0.0, 1e-9 * n) << k;
        }
        fourier.Inverse(data);
        for (int x = 0; x < n; ++x)
            EXPECT_NEAR(std::abs(data[x] - original[x]), 0.0, 1e-9) << x;
    }
}

TEST(FourierShift, MovesBandLimitedDetailExactlyAndWholePixelsPlainly)
{
    // Detail at 0.2 and 0.4 cycles per pixel, moved by a fraction of a pixel: away from the ends
    // (where the mirrored line is not the pattern's own continuation) it lands where the pattern
    // says, with none of the loss of an interpolating kernel.
    const int w = 96, h = 64;
    auto pattern = [](double x, double y) {
        return 1000.0 + 300.0 * std::cos(2 * std::numbers::pi * 0.2 * x + 0.3) +
            200.0 * std::cos(2 * std::numbers::pi * (0.4 * y - 0.1 * x));
    };
    std::vector<double> image(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image[y * w + x] = pattern(x, y);
    auto whole = image;
    FourierShift(image, w, h, 0.37, -0.61);
    double worst = 0.0;
    for (int y = 24; y < h - 24; ++y)
        for (int x = 32; x < w - 32; ++x)
            worst = std::max(worst, std::abs(image[y * w + x] - pattern(x + 0.37, y - 0.61)));
    EXPECT_LT(worst, 5.0);  // of 500 peak to mean
    FourierShift(whole, w, h, 3.0, 0.0);
    for (int x = 20; x < 60; ++x)
        EXPECT_NEAR(whole[30 * w + x], pattern(x + 3.0, 30), 1e-6) << x;
}

}  // namespace
}  // namespace ph
