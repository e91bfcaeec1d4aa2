// Filters on 16-bit planes: the Catmull-Rom sampler, rotation about the centre, the Gaussian
// kernel and the two separable blurs with a gain, and the power curve. All work in place.
#pragma once

#include <cstdint>
#include <vector>

#include "recordings/imageRecords.h"

namespace ph {

/// Catmull-Rom between b (t = 0) and c (t = 1) with the coefficients truncated to integers,
/// rounded to nearest (ties to even).
std::int64_t CatmullRom(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, float t);

/// The four weights of the Catmull-Rom cubic for the samples at -1, 0, 1, 2 when sampling at t
/// (0 <= t < 1); they sum to one and reproduce linear ramps exactly.
void CatmullRomWeights(double t, double (&weights)[4]);

/// The six weights of the Lanczos-3 kernel (sinc(x) sinc(x / 3)) for the samples at -2 .. 3 when
/// sampling at t (0 <= t < 1), normalised to sum to one.
void LanczosWeights(double t, double (&weights)[6]);

/// The plane at a fractional position; false and 0 within two pixels of the border.
bool SampleBicubic(const TImgWord& plane, float x, float y, std::uint16_t& value);
/// The same without bounds check: 1 <= column <= width - 3, 1 <= row <= height - 3.
std::uint16_t SampleBicubicAt(const TImgWord& plane, int column, int row, float fx, float fy);
std::uint16_t SampleBicubicAt(const TDoubleWordArray& plane, int column, int row, float fx, float fy);

/// plane resized to width x height by Catmull-Rom sampling at the pixel centres (edges clamped).
void ResizeCatmullRom(const TImgWord& plane, int width, int height, TImgWord& resized);
/// The same for floating-point planes (values not clamped).
void ResizeCatmullRom(const TImgSingle& plane, int width, int height, TImgSingle& resized);
/// The same with the Lanczos-3 kernel (6 x 6 samples): sharper near the pixel's limit.
void ResizeLanczos3(const TImgWord& plane, int width, int height, TImgWord& resized);
void ResizeLanczos3(const TImgSingle& plane, int width, int height, TImgSingle& resized);

/// cos and sin of an angle in hundredths of a degree (-36000..36000), from tables filled once.
float CosHundredths(int index);
float SinHundredths(int index);

/// Rotates about the plane's centre by angle degrees.
void RotateImage(TImgWord& plane, float angle);

/// One-sided Gaussian kernel: element i is the weight at distance i; 3..51 elements, the last
/// one the farthest whose relative weight exceeds cutoff.
void GaussianKernel(TKernel1D& kernel, double cutoff, double sigma);

/// Separable Gaussian blur of a w x h plane of floats in place, borders clamped, through scratch (w x h
/// floats). A sigma under 0.05 leaves the plane as it is.
void GaussianBlur(float* plane, float* scratch, int w, int h, double sigma);

/// The same on a plane held in a vector; scratch is reused between calls.
inline void GaussianBlur(std::vector<float>& plane, int w, int h, double sigma, std::vector<float>& scratch)
{
    scratch.resize(plane.size());
    GaussianBlur(plane.data(), scratch.data(), w, h, sigma);
}

/// Separable blurs along columns / rows with a gain; the two outer rows (columns) on each side do
/// not contribute; results are limited to 65534.
void BlurVertical(TImgWord& plane, double gain, double sigma);
void BlurHorizontal(TImgWord& plane, double gain, double sigma);

/// v := round(base^(v / 65535) * 65535), limited to 65534.
void PowerCurve(TImgWord& plane, double base);

}  // namespace ph
