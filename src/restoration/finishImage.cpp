#include "restoration/finishImage.h"

#include <algorithm>
#include <cmath>

#include "restoration/rowBands.h"

namespace ph {

namespace {

/// The smallest and largest value within radius pixels (a square) of every pixel.
void LocalRange(const TFloatPlane& v, int w, int h, int radius, TFloatPlane& low, TFloatPlane& high, int threads)
{
    TFloatPlane lowAcross(v.size()), highAcross(v.size());
    low.resize(v.size());
    high.resize(v.size());
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const float* row = v.data() + static_cast<std::ptrdiff_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                float a = row[x], b = row[x];
                for (int i = std::max(0, x - radius); i <= std::min(w - 1, x + radius); ++i) {
                    a = std::min(a, row[i]);
                    b = std::max(b, row[i]);
                }
                lowAcross[static_cast<std::size_t>(y) * w + x] = a;
                highAcross[static_cast<std::size_t>(y) * w + x] = b;
            }
        }
    });
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int x = 0; x < w; ++x) {
                float a = lowAcross[static_cast<std::size_t>(y) * w + x],
                      b = highAcross[static_cast<std::size_t>(y) * w + x];
                for (int j = std::max(0, y - radius); j <= std::min(h - 1, y + radius); ++j) {
                    a = std::min(a, lowAcross[static_cast<std::size_t>(j) * w + x]);
                    b = std::max(b, highAcross[static_cast<std::size_t>(j) * w + x]);
                }
                low[static_cast<std::size_t>(y) * w + x] = a;
                high[static_cast<std::size_t>(y) * w + x] = b;
            }
    });
}

bool IsIdentity(const TFinishSettings& s)
{
    for (std::size_t k = 0; k < WaveletLayerCount; ++k)
        if (s.Gains[k] != 1.0 || s.Denoise[k] != 0.0)
            return false;
    return true;
}

}  // namespace

TStackMeasure MeasureStack(const std::vector<TFloatPlane>& planes, int w, int h, int threads)
{
    TStackMeasure measure;
    measure.Width = w;
    measure.Height = h;
    if (planes.empty())
        return measure;
    measure.Low = 1e30;
    measure.High = -1e30;
    for (const TFloatPlane& plane : planes) {
        const TWaveletLayers layers = WaveletLayers(plane.data(), w, h, threads);
        measure.Noise.push_back(NoiseOf(layers.Layer[0]));
        const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
        measure.Low = std::min(measure.Low, static_cast<double>(*lo));
        measure.High = std::max(measure.High, static_cast<double>(*hi));
    }
    // The PSF on the planes' mean (noise falls as the planes are averaged).
    TFloatPlane mean(planes[0].size(), 0.0f);
    for (const TFloatPlane& plane : planes)
        for (std::size_t i = 0; i < mean.size(); ++i)
            mean[i] += plane[i] / static_cast<float>(planes.size());
    double noise = 0.0;
    for (const double n : measure.Noise)
        noise += n / static_cast<double>(planes.size());
    measure.Estimate = EstimatePsf(mean, w, h, noise);
    return measure;
}

TPsf PsfFor(const TFinishSettings& settings, const TStackMeasure& measure)
{
    switch (settings.Psf) {
    case TPsfKind::Gaussian:
        return GaussianPsf(settings.Sigma);
    case TPsfKind::Airy:
        return AiryPsf(settings.AiryRadius, settings.Obstruction);
    case TPsfKind::Auto:
        break;
    }
    return measure.Estimate.Found ? measure.Estimate.Psf() : TPsf{};
}

