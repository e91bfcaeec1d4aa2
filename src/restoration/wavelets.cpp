/*
 * Splits an image into detail layers by repeated smoothing, each layer being the difference
 * between two successive smoothings, and sums them again with a gain and a soft threshold per
 * layer. WaveletLayers cuts the layers, NoiseOf or QuietNoiseOf reads the noise from the finest
 * one, and LayerNoise scales it to the others for the thresholds of RebuildFromLayers. Smoothing
 * and rebuilding run in row bands; the noise measures run on the calling thread.
 */
#include "restoration/wavelets.h"

#include <algorithm>
#include <cmath>

#include "restoration/rowBands.h"

namespace ph {

// The deviation of each layer of white noise of unit deviation, as planes of such noise give it (the
// tests measure it again).
const std::array<double, WaveletLayerCount> LayerNoiseShare{0.8907, 0.2007, 0.0856, 0.0413, 0.0205, 0.0103};

namespace {

/// Mirrors an index into 0..n-1 (n >= 1): -1 -> 1, n -> n - 2.
inline int Mirror(int i, int n)
{
    // A single sample would make the period 0 and the modulo below a division by zero.
    if (n == 1)
        return 0;
    // The border samples are not doubled, so the pattern repeats every 2(n - 1): for n = 5 the
    // period is 8, 6 gives 2, and -3 becomes 5, then 3. The modulo also folds indices several
    // widths outside, which coarse steps reach on small planes.
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < n ? i : period - i;
}

/// out := in smoothed by the B3-spline (1 4 6 4 1)/16 with holes of step pixels, rows then columns.
void SmoothWithHoles(const float* in, float* out, float* across, int w, int h, int step, int threads)
{
    constexpr float k[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const float* row = in + static_cast<std::ptrdiff_t>(y) * w;
            float* target = across + static_cast<std::ptrdiff_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                // Mirroring is skipped only where all five taps lie inside the row. At step 32
                // they reach 64 pixels to either side, so a row of 128 pixels or fewer is mirrored
                // throughout.
                if (x >= 2 * step && x + 2 * step < w) {
                    for (int i = 0; i < 5; ++i)
                        s += k[i] * row[x + (i - 2) * step];
                } else {
                    for (int i = 0; i < 5; ++i)
                        s += k[i] * row[Mirror(x + (i - 2) * step, w)];
                }
                target[x] = s;
            }
        }
    });
    // The column pass must wait for the whole row pass: a band here reads rows of across up to 2 *
    // step away, which other bands wrote.
    ForEachBand(h, threads, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            float* target = out + static_cast<std::ptrdiff_t>(y) * w;
            const float* rows[5];
            for (int i = 0; i < 5; ++i)
                rows[i] = across + static_cast<std::ptrdiff_t>(Mirror(y + (i - 2) * step, h)) * w;
            for (int x = 0; x < w; ++x)
                target[x] =
                    k[0] * rows[0][x] + k[1] * rows[1][x] + k[2] * rows[2][x] + k[3] * rows[3][x] + k[4] * rows[4][x];
        }
    });
}

}  // namespace

TWaveletLayers WaveletLayers(const float* image, int w, int h, int threads, int count)
{
    TWaveletLayers layers;
    layers.Width = w;
    layers.Height = h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> current(image, image + n), smooth(n), across(n);
    for (int k = 0; k < std::clamp(count, 1, WaveletLayerCount); ++k) {
        SmoothWithHoles(current.data(), smooth.data(), across.data(), w, h, 1 << k, threads);
        auto& layer = layers.Layer[static_cast<std::size_t>(k)];
        layer.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            layer[i] = current[i] - smooth[i];
        // The smoothed plane is the next layer's input, so the differences telescope and the last
        // smoothing is the residual. The old input becomes the next output buffer.
        current.swap(smooth);
    }
    layers.Residual = std::move(current);
    return layers;
}

