/*
 * Turns measured frame qualities into the orders that stacking uses. RankFrames sorts the whole
 * recording once into Order and Rank. RankLocal needs those qualities and runs two pool stages in
 * turn: one fills each point's LocalQuality frame by frame, the next sorts it point by point into
 * LocalOrder and frees it. RankPosition and RankPositions then read the orders through one shared
 * walk, which picks the global or the point's own order from the options.
 */
#include "analysis/ranking.h"

#include <cmath>

#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "analysis/surfaceStabilisation.h"
#include "run/poolStage.h"

namespace ph {

void QuickSortByKey(std::vector<TIndexKey>& list, int left, int right)
{
    // The template reads its pivot before comparing bounds, so an empty list (right = -1) must not
    // reach it.
    if (right <= left)
        return;
    QuickSortByKey(list, left, right, [](const TIndexKey& k) { return k.Key; });
}

void RankFrames(TFrames& frames)
{
    const int n = frames.Count;
    frames.Order.assign(std::max(n, 0), -1);
    if (n <= 0)
        return;
    std::vector<TIndexKey> list(n);
    for (int i = 0; i < n; ++i) {
        auto& info = frames.Frame(i);
        // Unusable frames lose their measured value to a mark here, before the keys are taken, so
        // the sort places them by the mark.
        if (!FrameUsable(frames, i))
            info.Quality = info.Unreadable ? QualityUnreadable : QualityDisabled;
        list[i] = {i, static_cast<float>(info.Quality)};
    }
    QuickSortByKey(list, 0, n - 1);
    // The sort is ascending, so it is read back to front. Qualities 5, 9, 7 sort to frames 0, 2,
    // 1; Order becomes 1, 2, 0, and the ranks of frames 0, 1, 2 are 2, 0, 1.
    for (int k = 0; k < n; ++k)
        frames.Order[n - 1 - k] = list[k].Index;
    for (int k = 0; k < n; ++k)
        frames.Frame(frames.Order[k]).Rank = k;
    // Order falls in quality, so the first positive value met from its end is the smallest one;
    // the marks of disabled frames are passed over.
    for (int k = n - 1; k >= 0; --k) {
        const double q = frames.Frame(frames.Order[k]).Quality;
        if (q > 0) {
            frames.MinPositiveQuality = q;
            break;
        }
    }
}

double RelativeQuality(double quality, double best, double worst)
{
    // The caller must keep best and worst apart. A quality below worst gives a negative
    // percentage.
    return (quality - worst) * 100.0 / (best - worst);
}

int AutoReferenceCount(const TFrames& frames, int minimum, int maximum)
{
    int count = 0;
    if (!frames.Order.empty()) {
        const double best = frames.Frame(frames.Order[0]).Quality;
        double worst = frames.MinPositiveQuality;
        // With one usable quality level the scale would have no length and the division no
        // divisor; the small gap puts the best frame at 100 %.
        if (worst >= best)
            worst = best - 0.1;
        const int n = static_cast<int>(frames.Order.size());
        // Order is best first, so counting can stop at the first frame below half. With best 10
        // and worst 2 the limit is quality 6.
        while (count < n && RelativeQuality(frames.Frame(frames.Order[count]).Quality, best, worst) >= 50.0)
            ++count;
        if (count == n)
            count = 100;
    }
    // The inner max keeps the bounds in order, as std::clamp requires; minimum wins when it
    // exceeds maximum.
    return std::clamp(count, minimum, std::max(minimum, maximum));
}

namespace {

// Both passes rely on this same test: the first queues just these frames, and the second reads
// local values of no others.
bool RankedLocally(const TFrames& frames, int i)
{
    return i >= frames.FirstFrame && i <= frames.LastFrame && frames.Frame(i).Quality > 0;
}

/// First pass: every frame's local quality at every point, frame by frame, so that each frame's
/// map is at hand once (it may have to be read back from the contrast store).
class TLocalQualityJob : public TThreadJob {
public:
    explicit TLocalQualityJob(TPipelineState& state) : State(state) { }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        while (true) {
            const int i = TakeFrame(State.FrameQueue, State.FrameLock);
            if (i < 0)
                return;
            const auto& info = frames.Frame(i);
            const TContrastImg& contrast = ContrastMap(State, i, Scratch);
            // The points' boxes on the map, for every frame whose map has this size.
            if (contrast.HalfWidth != BoxesWidth || contrast.HalfHeight != BoxesHeight || Boxes.empty()) {
                // Boxes depend on the map's size, not on the frame, so they are rebuilt just when
                // the size changes. Points count from 1, the vectors from 0.
                BoxesWidth = contrast.HalfWidth;
                BoxesHeight = contrast.HalfHeight;
                Boxes.resize(frames.APCount);
                for (int ap = 1; ap <= frames.APCount; ++ap)
                    Boxes[ap - 1] = LocalQualityBox(BoxesWidth, BoxesHeight, frames.AP(ap).Rect, State.Window);
            }
            Quality.resize(frames.APCount);
            MeasureLocalQualities(contrast, info.Duplicate, Boxes.data(), frames.APCount, Quality.data());
            // Jobs write without a lock: each frame has its own element in vectors that RankLocal
            // sized beforehand. A point the frame does not show whole keeps 0, which the second
            // pass replaces with -1.
            for (int ap = 1; ap <= frames.APCount; ++ap) {
                TAlignmentPoint& point = frames.AP(ap);
                if (FrameShowsPoint(info, State.Window, State.Reader.FrameWidth(), State.Reader.FrameHeight(),
                                    point.Rect))
                    point.LocalQuality[i] = Quality[ap - 1];
            }
            State.StageProgress = i;
            if (!State.Processing)
                return;
        }
    }

private:
    TPipelineState& State;
    TContrastImg Scratch;
    std::vector<TLocalBox> Boxes;
    std::vector<float> Quality;
    int BoxesWidth = 0, BoxesHeight = 0;
};

/// Second pass: each point's frames in order of their local quality.
class TSortFramesMultiJob : public TThreadJob {
public:
    TSortFramesMultiJob(TPipelineState& state, int keep) : State(state), Keep(keep), Scratch(state.Frames.Count) { }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        const int n = frames.Count;
        while (true) {
            const int ap = TakeAP(State.APQueue, State.FrameLock);
            if (ap < 0)
                return;
            TAlignmentPoint& point = frames.AP(ap);
            int ranked = 0, shown = 0;
            for (int i = 0; i < n; ++i) {
                const auto& info = frames.Frame(i);
                float v = -1.0f;
                // A frame that does not show the point whole (the border of a drifting surface)
                // ranks after every frame that does.
                if (RankedLocally(frames, i)) {
                    ++ranked;
                    if (FrameShowsPoint(info, State.Window, State.Reader.FrameWidth(), State.Reader.FrameHeight(),
                                        point.Rect)) {
                        ++shown;
                        v = point.LocalQuality[i];
                    }
                }
                Scratch[i] = {i, v};
            }
            // The share counts ranked frames only; with none ranked it is 1, so WalkStackOrder
            // does not shorten its walk.
            point.ShownShare = ranked > 0 ? static_cast<double>(shown) / ranked : 1.0;
            QuickSortByKey(Scratch, 0, n - 1);
            point.LocalOrder.resize(Keep);
            point.LocalOrder.shrink_to_fit();
            // Best first again. If Keep exceeds the frames that show the point, the tail holds
            // frames with key -1.
            for (int k = 0; k < Keep; ++k)
                point.LocalOrder[k] = Scratch[n - 1 - k];
            // Swapping with an empty vector releases the memory, which clear() need not do.
            std::vector<float>().swap(point.LocalQuality);
            State.StageProgress = ap;
            if (!State.Processing)
                return;
        }
    }

private:
    TPipelineState& State;
    const int Keep;
    std::vector<TIndexKey> Scratch;
};

}  // namespace

