// The finishing preview on a 1000 x 1000 stack: how long after a change of the settings the first
// picture of the visible part (an 800 x 600 view) arrives, and the whole finished stack, through the
// same preview engine the desktop program uses, with two threads. The stack is a generated Jupiter
// blurred as a 10 % stack is, with its noise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "driver/finishPreview.h"
#include "samplegen/sampleGenerator.h"

namespace ph::bench {

namespace {

/// A 1000 x 1000 planet stack: the sample's object seen through a Gaussian of sigma 1.3, with noise of
/// 0.05 % of full scale.
TStackPlanes MegapixelStack()
{
    samplegen::TSampleOptions o;
    o.Width = 1000;
    o.Height = 1000;
    o.Frames = 2;
    const samplegen::TSampleModel model(o);
    TImgWordRGB truth;
    model.RenderTruth(1.3, truth);
    TStackPlanes stack;
    stack.Width = truth.Width;
    stack.Height = truth.Height;
    const auto all = truth.G.Data.All();
    TFloatPlane plane(all.size());
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    for (std::size_t i = 0; i < all.size(); ++i)
        plane[i] = all[i] / 65535.0f + noise(random);
    stack.Planes.push_back(std::move(plane));
    return stack;
}

/// Waits for the pictures of one request: the visible part first, then the whole.
struct TWaiter {
    std::mutex Lock;
    std::condition_variable Done;
    double First = 0, Whole = 0;
    bool HaveFirst = false, HaveWhole = false;
    void Take(TPreviewResult&& r)
    {
        std::lock_guard guard(Lock);
        if (!r.Whole) {
            First = r.Milliseconds;
            HaveFirst = true;
        } else {
            Whole = r.Milliseconds;
            HaveWhole = true;
        }
        Done.notify_all();
    }
};

void PreviewTimes(benchmark::State& state, bool colour)
{
    static const TStackPlanes mono = MegapixelStack();
    TStackPlanes stack = mono;
    if (colour)
        stack.Planes = {mono.Planes[0], mono.Planes[0], mono.Planes[0]};
    TWaiter waiter;
    TFinishPreview preview(2, [&waiter](TPreviewResult&& r) { waiter.Take(std::move(r)); });
    preview.SetStack(stack);
    TFinishSettings settings;  // the defaults: Richardson-Lucy with the estimated PSF
    std::vector<double> first, whole;
    int change = 0;
    for (auto _ : state) {
        {
            std::lock_guard guard(waiter.Lock);
            waiter.HaveFirst = waiter.HaveWhole = false;
        }
        // A change as a user makes it: the finest layer's gain.
        settings.Gains[0] = 1.0 + 0.1 * (++change % 5);
        preview.Request(settings, {100, 200, 800, 600});
        std::unique_lock guard(waiter.Lock);
        waiter.Done.wait(guard, [&] { return waiter.HaveWhole; });
        first.push_back(waiter.HaveFirst ? waiter.First : waiter.Whole);
        whole.push_back(waiter.Whole);
        state.SetIterationTime(waiter.Whole / 1000.0);
    }
    std::sort(first.begin(), first.end());
    std::sort(whole.begin(), whole.end());
    state.counters["first_picture_ms"] = first[first.size() / 2];
    state.counters["whole_ms"] = whole[whole.size() / 2];
    state.counters["psf_sigma"] = preview.Measure().Estimate.Sigma;
}

void BM_FinishPreviewMono(benchmark::State& state)
{
    PreviewTimes(state, false);
}
void BM_FinishPreviewColour(benchmark::State& state)
{
    PreviewTimes(state, true);
}

}  // namespace

BENCHMARK(BM_FinishPreviewMono)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishPreviewColour)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace ph::bench
