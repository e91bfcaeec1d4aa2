// The match estimator: how much of the recording's common detail a frame shows where the mean of
// the recording shows it. Every window is taken against its own light above the sky, band-passed
// (detail of about 2 to 6 pixels) and weighed pixel by pixel against the band-passed mean window.
//
// Blur takes detail away and lowers the score. The turbulence's local warping moves detail away
// from where the mean has it and lowers the score too, where a gradient energy would rise (a
// squeezed patch has steeper gradients). Noise does not correlate with the mean: it adds nothing
// on average, so no noise floor is taken out. A frame uniformly brighter or dimmer scores the same.
#pragma once

#include <vector>

#include "run/frames.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// Windows the match estimator's mean is made of: this many spread evenly over the enabled frames
/// (all of them when there are fewer).
inline constexpr int MatchSampleFrames = 64;

/// The fixed point in which the sample's pictures are summed: integers add up to the same whatever
/// order the pool's jobs finish in, so that the kernel, and with it the ranking, is the same from
/// run to run.
inline constexpr float MatchSumScale = 1024.0f;

/// Adds a window as the match estimator reads it to the sums of a sample (at most
/// MatchSampleFrames windows): on a grid of bin x bin cells (2 for a Bayer mosaic, whose cells then
/// hold every colour once), each cell's total less the sky over the window's mean light above the
/// sky, in fixed point; count gets the cells inside the recording (a cell touching a pixel outside
/// it adds nothing). False, adding nothing, for a window without light or of another size than the
/// sums.
bool AddMatchPicture(const TFrameInformation& info, int bin, TMatchPlane<std::int32_t>& sum,
                     TMatchPlane<std::uint8_t>& count);

/// The weights from the sums of frames sampled pictures: the mean where at least half of the
/// pictures were valid (0 elsewhere), band-passed twice with a difference of Gaussians (sigma 0.7
/// and 2 cells); cells within the filter's reach of the border or of a cell the mean lacks weigh
/// nothing. Norm is the mean's own score; a kernel with Norm 0 (a featureless mean) is empty.
void MakeMatchKernel(TMatchKernel& kernel, const TMatchPlane<std::int32_t>& sum, const TMatchPlane<std::uint8_t>& count,
                     int frames);

/// The kernel for the current window from up to MatchSampleFrames enabled frames, prepared on the
/// pool as the analysis prepares them (marked in sampled; with buffering their windows stay).
/// Returns Processing; the kernel stays empty when no sampled frame could be read or the mean holds
/// no detail.
bool BuildMatchKernel(TPipelineState& state, const TOptions& options, TPipelineView& view,
                      std::vector<std::uint8_t>& sampled);

/// Whether kernel was made for the window of this size and colour mode.
bool MatchKernelFits(const TMatchKernel& kernel, const TFrameWindow& window, int colourMode);

/// The frame's score: 100 x the sum of its match picture times the weights over the mean's own sum
/// (100 for a frame that shows the common detail as the mean does, more for a sharper one). Fills
/// info.Contrast's map with each cell's share (cells of 2 x 2 blocks of side s, as the gradient
/// measure's), which the local measure sums around a point. Above 0, except 0 for a window without
/// light above the sky.
double MatchQuality(TFrameInformation& info, const TMatchKernel& kernel, int s);

}  // namespace ph
