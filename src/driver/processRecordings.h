// The pipeline driver: one processing run over the queue of recordings, each recording through the
// stages in their fixed order, with progress, cancel and the run's log lines.
#pragma once

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// How a run ended.
enum class TRunResult {
    Completed,  ///< "Processing completed"
    Cancelled,  ///< "Processing was cancelled"
    Halted,     ///< an unexpected failure stopped the run; the state is left as it was
};

inline constexpr const char* HaltedMessage =
    "Pixelharvest!2 execution halted. Please let the author know with complete instructions on how you "
    "achieved to display this message";
/// The fewest frames a stack is made of (the stack button's rule).
inline constexpr int MinimumStackFrames = 3;
/// The reference-frame slider's minimum.
inline constexpr int MinimumReferenceCount = 10;
inline constexpr const char* NoValidAPsMessage = "Oops, there are no valid alignment points left!";

/// One processing run over state.OpenFiles on the calling (main) thread. analyseOnly: only the
/// first recording, ending after analysis and ranking. stackAsked: the analysis is the first step of
/// a stack the user asked for (its failures say that nothing was stacked). Must not be called while
/// a run is active.
TRunResult ProcessRecordings(TPipelineState& state, const TOptions& options, TPipelineView& view, bool analyseOnly,
                             bool stackAsked = false);

/// "2) Analyse": invalidates the analysis and stabilisation and analyses the first recording.
TRunResult AnalyseFirstRecording(TPipelineState& state, const TOptions& options, TPipelineView& view,
                                 bool stackAsked = false);
/// "3) Stack": a full run over the queue.
TRunResult StackQueue(TPipelineState& state, const TOptions& options, TPipelineView& view);
/// "Cancel...": the running stage stops at its next poll; folder monitoring is switched off.
void CancelRun(TPipelineState& state);

/// The frame-window geometry and background threshold as the controls give them.
void TakeWindowFromOptions(TFrameWindow& window, const TOptions& options);

/// The status bar's frame count: "300 Frames", or "4 of 300 frames complete" for a recording that
/// ends before its last frame.
std::string FrameCountText(int frames, int complete);

/// The message for a recording that cannot be opened: its name and the reader's reason.
std::string OpenFailureText(const std::string& fileName, const std::string& reason);

/// What a recording's missing frames mean for a run: "only 4 of 300 frames of NAME could be read
/// (the file ends early); the rest are left out", or empty when none is missing.
std::string MissingFramesText(const std::string& fileName, int frames, int unreadable, int complete);

/// The file name without its folder, as the status bar shows it.
std::string DisplayName(const std::string& fileName, bool imageFolderMode);

}  // namespace ph
