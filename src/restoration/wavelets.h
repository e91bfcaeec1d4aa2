// A trous wavelet layers with the B3-spline: an image as six layers of detail, each twice as coarse
// as the one before, and the smooth residual that is left; sharpening by a gain per layer and
// denoising by a threshold per layer in units of that layer's own noise.
#pragma once

#include <array>
#include <vector>

namespace ph {

inline constexpr int WaveletLayerCount = 6;

/// The share of an image's white noise that each layer carries (its standard deviation in units of
/// the image's): fixed by the B3-spline, the same for every image.
extern const std::array<double, WaveletLayerCount> LayerNoiseShare;

/// The layers of a w x h plane: layer k holds the detail between scales 2^k and 2^(k+1) pixels;
/// image = sum of the layers + residual, exactly up to rounding. Edges are mirrored.
struct TWaveletLayers {
    int Width = 0, Height = 0;
    std::array<std::vector<float>, WaveletLayerCount> Layer;
    std::vector<float> Residual;
};
/// count (1..6): only the finest count layers are cut; the others stay in the residual (empty).
TWaveletLayers WaveletLayers(const float* image, int w, int h, int threads, int count = WaveletLayerCount);

/// The standard deviation of an image's white noise, measured from its finest layer (the median
/// absolute coefficient over 0.6745, over that layer's share): fine detail of the object lies in
/// few pixels and barely moves the median. 0 for an empty image.
double NoiseOf(const std::vector<float>& finestLayer);

/// The same for an image whose fine detail fills it (a surface): the figure of each 32 x 32 block, of
/// which the quieter blocks (the lower quartile) speak for the noise, as detail raises a block's
/// figure and never lowers it. Falls back to NoiseOf below four blocks.
double QuietNoiseOf(const std::vector<float>& finestLayer, int w, int h);

/// The image's noise in each layer, measured from the image: NoiseOf on the finest layer times each
/// layer's share.
std::array<double, WaveletLayerCount> LayerNoise(const TWaveletLayers& layers);

/// Rebuilds the image from its layers (those that were cut): each layer's coefficients shrunk towards 0 by denoise[k] x
/// noise[k] (soft threshold; 0 leaves them) and then multiplied by gains[k]. out: w x h.
void RebuildFromLayers(const TWaveletLayers& layers, const std::array<double, WaveletLayerCount>& gains,
                       const std::array<double, WaveletLayerCount>& denoise,
                       const std::array<double, WaveletLayerCount>& noise, float* out, int threads);

}  // namespace ph
