// The analysis stage on fresh state, as a run meets it, against one plain read of the same file:
// the 2000-frame 640 x 480 8-bit bench recording and an 800 x 600 16-bit one, with buffering on and
// off. Also the minor page faults the stage took (fresh memory touched for the first time) and the
// peak resident memory. "--json FILE" writes the figures for comparing runs. Also the speed at which
// this machine hands out fresh memory (first touch) against rewriting memory already held: buffering
// keeps one fresh window per frame, so where the first touch is slow (a virtual machine whose host
// backs the guest's memory only when it is first used) it sets what buffering costs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>

#include "analysis/analysisStage.h"
#include "analysis/quality.h"
#include "bench/benchSupport.h"
#include "run/pipelineState.h"

namespace ph::bench {

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct TFreshMemory {
    double FirstTouch = 0, Rewrite = 0;  ///< GB/s
};

/// 256 MB mapped as the frame windows are (transparent huge pages advised), touched once page by
/// page, then written over whole.
TFreshMemory MeasureFreshMemory()
{
    constexpr std::size_t Bytes = 256u << 20;
    TFreshMemory rates;
    void* block = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return rates;
    ::madvise(block, Bytes, MADV_HUGEPAGE);
    auto* bytes = static_cast<volatile char*>(block);
    auto started = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < Bytes; k += 4096)
        bytes[k] = 1;
    rates.FirstTouch = Bytes / Seconds(started) / 1e9;
    started = std::chrono::steady_clock::now();
    std::memset(block, 2, Bytes);
    rates.Rewrite = Bytes / Seconds(started) / 1e9;
    ::munmap(block, Bytes);
    return rates;
}

struct TAnalysisFigures {
    std::string Name;
    double PlainRead = 0, Buffered = 0, Unbuffered = 0;
    long FaultsBuffered = 0, FaultsUnbuffered = 0;
};

/// The stage once on a fresh state (nothing allocated yet), as the first stage of a run.
double AnalyseOnce(const std::string& file, int buffering, long& faults)
{
    TPipelineState state;
    TOptions options;
    state.BufferingMode = buffering;
    if (!OpenForStages(state, file))
        return -1;
    state.Window.GradientScale = GradientScaleFor(options.GradientScaleControl, state.Reader.ColorMode());
    TNullView view;
    const long before = MinorFaults();
    const auto started = std::chrono::steady_clock::now();
    BufferingAndAnalysis(state, options, view, 0);
    const double seconds = Seconds(started);
    faults = MinorFaults() - before;
    return seconds;
}

bool Measure(TAnalysisFigures& figures, const samplegen::TSampleOptions& sample)
{
    const std::string folder = WriteSampleFolder(sample, "phanalysis");
    if (folder.empty())
        return false;
    const std::string file = folder + "/sample.ser";
    {
        TTinyAvi reader;
        TImgWord frame;
        if (!reader.OpenRecording(file, 0, 999999))
            return false;
        // Once to bring the file into the page cache, once measured.
        for (int pass = 0; pass < 2; ++pass) {
            const auto started = std::chrono::steady_clock::now();
            for (int f = 0; f < reader.FrameCount(); ++f)
                (void)reader.ReadMonoFrame(f, frame);
            figures.PlainRead = Seconds(started);
        }
    }
    figures.Buffered = AnalyseOnce(file, 1, figures.FaultsBuffered);
    figures.Unbuffered = AnalyseOnce(file, 0, figures.FaultsUnbuffered);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return figures.Buffered > 0 && figures.Unbuffered > 0;
}

}  // namespace

int RunAnalysisBenchmark(const std::string& jsonFile)
{
    samplegen::TSampleOptions small;
    small.Frames = 2000;
    small.BitDepth = 8;
    samplegen::TSampleOptions deep;
    deep.Width = 800;
    deep.Height = 600;
    deep.Frames = 1000;
    deep.BitDepth = 16;
    TAnalysisFigures figures[2] = {{"640x480 8-bit 2000 frames"}, {"800x600 16-bit 1000 frames"}};
    // Measured first, before the process has freed anything it could be given back.
    const TFreshMemory fresh = MeasureFreshMemory();
    if (!Measure(figures[0], small) || !Measure(figures[1], deep))
        return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nanalysis stage on fresh state, as a ratio to one plain read of the same file\n");
    for (const TAnalysisFigures& f : figures)
        std::printf("  %-28s read %6.3f s   buffered %6.3f s %6.2f x (%ld page faults)   unbuffered %6.3f s %6.2f x "
                    "(%ld page faults)\n",
                    f.Name.c_str(), f.PlainRead, f.Buffered, f.Buffered / f.PlainRead, f.FaultsBuffered, f.Unbuffered,
                    f.Unbuffered / f.PlainRead, f.FaultsUnbuffered);
    std::printf("fresh memory: first touch %.2f GB/s, rewriting memory held %.2f GB/s\n", fresh.FirstTouch,
                fresh.Rewrite);
    std::printf("peak memory (resident) %.0f MB\n", usage.ru_maxrss / 1024.0);
    if (!jsonFile.empty()) {
        std::FILE* out = std::fopen(jsonFile.c_str(), "w");
        if (!out) {
            std::perror(jsonFile.c_str());
            return 1;
        }
        std::fprintf(out, "{\n  \"benchmark\": \"analysis-run\",\n  \"recordings\": [\n");
        for (int k = 0; k < 2; ++k) {
            const TAnalysisFigures& f = figures[k];
            std::fprintf(
                out,
                "    {\"name\": \"%s\", \"plain_read_s\": %.4f, \"buffered_s\": %.4f, \"buffered_ratio\": %.3f, "
                "\"buffered_page_faults\": %ld, \"unbuffered_s\": %.4f, \"unbuffered_ratio\": %.3f, "
                "\"unbuffered_page_faults\": %ld}%s\n",
                f.Name.c_str(), f.PlainRead, f.Buffered, f.Buffered / f.PlainRead, f.FaultsBuffered, f.Unbuffered,
                f.Unbuffered / f.PlainRead, f.FaultsUnbuffered, k == 0 ? "," : "");
        }
        std::fprintf(out, "  ],\n  \"fresh_memory_first_touch_gbps\": %.3f,\n  \"memory_rewrite_gbps\": %.3f,\n",
                     fresh.FirstTouch, fresh.Rewrite);
        std::fprintf(out, "  \"peak_resident_mb\": %.0f\n}\n", usage.ru_maxrss / 1024.0);
        std::fclose(out);
    }
    return 0;
}

}  // namespace ph::bench
