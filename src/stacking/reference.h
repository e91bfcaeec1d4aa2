// The reference image: the average of the best frames (in surface mode re-aligned globally to a first
// average), stored as the extra frame record n with its half-resolution form, and written as
// "lastReferenceFrame.tif" into the debug folder.
#pragma once

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// The frames that build the reference: the count when smaller than the recording's frames, else
/// frames - 1.
int ReferenceFrameCount(int count, int frames);

/// The stage "Reference Image" for the recording at queue index fileIndex. Returns Processing.
bool BuildReferenceImage(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

/// Adds frame's window into acc shifted back by (dx, dy); pixels without data (0) never count.
void AccumulateFrame(TImageStack& acc, const TDoubleWordArray& image, int dy, int dx);

/// Turns acc into the reference record (round(sum / weight), 0 where nothing arrived) and, with
/// save, writes it as a 16-bit RGB TIF into the debug folder (a failure to write is ignored).
void FinishReference(TPipelineState& state, const TImageStack& acc, bool save);

/// Whether the last output stack can serve as reference for the current window; with fill it is
/// copied (block-summed for a drizzled stack) into acc.
bool LastStackAsReference(const TPipelineState& state, TImageStack& acc, bool fill);

}  // namespace ph
