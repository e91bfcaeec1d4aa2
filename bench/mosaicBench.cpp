// Mosaic-sized work: a generated 3000 x 2000 16-bit surface recording (1000 frames, about 12 GB) stacked
// with the default settings (buffering automatic) and the stack sets 10 % and 25 %, against a 1280 x 960 recording of
// as many frames: each run's time per megapixel of frames and its peak memory. Each run is a child process of its own,
// so that its peak is its own; each recording is removed after its run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchSupport.h"
#include "driver/processRecordings.h"
#include "samplegen/sampleGenerator.h"

namespace ph::bench {

namespace {

/// The process's resident memory now and at its peak so far (MB), from /proc/self/status.
std::pair<double, double> ResidentMB()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double now = 0.0, peak = 0.0;
    if (!f)
        return {now, peak};
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            now = kb / 1024.0;
        else if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            peak = kb / 1024.0;
    }
    std::fclose(f);
    return {now, peak};
}

/// The stage times, and the resident memory when each stage ends and the peak up to then.
class TStageMemory : public TStageTimes {
public:
    std::map<std::string, std::pair<double, double>> Memory;
    void SetStageIcon(TStage stage, TStageState state) override
    {
        TStageTimes::SetStageIcon(stage, state);
        if (state == TStageState::StageDone)
            Memory[StageLabel(stage)] = ResidentMB();
    }
};

/// Stacks file in surface mode in a child process: its wall time and its peak resident memory.
TChildRun RunInChild(const std::string& file)
{
    return RunInChildProcess([&] {
        TPipelineState state;
        state.BufferingMode = BufferingAutomatic;  // the default of a new installation
        TOptions options;
        options.SurfaceMode = true;
        TStageMemory view;
        const bool ok = AnalyseWithGrid(state, options, view, file, 10, 25) &&
            StackQueue(state, options, view) == TRunResult::Completed;
        for (const auto& [stage, seconds] : view.Seconds) {
            const auto [now, peak] = view.Memory[stage];
            std::printf("    %-29s %8.2f s   resident at its end %6.0f MB, peak so far %6.0f MB\n", stage.c_str(),
                        seconds, now, peak);
        }
        return ok ? 0 : 1;
    });
}

}  // namespace

int RunMosaicBenchmark(int frames)
{
    struct TSize {
        int Width, Height;
    };
    const TSize sizes[] = {{1280, 960}, {3000, 2000}};
    double perMegapixel[2] = {};
    std::printf("mosaic run: %d frames of 16 bits each, surface mode, stack sets 10 %% and 25 %%\n", frames);
    for (int k = 0; k < 2; ++k) {
        const auto [w, h] = sizes[k];
        const double bytes = 2.0 * w * h * frames;
        std::error_code ec;
        const auto space = std::filesystem::space(std::filesystem::temp_directory_path(), ec);
        if (ec || static_cast<double>(space.available) < bytes + 1e9) {
            std::fprintf(stderr,
                         "%d x %d: the temporary folder has room for less than the recording (%.1f GB) and 1 GB\n", w,
                         h, bytes / 1e9);
            return 1;
        }
        samplegen::TSampleOptions sample;
        sample.Width = w;
        sample.Height = h;
        sample.Frames = frames;
        sample.BitDepth = 16;
        sample.Surface = true;
        const std::string folder = WriteSampleFolder(sample, "phmosaic");
        if (folder.empty())
            return 1;
        std::printf("  %d x %d (%.1f GB):\n", w, h, bytes / 1e9);
        const TChildRun run = RunInChild(folder + "/sample.ser");
        std::filesystem::remove_all(folder, ec);
        if (!run.Ok) {
            std::fprintf(stderr, "the run of %d x %d failed\n", w, h);
            return 1;
        }
        const double megapixels = static_cast<double>(w) * h * frames / 1e6;
        perMegapixel[k] = run.Seconds / megapixels;
        std::printf("  %d x %d: %.1f s, %.2f ms per megapixel of frames, peak memory %.0f MB\n", w, h, run.Seconds,
                    1e3 * perMegapixel[k], run.PeakMB);
    }
    std::printf("time per megapixel, 3000 x 2000 against 1280 x 960: %.2f\n", perMegapixel[1] / perMegapixel[0]);
    return 0;
}

}  // namespace ph::bench
