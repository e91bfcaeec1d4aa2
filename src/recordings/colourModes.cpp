#include "recordings/colourModes.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace ph {

double ColourMeasure(const TImgWordRGB& frame)
{
    const int bw = frame.Width / 4, bh = frame.Height / 4;
    double difference = 0.0, total = 0.0;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            std::int64_t r = 0, g = 0, b = 0;
            for (int y = 4 * by; y < 4 * by + 4; ++y) {
                for (int x = 4 * bx; x < 4 * bx + 4; ++x) {
                    r += frame.R.Data[y][x];
                    g += frame.G.Data[y][x];
                    b += frame.B.Data[y][x];
                }
            }
            difference += static_cast<double>(std::llabs(g - r) + std::llabs(g - b) + std::llabs(r - b));
            total += static_cast<double>(r + g + b);
        }
    return total > 0 ? difference / total : 1.0;
}

int BayerPatternTest(const TImgWord& plane, double contrast)
{
    // Classes by position: 0 (even row, even column), 1 (even row, odd column), 2 (odd, even), 3 (odd, odd).
    std::array<double, 4> sum{}, roughness{};
    for (int y = 0; y < plane.Height; ++y) {
        const auto row = plane.Data[y];
        const int rowClass = (y & 1) * 2;
        for (int x = 0; x < plane.Width; ++x) {
            const double v = row[x] / 65535.0;
            const int k = rowClass + (x & 1);
            sum[k] += v;
            if (x >= 2)
                roughness[k] += std::abs(v - row[x - 2] / 65535.0);
        }
    }
    for (std::size_t k = 0; k < 4; ++k)
        if (sum[k] > 0)
            roughness[k] /= sum[k];
    double minSum = sum[0], maxSum = sum[0];
    std::size_t roughest = 0, smoothest = 0;
    for (std::size_t k = 1; k < 4; ++k) {
        minSum = std::min(minSum, sum[k]);
        maxSum = std::max(maxSum, sum[k]);
        if (roughness[k] > roughness[roughest])
            roughest = k;
        if (roughness[k] < roughness[smoothest])
            smoothest = k;
    }
    sum[roughest] = 0;
    // The pair of classes whose sums are closest: the two green sites of a mosaic. Differences are
    // taken relative to the largest sum, so that the pair is found whatever the frame's size (class
    // sums run into the thousands on a real frame; an absolute bound would miss every pair).
    double closest = 1.0;
    std::size_t a = 0, b = 0;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            if (maxSum > 0 && std::abs(sum[i] - sum[j]) / maxSum < closest) {
                closest = std::abs(sum[i] - sum[j]) / maxSum;
                a = i;
                b = j;
            }
    const double spread = maxSum > 0 ? (maxSum - minSum) / maxSum : 0.0;

    // A 0/0 ratio (a black plane) is not below 0.8: such a plane has no roughest class.
    if (roughness[smoothest] / roughness[roughest] < 0.8) {
        // The roughest class is the blue site (the least light, the most noise).
        constexpr int BlueAt[4] = {11, 10, 9, 8};
        return BlueAt[roughest];
    }
    if (spread <= contrast)
        return 0;
    if (a == 0 && b == 3)
        return roughest == 1 ? 10 : 9;
    if (a == 1 && b == 2)
        return roughest == 0 ? 11 : 8;
    return 0;
}

const char* ColourModeName(int mode)
{
    switch (mode) {
    case 0:
        return "Grayscale";
    case 1:
        return "RGB";
    case 8:
        return "Bayer RGGB";
    case 9:
        return "Bayer GRBG";
    case 10:
        return "Bayer GBRG";
    case 11:
        return "Bayer BGGR";
    default:
        return "unsupported";
    }
}

void YuvToRgb16(int y, int u, int v, bool studioRange, std::uint16_t& r, std::uint16_t& g, std::uint16_t& b)
{
    const int d = u - 128, e = v - 128;
    if (studioRange) {
        const int c = 298 * (y - 16);
        r = ClampToWord(c + 409 * e);
        g = ClampToWord(c - 100 * d - 208 * e);
        b = ClampToWord(c + 516 * d);
    } else {
        const int c = 256 * y;
        r = ClampToWord(c + 359 * e);
        g = ClampToWord(c - 88 * d - 183 * e);
        b = ClampToWord(c + 454 * d);
    }
}

}  // namespace ph
