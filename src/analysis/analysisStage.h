// The stage "Buffering and Image Analysis": every enabled frame is prepared (read, repaired,
// centred and cut) on the pool; buffering keeps the windows for the later stages.
#pragma once

#include "pipeline/options.h"
#include "pipeline/pipelineState.h"
#include "pipeline/pipelineView.h"

namespace ph {

/// Runs the stage for the recording at queue index fileIndex. Returns Processing.
bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

}  // namespace ph
