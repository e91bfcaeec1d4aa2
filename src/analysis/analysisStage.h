// The stage "Buffering and Image Analysis": every enabled frame is prepared (read, repaired,
// centred and cut) on the pool; buffering keeps the windows for the later stages.
#pragma once

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"
#include "run/processHelpers.h"

namespace ph {

/// A job of the two frame passes: takes frames from the frame queue and analyses each (the surface
/// pass, or preparation with quality followed by ReleaseFrame), reporting the frame as progress.
class TFramePassJob : public TThreadJob {
public:
    /// sampled (when given): frames whose windows this stage prepared already (for the match
    /// estimator's mean); those still held are measured without being read again.
    TFramePassJob(TPipelineState& state, const TOptions& options, bool surfacePass, int radius,
                  const std::vector<std::uint8_t>* sampled = nullptr)
        : State(state), Options(options), SurfacePass(surfacePass), Radius(radius), Sampled(sampled)
    {
    }
    void Execute() override;

private:
    TPipelineState& State;
    const TOptions& Options;
    const bool SurfacePass;
    const int Radius;
    const std::vector<std::uint8_t>* Sampled;
};

/// Runs the stage for the recording at queue index fileIndex. Returns Processing.
bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

}  // namespace ph
