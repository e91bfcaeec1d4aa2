#include "analysis/analysisStage.h"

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
            AnalyseFrame(State, Options, frame, true, false, false, false);
            ReleaseFrame(State, frame, false);
        }
        State.StageProgress = frame;
        if (!State.Processing)
            return;
    }
}

bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    state.Frames.EdgeSideCount = EdgeSideCountFor(options);
    if (options.MatchQuality && !options.EdgeQuality && !BuildMatchKernel(state, options, view))
        return false;
    FillFrameQueue(state.FrameQueue, state.Frames.Enabled, state.Frames.Order, -1);
    return RunPoolStage(state, view, TStage::BufferingAndAnalysis, StageJobCount(options), state.Frames.Count - 1,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TFramePassJob>(state, options, false, 10); });
}

}  // namespace ph
