// Artifact detection: frames whose gradient energy jumps abruptly from one block column or row to
// the next, far more than in a typical frame of the recording, and duplicate frames are pushed to
// the end of the ranking.
#pragma once

#include "run/frames.h"

namespace ph {

/// The largest column or row energy jump of the frame over its median jump (0 when the window has
/// at most 20 blocks in either direction).
void MeasureArtifact(TFrameInformation& info);

/// Frames whose ratio exceeds five times the recording's two-thirds value get -5; duplicates -2.
void RejectArtifacts(TFrames& frames);

}  // namespace ph
