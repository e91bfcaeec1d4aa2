// Multi-point stacking: for every stack set, each (frame, point) pair whose frame is among the
// point's best frames and whose alignment succeeded is added into the point's stack, shifted back by
// the measured displacement; then the local stacks are recombined and written.
#pragma once

#include <array>
#include <string>

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// The displacement the frame at rank position position is shifted back by at an AP; with
/// compensation (planet mode) relative to the AP's mean position over the stacked frames.
void StackShift(const TAlignmentPoint& ap, int position, bool compensate, double& sx, double& sy);

/// Adds a mono window into an AP stack at scale 1 with whole-pixel shifts; clip 0 adds every sample,
/// clip in (0.4, 0.6) also gathers statistics, clip above 0.6 adds only samples within clip x sigma
/// of the previous pass's mean.
/// Like AccumulateMono without clipping, but at the sub-pixel shift: the window is sampled with the
/// Catmull-Rom cubic at (cell + shift); cells whose 4 x 4 neighbourhood touches a pixel outside the
/// recording (0) get nothing.
void AccumulateMonoSubPixel(TImageStack& stack, const TDoubleWordArray& image, const TRect& stackRect, double sx,
                            double sy, float gain = 1.0f, float offset = 0.0f,
                            TResampling kernel = TResampling::CatmullRom);
/// Adds a colour frame of the recording into the colour planes of an AP stack. window: the frame
/// window's place in the recording (window pixel (x, y) is recording pixel (Left + x, Top + y));
/// pixels outside the window or the recording add nothing, black ones add 0 with full weight.
/// Whole-pixel shifts (rounded per sample) or, with subPixel and no clipping, Catmull-Rom samples at
/// the exact shift. clip as for AccumulateMono, on each plane's own statistics.
/// At scale 2 and 3 every sample is dropped onto its s x s block (weights 1, or the fixed kernel at 3).
void AccumulateRGB(TImageStack& stack, const TImgWordRGB& frame, const TRect& stackRect, double sx, double sy,
                   const TRect& window, bool subPixel, float clip, int scale = 1, float gain = 1.0f,
                   float offset = 0.0f, TResampling kernel = TResampling::CatmullRom);
void AccumulateMono(TImageStack& stack, const TDoubleWordArray& image, const TRect& stackRect, double sx, double sy,
                    float clip, float gain = 1.0f, float offset = 0.0f);
// Every accumulation takes the frame's samples times gain plus offset (the pair's TAPShift::Gain and
// ::Offset).

/// The scale of the stacks: 3 for drizzle ("1.5 X" and "3.0 X"), 2 for "Resample Stack 200%"
/// (whatever the drizzle), otherwise 1.
int StackScaleFor(const TOptions& options);

/// Drizzle's drop side in recording pixels for a stack of count frames per point at scale: the one
/// set by the options, else chosen so that every cell of the finer grid sees a few drops.
double DrizzleDropFor(const TOptions& options, int scale, int count);
/// The drops per cell the automatic choice aims at, and its smallest drop.
inline constexpr double DropsPerCell = 6.0;
inline constexpr double MinimumDrop = 0.5;

/// The area common to the disc of radius r1 at (x1, y1) and the disc of radius r2 at (x2, y2).
double DiscOverlap(double x1, double y1, double r1, double x2, double y2, double r2);

/// Drop weights w[row][column] of a 3 x 3 block at scale 3 for a frame shifted by (sx, sy): the
/// overlap of a disc of radius 1 at the drop position with a disc of radius 0.6 at each cell.
using TDropWeights = std::array<std::array<float, 3>, 3>;
TDropWeights DropWeights(float sx, float sy);
/// The fixed drop kernel of RGB frames at scale 3.
inline constexpr TDropWeights RgbDropKernel = {
    {{0.3889f, 0.6111f, 0.3889f}, {0.6111f, 1.0f, 0.6111f}, {0.3889f, 0.6111f, 0.3889f}}};

/// Adds a window sample by sample at scale 1 or 3 (drizzle: each sample dropped onto a 3 x 3 block
/// with DropWeights): each lands in the mono plane and, for a Bayer recording, in the plane of its
/// own colour. windowX0/Y0: the window's position on the sensor. subPixel (scale 1): each sample
/// is shared by the four cells around its exact position with bilinear weights.
void AccumulateDrop(TImageStack& stack, const TDoubleWordArray& image, const TRect& stackRect, double sx, double sy,
                    int colourMode, int windowX0, int windowY0, int scale = 1, bool subPixel = false, float gain = 1.0f,
                    float offset = 0.0f);

/// Drizzle onto the scale-times finer grid: each sample is spread over a square drop of drop x drop
/// recording pixels centred on its exact shifted position, every cell weighted by the drop's area on
/// it (a sample's weights add up to one). Like AccumulateDrop, each sample lands in the mono plane
/// and, for a Bayer recording, in the plane of its own colour.
void AccumulateDrizzle(TImageStack& stack, const TDoubleWordArray& image, const TRect& stackRect, double sx, double sy,
                       int colourMode, int windowX0, int windowY0, int scale, double drop, float gain = 1.0f,
                       float offset = 0.0f);

/// The weights of a drop of drop recording pixels on the cells of a scale-times finer grid along one
/// axis, for a sample at shift: weights[k] is cell first + k's share (adding up to one), where first
/// is the return value plus scale times the sample's column; at most four cells.
int DropCellWeights(double shift, int scale, double drop, std::array<float, 4>& weights, int& cells);

/// Scale 2: every window pixel and the three half-pixel positions beside it, sampled with the
/// bicubic, land on their cells of the twice finer grid (mono plane only).
void AccumulateResampled(TImageStack& stack, const TDoubleWordArray& image, const TRect& stackRect, double sx,
                         double sy, float gain = 1.0f, float offset = 0.0f);

/// Turns each AP stack's sums into the mean and spread of the pass and clears the sums.
void FinishSigmaPass(TFrames& frames);

/// The stacking half of a run: alignment once, then every stack set stacked, recombined and written.
/// Returns Processing.
bool StackAllSets(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

/// What the stack of a set of the best count frames per AP records about itself: its frames'
/// times (the mean over every stacked pair), frame count, source and how it is made.
TStackFacts StackFactsFor(const TPipelineState& state, const TOptions& options, const std::string& tag, int count);

/// One stack set of the best count frames per AP, recombined and written with the set's tag.
bool StackOneSet(TPipelineState& state, const TOptions& options, TPipelineView& view, const std::string& tag,
                 int count);

}  // namespace ph
