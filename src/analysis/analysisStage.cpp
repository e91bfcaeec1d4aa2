#include "analysis/analysisStage.h"

#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "pipeline/poolStage.h"

namespace ph {

namespace {

class TBufferingAnalysisJob : public TThreadJob {
public:
    TBufferingAnalysisJob(TPipelineState& state, const TOptions& options, int fileIndex)
        : State(state), Options(options), FileIndex(fileIndex)
    {
    }

    void Execute() override
    {
        while (true) {
            const int frame = TakeFrame(State.FrameQueue, State.FrameLock);
            if (frame < 0)
                return;
            AnalyseFrame(State, Options, frame, true, false, false, frame == 0, 10);
            ReleaseFrame(State, frame, false);
            State.StageProgress = frame;
            if (!State.Processing)
                return;
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    const int FileIndex;  ///< the recording being analysed, for the stage's own bookkeeping
};

}  // namespace

bool BufferingAndAnalysis(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex)
{
    state.Frames.EdgeSideCount = EdgeSideCountFor(options);
    FillFrameQueue(state.FrameQueue, state.Frames.Enabled, state.Frames.Order, -1);
    return RunPoolStage(state, view, TStage::BufferingAndAnalysis, StageJobCount(options), state.Frames.Count - 1,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TBufferingAnalysisJob>(state, options, fileIndex); });
}

}  // namespace ph
