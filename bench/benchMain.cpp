// The benchmark harness: runs every benchmark, then prints the ratios between related ones, all
// measured in the same run on the same recording.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/ranking.h"
#include "bench/benchSupport.h"
#include "driver/processRecordings.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"

namespace ph::bench {

namespace {

// Runs either one of the large stand-alone benchmarks, chosen by a command-line switch, or the
// registered micro benchmarks followed by a table of ratios. In the second case
// TCollectingReporter stores each successful time in this map under its full benchmark name, and
// RealTime reads it back once all have run. The rest is support shared with the other benchmarks:
// sample recordings generated on first use, a state opened and analysed up to a given stage, and a
// child process whose time and memory are measured apart from the parent's.
std::map<std::string, double> Times;

class TCollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregates such as means and failed runs are left out, so a skipped benchmark has no
        // entry. With repetitions the last one overwrites those before it.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        // The base class still has to be called, as it prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

// Stays empty until MakeRecording creates the directory, so RemoveFolder has nothing to delete in
// a run that made no shared sample.
std::string Folder;

void RemoveFolder()
{
    if (!Folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
}

}  // namespace

namespace {

/// Writes a sample into a subfolder of the run's temporary folder and returns its recording.
std::string MakeRecording(const std::string& name, const samplegen::TSampleOptions& options)
{
    // Only the first sample creates the directory and registers its removal; later ones become
    // subfolders of it. Because the removal is an atexit handler, it also runs when a failure
    // below ends the process through std::exit.
    if (Folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "phbench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Folder = pattern;
        std::atexit(RemoveFolder);
    }
    const std::string folder = Folder + "/" + name;
    std::string error;
    if (!samplegen::WriteSample(options, folder, false, nullptr, error)) {
        std::fprintf(stderr, "cannot make the sample: %s\n", error.c_str());
        std::exit(1);
    }
    return folder + "/sample.ser";
}

}  // namespace

// The sample is generated by the first call and later calls return the same path. Call it before a
// timed loop, or the generation is measured too.
const std::string& SampleRecording()
{
    static const std::string file = [] {
        samplegen::TSampleOptions options;
        options.Frames = 400;
        return MakeRecording("planet", options);
    }();
    return file;
}

const std::string& SurfaceRecording()
{
    static const std::string file = [] {
        samplegen::TSampleOptions options;
        options.Width = 1280;
        options.Height = 960;
        options.Frames = 100;
        options.Surface = true;
        return MakeRecording("surface", options);
    }();
    return file;
}

// Puts a state where a stage can be called directly, without the driver. The frame count must be
// set before the two calls that take it. On failure the frames and flags are left as they were.
bool OpenForStages(TPipelineState& state, const std::string& file)
{
    if (!state.Reader.OpenRecording(file, 0, 999999))
        return false;
    state.Frames.Count = state.Reader.FrameCount();
    EnableAllFrames(state.Frames, state.Frames.Count);
    ResetAnalysis(state.Frames, state.Frames.Count);
    state.PipelineIdle = false;
    state.Processing = true;
    return true;
}

TChildRun RunInChildProcess(const std::function<int()>& child)
{
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    // The child leaves through _exit, so the exit handlers inherited from the parent do not run;
    // RemoveFolder would otherwise delete samples the parent still uses. _exit does not flush
    // stdio either, hence the explicit flush.
    if (pid == 0) {
        const int status = child();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    // wait4 reports the usage of this one child, where getrusage with RUSAGE_CHILDREN would mix in
    // earlier children.
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return {};
    TChildRun run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Linux gives ru_maxrss in KiB, so 2097152 becomes 2048 MB. ru_inblock counts 512-byte units
    // actually fetched from storage: 1953125 of them make 1 GB, and data served from the page
    // cache adds nothing.
    run.PeakMB = usage.ru_maxrss / 1024.0;
    run.ReadGB = usage.ru_inblock * 512.0 / 1e9;
    // A child killed by a signal, for instance when memory runs out, counts as failed just like
    // one returning a non-zero status.
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The folder belongs to the caller, who has to delete it; RemoveFolder does not know about it. An
// empty string means failure, which lets the caller decide what to do, whereas MakeRecording ends
// the process.
std::string WriteSampleFolder(const samplegen::TSampleOptions& sample, const char* prefix)
{
    std::string folder = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return {};
    }
    std::string error;
    std::printf("generating %d %sframes of %d x %d, %d bit...\n", sample.Frames, sample.Rgb ? "RGB " : "", sample.Width,
                sample.Height, sample.BitDepth);
    if (!samplegen::WriteSample(sample, folder, false, nullptr, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    return folder;
}

// Takes a state through analysis and ranking to a placed grid of points, ready for the alignment
// and stacking stages. Output goes beside the recording, so removing a temporary sample folder
// removes the results as well.
bool AnalyseWithGrid(TPipelineState& state, TOptions& options, TPipelineView& view, const std::string& file,
                     int percent1, int percent2)
{
    options.StackFrames = {0, 0, 0, 0};
    options.StackPercents = {percent1, percent2, 0, 0};
    options.OutputFolder = std::filesystem::path(file).parent_path().string();
    // Drops entries an earlier call added beyond the first slot, so a reused state does not gather
    // files.
    state.OpenFiles.Items.resize(1);
    AddOpenFile(state.OpenFiles, file, 0, 999999);
    if (AnalyseFirstRecording(state, options, view) != TRunResult::Completed)
        return false;
    // Order[0] is the best frame only once the analysis has completed; the grid is placed on the
    // picture rendered from it.
    const int best = state.Frames.Order[0];
    PrepareFrame(state, options, best, true, false);
    PlaceAPsInGrid(state.Frames, state.Window, options, RenderFrameWindow(state.Frames.Frame(best), state.Window, 0));
    return true;
}

// Counts the work of stacking as (point, frame, stack limit) triples, so a frame within two limits
// counts twice at the same point. Points are numbered from 1, frames from 0.
long long StackedPairs(const TPipelineState& state, const TOptions& options)
{
    const TFrames& frames = state.Frames;
    long long pairs = 0;
    for (int i = 1; i <= frames.APCount; ++i)
        for (int f = 0; f < frames.Count; ++f)
            for (int k = 4; k < 8; ++k) {
                // A limit of 0 and one that reaches the frame count are both passed over: with 400
                // frames and limits 0, 100 and 400, only 100 contributes.
                const int last = state.StackLimits.Last[k];
                if (last > 0 && last < frames.Count && RankPosition(frames, options, f, last, i) >= 0 &&
                    FrameShift(frames, options, i, f).Valid)
                    ++pairs;
            }
    return pairs;
}

// Zero stands for a benchmark that was filtered out or failed, so callers test for a positive time
// before dividing.
double RealTime(const std::string& name)
{
    const auto it = Times.find(name);
    return it == Times.end() ? 0.0 : it->second;
}

}  // namespace ph::bench

namespace ph::bench {
// Defined in other source files; a changed parameter list has to be changed here too, or the link
// fails.
int RunStackBenchmark();
int RunColourBenchmark();
int RunDrizzleBenchmark();
int RunAnalysisBenchmark(const std::string& jsonFile);
int RunCancelBenchmark();
int RunMosaicBenchmark(int frames);
int RunBigRecordingBenchmark(const std::string& given, double gigabytes);
}  // namespace ph::bench

int main(int argc, char** argv)
{
    // "--stack-run": one full stack run of a large recording instead of the micro benchmarks;
    // "--colour-run": colour stacking against mono stacking on one RGB recording; "--drizzle-run":
    // the stacking stage at scale 1 (whole and sub-pixel) and at scale 3; "--analysis-run": the
    // analysis stage on fresh state, buffered and not ("--json FILE" writes its figures);
    // "--cancel-run": how quickly a cancel stops each stage; "--mosaic-run [FRAMES]": a 3000 x 2000
    // surface recording against a 1280 x 960 one (1000 frames each unless given); "--big-run [GB]
    // [FILE.ser]": a recording bigger than memory (1.3 x unless given) stacked by the command line, cold
    // and warm (FILE.ser is used when it exists, otherwise written there and kept).
    std::string json;
    // Searched before the modes, so "--json FILE" may stand on either side of "--analysis-run".
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--json")
            json = argv[i + 1];
    // The first mode found wins and its result becomes the exit status, without the benchmark
    // library being started. The mosaic frame count is raised to at least 10, which is also what a
    // following word that is not a number gives, since atoi returns 0 for it.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--analysis-run")
            return ph::bench::RunAnalysisBenchmark(json);
        else if (std::string(argv[i]) == "--cancel-run")
            return ph::bench::RunCancelBenchmark();
        else if (std::string(argv[i]) == "--mosaic-run")
            return ph::bench::RunMosaicBenchmark(i + 1 < argc ? std::max(std::atoi(argv[i + 1]), 10) : 1000);
        else if (std::string(argv[i]) == "--big-run") {
            double gigabytes = 0.0;
            std::string file;
            // Size and file may come in either order after the switch: "40 a.ser" and "a.ser 40"
            // both give 40.0 and "a.ser". The size stays 0.0 when none is given.
            for (int k = i + 1; k < argc; ++k)
                if (std::string(argv[k]).ends_with(".ser"))
                    file = argv[k];
                else
                    gigabytes = std::atof(argv[k]);
            return ph::bench::RunBigRecordingBenchmark(file, gigabytes);
        } else if (std::string(argv[i]) == "--stack-run")
            return ph::bench::RunStackBenchmark();
        else if (std::string(argv[i]) == "--colour-run")
            return ph::bench::RunColourBenchmark();
        else if (std::string(argv[i]) == "--drizzle-run")
            return ph::bench::RunDrizzleBenchmark();
    // Initialize removes the flags it knows from argv, so what remains, such as a misspelt mode,
    // is reported and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ph::bench::TCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    using ph::bench::RealTime;
    // Prints a line only when both benchmarks ran, so a filtered run shows just the ratios it can
    // work out. Both times must be reported in the same unit, as it cancels in the division.
    auto ratio = [](const char* what, const std::string& a, const std::string& b) {
        const double ta = RealTime(a), tb = RealTime(b);
        if (ta > 0 && tb > 0)
            std::printf("%-58s %6.2f\n", what, ta / tb);
    };
    std::printf("\nRatios (same run, same recording):\n");
    // The names must match the library's spelling exactly, with arguments, iterations and
    // real_time suffix; after a change at the registration the line silently disappears.
    ratio("FITS folder read / SER read, same 1000 frames", "FitsFolderRead640/iterations:2/real_time",
          "SerRead640/iterations:2/real_time");
    ratio("TIF folder read / SER read, same 1000 frames", "TifFolderRead640/iterations:2/real_time",
          "SerRead640/iterations:2/real_time");
    ratio("analysis stage, 1 thread / plain sequential read", "AnalysisStage/threads:1/real_time",
          "PlainRead/real_time");
    ratio("analysis stage, 2 threads / plain sequential read", "AnalysisStage/threads:2/real_time",
          "PlainRead/real_time");
    // For a speed-up the single-thread time is on top: 600 ms against 300 ms prints 2.00, and
    // higher is better, unlike the cost ratios above.
    ratio("speed-up of the analysis stage from 1 to 2 threads", "AnalysisStage/threads:1/real_time",
          "AnalysisStage/threads:2/real_time");
    ratio("surface stabilisation, 1 thread / plain read (1280 x 960)", "SurfaceStabilisationStage/threads:1/real_time",
          "SurfacePlainRead/real_time");
    ratio("surface stabilisation, 2 threads / plain read (1280 x 960)", "SurfaceStabilisationStage/threads:2/real_time",
          "SurfacePlainRead/real_time");
    ratio("AVI read of 1000 frames 1280 x 960 / SER read of the same", "AviRead1280/iterations:2/real_time",
          "SerRead1280/iterations:2/real_time");
    // The time is in milliseconds per frame, so 8 ms gives 1000 / 8 = 125 frames per second.
    if (const double mjpg = RealTime("MjpgDecode1280/real_time"); mjpg > 0)
        std::printf("%-58s %6.1f\n", "MJPG 1280 x 960 frames decoded per second, one core", 1e3 / mjpg);
    const double pairs1 = RealTime("AlignmentStage/threads:1/real_time");
    if (pairs1 > 0)
        std::printf("%-58s %6.2f\n", "speed-up of the alignment stage from 1 to 2 threads",
                    pairs1 / RealTime("AlignmentStage/threads:2/real_time"));
    return 0;
}