bool RankLocal(TPipelineState& state, const TOptions& options, TPipelineView& view, int keep)
{
    TFrames& frames = state.Frames;
    const int n = std::max(frames.Count, 0);
    // The second pass reads Scratch[n - 1 - k] for each k below keep, so keep may not exceed n.
    keep = keep < 0 ? n : std::min(keep, n);
    for (int ap = 1; ap <= frames.APCount; ++ap) {
        TAlignmentPoint& point = frames.AP(ap);
        std::vector<TIndexKey>().swap(point.LocalOrder);
        // Sized for every frame before the threads start, as they index into it. 200 points and
        // 5000 frames take 4 million bytes.
        point.LocalQuality.assign(n, 0.0f);
    }
    std::vector<std::uint8_t> ranked(n, 0);
    for (int i = 0; i < frames.Count; ++i)
        ranked[i] = RankedLocally(frames, i) ? 1 : 0;
    FillFrameQueue(state.FrameQueue, ranked, frames.Order, -1);
    if (!RunPoolStage(state, view, TStage::None, StageJobCount(options), frames.Count,
                      [&](TStaticThreadPool& pool) { pool.AddJob<TLocalQualityJob>(state); }))
        return false;
    // A point can be sorted only once all its frames are measured, hence a separate stage after
    // the first has ended.
    FillAPQueue(state.APQueue, frames.APCount);
    return RunPoolStage(state, view, TStage::None, StageJobCount(options), frames.APCount,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TSortFramesMultiJob>(state, keep); });
}

