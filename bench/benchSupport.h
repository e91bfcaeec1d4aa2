// Shared by the benchmarks: one generated recording per run, and the ratios printed at the end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"
#include "samplegen/sampleGenerator.h"

namespace ph::bench {

/// A generated planet recording (640 x 480, 12-bit, 400 frames), written once per run into a
/// temporary folder. Returns the path of its SER file.
const std::string& SampleRecording();

/// A generated surface recording (1280 x 960, 12-bit, 100 frames, with drift), written once per run.
const std::string& SurfaceRecording();

/// Opens file in state's reader and sets the frame records up as a run would before its stages.
bool OpenForStages(TPipelineState& state, const std::string& file);

/// Real time per iteration of a finished benchmark, by name; 0 when it did not run.
double RealTime(const std::string& name);

/// Writes a sample into a fresh temporary folder named after prefix, saying what it generates.
/// Returns the folder, or an empty text (with the reason on stderr) when it cannot.
std::string WriteSampleFolder(const samplegen::TSampleOptions& sample, const char* prefix);

/// Queues file with the percentage stack sets given (the frame-count sets off), writing into its
/// folder, analyses it and places the grid on its best frame. False when the analysis failed.
bool AnalyseWithGrid(TPipelineState& state, TOptions& options, TPipelineView& view, const std::string& file,
                     int percent1, int percent2);

/// A run in a child process: whether it exited with 0, its wall time, its peak resident memory and
/// what it read from the disk.
struct TChildRun {
    bool Ok = false;
    double Seconds = 0.0;
    double PeakMB = 0.0;
    double ReadGB = 0.0;
};
/// Runs child in a forked process (its return value is the exit status) and measures it; the
/// process's memory and disk reads are the child's alone.
TChildRun RunInChildProcess(const std::function<int()>& child);

/// (frame, point) pairs the percentage stack sets of the last stack run added.
long long StackedPairs(const TPipelineState& state, const TOptions& options);

/// A view that adds up the wall time of every stage, by stage label, from the moment its icon turns
/// busy to the moment it turns done or stopped (the shown times are rounded to a tenth).
class TStageTimes : public TNullView {
public:
    std::map<std::string, double> Seconds;
    void SetStageIcon(TStage stage, TStageState state) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (state == TStageState::StageBusy) {
            Started[stage] = now;
        } else if ((state == TStageState::StageDone || state == TStageState::StageStopped) && Started.count(stage)) {
            Seconds[StageLabel(stage)] += std::chrono::duration<double>(now - Started[stage]).count();
            Started.erase(stage);
        }
    }

private:
    std::map<TStage, std::chrono::steady_clock::time_point> Started;
};

}  // namespace ph::bench
