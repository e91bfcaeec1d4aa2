// A full stack run of a generated 640 x 480 8-bit 2000-frame recording with a default grid and the
// stack sets 10 % and 25 %: each stage's time as a ratio to one plain read of the file in the same
// run, the peak memory, and (frame, point) pairs per second for alignment and stacking. Then the
// quality measures' cost: the whole run (analysis, grid, stack) with the default match estimator
// against the gradient estimator, on the same planet recording and on a 1280 x 960 8-bit surface
// recording of 800 frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/ranking.h"
#include "bench/benchSupport.h"
#include "driver/processRecordings.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/alignmentPoints.h"

namespace ph::bench {

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// The whole run of file on fresh state with the match estimator or the gradient, buffering
/// automatic; 0 when it failed.
double WholeRun(const std::string& file, bool surface, bool match)
{
    TPipelineState state;
    state.BufferingMode = BufferingAutomatic;  // as a new installation has it: off for a surface SER
    TOptions options;
    options.SurfaceMode = surface;
    options.MatchQuality = match;
    TStageTimes view;
    const auto started = std::chrono::steady_clock::now();
    if (!AnalyseWithGrid(state, options, view, file, 10, 25) ||
        StackQueue(state, options, view) != TRunResult::Completed)
        return 0.0;
    return Seconds(started);
}

/// Prints the whole run with the match estimator against the gradient, each run twice in turn (the
/// page cache warm for both) and the faster of each taken.
void CompareEstimators(const char* what, const std::string& file, bool surface)
{
    double match = 1e30, gradient = 1e30;
    for (int round = 0; round < 2; ++round) {
        gradient = std::min(gradient, WholeRun(file, surface, false));
        match = std::min(match, WholeRun(file, surface, true));
    }
    if (match <= 0.0 || gradient <= 0.0) {
        std::printf("%s: a run failed\n", what);
        return;
    }
    std::printf("%-31s %8.2f s match, %8.2f s gradient: %5.2f x\n", what, match, gradient, match / gradient);
}

}  // namespace

int RunStackBenchmark()
{
    samplegen::TSampleOptions sample;
    sample.Frames = 2000;
    sample.BitDepth = 8;
    const std::string folder = WriteSampleFolder(sample, "phstackrun");
    if (folder.empty())
        return 1;
    const std::string file = folder + "/sample.ser";

    // One plain sequential read of every frame.
    auto started = std::chrono::steady_clock::now();
    {
        TTinyAvi reader;
        TImgWord frame;
        if (!reader.OpenRecording(file, 0, 999999))
            return 1;
        for (int f = 0; f < reader.FrameCount(); ++f)
            (void)reader.ReadMonoFrame(f, frame);
    }
    const double plainRead = Seconds(started);

    TPipelineState state;
    TOptions options;
    TStageTimes view;
    started = std::chrono::steady_clock::now();
    if (!AnalyseWithGrid(state, options, view, file, 10, 25))
        return 1;
    if (StackQueue(state, options, view) != TRunResult::Completed)
        return 1;
    const double total = Seconds(started);

    // Pairs the two stages worked on.
    const TFrames& frames = state.Frames;
    long long aligned = 0;
    for (int i = 1; i <= frames.APCount; ++i)
        for (int f = 0; f < frames.Count; ++f)
            if (RankPosition(frames, options, f, state.StackLimits.FramesNeeded, i) >= 0)
                ++aligned;
    const long long stacked = StackedPairs(state, options);
    std::map<std::string, double>& stageSeconds = view.Seconds;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nstack run: %d frames, %d alignment points (size %d), stack sets 10 %% and 25 %%\n", frames.Count,
                frames.APCount, options.APSize);
    std::printf("plain read of the file          %8.2f s\n", plainRead);
    std::printf("whole run (analyse + stack)     %8.2f s   %6.2f x the plain read\n", total, total / plainRead);
    for (const auto& [stage, seconds] : stageSeconds)
        std::printf("  %-29s %8.2f s   %6.2f x\n", stage.c_str(), seconds, seconds / plainRead);
    const double alignSeconds = stageSeconds["Image Alignment"], stackSeconds = stageSeconds["Image Stacking"];
    std::printf("alignment: %lld pairs, %.0f pairs/s; stacking: %lld pairs, %.0f pairs/s\n", aligned,
                alignSeconds > 0 ? aligned / alignSeconds : 0.0, stacked,
                stackSeconds > 0 ? stacked / stackSeconds : 0.0);
    std::printf("peak memory (resident) %.0f MB\n", usage.ru_maxrss / 1024.0);

    std::printf("\nwhole run with the match estimator against the gradient (the faster of two runs each):\n");
    CompareEstimators("planet 640 x 480, 2000 frames", file, false);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    samplegen::TSampleOptions surface;
    surface.Width = 1280;
    surface.Height = 960;
    surface.Frames = 800;
    surface.BitDepth = 8;
    surface.Surface = true;
    const std::string surfaceFolder = WriteSampleFolder(surface, "phstackrunsurface");
    if (surfaceFolder.empty())
        return 1;
    CompareEstimators("surface 1280 x 960, 800 frames", surfaceFolder + "/sample.ser", true);
    std::filesystem::remove_all(surfaceFolder, ec);
    return 0;
}

}  // namespace ph::bench
