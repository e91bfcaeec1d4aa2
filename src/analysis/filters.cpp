/*
 * Resamples, rotates, blurs and tone-maps image planes held as 16-bit words or floats. Rotation
 * maps each target pixel back into a copy of the plane and samples it through the
 * integer-coefficient cubic, while resizing uses floating-point weight tables from the two weight
 * functions. The word blurs build a one-sided kernel and run one shared line routine over rows or
 * columns, again reading from a copy; the float blur instead goes through a caller's scratch
 * plane. The state shared between calls is the cosine and sine tables, built on first use and
 * constant afterwards.
 */
#include "analysis/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "recordings/targetClones.h"

namespace ph {

namespace {

constexpr int AngleSteps = 36000;

// Entry i + AngleSteps holds the angle of i hundredths of a degree, so entry 0 is -360 degrees,
// entry 36000 is 0 and entry 72000 is +360.
struct TAngleTables {
    std::vector<float> Cos, Sin;
    TAngleTables() : Cos(2 * AngleSteps + 1), Sin(2 * AngleSteps + 1)
    {
        for (int i = -AngleSteps; i <= AngleSteps; ++i) {
            const float radians = static_cast<float>(i) * 0.01f * static_cast<float>(std::numbers::pi / 180.0);
            Cos[i + AngleSteps] = std::cos(radians);
            Sin[i + AngleSteps] = std::sin(radians);
        }
    }
};

const TAngleTables& Tables()
{
    // A local static is built once, on the first call, and the language makes threads that arrive
    // meanwhile wait for it.
    static const TAngleTables tables;
    return tables;
}

std::uint16_t ClampSample(std::int64_t v)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

/// Blur along one axis: count samples spaced stride apart starting at first.
void BlurLine(const std::uint16_t* source, std::uint16_t* target, int count, std::ptrdiff_t stride,
              const TKernel1D& kernel, double gain)
{
    const int length = static_cast<int>(kernel.size());
    for (int i = 0; i < count; ++i) {
        // Samples 0, 1, count - 2 and count - 1 are never read but still get a result. With a
        // 4-element kernel, i = 0 reads samples 2 and 3, and i = 50 in a long line reads 47 to 53.
        // A kernel needs at least 3 elements for sample 0 to reach sample 2.
        const int lo = std::max(2, i - length + 1);
        const int hi = std::min(i + length - 1, count - 3);
        double sum = 0.0, weights = 0.0;
        for (int k = lo; k <= hi; ++k) {
            const double w = kernel[std::abs(i - k)];
            sum += w * source[k * stride];
            weights += w;
        }
        // Dividing by the weights actually used keeps the level constant where the window is cut
        // short. A line under 5 samples has no usable k and becomes 0.
        const double value = weights > 0.0 ? sum / weights : sum;
        target[i * stride] = static_cast<std::uint16_t>(std::min(std::nearbyint(gain * value), 65534.0));
    }
}

}  // namespace

std::int64_t CatmullRom(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, float t)
{
    // The 64-bit operands keep the products from overflowing, and each halving drops its remainder
    // towards zero. For 0, 10, 21, 30 the coefficients are -1, 2 and 10, so t = 0.5 gives 15.375
    // and rounds to 15; unrounded coefficients would give 15.5625 and so 16.
    const std::int64_t k3 = (3 * std::int64_t{b} + d - a - 3 * std::int64_t{c}) / 2;
    const std::int64_t k2 = (2 * std::int64_t{a} + 4 * std::int64_t{c} - 5 * std::int64_t{b} - d) / 2;
    const std::int64_t k1 = (std::int64_t{c} - a) / 2;
    const long double tt = t;
    const long double v = static_cast<long double>(k3) * tt * tt * tt + static_cast<long double>(k2) * tt * tt +
        static_cast<long double>(k1) * tt + static_cast<long double>(b);
    return static_cast<std::int64_t>(std::nearbyintl(v));
}

void CatmullRomWeights(double t, double (&weights)[4])
{
    // At t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625. The negative outer ones let
    // a result overshoot its neighbours beside a sharp edge.
    const double t2 = t * t, t3 = t2 * t;
    weights[0] = 0.5 * (-t3 + 2 * t2 - t);
    weights[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    weights[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    weights[3] = 0.5 * (t3 - t2);
}

void LanczosWeights(double t, double (&weights)[6])
{
    auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
    double total = 0.0;
    for (int k = 0; k < 6; ++k) {
        // x is the distance from the sampling point to sample k - 2; at t = 0 sample 3 lies
        // exactly 3 away and gets weight 0.
        const double x = t - (k - 2);
        weights[k] = std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
        total += weights[k];
    }
    // The raw products do not sum exactly to one, so without this a flat area would change level
    // slightly with t.
    for (double& w : weights)
        w /= total;
}

std::uint16_t SampleBicubicAt(const TImgWord& plane, int column, int row, float fx, float fy)
{
    return SampleBicubicAt(plane.Data, column, row, fx, fy);
}

std::uint16_t SampleBicubicAt(const TDoubleWordArray& plane, int column, int row, float fx, float fy)
{
    std::int64_t r[4];
    for (int k = 0; k < 4; ++k) {
        // Reads columns column - 1 to column + 2 of rows row - 1 to row + 2, which is where the
        // caller's bounds come from.
        const std::uint16_t* line = plane[row - 1 + k].data() + column;
        r[k] = CatmullRom(line[-1], line[0], line[1], line[2], fx);
    }
    // The row results go in unclamped, so an overshoot across can still be balanced down the
    // column; just the final value is limited.
    return ClampSample(CatmullRom(static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1]),
                                  static_cast<std::int32_t>(r[2]), static_cast<std::int32_t>(r[3]), fy));
}

bool SampleBicubic(const TImgWord& plane, float x, float y, std::uint16_t& value)
{
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    // Written as a negated comparison so that a NaN position is refused too, before the conversion
    // to int. With a width of 100, columns 2 to 97 pass.
    if (!(fx0 > 1.0f) || fx0 >= static_cast<float>(plane.Width - 2) || !(fy0 > 1.0f) ||
        fy0 >= static_cast<float>(plane.Height - 2)) {
        value = 0;
        return false;
    }
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    value = SampleBicubicAt(plane, x0, y0, x - fx0, y - fy0);
    return true;
}

namespace {

/// Resize of any plane with a kernel of Taps taps (4: Catmull-Rom, 6: Lanczos-3) sampled at the
/// pixel centres; put turns the weighted sum into the target's sample.
template <int Taps, typename Image, typename Put>
void ResizePlane(const Image& plane, int width, int height, Image& resized, Put put)
{
    // resized must be a different object from plane, since it is sized and written while plane is
    // still being read.
    SetImageSize(resized, width, height);
    if (plane.Width <= 0 || plane.Height <= 0 || width <= 0 || height <= 0)
        return;
    const double sx = static_cast<double>(plane.Width) / width, sy = static_cast<double>(plane.Height) / height;
    auto at = [&](int x, int y) {
        return static_cast<double>(plane.Data[std::clamp(y, 0, plane.Height - 1)][std::clamp(x, 0, plane.Width - 1)]);
    };
    // The first tap lies 1 sample before the base for 4 taps and 2 for 6, matching the order of
    // the weight functions.
    constexpr int before = Taps / 2 - 1;
    auto weightsAt = [](double t, std::array<double, Taps>& out) {
        double w[Taps];
        if constexpr (Taps == 4)
            CatmullRomWeights(t, w);
        else
            LanczosWeights(t, w);
        std::copy(w, w + Taps, out.begin());
    };
    // The column taps and weights of every target column, computed once.
    std::vector<int> x0(width);
    std::vector<std::array<double, Taps>> wx(width);
    for (int x = 0; x < width; ++x) {
        // Maps pixel centre to pixel centre. Halving a width of 4 gives u = 0.5 for x = 0, so the
        // base is 0, t is 0.5 and the taps are -1 to 2, with -1 clamped to column 0.
        const double u = (x + 0.5) * sx - 0.5, f = std::floor(u);
        weightsAt(u - f, wx[x]);
        x0[x] = static_cast<int>(f);
    }
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5) * sy - 0.5, f = std::floor(v);
        std::array<double, Taps> wy{};
        weightsAt(v - f, wy);
        const int y0 = static_cast<int>(f);
        auto out = resized.Data[y];
        for (int x = 0; x < width; ++x) {
            const auto& w = wx[x];
            const int xa = x0[x] - before;
            double sum = 0.0;
            for (int j = 0; j < Taps; ++j) {
                const int yy = y0 - before + j;
                double across = 0.0;
                for (int i = 0; i < Taps; ++i)
                    across += w[i] * at(xa + i, yy);
                sum += wy[j] * across;
            }
            out[x] = put(sum);
        }
    }
}

}  // namespace

