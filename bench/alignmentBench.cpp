// Alignment: the cost function in isolation and the alignment stage per (frame, point) pair.
#include <benchmark/benchmark.h>

#include "analysis/analysisStage.h"
#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/quality.h"
#include "analysis/ranking.h"
#include "bench/benchSupport.h"
#include "run/pipelineState.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"
#include "stacking/reference.h"
#include "stacking/stacking.h"

namespace ph::bench {
namespace {

/// A state with the sample analysed, ranked, a grid of points and the reference built.
struct TPrepared {
    TPipelineState State;
    TOptions Options;
    TNullView View;
    bool Ok = false;

    TPrepared()
    {
        if (!OpenForStages(State, SampleRecording()))
            return;
        State.Window.GradientScale = GradientScaleFor(Options.GradientScaleControl, State.Reader.ColorMode());
        BufferingAndAnalysis(State, Options, View, 0);
        RankFrames(State.Frames);
        const int best = State.Frames.Order[0];
        const TPicture picture = RenderFrameWindow(State.Frames.Frame(best), State.Window, 0);
        PlaceAPsInGrid(State.Frames, State.Window, Options, picture);
        RankLocal(State, Options, View);
        State.ReferenceCount = 50;
        Ok = BuildReferenceImage(State, Options, View, 0) && State.Frames.APCount > 0;
    }
};

TPrepared& Prepared()
{
    static TPrepared prepared;
    return prepared;
}

/// One cost evaluated over and over at horizontal shifts -2..2 in turn.
template <typename TCost> void EvaluateRepeatedly(benchmark::State& st, TCost cost)
{
    int dx = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(cost(dx - 2));
        dx = (dx + 1) % 5;
    }
    st.SetItemsProcessed(st.iterations());
}

/// The prepared state, or nothing with the benchmark skipped when the sample could not be prepared.
TPrepared* PreparedOrSkip(benchmark::State& st)
{
    TPrepared& p = Prepared();
    if (p.Ok)
        return &p;
    st.SkipWithError("cannot prepare the sample");
    return nullptr;
}

/// One coarse cost evaluation: a 71 x 71 point (36 x 36 half-resolution cells).
void HalfCostEvaluation(benchmark::State& st)
{
    TPrepared* prepared = PreparedOrSkip(st);
    if (!prepared)
        return;
    TPrepared& p = *prepared;
    const TFrames& frames = p.State.Frames;
    TSquareFrame half;
    MakeHalfImage(frames.Frame(frames.Order[1]).Image, half);
    const TRect rect = frames.APs[1].Rect;
    EvaluateRepeatedly(st, [&](int dx) { return HalfCost(half, frames.Reference, dx, 1, 400.0, rect); });
}
BENCHMARK(HalfCostEvaluation);

/// One refinement cost evaluation: a 71 x 71 point at full resolution.
void FullCostEvaluation(benchmark::State& st)
{
    TPrepared* prepared = PreparedOrSkip(st);
    if (!prepared)
        return;
    TPrepared& p = *prepared;
    const TFrames& frames = p.State.Frames;
    const TDoubleWordArray& image = frames.Frame(frames.Order[1]).Image;
    const TDoubleWordArray& reference = frames.Frame(frames.Order[0]).Image;
    const TRect rect = frames.APs[1].Rect;
    EvaluateRepeatedly(st, [&](int dx) { return FullCost(image, reference, dx, 1, 400.0, rect); });
}
BENCHMARK(FullCostEvaluation);

/// One (frame, point) pair of the stacking stage's inner loop: a 140 x 140 stack region (the
/// region of a 70-pixel point) added at a sub-pixel shift (Catmull-Rom) and at a whole-pixel one.
void StackPairAccumulation(benchmark::State& st)
{
    TPrepared* prepared = PreparedOrSkip(st);
    if (!prepared)
        return;
    TPrepared& p = *prepared;
    const TFrames& frames = p.State.Frames;
    const TDoubleWordArray& image = frames.Frame(frames.Order[1]).Image;
    const TRect centre{image.Width() / 2 - 70, image.Height() / 2 - 70, image.Width() / 2 + 69,
                       image.Height() / 2 + 69};
    TImageStack stack;
    SetupStack(stack, 140, 140, false, false, 0, 0, 0);
    const bool subPixel = st.range(0) != 0;
    double shift = 0.0;
    for (auto _ : st) {
        if (subPixel)
            AccumulateMonoSubPixel(stack, image, centre, 0.37 + shift, -1.21);
        else
            AccumulateMono(stack, image, centre, 0.37 + shift, -1.21, 0.0f);
        shift = shift > 2 ? 0.0 : shift + 0.5;
    }
    benchmark::DoNotOptimize(stack.Sum[70][70].Value);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(StackPairAccumulation)->ArgName("subpixel")->Arg(0)->Arg(1);

/// The alignment stage: every frame at every point.
void AlignmentStage(benchmark::State& st)
{
    TPrepared* prepared = PreparedOrSkip(st);
    if (!prepared)
        return;
    TPrepared& p = *prepared;
    p.Options.ThreadCount = static_cast<int>(st.range(0));
    const int framesNeeded = p.State.Frames.Count - 1;
    for (auto _ : st) {
        p.State.Processing = true;
        AlignAllFrames(p.State, p.Options, p.View, framesNeeded);
    }
    st.SetItemsProcessed(st.iterations() * p.State.Frames.Count * p.State.Frames.APCount);
    st.counters["points"] = p.State.Frames.APCount;
}
BENCHMARK(AlignmentStage)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ph::bench
