// Drizzle's finish: each point's drizzled stack joined with the same frames stacked at the
// recording's scale and enlarged, so that the finer grid adds only the detail its frames agree on,
// and what the user is told when it adds none.
#pragma once

#include <string>

#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// What the finer grid added to a stack set.
struct TDrizzleYield {
    int Points = 0;               ///< points joined
    double Gain = 0.0;            ///< mean over the points of the share of the drizzled detail kept, 0..1
    double FramesPerPoint = 0.0;  ///< frames stacked at each point, on average
};

/// Joins one point's stacks: its drizzled halves (Stack: even turns, DrizzleOdd: odd turns) and its
/// stack at the recording's scale (Coarse), into Stack: the coarse stack enlarged with Lanczos-3, plus
/// the drizzled stack's detail finer than about a recording pixel times the share of it both halves
/// agree on (the signal against the noise: 0 keeps the enlargement alone; without detail, 0 always).
/// Frees the helpers. Returns that share, or -1 when the point has nothing to join.
double JoinDrizzle(TAlignmentPoint& ap, int scale, bool withDetail = true);

/// The frames per point below which the finer grid cannot be filled: it has scale x scale places
/// per recording pixel and frames land on them at random, so it takes about twice that many.
inline int FramesToFill(int scale)
{
    return 2 * scale * scale;
}

/// Every ready point of the run's stack set of count frames joined on jobCount jobs; a point with
/// fewer frames than FramesToFill keeps its enlargement alone. Returns Processing.
bool JoinDrizzleStacks(TPipelineState& state, TPipelineView& view, int jobCount, int count, TDrizzleYield& yield);

/// The advice when drizzle cannot pay, empty when it does: too few frames stacked per point to fill
/// the finer grid, or a recording whose stack shows no detail near the recording pixel's limit.
std::string DrizzleAdvice(const TDrizzleYield& yield, int scale);

}  // namespace ph
