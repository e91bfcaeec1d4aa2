#include "restoration/deconvolution.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/fourier.h"
#include "restoration/rowBands.h"

namespace ph {

namespace {

/// The smallest value the estimate and its blur may take: the iteration divides by them.
constexpr float Floor = 1e-5f;

/// The discrepancy principle's margin: the fit is close enough once the residual is within this
/// factor of the noise (above 1, as the residual of the truth itself scatters about the noise).
constexpr double Discrepancy = 1.1;

/// The total-variation factor 1 / (1 - lambda div(grad x / |grad x|)) of every pixel of x.
void TotalVariationFactor(const std::vector<float>& x, int w, int h, double lambda, std::vector<float>& factor,
                          int threads)
{
    // Unit gradients (forward differences), then their divergence (backward differences).
    std::vector<float> gx(x.size()), gy(x.size());
    constexpr float tiny = 1e-6f;
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int c = 0; c < w; ++c) {
                const std::size_t i = static_cast<std::size_t>(y) * w + c;
                const float dx = c + 1 < w ? x[i + 1] - x[i] : 0.0f;
                const float dy = y + 1 < h ? x[i + static_cast<std::size_t>(w)] - x[i] : 0.0f;
                const float m = std::sqrt(dx * dx + dy * dy + tiny * tiny);
                gx[i] = dx / m;
                gy[i] = dy / m;
            }
    });
    const float l = static_cast<float>(lambda);
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int c = 0; c < w; ++c) {
                const std::size_t i = static_cast<std::size_t>(y) * w + c;
                const float div =
                    gx[i] - (c > 0 ? gx[i - 1] : 0.0f) + gy[i] - (y > 0 ? gy[i - static_cast<std::size_t>(w)] : 0.0f);
                // Kept positive and within a factor of two: the term steers, it does not take over.
                factor[i] = 1.0f / std::clamp(1.0f - l * div, 0.5f, 2.0f);
            }
    });
}

double Rms(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return a.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(a.size()));
}

/// The smallest length >= n whose prime factors are 2, 3 and 5 only (the transform is fast there).
int FastLength(int n)
{
    for (int m = std::max(n, 1);; ++m) {
        int r = m;
        for (const int p : {2, 3, 5})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

/// The transfer function of one separable term along a line of n samples: real, as the term is
/// symmetric.
std::vector<double> TermResponse(const std::vector<float>& term, int radius, int n)
{
    std::vector<double> response(static_cast<std::size_t>(n));
    for (int f = 0; f < n; ++f) {
        double s = 0.0;
        for (int i = -radius; i <= radius; ++i)
            s += term[static_cast<std::size_t>(i + radius)] * std::cos(2.0 * std::numbers::pi * f * i / n);
        response[static_cast<std::size_t>(f)] = s;
    }
    return response;
}

}  // namespace

TDeconvolutionReport RichardsonLucy(std::vector<float>& plane, int w, int h, const TPsf& psf,
                                    const TRichardsonLucySettings& settings, int threads,
                                    const std::atomic<bool>* cancel)
{
    TDeconvolutionReport report;
    const std::vector<float> data = [&] {
        std::vector<float> d(plane);
        for (float& v : d)
            v = std::max(v, Floor);
        return d;
    }();
    std::vector<float> estimate(data), blurred(data.size()), ratio(data.size()), back(data.size()), tv;
    const double lambda = settings.Regularisation * settings.Noise;
    if (lambda > 0)
        tv.resize(data.size());
    const double noise = settings.Noise;
    for (int k = 0;; ++k) {
        Convolve(estimate.data(), blurred.data(), w, h, psf, threads);
        report.Residual = Rms(data, blurred);
        if (cancel && !cancel->load()) {
            report.Stop = "cancelled";
            break;
        }
        if (noise > 0 && report.Residual <= Discrepancy * noise) {
            report.Stop = "fit reached the noise";
            break;
        }
        if (k >= settings.MaxIterations) {
            report.Stop = "limit";
            break;
        }
        for (std::size_t i = 0; i < data.size(); ++i)
            ratio[i] = data[i] / std::max(blurred[i], Floor);
        Convolve(ratio.data(), back.data(), w, h, psf, threads);
        if (!tv.empty())
            TotalVariationFactor(estimate, w, h, lambda, tv, threads);
        double change = 0.0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const float next = std::max(estimate[i] * back[i] * (tv.empty() ? 1.0f : tv[i]), Floor);
            const double d = next - estimate[i];
            change += d * d;
            estimate[i] = next;
        }
        report.Iterations = k + 1;
        change = std::sqrt(change / static_cast<double>(data.size()));
        if (noise > 0 && change < 0.1 * noise) {
            report.Stop = "no further change";
            break;
        }
    }
    plane.swap(estimate);
    return report;
}

void WienerFilter(std::vector<float>& plane, int w, int h, const TPsf& psf, double noiseToSignal, int threads)
{
    // The plane and its mirror image side by side (and below), so that the transform's period meets
    // itself without a step at any edge; the room a fast length adds holds the corner's value, which
    // is where both ends of each line arrive.
    const int W = FastLength(2 * w), H = FastLength(2 * h);
    auto unfold = [](int i, int n) { return i < n ? i : i < 2 * n ? 2 * n - 1 - i : 0; };
    std::vector<TComplex> spectrum(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            spectrum[static_cast<std::size_t>(y) * W + x] =
                plane[static_cast<std::size_t>(unfold(y, h)) * w + static_cast<std::size_t>(unfold(x, w))];
    auto transform = [&](bool inverse) {
        ForEachBand(H, threads, [&](int first, int last) {
            const TFourier rows(W);
            std::vector<TComplex> line(static_cast<std::size_t>(W));
            for (int y = first; y < last; ++y) {
                std::copy_n(spectrum.begin() + static_cast<std::ptrdiff_t>(y) * W, W, line.begin());
                inverse ? rows.Inverse(line) : rows.Forward(line);
                std::copy(line.begin(), line.end(), spectrum.begin() + static_cast<std::ptrdiff_t>(y) * W);
            }
        });
        ForEachBand(W, threads, [&](int first, int last) {
            const TFourier columns(H);
            std::vector<TComplex> line(static_cast<std::size_t>(H));
            for (int x = first; x < last; ++x) {
                for (int y = 0; y < H; ++y)
                    line[static_cast<std::size_t>(y)] = spectrum[static_cast<std::size_t>(y) * W + x];
                inverse ? columns.Inverse(line) : columns.Forward(line);
                for (int y = 0; y < H; ++y)
                    spectrum[static_cast<std::size_t>(y) * W + x] = line[static_cast<std::size_t>(y)];
            }
        });
    };
    transform(false);
    std::vector<std::vector<double>> across, down;
    for (const auto& term : psf.Terms) {
        across.push_back(TermResponse(term, psf.Radius, W));
        down.push_back(TermResponse(term, psf.Radius, H));
    }
    const double k = std::max(noiseToSignal, 1e-8);
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            double response = 0.0;
            for (std::size_t t = 0; t < across.size(); ++t)
                response +=
                    psf.Weights[t] * across[t][static_cast<std::size_t>(u)] * down[t][static_cast<std::size_t>(v)];
            spectrum[static_cast<std::size_t>(v) * W + u] *= response / (response * response + k);
        }
    transform(true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            plane[static_cast<std::size_t>(y) * w + x] =
                static_cast<float>(spectrum[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)].real());
}

}  // namespace ph