double HoldWithinRange(const TFloatPlane& raw, TFloatPlane& result, int w, int h, int radius, double low, double high,
                       int threads)
{
    TFloatPlane lowest, highest;
    LocalRange(raw, w, h, radius, lowest, highest, threads);
    const double range = std::max(high - low, 1e-6);
    // Saturated: within a hair of full scale, in a stack that reaches it.
    const float saturated = high >= 0.98 ? static_cast<float>(high) - 0.005f : 2.0f;
    std::vector<int> changed(static_cast<std::size_t>(h), 0);
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                // A hard edge: the local span is more than a fifth of the whole range (weight rising
                // from 0 at 15 % to 1 at 25 %).
                const double span = (highest[i] - lowest[i]) / range;
                double weight = std::clamp((span - 0.15) / 0.10, 0.0, 1.0);
                if (highest[i] >= saturated)
                    weight = 1.0;
                const float v = result[i];
                float held = v;
                if (weight > 0) {
                    const float clamped = std::clamp(v, lowest[i], highest[i]);
                    held = static_cast<float>(v + weight * (clamped - v));
                }
                held = std::clamp(held, 0.0f, 1.0f);
                if (held != v) {
                    result[i] = held;
                    ++changed[static_cast<std::size_t>(y)];
                }
            }
    });
    double count = 0;
    for (const int c : changed)
        count += c;
    return raw.empty() ? 0.0 : count / static_cast<double>(raw.size());
}

bool FinishPlanes(std::vector<TFloatPlane>& planes, int w, int h, const TFinishSettings& settings,
                  const TStackMeasure& measure, int threads, TFinishReport& report, const std::atomic<bool>* cancel)
{
    report = {};
    report.Noise = measure.Noise;
    TPsf psf;
    if (settings.Deconvolution != TDeconvolutionKind::None) {
        psf = PsfFor(settings, measure);
        if (psf.Empty()) {
            report.Problem = "no PSF could be estimated from the stack: " + measure.Estimate.Problem +
                "; give one (gauss:SIGMA or airy:RADIUS)";
            return false;
        }
        report.Psf = psf.Description;
        report.PsfSigma = psf.Sigma();
    }
    std::vector<TFloatPlane> finished = planes;
    double held = 0.0;
    for (std::size_t p = 0; p < finished.size(); ++p) {
        TFloatPlane& plane = finished[p];
        const double noise = p < measure.Noise.size() ? measure.Noise[p] : 0.0;
        if (settings.Deconvolution == TDeconvolutionKind::RichardsonLucy) {
            TRichardsonLucySettings rl;
            rl.MaxIterations = settings.MaxIterations;
            rl.Regularisation = settings.Regularisation;
            rl.Noise = noise;
            report.Planes.push_back(RichardsonLucy(plane, w, h, psf, rl, threads, cancel));
        } else if (settings.Deconvolution == TDeconvolutionKind::Wiener) {
            double ratio = settings.WienerNoise;
            if (ratio <= 0) {
                double mean = 0.0, squares = 0.0;
                for (const float v : plane) {
                    mean += v;
                    squares += static_cast<double>(v) * v;
                }
                mean /= static_cast<double>(plane.size());
                const double variance = squares / static_cast<double>(plane.size()) - mean * mean;
                ratio = variance > 0 ? noise * noise / variance : 1e-3;
            }
            WienerFilter(plane, w, h, psf, ratio, threads);
        }
        if (cancel && !cancel->load())
            return false;
        if (!IsIdentity(settings)) {
            const TWaveletLayers layers = WaveletLayers(plane.data(), w, h, threads);
            RebuildFromLayers(layers, settings.Gains, settings.Denoise, LayerNoise(layers), plane.data(), threads);
        }
        if (settings.HoldRange) {
            // As far as the processing's ringing reaches: eight sigmas of the PSF, and twice the
            // reach of the coarsest layer whose gain is raised (its smoothing reaches 2^(k+1) pixels).
            int radius = std::max(2, static_cast<int>(std::ceil(8.0 * report.PsfSigma)));
            for (std::size_t k = 0; k < WaveletLayerCount; ++k)
                if (settings.Gains[k] > 1.0)
                    radius = std::max(radius, 4 << k);
            held += HoldWithinRange(planes[p], plane, w, h, radius, measure.Low, measure.High, threads);
        } else {
            for (float& v : plane)
                v = std::clamp(v, 0.0f, 1.0f);
        }
    }
    report.HeldShare = finished.empty() ? 0.0 : held / static_cast<double>(finished.size());
    planes.swap(finished);
    return true;
}

}  // namespace ph
