// MAP recombination: every output pixel is taken from the covering alignment point whose stack is
// sharpest there, with feathered masks so that no seams appear.
#pragma once

#include <vector>

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// One AP's sharpness map: the stack's detail (|5 x 5 high-pass - stack|) blurred by the
/// sharpness-map kernel without normalisation (the two outer rows and columns do not contribute).
void SharpnessMapOf(TAlignmentPoint& ap, const TKernel1D& blur, int scale = 1);

/// The stage "MAP Analysis": every AP that received frames gets its sharpness map (colour stacks
/// first take red + 2 x green as their mono plane). Returns Processing.
bool BuildSharpnessMaps(TPipelineState& state, const TOptions& options, TPipelineView& view, const TKernel1D& blur);

/// An AP stack's mean at output pixel (x, y); false where it has no data there.
bool APValueAt(const TAlignmentPoint& ap, int scale, int x, int y, float& mono, float& red, float& green, float& blue);

/// The stage "MAP Recombination": assigns every output pixel to the sharpest covering AP, feathers
/// the masks with a sigma-3 Gaussian and forms the weighted mean into state.LastStack; then
/// FillUncovered with the reference image, on jobCount jobs (the same result with any number).
/// Returns Processing: a cancel is answered between bands of rows and between points, leaving the
/// output unfinished.
bool Recombine(TPipelineState& state, TPipelineView& view, int jobCount = 1);

/// Leaves no cell of output without data: where the masks' weights add up to less than one, the
/// reference (window values, 0 = no data; one reference pixel per scale x scale output cells) makes
/// up the rest; cells that still have nothing are made up from their surroundings (FillFromPyramid).
void FillUncovered(TImageStack& output, const TDoubleWordArray& reference, int scale);

/// Makes up the cells of a w x h plane whose weight is below 1 (0 = no data) from a pyramid of
/// weighted means, each level interpolated bilinearly into the one below: values change smoothly
/// away from the cells with data. Every cell that any data reaches ends with weight 1.
void FillFromPyramid(std::vector<float>& values, std::vector<float>& weights, int w, int h);

}  // namespace ph
