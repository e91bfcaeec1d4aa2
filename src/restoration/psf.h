// Point-spread functions of the finishing stage, and the convolution of a plane with one.
//
// Every PSF here is point-symmetric and mirror-symmetric about its diagonal (a Gaussian, an Airy
// pattern, the Gaussian estimated from the stack), so convolving with it and with its adjoint is the
// same operation. Its square of taps is also kept as a short sum of separable terms (the
// eigenvectors of the symmetric tap matrix): a Gaussian is one term, an Airy pattern a handful, and
// a convolution costs (2 x taps per side) per term and pixel instead of taps squared.
#pragma once

#include <string>
#include <vector>

#include "recordings/imageRecords.h"

namespace ph {

struct TPsf {
    int Radius = 0;           ///< the taps reach +-Radius pixels from the centre
    std::vector<float> Taps;  ///< (2 Radius + 1)^2, row after row, summing to 1
    /// Taps = sum over k of Weights[k] x (Terms[k] outer Terms[k]), to within a part in 10^5 of the
    /// taps' energy; each term has 2 Radius + 1 entries.
    std::vector<std::vector<float>> Terms;
    std::vector<float> Weights;
    /// What it is, in the words a preset uses: "gauss:1.42", "airy:2.50,0.30".
    std::string Description;
    /// The spread of the taps as the sigma of a Gaussian of the same second moment, pixels.
    [[nodiscard]] double Sigma() const;
    [[nodiscard]] bool Empty() const { return Taps.empty(); }
};

/// A Gaussian of the given sigma (pixels, at least 0.2), integrated over each pixel; radius 3.5 sigma.
TPsf GaussianPsf(double sigma);

/// The diffraction pattern of a circular aperture with a central obstruction (0..0.9 of the aperture's
/// diameter), integrated over each pixel. radius: the first dark ring of the unobstructed pattern,
/// pixels (0.3..30). The taps reach four rings out, where less than 2 % of the light is left.
TPsf AiryPsf(double radius, double obstruction);

/// The first dark ring's radius in pixels: 1.22 wavelength x focal length / aperture over the pixel
/// size. Millimetres, millimetres, micrometres, nanometres.
double AiryRadiusPixels(double apertureMm, double focalLengthMm, double pixelUm, double wavelengthNm = 550.0);

/// A PSF from its taps ((2 radius + 1)^2, row after row; made symmetric and normalised here).
TPsf PsfFromTaps(int radius, std::vector<float> taps, std::string description);

/// out := in convolved with psf; edges are continued with the nearest pixel. in and out are w x h
/// planes and must not overlap. threads: at most this many threads share the rows.
void Convolve(const float* in, float* out, int w, int h, const TPsf& psf, int threads);

}  // namespace ph
