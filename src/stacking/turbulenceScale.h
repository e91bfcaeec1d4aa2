// The size of the turbulence's local distortions, measured on the recording itself, and the
// alignment point size that follows from it.
//
// Small squares (probes) spread over the object are aligned on a sample of good frames against the
// mean of those frames. What is left of a probe's shift once the frame's whole shift and the
// probe's own mean over the frames are taken out is the local distortion plus measurement noise.
// How much the left-over shifts of two probes differ, as a function of their distance (the
// structure function), rises from the noise alone at distance 0 to twice the whole variance far
// apart; the distance of that rise is the turbulence's scale. Points much larger than it average
// distortions that pull different ways; points much smaller measure their shifts on too little
// detail. The noise of a probe's shift, scaled to a point's area, bounds the size from below.
#pragma once

#include <vector>

#include "run/frames.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// One distance class of the structure function: the mean squared difference of two probes' left-over
/// shifts (x and y added) at Distance, over Pairs pairs.
struct TStructureBin {
    double Distance = 0.0;
    double Mean = 0.0;
    long long Pairs = 0;
};

/// The fit of D(d) = Noise + Field (1 - exp(-d^2 / (2 Length^2))) to the bins: Noise is twice a
/// probe's noise variance, Field twice the distortions' variance. Scale = Length sqrt(2 ln 2), the
/// distance at which two places' distortions are half as alike. Beyond: the best length is the
/// longest tried (the distortions stay alike over every distance measured). Within: the scale is
/// shorter than the nearest distance measured (shortest), so that the rise is over before the
/// first distance and the data do not tell it from noise.
struct TStructureFit {
    bool Valid = false;
    double Noise = 0.0;
    double Field = 0.0;
    double Length = 0.0;
    double Scale = 0.0;
    bool Beyond = false;
    bool Within = false;
};
TStructureFit FitStructureFunction(const std::vector<TStructureBin>& bins, double shortest, double longest);

/// The structure function of left-over shifts: shifts[frame][probe] (x, y) with valid flags, probes at
/// the given centres. Each frame's mean shift and each probe's mean over the frames are taken out
/// first; pairs up to maxDistance apart are binned by binWidth.
std::vector<TStructureBin> StructureFunction(const std::vector<std::vector<std::pair<double, double>>>& shifts,
                                             const std::vector<std::vector<bool>>& valid,
                                             const std::vector<std::pair<int, int>>& centres, double binWidth,
                                             double maxDistance);

/// The alignment point size for a measured scale, no smaller than lowest, within 20..400; setSize
/// where the scale was not resolved (it lies beyond every distance measured, or within the nearest).
int PointSizeForScale(double scale, bool unresolved, int lowest, int setSize);

/// The smallest point size whose shifts a probe's noise (RMS, pixels, on probes of probeSize) lets
/// measure well.
int LowestPointSize(double noiseShift, int probeSize);

/// Measures the turbulence's scale on a sample of the analysed recording's best frames and chooses the
/// point size (frames.Turbulence). Runs on the pool as a step without an icon of its own.
TTurbulenceScale MeasureTurbulenceScale(TPipelineState& state, const TOptions& options, TPipelineView& view);

/// The point size that grid placement and clicks use: the measured one when the size is automatic
/// and it was measured, otherwise the set size.
int PointSizeInUse(const TFrames& frames, const TOptions& options);

/// One line for the log and the front ends: the measured scale and the size chosen, or why there was none.
std::string TurbulenceScaleText(const TTurbulenceScale& t, const TOptions& options);

}  // namespace ph
