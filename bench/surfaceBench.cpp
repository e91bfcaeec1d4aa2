// Surface stabilisation on a 1280 x 960 recording against a plain read of the same file.
#include <benchmark/benchmark.h>

#include "analysis/frameAccess.h"
#include "analysis/surfaceStabilisation.h"
#include "bench/benchSupport.h"
#include "run/pipelineState.h"

namespace ph::bench {
namespace {

void SurfacePlainRead(benchmark::State& st)
{
    TTinyAvi reader;
    if (!reader.OpenRecording(SurfaceRecording(), 0, 999999)) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TImgWord frame;
    // One iteration reads the whole recording, so the reported time is per pass over its frames;
    // opening the reader stays outside the timed loop.
    for (auto _ : st)
        for (int f = 0; f < reader.FrameCount(); ++f)
            benchmark::DoNotOptimize(reader.ReadMonoFrame(f, frame));
}
BENCHMARK(SurfacePlainRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void SurfaceStabilisationStage(benchmark::State& st)
{
    TPipelineState state;
    TOptions options;
    options.SurfaceMode = true;
    options.ThreadCount = static_cast<int>(st.range(0));
    if (!OpenForStages(state, SurfaceRecording())) {
        st.SkipWithError("cannot open the sample");
        return;
    }
    TNullView view;
    for (auto _ : st) {
        // Each iteration needs cleared results and Processing set, since a TFramePassJob ends
        // after its current frame once Processing is false. This preparation is kept out of the
        // measured time.
        st.PauseTiming();
        ResetAnalysis(state.Frames, state.Frames.Count);
        state.Processing = true;
        st.ResumeTiming();
        SurfaceStabilisation(state, options, view, 0);
    }
}
// Real time, because the library's CPU time covers just the calling thread by default and would
// miss work done on others.
BENCHMARK(SurfaceStabilisationStage)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ph::bench
