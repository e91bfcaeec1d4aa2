/*
 * Measures the frames of a recording on a thread pool. BufferingAndAnalysis fills the shared frame
 * queue, then the pool's TFramePassJob objects drain it until it is empty or Processing turns
 * false. With the match estimator, a kernel has to be built before that pass can start.
 */
#include "analysis/analysisStage.h"

#include <chrono>

#include "analysis/frameAccess.h"
#include "analysis/matchQuality.h"
#include "analysis/quality.h"
#include "analysis/surfaceStabilisation.h"
#include "run/poolStage.h"

namespace ph {

void TFramePassJob::Execute()
{
    while (true) {
        int position = 0;
        const int frame = TakeFrame(State.FrameQueue, State.FrameLock, position);
        if (frame < 0)
            return;
        if (SurfacePass) {
            RegisterSurfaceFrame(State, Options, frame, Radius, position);
        } else {
            const TFrameInformation& info = State.Frames.Frame(frame);
            // A sampled frame may no longer hold its window, so width and image are checked before
            // reuse; otherwise the frame is prepared again.
            if (Sampled && (*Sampled)[frame] && info.PreparedWidth > 0 && !info.Image.Empty())
                EstimateQuality(State, Options, frame, true);
            else
                AnalyseFrame(State, Options, frame, true, false, false, false);
            ReleaseFrame(State, frame, false);
        }
        State.StageProgress = position;
        // Tested after the frame is measured and released, so a stop lets each job finish the
        // frame it holds.
        if (!State.Processing)
            return;
    }
}

bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    const auto started = std::chrono::steady_clock::now();
    state.Frames.EdgeSideCount = EdgeSideCountFor(options);
    // The match estimator first averages a sample of the windows; the stage's time holds both passes.
    std::vector<std::uint8_t> sampled;
    // BuildMatchKernel runs only with MatchQuality on and EdgeQuality off; if it returns false,
    // the frame pass is skipped.
    if (!options.MatchQuality || options.EdgeQuality || BuildMatchKernel(state, options, view, sampled)) {
        FillFrameQueue(state.FrameQueue, state.Frames.Enabled, state.Frames.Order, -1);
        // Every frame is measured on its own (the duplicate test looks at both neighbours as they
        // come): the pass may go either way.
        TurnForNextPass(state.FrameQueue, state.Frames.LastPassBackward);
        RunPoolStage(state, view, TStage::None, StageJobCount(options), state.Frames.Count - 1,
                     [&](TStaticThreadPool& pool) {
                         // The jobs keep a pointer to the local sampled, which must outlive them.
                         // The radius 10 is read only in a surface pass and has no effect here.
                         pool.AddJob<TFramePassJob>(state, options, false, 10, sampled.empty() ? nullptr : &sampled);
                     });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    view.SetStageTime(TStage::BufferingAndAnalysis, state.Processing ? FormatStageTime(seconds) : std::string("N/A"));
    return state.Processing;
}

}  // namespace ph
