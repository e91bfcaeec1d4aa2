/*
 * Resets the analysis records, decides which frames may be used and recounts the failed ones.
 * ResetAnalysis leaves Enabled and Count alone, so they are set separately; the two counters are
 * only as fresh as their last recount.
 */
#include "run/frames.h"

#include <algorithm>

namespace ph {

void EnableAllFrames(TFrames& frames, int count)
{
    frames.Enabled.assign(std::max(count, 0), 1);
    frames.EnabledCount = std::max(count, 0);
}

bool FrameUsable(const TFrames& frames, int f)
{
    const auto k = static_cast<std::size_t>(f);
    if (f < 0 || k >= frames.Enabled.size() || !frames.Enabled[k])
        return false;
    // A frame without a record yet passes, so before an analysis Enabled alone decides.
    return !(k < frames.Info.size() && (frames.Info[k].Unreadable || frames.Info[k].SurfaceFailed));
}

std::vector<std::uint8_t> UsableFrames(const TFrames& frames)
{
    std::vector<std::uint8_t> usable(frames.Enabled.size(), 0);
    for (std::size_t f = 0; f < usable.size(); ++f)
        usable[f] = FrameUsable(frames, static_cast<int>(f)) ? 1 : 0;
    return usable;
}

int CountUnreadableFrames(TFrames& frames)
{
    int count = 0;
    // Count keeps the reference's record, one past the last frame, out of the tally.
    const int n = std::min<int>(frames.Count, static_cast<int>(frames.Info.size()));
    for (int f = 0; f < n; ++f)
        count += frames.Frame(f).Unreadable ? 1 : 0;
    frames.UnreadableCount = count;
    return count;
}

int CountSurfaceFailures(TFrames& frames)
{
    int count = 0;
    const int n = std::min<int>(frames.Count, static_cast<int>(std::min(frames.Info.size(), frames.Enabled.size())));
    for (int f = 0; f < n; ++f) {
        const auto& info = frames.Frame(f);
        // Unreadable frames are left to CountUnreadableFrames, so no frame is in both counts.
        count += frames.Enabled[f] && !info.Unreadable && info.SurfaceFailed ? 1 : 0;
    }
    frames.SurfaceFailedCount = count;
    return count;
}

void ResetAnalysis(TFrames& frames, int count)
{
    count = std::max(count, 0);
    frames.StabilisationDone = false;
    frames.AnalysisDone = false;
    frames.Order.assign(count, 0);
    // Resizing alone would keep old qualities and prepared windows in the surviving records.
    frames.Info.clear();
    frames.Info.resize(static_cast<std::size_t>(count) + 1);
    frames.UnreadableCount = 0;
    frames.SurfaceFailedCount = 0;
    frames.Turbulence = {};
    frames.LastPassBackward = true;
    for (int i = 0; i <= count; ++i)
        frames.Frame(i).FrameIndex = i;
}

}  // namespace ph
