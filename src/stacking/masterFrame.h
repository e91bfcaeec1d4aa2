// Master calibration frames: the plain mean of every frame of the open recording, without alignment
// or selection (a recording of the dark sky, or of an evenly lit field), optionally after the loaded
// master dark, written as a 16-bit RGB TIF that loads back as a master dark or flat.
#pragma once

#include <string>

#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// Why the loaded master dark cannot be used for a master frame of the open recording (a dark of
/// another size), or empty.
[[nodiscard]] std::string MasterDarkMismatch(const TPipelineState& state);

/// Averages every frame of the recording open in state.Reader into fileName (TIF). A frame that
/// can be read neither in colour nor in mono is skipped. An existing file is replaced only with
/// overwrite; the file appears only when complete (never half-written). Cancelling (Processing
/// false) writes nothing. With useDark, a loaded dark of another size refuses the work at once
/// (MasterDarkMismatch). False with a reason when nothing was written.
[[nodiscard]] bool CreateMasterFrame(TPipelineState& state, TPipelineView& view, const std::string& fileName,
                                     bool useDark, bool overwrite, std::string& error);

}  // namespace ph