void ResizeCatmullRom(const TImgWord& plane, int width, int height, TImgWord& resized)
{
    ResizePlane<4>(plane, width, height, resized, [](double v) { return ClampToWord(v); });
}

void ResizeCatmullRom(const TImgSingle& plane, int width, int height, TImgSingle& resized)
{
    ResizePlane<4>(plane, width, height, resized, [](double v) { return static_cast<float>(v); });
}

void ResizeLanczos3(const TImgWord& plane, int width, int height, TImgWord& resized)
{
    ResizePlane<6>(plane, width, height, resized, [](double v) { return ClampToWord(v); });
}

void ResizeLanczos3(const TImgSingle& plane, int width, int height, TImgSingle& resized)
{
    ResizePlane<6>(plane, width, height, resized, [](double v) { return static_cast<float>(v); });
}

float CosHundredths(int index)
{
    // An index beyond a full turn is clamped, not wrapped: 40000 gives the value for 360 degrees.
    return Tables().Cos[std::clamp(index, -AngleSteps, AngleSteps) + AngleSteps];
}

float SinHundredths(int index)
{
    return Tables().Sin[std::clamp(index, -AngleSteps, AngleSteps) + AngleSteps];
}

void RotateImage(TImgWord& plane, float angle)
{
    // The angle is rounded to the tables' step, so 1.5 degrees becomes index 150.
    const int k = static_cast<int>(std::nearbyint(static_cast<double>(angle) * 100.0));
    const float c = CosHundredths(k), s = SinHundredths(k);
    TImgWord copy;
    CopyImage(plane, copy);
    const float cx = static_cast<float>(plane.Width) / 2.0f, cy = static_cast<float>(plane.Height) / 2.0f;
    for (int i = 0; i < plane.Height; ++i) {
        auto row = plane.Data[i];
        const float dy = static_cast<float>(i) - cy;
        for (int j = 0; j < plane.Width; ++j) {
            const float dx = static_cast<float>(j) - cx;
            std::uint16_t v = 0;
            // Finds the source position of each target pixel, so no target is left unfilled. At 90
            // degrees the pixel right of the centre takes the one in the row below it. Refused
            // positions leave 0, so even angle 0 blackens two pixels along each border.
            SampleBicubic(copy, cx + dx * c - dy * s, cy + dy * c + dx * s, v);
            row[j] = v;
        }
    }
}

