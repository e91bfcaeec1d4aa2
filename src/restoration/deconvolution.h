// Deconvolution of one plane by a known point-spread function: Richardson-Lucy with a total-variation
// term, stopped by what the data say, and the one-step Wiener filter.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "restoration/psf.h"

namespace ph {

struct TRichardsonLucySettings {
    int MaxIterations = 200;  ///< an upper bound; the stopping rule usually ends sooner
    /// Weight of the total-variation term in units of the data's noise (0: plain Richardson-Lucy): the
    /// term's weight is this times Noise, so a clean stack is barely held back and a noisy one is kept
    /// flat where the plain iteration would grow its noise.
    double Regularisation = 0.5;
    /// The noise of the data, fractions of full scale (measured from the stack by the caller).
    double Noise = 0.0;
};

/// How a deconvolution went.
struct TDeconvolutionReport {
    int Iterations = 0;
    std::string Stop;       ///< why it stopped: "fit reached the noise", "no further change", "limit", "cancelled"
    double Residual = 0.0;  ///< RMS of data - PSF * result at the end, fractions of full scale
};

/// Richardson-Lucy on a w x h plane of fractions of full scale (in place). Each iteration multiplies
/// the estimate by the PSF-blurred ratio of the data to the estimate's blur. It stops at the first of:
/// the estimate's blur fits the data as closely as the noise allows (the RMS residual is within a
/// tenth above the noise); an iteration changes the estimate by less than a tenth of the noise (what is
/// left is hidden by it); the iteration limit; cancel (may be null) cleared.
TDeconvolutionReport RichardsonLucy(std::vector<float>& plane, int w, int h, const TPsf& psf,
                                    const TRichardsonLucySettings& settings, int threads,
                                    const std::atomic<bool>* cancel = nullptr);

/// The Wiener filter on a w x h plane (in place): the spectrum divided by the PSF's where the PSF
/// passes more than the noise, damped where it does not. noiseToSignal: the ratio of the noise's
/// power to the signal's (e.g. (noise / deviation of the data)^2); larger keeps more of the noise out.
/// The plane is mirrored at its edges before the transform, so that the edges meet without a step.
void WienerFilter(std::vector<float>& plane, int w, int h, const TPsf& psf, double noiseToSignal, int threads);

}  // namespace ph