double NoiseOf(const std::vector<float>& finestLayer)
{
    if (finestLayer.empty())
        return 0.0;
    std::vector<float> magnitude(finestLayer.size());
    std::transform(finestLayer.begin(), finestLayer.end(), magnitude.begin(), [](float v) { return std::abs(v); });
    // For an even size this is the upper of the two middle values. The partial sort reorders its
    // range, hence the copy.
    const auto middle = magnitude.begin() + static_cast<std::ptrdiff_t>(magnitude.size() / 2);
    std::nth_element(magnitude.begin(), middle, magnitude.end());
    // A median of 0.0601 gives 0.0891 in the layer and about 0.1 in the image.
    return *middle / 0.6745 / LayerNoiseShare[0];
}

double QuietNoiseOf(const std::vector<float>& finestLayer, int w, int h)
{
    // The median absolute coefficient of each 32 x 32 block, of which the lower quartile.
    constexpr int block = 32;
    std::vector<float> figures, magnitude;
    // Only whole blocks count, so strips under 32 pixels at the right and bottom are left out: a
    // 100 x 70 plane gives 3 x 2 blocks.
    for (int y0 = 0; y0 + block <= h; y0 += block)
        for (int x0 = 0; x0 + block <= w; x0 += block) {
            magnitude.clear();
            for (int y = y0; y < y0 + block; ++y)
                for (int x = x0; x < x0 + block; ++x)
                    magnitude.push_back(std::abs(finestLayer[static_cast<std::size_t>(y) * w + x]));
            const auto middle = magnitude.begin() + static_cast<std::ptrdiff_t>(magnitude.size() / 2);
            std::nth_element(magnitude.begin(), middle, magnitude.end());
            figures.push_back(*middle);
        }
    if (figures.size() < 4)
        return NoiseOf(finestLayer);
    // With 6 blocks this is index 1, the second smallest median.
    const auto quartile = figures.begin() + static_cast<std::ptrdiff_t>(figures.size() / 4);
    std::nth_element(figures.begin(), quartile, figures.end());
    return *quartile / 0.6745 / LayerNoiseShare[0];
}

std::array<double, WaveletLayerCount> LayerNoise(const TWaveletLayers& layers)
{
    // An empty finest layer gives 0 for every layer, which switches the thresholds off in
    // RebuildFromLayers.
    const double noise = NoiseOf(layers.Layer[0]);
    std::array<double, WaveletLayerCount> perLayer{};
    for (int k = 0; k < WaveletLayerCount; ++k)
        perLayer[static_cast<std::size_t>(k)] = noise * LayerNoiseShare[static_cast<std::size_t>(k)];
    return perLayer;
}

void RebuildFromLayers(const TWaveletLayers& layers, const std::array<double, WaveletLayerCount>& gains,
                       const std::array<double, WaveletLayerCount>& denoise,
                       const std::array<double, WaveletLayerCount>& noise, float* out, int threads)
{
    const int w = layers.Width;
    ForEachBand(layers.Height, threads, [&](int first, int last) {
        const std::size_t begin = static_cast<std::size_t>(first) * w, end = static_cast<std::size_t>(last) * w;
        // The residual is assigned, not added, so out needs no clearing before the layers
        // accumulate on it.
        std::copy(layers.Residual.begin() + static_cast<std::ptrdiff_t>(begin),
                  layers.Residual.begin() + static_cast<std::ptrdiff_t>(end), out + begin);
        for (std::size_t k = 0; k < WaveletLayerCount; ++k) {
            const float gain = static_cast<float>(gains[k]);
            // A negative denoise factor counts as 0 and leads to the plain gain loop.
            const float threshold = static_cast<float>(std::max(0.0, denoise[k]) * noise[k]);
            const float* layer = layers.Layer[k].data();
            if (layers.Layer[k].empty())
                continue;
            if (threshold <= 0.0f) {
                for (std::size_t i = begin; i < end; ++i)
                    out[i] += gain * layer[i];
                continue;
            }
            for (std::size_t i = begin; i < end; ++i) {
                const float c = layer[i];
                // With a threshold of 2, 5 becomes 3, -5 becomes -3 and 1.5 becomes 0, without a
                // jump at the threshold.
                const float shrunk = c > threshold ? c - threshold : c < -threshold ? c + threshold : 0.0f;
                out[i] += gain * shrunk;
            }
        }
    });
}

}  // namespace ph
