// Frame ranking: the global order of all frames by quality, each alignment point's own order by
// local quality, the relative quality scale and the automatic reference-frame count.
#pragma once

#include <vector>

#include "run/frames.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// The classic partition sort, ascending by key; the order of equal keys follows from it exactly.
template <typename TItem, typename TKeyOf> void QuickSortByKey(std::vector<TItem>& a, int left, int right, TKeyOf keyOf)
{
    int i = left, j = right;
    const auto pivot = keyOf(a[(left + right) / 2]);
    do {
        while (keyOf(a[i]) < pivot)
            ++i;
        while (keyOf(a[j]) > pivot)
            --j;
        if (i <= j) {
            std::swap(a[i], a[j]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (left < j)
        QuickSortByKey(a, left, j, keyOf);
    if (i < right)
        QuickSortByKey(a, i, right, keyOf);
}

/// Sorts (index, Single key) pairs ascending by key.
void QuickSortByKey(std::vector<TIndexKey>& list, int left, int right);

/// Builds Order (best first), every Rank and MinPositiveQuality; disabled frames get -4.
void RankFrames(TFrames& frames);

/// (q - worst) * 100 / (best - worst): 100 for the best frame, 0 for the worst usable one.
double RelativeQuality(double quality, double best, double worst);

/// The automatic reference-frame count: the leading frames at 50 % relative quality or more (100
/// when every frame is), clamped to minimum..maximum.
int AutoReferenceCount(const TFrames& frames, int minimum, int maximum);

/// The local ranking stage: every AP's LocalOrder, on the pool, of which the first keep entries are
/// kept (all when keep < 0; a run keeps what its stack sets reach). Returns Processing.
bool RankLocal(TPipelineState& state, const TOptions& options, TPipelineView& view, int keep = -1);

/// Position 0..N of frame among the first N + 1 entries of the order AP ap stacks by, or -1.
int RankPosition(const TFrames& frames, const TOptions& options, int frame, int n, int ap);

/// RankPosition of every frame of the recording for point ap at once (positions[frame], -1 where
/// it gives -1): one pass over the order instead of a search of it for each frame.
void RankPositions(const TFrames& frames, const TOptions& options, int n, int ap, std::vector<std::int32_t>& positions);

}  // namespace ph