namespace {

/// The frames a point stacks, best first: the first n + 1 entries of the order it stacks by (its
/// own with the local measure, a share of them as large as the share of frames that show it), each
/// given to visit(k, frame) until visit returns true.
template <typename TVisit>
void WalkStackOrder(const TFrames& frames, const TOptions& options, int n, int ap, const TVisit& visit)
{
    // EdgeQuality overrides LocalQuality: with both set, the points follow the global order.
    if (options.LocalQuality && !options.EdgeQuality) {
        if (ap < 0 || static_cast<std::size_t>(ap) >= frames.APs.size())
            return;
        const TAlignmentPoint& point = frames.AP(ap);
        const auto& order = point.LocalOrder;
        // A point that only part of the frames show takes the same share of its frames.
        const int last = point.ShownShare < 1.0 ? static_cast<int>(std::ceil((n + 1) * point.ShownShare)) - 1 : n;
        // With n = 99 and ShownShare 0.25, last is ceil(25) - 1 = 24, so 25 frames are visited.
        // The size test ends the walk earlier if RankLocal kept fewer.
        for (int k = 0; k <= last && k < static_cast<int>(order.size()); ++k)
            if (visit(k, order[k].Index))
                return;
        return;
    }
    for (int k = 0; k <= n && k < static_cast<int>(frames.Order.size()); ++k)
        if (visit(k, frames.Order[k]))
            return;
}

}  // namespace

int RankPosition(const TFrames& frames, const TOptions& options, int frame, int n, int ap)
{
    if (!FrameUsable(frames, frame))
        return -1;
    int position = -1;
    WalkStackOrder(frames, options, n, ap, [&](int k, int f) {
        if (f != frame)
            return false;
        position = k;
        return true;
    });
    return position;
}

void RankPositions(const TFrames& frames, const TOptions& options, int n, int ap, std::vector<std::int32_t>& positions)
{
    const int count = std::max(frames.Count, 0);
    positions.assign(count, -1);
    // Each usable frame at its first place in the walk, as RankPosition finds it.
    WalkStackOrder(frames, options, n, ap, [&](int k, int frame) {
        // The test for a negative position keeps the first place if a frame came up twice.
        if (frame >= 0 && frame < count && positions[frame] < 0 && FrameUsable(frames, frame))
            positions[frame] = k;
        // Never stops the walk, since each entry belongs to a different result.
        return false;
    });
}

}  // namespace ph
