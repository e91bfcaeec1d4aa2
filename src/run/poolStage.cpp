#include "run/poolStage.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ph {

int StageJobCount(const TOptions& options)
{
    const int processors = ProcessorCount();
    return options.ThreadCount > 0 ? std::min(options.ThreadCount, processors) : processors;
}

bool RunPoolStage(TPipelineState& state, TPipelineView& view, TStage stage, int jobCount, int gaugeMaximum,
                  const std::function<void(TStaticThreadPool&)>& addJob, int initialProgress)
{
    const auto started = std::chrono::steady_clock::now();
    state.StageProgress = initialProgress;

    // The pool frees itself when its last job is done; the job-done handler (on this thread)
    // notices that and the stage forgets the pool.
    bool jobsDone = false;
    auto* pool = new TStaticThreadPool(&state.MainThreadCalls);
    for (int i = 0; i < std::max(1, jobCount); ++i)
        addJob(*pool);
    pool->OnJobDone = [&jobsDone, pool] {
        if (pool->Done() == pool->Total())
            jobsDone = true;
    };
    pool->FreeWhenDone = true;
    const auto lifetime = pool->Lifetime();
    pool->Start(false);

    int shown = -1;
    bool cancelled = false;
    while (!jobsDone) {
        // A job's end (a call it posts) ends the wait at once: the stage does not sit out the rest
        // of the 20 ms after its last job.
        state.MainThreadCalls.WaitFor(std::chrono::milliseconds(20));
        if (!cancelled) {
            const int progress = state.StageProgress.load();
            if (progress != shown) {
                view.SetStageGauge(progress, gaugeMaximum);
                shown = progress;
            }
            cancelled = !state.Processing;
        }
        view.Pump();
        state.MainThreadCalls.RunPending();
    }
    // The last worker is destroying the pool now; nothing of it outlives the stage.
    lifetime->WaitGone(&state.MainThreadCalls);

    if (stage != TStage::MapRecombination && stage != TStage::None) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        view.SetStageTime(stage, state.Processing ? FormatStageTime(seconds) : std::string("N/A"));
    }
    return state.Processing;
}

namespace {

class TItemJob : public TThreadJob {
public:
    TItemJob(TPipelineState& state, std::atomic<int>& next, int count, const std::function<void(int)>& work)
        : State(state), Next(next), Count(count), Work(work)
    {
    }

    void Execute() override
    {
        for (int k = Next++; k < Count && State.Processing; k = Next++) {
            Work(k);
            std::lock_guard guard(State.ProgressLock);
            ++State.StageProgress;
        }
    }

private:
    TPipelineState& State;
    std::atomic<int>& Next;
    const int Count;
    const std::function<void(int)>& Work;
};

}  // namespace

bool RunPoolItems(TPipelineState& state, TPipelineView& view, TStage stage, int jobCount, int count,
                  const std::function<void(int)>& work)
{
    std::atomic<int> next{0};
    return RunPoolStage(state, view, stage, jobCount, count,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TItemJob>(state, next, count, work); });
}

}  // namespace ph
