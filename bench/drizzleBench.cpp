// Stacking at the three scales: a generated 640 x 480 recording stacked with a 640 x 480 window at
// scale 1 with whole-pixel shifts, at scale 1 with sub-pixel shifts and drizzled at scale 3.
// Prints the stacking stage's (frame, point) pairs per second of each and the process's peak
// memory after each (the drizzle run comes last: its stacks are nine times larger).
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/ranking.h"
#include "bench/benchSupport.h"
#include "driver/processRecordings.h"
#include "stacking/alignmentPoints.h"

namespace ph::bench {

int RunDrizzleBenchmark()
{
    samplegen::TSampleOptions sample;
    sample.Frames = 300;
    sample.BitDepth = 8;
    const std::string folder = WriteSampleFolder(sample, "phdrizzlerun");
    if (folder.empty())
        return 1;
    TPipelineState state;
    TOptions options;
    options.TrackWidth = 80;  // a 640 x 480 window
    options.TrackHeight = 60;
    TStageTimes view;
    if (!AnalyseWithGrid(state, options, view, folder + "/sample.ser", 25, 0))
        return 1;
    struct {
        const char* Name;
        bool SubPixel;
        int Drizzle;
    } modes[] = {
        {"scale 1, whole pixels", false, 0}, {"scale 1, sub-pixel", true, 0}, {"scale 3 (drizzle 3.0 X)", true, 2}};
    std::printf("\nstacking: %d frames of %d x %d, window %d x %d, %d alignment points, stack set 25 %%\n",
                state.Frames.Count, sample.Width, sample.Height, state.Window.WindowWidth, state.Window.WindowHeight,
                state.Frames.APCount);
    double first = 0;
    for (const auto& m : modes) {
        options.SubPixelStacking = m.SubPixel;
        options.Drizzle = m.Drizzle;
        view.Seconds.clear();
        if (StackQueue(state, options, view) != TRunResult::Completed)
            return 1;
        const long long pairs = StackedPairs(state, options);
        const double seconds = view.Seconds["Image Stacking"];
        const double rate = seconds > 0 ? pairs / seconds : 0.0;
        if (first == 0)
            first = rate;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%-26s %7lld pairs in %6.2f s  %8.0f pairs/s  (%.2f x the first)  peak memory %.0f MB\n", m.Name,
                    pairs, seconds, rate, first > 0 ? rate / first : 0.0, usage.ru_maxrss / 1024.0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

}  // namespace ph::bench
