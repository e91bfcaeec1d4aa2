// Finishing a stack: deconvolution, then the wavelet layers' gains and denoising, then the result
// held within the stack's own range where it would ring. Float planes in, float planes out; mono
// stacks have one plane, colour stacks three.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "restoration/deconvolution.h"
#include "restoration/finishSettings.h"
#include "restoration/psfEstimate.h"

namespace ph {

/// One plane of fractions of full scale (0..1), row after row.
using TFloatPlane = std::vector<float>;

/// What finishing needs to know of a stack before any setting is chosen: measured once per stack,
/// so that a preview does not measure again at every change.
struct TStackMeasure {
    int Width = 0, Height = 0;
    std::vector<double> Noise;     ///< per plane: the white noise's standard deviation, fractions of full scale
    TPsfEstimate Estimate;         ///< the PSF from the stack's edges (on the planes' mean)
    double Low = 0.0, High = 1.0;  ///< the stack's darkest and brightest values over all planes
    /// Per plane: its own darkest and brightest values (a colour's range is its own: the green of a
    /// red planet stays below the red's brightest).
    std::vector<double> PlaneLow, PlaneHigh;
};
TStackMeasure MeasureStack(const std::vector<TFloatPlane>& planes, int w, int h, int threads);

/// How a finishing went.
struct TFinishReport {
    std::string Psf;        ///< the PSF used, in the preset's words ("gauss:1.42"); empty without deconvolution
    double PsfSigma = 0.0;  ///< its spread as a Gaussian sigma, pixels
    std::vector<TDeconvolutionReport> Planes;  ///< per plane (Richardson-Lucy)
    std::vector<double> Noise;                 ///< per plane, as measured from the stack
    double HeldShare = 0.0;                    ///< share of the pixels whose value the range hold changed
    std::string Problem;                       ///< why nothing was done (auto PSF not found), or empty
};

/// The PSF the settings ask for: the stack's estimate for auto (empty when none was found).
TPsf PsfFor(const TFinishSettings& settings, const TStackMeasure& measure);

/// Finishes planes (each w x h) in place. measure: of these planes, or of the whole stack when they
/// are a part of it (a preview of the visible area). False when nothing could be done (the report
/// says why; the planes are then unchanged). cancel (may be null) cleared stops early, false.
bool FinishPlanes(std::vector<TFloatPlane>& planes, int w, int h, const TFinishSettings& settings,
                  const TStackMeasure& measure, int threads, TFinishReport& report,
                  const std::atomic<bool>* cancel = nullptr);

/// How far from a pixel the finishing with these settings reaches (its ringing included), pixels:
/// eight sigmas of the PSF (psfSigma, 0 without deconvolution) and twice the reach of the coarsest
/// layer whose gain is raised. A part of a stack finished with this margin around it matches the
/// whole stack's finishing inside the margin.
int FinishReach(const TFinishSettings& settings, double psfSigma);

/// The range hold on its own: near hard edges (where raw's values span more than a fifth of its whole
/// range [low, high] within radius pixels) and near saturated pixels, every value of result is brought
/// back within [low, high], the stack's own range: the ringing of a limb (a dark ring on the sky, a
/// bright one inside) goes, the contrast restored between the edge's two sides stays (a gap in a
/// ring may be darker than its blurred neighbourhood ever was). A feathered mask keeps the seam
/// invisible. Everywhere, values stay within 0..1. Returns the share of pixels changed.
double HoldWithinRange(const TFloatPlane& raw, TFloatPlane& result, int w, int h, int radius, double low, double high,
                       int threads);

}  // namespace ph
