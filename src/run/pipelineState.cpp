/*
 * Fills the recording queue within its preset capacity and clears a run's results and flags.
 */
#include "run/pipelineState.h"

namespace ph {

bool AddOpenFile(TOpenFiles& openFiles, const std::string& fileName, int firstFrame, int lastFrame)
{
    // With two Items and Count 2, the entry is refused; the queue does not grow.
    if (openFiles.Count < 0 || static_cast<std::size_t>(openFiles.Count) >= openFiles.Items.size())
        return false;
    openFiles.Items[static_cast<std::size_t>(openFiles.Count)] = TOpenFile{fileName, firstFrame, lastFrame};
    ++openFiles.Count;
    return true;
}

void ResetRunState(TPipelineState& state)
{
    state.WrittenFiles.clear();
    state.FailedWrites = 0;
    state.LastFailure.clear();
    // CheckLowMemory cannot report again until this is cleared.
    state.LowMemory = false;
    state.BuffersReleased = false;
    state.ColourCacheHits = 0;
    state.ColourCacheLoads = 0;
    state.ColourCachePeakSlots = 0;
}

}  // namespace ph
