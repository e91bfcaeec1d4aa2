// The analysis stage (read, centre, cut and measure every frame on the pool) against a plain read.
#include <benchmark/benchmark.h>

#include "analysis/analysisStage.h"
#include "analysis/frameAccess.h"
#include "analysis/matchQuality.h"
#include "analysis/planetStabilisation.h"
#include "analysis/quality.h"
#include "bench/benchSupport.h"
#include "run/pipelineState.h"

namespace ph::bench {
namespace {

/// Reads every frame once, in order, on one thread: the floor for any stage over the recording.
void PlainRead(benchmark::State& st)
{
    TTinyAvi reader;
    if (!reader.OpenRecording(SampleRecording(), 0, 999999)) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TImgWord frame;
    for (auto _ : st) {
        for (int f = 0; f < reader.FrameCount(); ++f)
            benchmark::DoNotOptimize(reader.ReadMonoFrame(f, frame));
    }
    st.SetItemsProcessed(st.iterations() * reader.FrameCount());
}
BENCHMARK(PlainRead)->UseRealTime()->Unit(benchmark::kMillisecond);

/// The analysis stage over every frame (prepare, centre, cut, quality) with ThreadCount jobs.
void AnalysisStage(benchmark::State& st)
{
    TPipelineState state;
    TOptions options;
    options.ThreadCount = static_cast<int>(st.range(0));
    if (!OpenForStages(state, SampleRecording())) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TNullView view;
    state.Window.GradientScale = GradientScaleFor(options.GradientScaleControl, state.Reader.ColorMode());
    for (auto _ : st) {
        st.PauseTiming();
        ResetAnalysis(state.Frames, state.Frames.Count);
        state.Processing = true;
        st.ResumeTiming();
        BufferingAndAnalysis(state, options, view, 0);
    }
    st.SetItemsProcessed(st.iterations() * state.Frames.Count);
}
BENCHMARK(AnalysisStage)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ph::bench

namespace ph::bench {
namespace {

/// The gradient measure alone on a 400 x 400 window of the sample's first frame.
void GradientMeasure(benchmark::State& st)
{
    TPipelineState state;
    if (!state.Reader.OpenRecording(SampleRecording(), 0, 999999)) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TImgWord plane;
    (void)state.Reader.ReadMonoFrame(0, plane);
    TFrameWindow window;
    TFrameInformation info;
    CutWindow(info, plane, plane.Width / 2, plane.Height / 2, window, false);
    for (auto _ : st)
        benchmark::DoNotOptimize(GradientQuality(info, static_cast<int>(st.range(0)), false, false));
}
BENCHMARK(GradientMeasure)->ArgName("scale")->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ph::bench

namespace ph::bench {
namespace {

/// The centre measurement alone (4 x 4 binning, level histogram, centre of gravity) on the sample's
/// first frame.
void CentreMeasure(benchmark::State& st)
{
    TTinyAvi reader;
    if (!reader.OpenRecording(SampleRecording(), 0, 999999)) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TImgWord plane, binned;
    (void)reader.ReadMonoFrame(0, plane);
    for (auto _ : st)
        benchmark::DoNotOptimize(MeasureCentre(plane, binned, false, 30, false));
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(plane.Width) * plane.Height);
}
BENCHMARK(CentreMeasure)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ph::bench

namespace ph::bench {
namespace {

/// A whole surface frame (1280 x 960) cut as its window, with the match kernel made from the
/// recording's first 16 frames: what the per-frame measures of a surface run work on.
struct TSurfaceWindow {
    TFrameInformation Info;
    TMatchKernel Kernel;
    bool Ready = false;

    TSurfaceWindow()
    {
        TTinyAvi reader;
        if (!reader.OpenRecording(SurfaceRecording(), 0, 999999))
            return;
        TImgWord plane;
        TFrameWindow window;
        TMatchPlane<std::int32_t> sum;
        TMatchPlane<std::uint8_t> count;
        int frames = 0;
        for (int f = 0; f < 16 && f < reader.FrameCount(); ++f) {
            if (!reader.ReadMonoFrame(f, plane))
                return;
            window.WindowWidth = plane.Width / 8 * 8;
            window.WindowHeight = plane.Height / 8 * 8;
            CutWindow(Info, plane, plane.Width / 2, plane.Height / 2, window, false);
            frames += AddMatchPicture(Info, 1, sum, count) ? 1 : 0;
        }
        Kernel.WindowWidth = Kernel.Width = window.WindowWidth;
        Kernel.WindowHeight = Kernel.Height = window.WindowHeight;
        MakeMatchKernel(Kernel, sum, count, frames);
        Ready = !Kernel.Weights.empty();
    }
};

/// The match measure on a surface window (per-cell shares included).
void MatchMeasureSurface(benchmark::State& st)
{
    static TSurfaceWindow surface;
    if (!surface.Ready) {
        st.SkipWithError("cannot make the surface window and its kernel");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(MatchQuality(surface.Info, surface.Kernel, 3));
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(surface.Info.Image.Width()) *
                         surface.Info.Image.Height());
}
BENCHMARK(MatchMeasureSurface)->Unit(benchmark::kMicrosecond);

/// The gradient measure on the same window, and the column and row energies alone that the
/// artifact test reads beside the match measure.
void GradientMeasureSurface(benchmark::State& st)
{
    static TSurfaceWindow surface;
    if (!surface.Ready) {
        st.SkipWithError("cannot make the surface window and its kernel");
        return;
    }
    for (auto _ : st) {
        if (st.range(0) == 0)
            benchmark::DoNotOptimize(GradientQuality(surface.Info, 3, false, false));
        else
            GradientEnergies(surface.Info, 3, false, false);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(surface.Info.Image.Width()) *
                         surface.Info.Image.Height());
}
BENCHMARK(GradientMeasureSurface)->ArgName("energies_only")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ph::bench
