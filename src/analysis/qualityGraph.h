// The quality graph: every frame's quality in recording order and in quality order, on the scale
// from the worst usable frame (0 %) to the best (100 %), with a marker at the frame on show.
#pragma once

#include "analysis/picture.h"
#include "run/frames.h"

namespace ph {

/// Draws the graph into rows 0..bottom and columns 0..right of picture. position: the frame view's
/// slider position; sortedMode: the frame view shows frames in quality order.
void DrawQualityGraph(TPicture& picture, int bottom, int right, int position, double best, double worst,
                      const TFrames& frames, bool sortedMode);

/// The graph as the main window shows it, width x height. When no frame has a usable quality it
/// says so instead, and the analysis is marked invalid (the frame view stops using quality order).
TPicture UpdateQualityGraph(TFrames& frames, int width, int height, int position, bool sortedMode);

}  // namespace ph
