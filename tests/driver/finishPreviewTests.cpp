// The finishing preview: a draft of the visible part, then the whole stack exactly as finishing it
// directly gives; a newer change supersedes the older.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "driver/finishPreview.h"

namespace ph {
namespace {

/// A blurred disc on a dark sky, one plane or three.
TStackPlanes Disc(int w, int h, int planes)
{
    TStackPlanes stack;
    stack.Width = w;
    stack.Height = h;
    TFloatPlane sharp(static_cast<std::size_t>(w) * h), blurred(sharp.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sharp[static_cast<std::size_t>(y) * w + x] =
                std::hypot(x - w / 2.0, y - h / 2.0) < w / 3.0 ? 0.5f + 0.2f * static_cast<float>((x / 4) % 2) : 0.02f;
    Convolve(sharp.data(), blurred.data(), w, h, GaussianPsf(1.5), 1);
    for (int p = 0; p < planes; ++p)
        stack.Planes.push_back(blurred);
    return stack;
}

struct TCollector {
    std::mutex Lock;
    std::condition_variable Arrived;
    std::vector<TPreviewResult> Results;
    void Take(TPreviewResult&& r)
    {
        std::lock_guard guard(Lock);
        Results.push_back(std::move(r));
        Arrived.notify_all();
    }
    /// Waits for the whole picture of request (10 s at most).
    bool WaitForWhole(int request)
    {
        std::unique_lock guard(Lock);
        return Arrived.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::any_of(Results.begin(), Results.end(),
                               [&](const TPreviewResult& r) { return r.Whole && r.Request == request; });
        });
    }
};

TEST(FinishPreview, ADraftOfTheVisiblePartThenTheWholeAsFinishedDirectly)
{
    for (const int colours : {1, 3}) {
        TCollector collector;
        TFinishPreview preview(2, [&](TPreviewResult&& r) { collector.Take(std::move(r)); });
        const TStackPlanes stack = Disc(120, 100, colours);
        preview.SetStack(stack);
        TFinishSettings settings;
        settings.Psf = TPsfKind::Gaussian;
        settings.Gains[1] = 1.4;
        const int first = preview.Request(settings, {10, 20, 40, 30});
        settings.Gains[0] = 1.2;  // a second change before the first is done
        const int second = preview.Request(settings, {10, 20, 40, 30});
        ASSERT_TRUE(collector.WaitForWhole(second)) << colours;
        std::lock_guard guard(collector.Lock);
        const auto& results = collector.Results;
        EXPECT_FALSE(std::any_of(results.begin(), results.end(), [&](const TPreviewResult& r) {
            return r.Request == first && r.Whole;
        })) << "the first change's whole picture was still made";
        ASSERT_GE(results.size(), 2u);
        const TPreviewResult& draft = results[results.size() - 2];
        const TPreviewResult& whole = results.back();
        EXPECT_EQ(draft.Request, second);
        EXPECT_FALSE(draft.Whole);
        EXPECT_EQ(draft.Area.Width, 40);
        EXPECT_EQ(draft.Planes.size(), static_cast<std::size_t>(colours));
        EXPECT_EQ(draft.Planes[0].size(), 40u * 30u);
        // The whole is what finishing the stack directly gives.
        std::vector<TFloatPlane> direct = stack.Planes;
        TFinishReport report;
        ASSERT_TRUE(FinishPlanes(direct, 120, 100, settings, preview.Measure(), 2, report));
        EXPECT_EQ(whole.Planes, direct) << colours;
    }
}

}  // namespace
}  // namespace ph
