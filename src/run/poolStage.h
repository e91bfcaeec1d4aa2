// The one way a parallel stage runs: a fresh pool, ThreadCount identical jobs, and a 20 ms wait
// loop on the main thread that shows progress, keeps the front end alive and notices a cancel.
#pragma once

#include <functional>

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"
#include "run/processHelpers.h"

namespace ph {

/// Jobs for a stage: ThreadCount from the options (0 = one per processor), at least 1.
int StageJobCount(const TOptions& options);

/// Runs one parallel stage. The caller has filled the stage's work queue; addJob adds one job to
/// the pool and is called jobCount times. The wait loop polls every 20 ms: it shows StageProgress on
/// the stage gauge (0..gaugeMaximum) when it changed, pumps the view and serves the pool's
/// main-thread calls. After a cancel it stops showing progress but still waits, serving calls,
/// until the jobs have returned (each returns after its current item), so that no pool outlives
/// its stage. The stage's time label gets "N.N sec." or "N/A" (MAP Recombination has none).
/// Returns whether the run is still going (Processing).
/// initialProgress: where StageProgress starts (a stage may continue the count of an earlier pass).
bool RunPoolStage(TPipelineState& state, TPipelineView& view, TStage stage, int jobCount, int gaugeMaximum,
                  const std::function<void(TStaticThreadPool&)>& addJob, int initialProgress = 0);

/// Runs work(k) for every k in [0, count) as one parallel stage (RunPoolStage, its progress the
/// items done out of count): jobCount jobs take the items in order, side by side, and stop taking
/// them once the run is cancelled. Returns whether the run is still going (Processing).
bool RunPoolItems(TPipelineState& state, TPipelineView& view, TStage stage, int jobCount, int count,
                  const std::function<void(int)>& work);

}  // namespace ph
