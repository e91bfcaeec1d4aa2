/*
 * Builds point-spread functions as squares of taps and blurs planes with them. GaussianPsf and
 * AiryPsf integrate a profile over the pixels and pass the taps to PsfFromTaps, which makes them
 * symmetric, scales them to sum to 1 and splits them by SymmetricEigen into row-and-column
 * products. Convolve works from those products alone, so each costs two passes of the PSF's width
 * instead of one of its area.
 */
#include "restoration/psf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <numeric>

#include "restoration/rowBands.h"

namespace ph {

namespace {

/// The eigenvalues and eigenvectors of a symmetric n x n matrix a (row after row) by cyclic Jacobi
/// rotations; a is destroyed. vectors receives them as columns.
void SymmetricEigen(std::vector<double>& a, int n, std::vector<double>& values, std::vector<double>& vectors)
{
    vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        vectors[static_cast<std::size_t>(i) * n + i] = 1.0;
    auto at = [n](std::vector<double>& m, int r, int c) -> double& { return m[static_cast<std::size_t>(r) * n + c]; };
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q)
                off += at(a, p, q) * at(a, p, q);
        if (off < 1e-22)
            break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(a, p, q);
                if (std::abs(apq) < 1e-300)
                    continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2.0 * apq);
                // The smaller of the two roots keeps the rotation within 45 degrees, which lets
                // the sweeps converge. For a 2 x 2 matrix with 2 on the diagonal and 1 beside it,
                // theta is 0, t is 1, c and s are 0.7071, and the diagonal becomes 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(a, k, p), akq = at(a, k, q);
                    at(a, k, p) = c * akp - s * akq;
                    at(a, k, q) = s * akp + c * akq;
                }
                // The rows must follow the columns with the same c and s: only both together keep
                // the matrix symmetric and its eigenvalues unchanged.
                for (int k = 0; k < n; ++k) {
                    const double apk = at(a, p, k), aqk = at(a, q, k);
                    at(a, p, k) = c * apk - s * aqk;
                    at(a, q, k) = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = at(vectors, k, p), vkq = at(vectors, k, q);
                    at(vectors, k, p) = c * vkp - s * vkq;
                    at(vectors, k, q) = s * vkp + c * vkq;
                }
            }
    }
    values.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<std::size_t>(i)] = at(a, i, i);
}

/// A function of the distance from the centre integrated over each pixel (5 x 5 samples).
std::vector<float> IntegratedTaps(int radius, const std::function<double(double)>& profile)
{
    const int n = 2 * radius + 1;
    std::vector<float> taps(static_cast<std::size_t>(n) * n);
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x) {
            double sum = 0.0;
            // The samples lie from -0.4 to 0.4 of a pixel off its centre. Their sum is not divided
            // by 25, as PsfFromTaps scales the whole square anyway.
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i)
                    sum += profile(std::hypot(x + (i - 2) / 5.0, y + (j - 2) / 5.0));
            taps[static_cast<std::size_t>(y + radius) * n + static_cast<std::size_t>(x + radius)] =
                static_cast<float>(sum);
        }
    return taps;
}

std::string Format(const char* pattern, double a, double b = 0.0)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

double TPsf::Sigma() const
{
    const int n = 2 * Radius + 1;
    double moment = 0.0, total = 0.0;
    for (int y = -Radius; y <= Radius; ++y)
        for (int x = -Radius; x <= Radius; ++x) {
            const double t = Taps[static_cast<std::size_t>(y + Radius) * n + static_cast<std::size_t>(x + Radius)];
            // Half the squared distance gives the variance along one axis, averaged over x and y.
            // A 3 x 3 square of equal taps gives 6 / 9, a sigma of 0.82.
            moment += t * (x * x + y * y) / 2.0;
            total += t;
        }
    return total > 0 ? std::sqrt(std::max(0.0, moment / total)) : 0.0;
}

TPsf PsfFromTaps(int radius, std::vector<float> taps, std::string description)
{
    const int n = 2 * radius + 1;
    TPsf psf;
    psf.Radius = radius;
    psf.Description = std::move(description);
    // Symmetric about the centre and the diagonal, summing to 1.
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    double total = 0.0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            auto t = [&](int c, int r) { return static_cast<double>(taps[static_cast<std::size_t>(r) * n + c]); };
            // Averages each tap with its mirror images in both diagonals and its half-turn.
            // SymmetricEigen needs a symmetric matrix, and the half-turn symmetry lets Convolve
            // apply the taps without reversing them.
            a[static_cast<std::size_t>(y) * n + x] =
                (t(x, y) + t(y, x) + t(n - 1 - x, n - 1 - y) + t(n - 1 - y, n - 1 - x)) / 4.0;
            total += a[static_cast<std::size_t>(y) * n + x];
        }
    for (double& v : a)
        v /= total;
    psf.Taps.assign(a.begin(), a.end());
    // The squared taps add up to the same sum as the squared eigenvalues, so kept can be measured
    // against it. It has to be taken before SymmetricEigen destroys a.
    const double energy = std::inner_product(a.begin(), a.end(), a.begin(), 0.0);
    std::vector<double> values, vectors;
    SymmetricEigen(a, n, values, vectors);
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Ordered by magnitude, since an eigenvalue may be negative and its term counts just as much.
    std::sort(order.begin(), order.end(), [&](int p, int q) { return std::abs(values[p]) > std::abs(values[q]); });
    double kept = 0.0;
    for (const int k : order) {
        // Stops once the terms left out hold at most a hundred-thousandth of the energy, about 0.3
        // % in RMS. A Gaussian is one row profile times one column profile, so a single term does.
        if (energy - kept <= 1e-5 * energy)
            break;
        kept += values[k] * values[k];
        std::vector<float> term(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            term[static_cast<std::size_t>(i)] = static_cast<float>(vectors[static_cast<std::size_t>(i) * n + k]);
        // The same vector serves as row and column, so its arbitrary sign cancels.
        psf.Terms.push_back(std::move(term));
        psf.Weights.push_back(static_cast<float>(values[k]));
    }
    return psf;
}

