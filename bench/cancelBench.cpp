// How quickly a cancel takes effect in every stage: a run is cancelled a little after a stage has
// started (at the view's first pump 20 ms or more into it, as a click on "Cancel..." arrives), and
// the time to the stage's end and to the run's return is measured. 640 x 480 8-bit recordings: a
// 1000-frame planet and a 300-frame surface.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/benchSupport.h"
#include "driver/processRecordings.h"

namespace ph::bench {

namespace {

using TClock = std::chrono::steady_clock;

/// Cancels the run the first time it pumps at least Delay after Target turned busy.
class TCancellingView : public TNullView {
public:
    TCancellingView(TPipelineState& state, TStage target) : State(state), Target(target) { }

    void Pump() override
    {
        if (Busy && !Cancelled && TClock::now() - Started >= std::chrono::milliseconds(20)) {
            Cancelled = true;
            CancelledAt = TClock::now();
            CancelRun(State);
        }
    }
    void SetStageIcon(TStage stage, TStageState state) override
    {
        if (stage != Target)
            return;
        if (state == TStageState::StageBusy) {
            Busy = true;
            Started = TClock::now();
        } else if (Busy && (state == TStageState::StageStopped || state == TStageState::StageDone)) {
            Busy = false;
            EndedAt = TClock::now();
        }
    }

    TPipelineState& State;
    TStage Target;
    bool Busy = false, Cancelled = false;
    TClock::time_point Started{}, CancelledAt{}, EndedAt{};
};

double Ms(TClock::time_point from, TClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void Report(const char* label, const TCancellingView& view, TClock::time_point returned, TRunResult result)
{
    if (!view.Cancelled) {
        std::printf("  %-30s the stage ended before a cancel arrived\n", label);
        return;
    }
    std::printf("  %-30s stage stopped %7.1f ms, run returned %7.1f ms after the cancel (%s)\n", label,
                Ms(view.CancelledAt, view.EndedAt), Ms(view.CancelledAt, returned),
                result == TRunResult::Cancelled ? "cancelled" : "not reported as cancelled");
}

}  // namespace

int RunCancelBenchmark()
{
    samplegen::TSampleOptions planet;
    planet.Frames = 1000;
    planet.BitDepth = 8;
    samplegen::TSampleOptions surface = planet;
    surface.Frames = 300;
    surface.Surface = true;
    const std::string planetFolder = WriteSampleFolder(planet, "phcancel"),
                      surfaceFolder = WriteSampleFolder(surface, "phcancel");
    if (planetFolder.empty() || surfaceFolder.empty())
        return 1;
    std::printf("\ncancel latency (2 threads)\n");
    // The first stage of an analysis: surface stabilisation on the surface recording, the analysis
    // stage on the planet.
    for (const bool surfaceMode : {true, false}) {
        const std::string& folder = surfaceMode ? surfaceFolder : planetFolder;
        const TStage stage = surfaceMode ? TStage::SurfaceStabilisation : TStage::BufferingAndAnalysis;
        TPipelineState state;
        TOptions options;
        options.SurfaceMode = surfaceMode;
        options.OutputFolder = folder;
        state.OpenFiles.Items.resize(1);
        AddOpenFile(state.OpenFiles, folder + "/sample.ser", 0, 999999);
        TCancellingView view(state, stage);
        const TRunResult result = AnalyseFirstRecording(state, options, view);
        Report(StageLabel(stage), view, TClock::now(), result);
    }
    for (TStage stage : {TStage::ReferenceImage, TStage::ImageAlignment, TStage::ImageStacking, TStage::MapAnalysis,
                         TStage::MapRecombination}) {
        TPipelineState state;
        TOptions options;
        TNullView quiet;
        if (!AnalyseWithGrid(state, options, quiet, planetFolder + "/sample.ser", 25, 50))
            return 1;
        TCancellingView view(state, stage);
        const TRunResult result = StackQueue(state, options, view);
        Report(StageLabel(stage), view, TClock::now(), result);
    }
    std::error_code ec;
    std::filesystem::remove_all(planetFolder, ec);
    std::filesystem::remove_all(surfaceFolder, ec);
    return 0;
}

}  // namespace ph::bench
