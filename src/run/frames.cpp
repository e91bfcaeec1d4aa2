#include "run/frames.h"

namespace ph {

void EnableAllFrames(TFrames& frames, int count)
{
    frames.Enabled.assign(static_cast<std::size_t>(std::max(count, 0)), 1);
    frames.EnabledCount = std::max(count, 0);
}

void ResetAnalysis(TFrames& frames, int count)
{
    count = std::max(count, 0);
    frames.StabilisationDone = false;
    frames.AnalysisDone = false;
    frames.Order.assign(static_cast<std::size_t>(count), 0);
    frames.Info.clear();
    frames.Info.resize(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i)
        frames.Info[static_cast<std::size_t>(i)].FrameIndex = i;
}

}  // namespace ph
