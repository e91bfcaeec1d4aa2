#include "samplegen/truthComparison.h"

#include <algorithm>
#include <cmath>

namespace ph::samplegen {

TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th, double ox, double oy)
{
    auto truthAt = [&](double x, double y) {
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        if (ix < 0 || iy < 0 || ix + 1 >= tw || iy + 1 >= th)
            return 0.0;
        const double fx = x - ix, fy = y - iy;
        auto t = [&](int a, int b) { return truth[static_cast<std::size_t>(b) * tw + a]; };
        return (t(ix, iy) * (1 - fx) + t(ix + 1, iy) * fx) * (1 - fy) + (t(ix, iy + 1) * (1 - fx) + t(ix + 1, iy + 1) * fx) * fy;
    };
    auto pixel = [&](int x, int y) { return image[static_cast<std::size_t>(y) * w + x]; };
    const int x0 = std::max(1, w / 4), x1 = std::min(w - 1, 3 * w / 4), y0 = std::max(1, h / 4), y1 = std::min(h - 1, 3 * h / 4);
    TComparison best;
    double bestError = 1e300;
    for (double dy = -3; dy <= 3; dy += 0.25)
        for (double dx = -3; dx <= 3; dx += 0.25) {
            const double sx0 = ox + dx, sy0 = oy + dy;
            double sxx = 0, sx = 0, sxy = 0, sy = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const double t = truthAt(x + sx0, y + sy0), v = pixel(x, y);
                    sxx += v * v;
                    sx += v;
                    sxy += v * t;
                    sy += t;
                    n += 1;
                }
            const double denominator = n * sxx - sx * sx;
            if (n == 0 || denominator == 0)
                continue;
            const double a = (n * sxy - sx * sy) / denominator, b = (sy - a * sx) / n;
            double e2 = 0, d2 = 0, peak = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const double t = truthAt(x + sx0, y + sy0);
                    const double v = a * pixel(x, y) + b;
                    e2 += (v - t) * (v - t);
                    peak = std::max(peak, t);
                    const double li = a * (4 * pixel(x, y) - pixel(x - 1, y) - pixel(x + 1, y) - pixel(x, y - 1) - pixel(x, y + 1));
                    const double lt = 4 * t - truthAt(x + sx0 - 1, y + sy0) - truthAt(x + sx0 + 1, y + sy0) -
                                      truthAt(x + sx0, y + sy0 - 1) - truthAt(x + sx0, y + sy0 + 1);
                    d2 += (li - lt) * (li - lt);
                }
            const double rms = std::sqrt(e2 / n);
            if (rms < bestError && rms > 0) {
                bestError = rms;
                best = {20 * std::log10(peak / rms), std::sqrt(d2 / n), sx0, sy0};
            }
        }
    return best;
}

TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th)
{
    auto centre = [](const std::vector<double>& v, int width, int height, double& cx, double& cy) {
        const double floor = *std::min_element(v.begin(), v.end());
        const double top = *std::max_element(v.begin(), v.end());
        const double threshold = floor + 0.2 * (top - floor);
        double sx = 0, sy = 0, s = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double d = v[static_cast<std::size_t>(y) * width + x] - threshold;
                if (d > 0) {
                    sx += d * x;
                    sy += d * y;
                    s += d;
                }
            }
        cx = s > 0 ? sx / s : width / 2.0;
        cy = s > 0 ? sy / s : height / 2.0;
    };
    double icx = 0, icy = 0, tcx = 0, tcy = 0;
    centre(image, w, h, icx, icy);
    centre(truth, tw, th, tcx, tcy);
    return CompareWithTruth(image, w, h, truth, tw, th, std::nearbyint(tcx - icx), std::nearbyint(tcy - icy));
}

}  // namespace ph::samplegen