void GaussianKernel(TKernel1D& kernel, double cutoff, double sigma)
{
    auto weight = [sigma](int r) { return std::exp(-(r / sigma) * (r / sigma) / 2.0); };
    int r = 50;
    // For sigma 2 and cutoff 0.05 the relative weight is 0.044 at distance 5 and 0.135 at 4, so r
    // ends at 4 and the kernel has 5 elements. Stopping at 2 guarantees the three elements
    // BlurLine needs.
    while (r >= 3 && weight(r) <= cutoff)
        --r;
    kernel.resize(r + 1);
    const double norm = std::sqrt(2.0 * std::numbers::pi) * sigma;
    for (int i = 0; i <= r; ++i)
        kernel[i] = static_cast<float>(weight(i) / norm);
}

void BlurVertical(TImgWord& plane, double gain, double sigma)
{
    TKernel1D kernel;
    GaussianKernel(kernel, 0.05, sigma);
    TImgWord copy;
    CopyImage(plane, copy);
    // Vertical neighbours are taken to be Width samples apart, so the rows must be stored without
    // gaps.
    for (int x = 0; x < plane.Width; ++x)
        BlurLine(copy.Data.data() + x, plane.Data.data() + x, plane.Height, plane.Width, kernel, gain);
}

void BlurHorizontal(TImgWord& plane, double gain, double sigma)
{
    TKernel1D kernel;
    GaussianKernel(kernel, 0.05, sigma);
    TImgWord copy;
    CopyImage(plane, copy);
    for (int y = 0; y < plane.Height; ++y)
        BlurLine(copy.Data[y].data(), plane.Data[y].data(), plane.Width, 1, kernel, gain);
}

