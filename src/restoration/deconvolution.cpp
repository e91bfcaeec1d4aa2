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

/// The unit gradient of x at every pixel (forward differences; 0 across the last column and row).
void UnitGradient(const std::vector<float>& x, int w, int h, std::vector<float>& gx, std::vector<float>& gy,
                  int threads)
{
    constexpr float tiny = 1e-6f;
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const float* row = x.data() + static_cast<std::ptrdiff_t>(y) * w;
            const float* below = y + 1 < h ? row + w : row;
            float* ox = gx.data() + static_cast<std::ptrdiff_t>(y) * w;
            float* oy = gy.data() + static_cast<std::ptrdiff_t>(y) * w;
            for (int c = 0; c < w; ++c) {
                const float dx = c + 1 < w ? row[c + 1] - row[c] : 0.0f;
                const float dy = below[c] - row[c];
                const float m = 1.0f / std::sqrt(dx * dx + dy * dy + tiny * tiny);
                ox[c] = dx * m;
                oy[c] = dy * m;
            }
        }
    });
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
    const std::size_t n = plane.size();
    // Working planes kept from call to call on this thread: a preview finishes plane after plane of
    // the same size, and fresh planes would cost their pages' zeroing each time.
    // (Named here, so that the bands' threads reach the calling thread's planes, not their own.)
    thread_local std::vector<float> kept[7];
    auto& data = kept[0];
    auto& blurred = kept[1];
    auto& ratio = kept[2];
    auto& back = kept[3];
    auto& gx = kept[4];
    auto& gy = kept[5];
    auto& estimate = kept[6];
    for (auto* buffer : {&data, &blurred, &ratio, &back, &estimate})
        buffer->resize(n);
    std::transform(plane.begin(), plane.end(), data.begin(), [](float v) { return std::max(v, Floor); });
    std::copy(data.begin(), data.end(), estimate.begin());
    const float lambda = static_cast<float>(settings.Regularisation * settings.Noise);
    if (lambda > 0) {
        gx.resize(n);
        gy.resize(n);
    }
    const double noise = settings.Noise;
    // Per-row sums of the pointwise passes, added up after each pass (no row is shared).
    std::vector<double> rowSums(static_cast<std::size_t>(h));
    auto total = [&] {
        double sum = 0.0;
        for (const double v : rowSums)
            sum += v;
        return std::sqrt(sum / static_cast<double>(n));
    };
    for (int k = 0;; ++k) {
        Convolve(estimate.data(), blurred.data(), w, h, psf, threads);
        // The residual and the ratio of the data to the estimate's blur, in one pass.
        ForEachBand(h, threads, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                const std::size_t begin = static_cast<std::size_t>(y) * w, end = begin + static_cast<std::size_t>(w);
                double sum = 0.0;
                for (std::size_t i = begin; i < end; ++i) {
                    const float d = data[i] - blurred[i];
                    sum += static_cast<double>(d) * d;
                    ratio[i] = data[i] / std::max(blurred[i], Floor);
                }
                rowSums[static_cast<std::size_t>(y)] = sum;
            }
        });
        report.Residual = total();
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
        Convolve(ratio.data(), back.data(), w, h, psf, threads);
        if (lambda > 0)
            UnitGradient(estimate, w, h, gx, gy, threads);
        // The update: the estimate times the blurred ratio, over 1 - lambda div(unit gradient), the
        // total-variation factor kept within a factor of two (it steers, it does not take over).
        ForEachBand(h, threads, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                const std::size_t begin = static_cast<std::size_t>(y) * w;
                double sum = 0.0;
                for (int c = 0; c < w; ++c) {
                    const std::size_t i = begin + static_cast<std::size_t>(c);
                    float factor = back[i];
                    if (lambda > 0) {
                        const float div = gx[i] - (c > 0 ? gx[i - 1] : 0.0f) + gy[i] -
                            (y > 0 ? gy[i - static_cast<std::size_t>(w)] : 0.0f);
                        factor /= std::clamp(1.0f - lambda * div, 0.5f, 2.0f);
                    }
                    const float next = std::max(estimate[i] * factor, Floor);
                    const float d = next - estimate[i];
                    sum += static_cast<double>(d) * d;
                    estimate[i] = next;
                }
                rowSums[static_cast<std::size_t>(y)] = sum;
            }
        });
        report.Iterations = k + 1;
        if (noise > 0 && total() < 0.1 * noise) {
            report.Stop = "no further change";
            break;
        }
    }
    std::copy(estimate.begin(), estimate.end(), plane.begin());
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
