// Colour stacking against mono stacking on the same frames: a generated 1280 x 960 RGB recording is
// analysed once, then stacked in colour (three planes through the frame cache) and as grayscale
// (its luminance). Prints (frame, point) pairs per second of both stacking stages and their ratio,
// the cache's hit rate, the most slots it held and what its twenty slots may hold at this size.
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
#include "recordings/imgBuffer.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/alignmentPoints.h"

namespace ph::bench {

namespace {

}  // namespace

int RunColourBenchmark()
{
    samplegen::TSampleOptions sample;
    sample.Width = 1280;
    sample.Height = 960;
    sample.Frames = 200;
    sample.BitDepth = 8;
    sample.Rgb = true;
    const std::string folder = WriteSampleFolder(sample, "phcolourrun");
    if (folder.empty())
        return 1;
    TPipelineState state;
    TOptions options;
    TStageTimes view;
    if (!AnalyseWithGrid(state, options, view, folder + "/sample.ser", 25, 50))
        return 1;

    double stacking[2] = {0, 0};
    long long pairs[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        options.ChosenColorMode = k == 0 ? 1 : 0;
        view.Seconds.clear();
        if (StackQueue(state, options, view) != TRunResult::Completed)
            return 1;
        stacking[k] = view.Seconds["Image Stacking"];
        pairs[k] = StackedPairs(state, options);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double rgbRate = stacking[0] > 0 ? pairs[0] / stacking[0] : 0.0;
    const double monoRate = stacking[1] > 0 ? pairs[1] / stacking[1] : 0.0;
    const double requests = static_cast<double>(state.ColourCacheHits + state.ColourCacheLoads);
    const double slotBytes = 3.0 * 2.0 * sample.Width * sample.Height;
    std::printf("\ncolour stacking: %d frames of %d x %d, %d alignment points, stack sets 25 %% and 50 %%\n",
                state.Frames.Count, sample.Width, sample.Height, state.Frames.APCount);
    std::printf("RGB stacking   %8lld pairs in %6.2f s   %8.0f pairs/s\n", pairs[0], stacking[0], rgbRate);
    std::printf("mono stacking  %8lld pairs in %6.2f s   %8.0f pairs/s\n", pairs[1], stacking[1], monoRate);
    if (monoRate > 0)
        std::printf("RGB / mono pairs per second     %6.2f\n", rgbRate / monoRate);
    std::printf("frame cache: %lld requests, hit rate %.1f %%, %lld frames read, at most %d slots held\n",
                static_cast<long long>(requests), requests > 0 ? 100.0 * state.ColourCacheHits / requests : 0.0,
                static_cast<long long>(state.ColourCacheLoads), state.ColourCachePeakSlots);
    std::printf("one slot %.1f MB; %d slots at most %.0f MB; held at the peak %.1f MB\n", slotBytes / 1e6,
                TImgBuffer::DefaultCapacity, TImgBuffer::DefaultCapacity * slotBytes / 1e6,
                state.ColourCachePeakSlots * slotBytes / 1e6);
    std::printf("peak memory of the process (resident) %.0f MB\n", usage.ru_maxrss / 1024.0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

}  // namespace ph::bench