void PowerCurve(TImgWord& plane, double base)
{
    // 65536 possible values: one table instead of a power per pixel.
    std::vector<std::uint16_t> table(65536);
    // A base below 1 turns the scale round: with 0.33, 0 maps to 65534 after the limit and 65535
    // maps to 21627.
    for (int v = 0; v < 65536; ++v)
        table[v] = static_cast<std::uint16_t>(std::min(std::nearbyint(std::pow(base, v / 65535.0) * 65535.0), 65534.0));
    for (auto& v : plane.Data.All())
        v = table[v];
}

namespace {

/// dst += c x src over n values (a multiply and an add each, as the baseline rounds them). Built for
/// AVX2 as well.
PH_TARGET_CLONES void AddScaledRow(float* __restrict dst, const float* __restrict src, float c, int n)
{
    // The restrict qualifiers promise that dst and src do not overlap, so GaussianBlur's plane and
    // scratch must be separate memory.
    for (int x = 0; x < n; ++x)
        dst[x] += c * src[x];
}

}  // namespace

void GaussianBlur(float* plane, float* scratch, int w, int h, double sigma)
{
    if (sigma < 0.05)
        return;
    // Covers three sigmas on each side: sigma 1.5 gives r = 5 and 11 weights.
    const int r = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> kernel(2 * r + 1);
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) {
        const double v = std::exp(-0.5 * i * i / (sigma * sigma));
        kernel[i + r] = static_cast<float>(v);
        sum += v;
    }
    for (auto& k : kernel)
        k = static_cast<float>(k / sum);

    // Horizontal pass through a padded row.
    std::vector<float> row(w + 2 * r);
    const TPlaneView<float> planeRows{plane, w, h, w};
    const TPlaneView<float> scratchRows{scratch, w, h, w};
    for (int y = 0; y < h; ++y) {
        // row[x] holds src[x - r] with the end samples repeated, so starting at row + k shifts the
        // line by k - r without a bounds test in the inner loop.
        const float* src = planeRows[y].data();
        for (int x = 0; x < w + 2 * r; ++x)
            row[x] = src[std::clamp(x - r, 0, w - 1)];
        float* dst = scratchRows[y].data();
        std::fill(dst, dst + w, 0.0f);
        for (int k = 0; k <= 2 * r; ++k)
            AddScaledRow(dst, row.data() + k, kernel[k], w);
    }
    // Vertical pass, row by row so that the inner loop runs along memory.
    for (int y = 0; y < h; ++y) {
        // Overwriting plane is possible here because the horizontal pass has finished and
        // everything still needed is in scratch.
        float* dst = planeRows[y].data();
        std::fill(dst, dst + w, 0.0f);
        for (int k = -r; k <= r; ++k)
            AddScaledRow(dst, scratchRows[std::clamp(y + k, 0, h - 1)].data(), kernel[k + r], w);
    }
}

}  // namespace ph