TPsf GaussianPsf(double sigma)
{
    sigma = std::max(0.2, sigma);
    // Sigma 1.5 gives ceil(5.25) = 6, a square of 13 x 13. Beyond 3.5 sigmas the curve is under
    // 0.3 % of its peak.
    const int radius = std::max(1, static_cast<int>(std::ceil(3.5 * sigma)));
    const double k = 1.0 / (2.0 * sigma * sigma);
    return PsfFromTaps(radius, IntegratedTaps(radius, [k](double r) { return std::exp(-k * r * r); }),
                       Format("gauss:%.2f", sigma));
}

TPsf AiryPsf(double radius, double obstruction)
{
    radius = std::clamp(radius, 0.3, 30.0);
    obstruction = std::clamp(obstruction, 0.0, 0.9);
    // v = 3.8317 r / radius puts the unobstructed pattern's first zero at radius.
    const double scale = 3.8317059702 / radius, e = obstruction;
    // 2 J1(v) / v tends to 1 at the centre, where the division itself would be 0 / 0.
    auto amplitude = [](double v) { return v < 1e-8 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, v) / v; };
    auto intensity = [&](double r) {
        const double v = scale * r;
        // The obstruction's own pattern, weighted by its area e * e, is taken off the amplitude
        // before squaring. With e = 0.3 the centre is 0.91 * 0.91 = 0.83, which PsfFromTaps scales
        // away.
        const double a = amplitude(v) - e * e * amplitude(e * v);
        return a * a;
    };
    const int reach = std::max(2, static_cast<int>(std::ceil(4.0 * radius)));
    return PsfFromTaps(reach, IntegratedTaps(reach, intensity), Format("airy:%.2f,%.2f", radius, obstruction));
}

double AiryRadiusPixels(double apertureMm, double focalLengthMm, double pixelUm, double wavelengthNm)
{
    if (apertureMm <= 0 || focalLengthMm <= 0 || pixelUm <= 0)
        return 0.0;
    // 1.22 lambda / D radians at the focal length, in micrometres on the sensor.
    const double ringUm = 1.22 * wavelengthNm * 1e-3 * focalLengthMm / apertureMm;
    return ringUm / pixelUm;
}

// in and out must be separate planes, since later terms read in after the first has written out. A
// PSF without terms leaves out untouched.
void Convolve(const float* in, float* out, int w, int h, const TPsf& psf, int threads)
{
    const int r = psf.Radius, n = 2 * r + 1;
    // Each term: along the rows into a buffer kept between calls, then down the columns into out (the
    // first term writes, the others add). Inner loops run along a row, where they vectorise.
    thread_local std::vector<float> across;
    across.resize(static_cast<std::size_t>(w) * h);
    for (std::size_t term = 0; term < psf.Terms.size(); ++term) {
        const float* k = psf.Terms[term].data();
        const float weight = psf.Weights[term];
        // Taken on the calling thread: across is thread_local, so naming it inside the lambdas
        // would mean another thread's own buffer wherever a band runs on one.
        float* acrossData = across.data();
        ForEachBand(h, threads, [&](int first, int last) {
            std::vector<float> padded(static_cast<std::size_t>(w + 2 * r));
            for (int y = first; y < last; ++y) {
                const float* row = in + static_cast<std::ptrdiff_t>(y) * w;
                // Repeats the edge pixels: with w = 5 and r = 2 the columns read are 0 0 0 1 2 3 4
                // 4 4.
                for (int x = 0; x < w + 2 * r; ++x)
                    padded[static_cast<std::size_t>(x)] = row[std::clamp(x - r, 0, w - 1)];
                float* target = acrossData + static_cast<std::ptrdiff_t>(y) * w;
                const float* source = padded.data();
                for (int x = 0; x < w; ++x)
                    target[x] = k[0] * source[x];
                for (int i = 1; i < n; ++i) {
                    const float c = k[i];
                    const float* shifted = source + i;
                    for (int x = 0; x < w; ++x)
                        target[x] += c * shifted[x];
                }
            }
        });
        // Needs the first pass finished for all rows, as each row here reads up to r rows above
        // and below, beyond its own band.
        ForEachBand(h, threads, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                float* target = out + static_cast<std::ptrdiff_t>(y) * w;
                if (term == 0)
                    std::fill(target, target + w, 0.0f);
                for (int i = 0; i < n; ++i) {
                    // The weight is applied in this pass alone; in both it would count twice.
                    const float c = weight * k[i];
                    const float* source = acrossData + static_cast<std::ptrdiff_t>(std::clamp(y + i - r, 0, h - 1)) * w;
                    for (int x = 0; x < w; ++x)
                        target[x] += c * source[x];
                }
            }
        });
    }
}

}  // namespace ph
