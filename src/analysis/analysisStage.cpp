#include "analysis/analysisStage.h"

#include <chrono>
#include <thread>

#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "run/poolStage.h"

namespace ph {

void TFramePassJob::Execute()
{
    while (true) {
        const int frame = TakeFrame(State.FrameQueue, State.FrameLock);
        if (frame < 0)
            return;
        if (SurfacePass && frame != 0) {
            while (!State.SurfaceReferenceReady && State.Processing)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!State.SurfaceReferenceReady)
                return;  // cancelled
        }
        {
            // Whatever becomes of frame 0, the others must not wait for it any longer.
            struct TReleaseReference {
                std::atomic<bool>* Ready;
                ~TReleaseReference()
                {
                    if (Ready)
                        *Ready = true;
                }
            } release{SurfacePass && frame == 0 ? &State.SurfaceReferenceReady : nullptr};
            AnalyseFrame(State, Options, frame, true, false, SurfacePass, frame == 0, Radius);
        }
        if (!SurfacePass)
            ReleaseFrame(State, frame, false);
        State.StageProgress = frame;
        if (!State.Processing)
            return;
    }
}

bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    state.Frames.EdgeSideCount = EdgeSideCountFor(options);
    FillFrameQueue(state.FrameQueue, state.Frames.Enabled, state.Frames.Order, -1);
    return RunPoolStage(state, view, TStage::BufferingAndAnalysis, StageJobCount(options), state.Frames.Count - 1,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TFramePassJob>(state, options, false, 10); });
}

}  // namespace ph
