// Multi-point alignment: at every alignment point, how far each frame's content has moved relative
// to the reference image, to a fraction of a pixel. A coarse search on 2 x 2-binned 10-bit images
// with a brightness-normalised mean absolute difference, a descent that may leave the initial
// window, a logarithmic three-point peak fit and, with "HQ Refine", a full-resolution search.
#pragma once

#include <cstdint>
#include <vector>

#include "run/frames.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// Sentinel cost of a shift that cannot be evaluated.
inline constexpr float UnevaluableCost = 1e30f;

/// Cost tables of the coarse search: dx, dy in -10..10.
inline constexpr int MaxHalfShift = 10;

/// Result of aligning one AP in one frame, window pixels.
struct TAlignResult {
    bool Valid = false;
    double ShiftX = 0.0;
    double ShiftY = 0.0;
};

/// The half-resolution image of a W x H window: (W div 2) x (H div 2) cells, each the sum of the
/// four 10-bit values (16-bit value >> 6) of a 2 x 2 block; Mean is the mean 10-bit value.
void MakeHalfImage(const TDoubleWordArray& image, TSquareFrame& half);
void FreeHalfImage(TSquareFrame& half);

/// Mean absolute difference between the reference half image and the frame's half image shifted
/// by (dx, dy), over the AP square (halved and clipped to the image), after scaling the frame to the
/// reference's brightness with a 14-bit gain. UnevaluableCost for areas of 50 cells or fewer or
/// without signal.
float HalfCost(const TSquareFrame& frame, const TSquareFrame& reference, int dx, int dy, double refMean,
               const TRect& r);

/// The same on the full-resolution 16-bit windows (no clipping: the caller keeps the shifted square
/// inside); areas of 100 pixels or fewer cost UnevaluableCost.
float FullCost(const TDoubleWordArray& frame, const TDoubleWordArray& reference, int dx, int dy, double refMean,
               const TRect& r);

/// The sub-pixel position of a minimum from the costs at -1, 0, +1 (a logarithmic, i.e. Gaussian,
/// fit); 0 when the costs do not form a minimum or the fit fails numerically.
double SubPixelOffset(double a, double b, double c);

/// Aligns the AP square rect of a frame (its half image and window) against the reference.
/// radius: coarse search radius in half-resolution pixels (1..10); refine: "HQ Refine".
TAlignResult AlignAP(const TRect& rect, const TSquareFrame& frameHalf, const TDoubleWordArray& frameImage,
                     const TSquareFrame& referenceHalf, const TDoubleWordArray& referenceImage, bool refine,
                     int radius);

/// The sum of the reference's values in the AP square; 0 when the square leaves the reference or
/// touches a place without data. The same for every frame, so measured once per point.
std::uint64_t ReferenceLight(const TDoubleWordArray& reference, const TRect& rect);

/// The reference's brightness over the frame's in the AP square (referenceLight from ReferenceLight),
/// the frame shifted by (sx, sy) rounded: the factor that stacks the frame at the reference's
/// brightness there. 1 where the square touches a place without data in either, or when the ratio
/// is beyond 1/2..2 (not a change of light). sky: the sky's level in the window's samples, which
/// cloud does not dim; both lights are taken above it (the pair then stacks its samples as
/// sky + gain x (sample - sky)).
float BrightnessGain(std::uint64_t referenceLight, const TDoubleWordArray& frame, const TRect& rect, double sx,
                     double sy, double sky = 0.0);

/// The full-resolution search in -2..2 around zero shift; false when it touched the image edge or its
/// best lies on the border of the search.
bool RefineAP(const TRect& rect, const TDoubleWordArray& frameImage, const TDoubleWordArray& referenceImage, double& x,
              double& y);

/// Drizzle's finer shift: from (x, y) on, the frame sampled at the shift (Catmull-Rom) is matched to
/// the reference over the AP square by its gradients, a few steps of a least-squares fit, brightness
/// and level fitted alike. A search over whole pixels with a peak fitted between them leans towards
/// whole pixels; the finer grid needs the fraction itself. False (x, y unchanged) where the square
/// and its border leave the data or the fit runs away.
bool RefineShiftByGradient(const TRect& rect, const TDoubleWordArray& frameImage,
                           const TDoubleWordArray& referenceImage, double& x, double& y);

/// Sizes every AP's shifts for rank positions 0..framesNeeded and zeroes its counters.
void ResetAlignmentResults(TFrames& frames, int framesNeeded);

/// Frame's shift at point ap as the last alignment measured it; not Valid where the frame was not
/// aligned there.
TAPShift FrameShift(const TFrames& frames, const TOptions& options, int ap, int frame);

/// The stage "Image Alignment": every enabled frame that some AP stacks (rank position within
/// framesNeeded) is aligned at those APs on the pool. Mean shifts are divided by the aligned count
/// afterwards. Returns Processing.
bool AlignAllFrames(TPipelineState& state, const TOptions& options, TPipelineView& view, int framesNeeded);

}  // namespace ph
