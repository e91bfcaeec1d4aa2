#include "restoration/finishImage.h"

#include <algorithm>
#include <cmath>

#include "restoration/rowBands.h"

namespace ph {

namespace {

/// The smallest and largest value within radius pixels (a square) of every pixel: along the rows by
/// van Herk's prefix and suffix runs (three comparisons a pixel whatever the radius), then down the
/// columns row against row, where the comparisons run along the rows side by side.
void LocalRange(const TFloatPlane& v, int w, int h, int radius, TFloatPlane& low, TFloatPlane& high, int threads)
{
    TFloatPlane lowAcross(v.size()), highAcross(v.size());
    low.resize(v.size());
    high.resize(v.size());
    const int k = 2 * radius + 1;
    ForEachBand(h, threads, [&](int first, int last) {
        // The row padded by radius on both sides (and up to a whole block), runs restarting every k.
        const int n = w + 2 * radius + k;
        std::vector<float> padded(static_cast<std::size_t>(n)), prefixLow(padded.size()), prefixHigh(padded.size()),
            suffixLow(padded.size()), suffixHigh(padded.size());
        for (int y = first; y < last; ++y) {
            const float* row = v.data() + static_cast<std::ptrdiff_t>(y) * w;
            for (int i = 0; i < n; ++i)
                padded[static_cast<std::size_t>(i)] = row[std::clamp(i - radius, 0, w - 1)];
            for (int i = 0; i < n; ++i) {
                const std::size_t u = static_cast<std::size_t>(i);
                const bool start = i % k == 0;
                prefixLow[u] = start ? padded[u] : std::min(prefixLow[u - 1], padded[u]);
                prefixHigh[u] = start ? padded[u] : std::max(prefixHigh[u - 1], padded[u]);
            }
            for (int i = n - 1; i >= 0; --i) {
                const std::size_t u = static_cast<std::size_t>(i);
                const bool end = i == n - 1 || (i + 1) % k == 0;
                suffixLow[u] = end ? padded[u] : std::min(suffixLow[u + 1], padded[u]);
                suffixHigh[u] = end ? padded[u] : std::max(suffixHigh[u + 1], padded[u]);
            }
            // The window of x covers padded x .. x + k - 1.
            float* outLow = lowAcross.data() + static_cast<std::ptrdiff_t>(y) * w;
            float* outHigh = highAcross.data() + static_cast<std::ptrdiff_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                const std::size_t a = static_cast<std::size_t>(x), b = static_cast<std::size_t>(x + k - 1);
                outLow[x] = std::min(suffixLow[a], prefixLow[b]);
                outHigh[x] = std::max(suffixHigh[a], prefixHigh[b]);
            }
        }
    });
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            float* outLow = low.data() + static_cast<std::ptrdiff_t>(y) * w;
            float* outHigh = high.data() + static_cast<std::ptrdiff_t>(y) * w;
            std::copy_n(lowAcross.data() + static_cast<std::ptrdiff_t>(y) * w, w, outLow);
            std::copy_n(highAcross.data() + static_cast<std::ptrdiff_t>(y) * w, w, outHigh);
            for (int j = std::max(0, y - radius); j <= std::min(h - 1, y + radius); ++j) {
                const float* rowLow = lowAcross.data() + static_cast<std::ptrdiff_t>(j) * w;
                const float* rowHigh = highAcross.data() + static_cast<std::ptrdiff_t>(j) * w;
                for (int x = 0; x < w; ++x) {
                    outLow[x] = std::min(outLow[x], rowLow[x]);
                    outHigh[x] = std::max(outHigh[x], rowHigh[x]);
                }
            }
        }
    });
}

/// The layers the settings change: up to the coarsest with a gain other than 1 or a denoising (0:
/// none; the coarser ones stay in the residual, which leaves them as they are).
int LayersInUse(const TFinishSettings& s)
{
    int count = 0;
    for (std::size_t k = 0; k < WaveletLayerCount; ++k)
        if (s.Gains[k] != 1.0 || s.Denoise[k] != 0.0)
            count = static_cast<int>(k) + 1;
    return count;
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
    std::vector<TWaveletLayers> finest;
    for (const TFloatPlane& plane : planes) {
        finest.push_back(WaveletLayers(plane.data(), w, h, threads, 1));
        measure.Noise.push_back(NoiseOf(finest.back().Layer[0]));
        const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
        measure.PlaneLow.push_back(*lo);
        measure.PlaneHigh.push_back(*hi);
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
    // A surface's fine detail fills the frame and raises the median everywhere: its noise is read
    // where the frame is quietest. (A planet's sky and smooth disc give the median a fair figure.)
    if (measure.Estimate.Found && !measure.Estimate.Limb)
        for (std::size_t p = 0; p < planes.size(); ++p)
            measure.Noise[p] = QuietNoiseOf(finest[p].Layer[0], w, h);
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

int FinishReach(const TFinishSettings& settings, double psfSigma)
{
    // A layer's smoothing reaches 2^(k+1) pixels; its ringing twice that.
    int reach = std::max(2, static_cast<int>(std::ceil(8.0 * psfSigma)));
    for (std::size_t k = 0; k < WaveletLayerCount; ++k)
        if (settings.Gains[k] > 1.0)
            reach = std::max(reach, 4 << k);
    return reach;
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
                // from 0 at 15 % to 1 at 25 %); there, nothing leaves the stack's range.
                const double span = (highest[i] - lowest[i]) / range;
                double weight = std::clamp((span - 0.15) / 0.10, 0.0, 1.0);
                if (highest[i] >= saturated)
                    weight = 1.0;
                const float v = result[i];
                float held = v;
                if (weight > 0) {
                    const float clamped = std::clamp(v, static_cast<float>(low), static_cast<float>(high));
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
        if (const int count = LayersInUse(settings); count > 0) {
            const TWaveletLayers layers = WaveletLayers(plane.data(), w, h, threads, count);
            RebuildFromLayers(layers, settings.Gains, settings.Denoise, LayerNoise(layers), plane.data(), threads);
        }
        if (settings.HoldRange) {
            const int radius = FinishReach(settings, report.PsfSigma);
            // Each plane within its own range when the planes are the stack's own (a colour draft
            // finishes their mean, which is held within the range over all of them).
            const bool own = measure.PlaneLow.size() == finished.size() && measure.PlaneHigh.size() == finished.size();
            held += HoldWithinRange(planes[p], plane, w, h, radius, own ? measure.PlaneLow[p] : measure.Low,
                                    own ? measure.PlaneHigh[p] : measure.High, threads);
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
