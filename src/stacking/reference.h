// The reference image: the average of the best frames (in surface mode re-aligned globally to a first
// average), stored as the extra frame record n with its half-resolution form, and written as
// "lastReferenceFrame.tif" into the debug folder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// The frames that build the reference: the count when smaller than the recording's frames, else
/// frames - 1.
int ReferenceFrameCount(int count, int frames);

/// The stage "Reference Image" for the recording at queue index fileIndex. Returns Processing.
bool BuildReferenceImage(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

/// The reference frames' samples summed per place with the number that arrived there, in whole
/// numbers: frames add up to the same sums in any order, so several jobs add theirs side by side.
/// The rows lie in bands, each added under a lock of its own. A place holds its sum in its low 40
/// bits and its count in the high 24 (one word a place, as a stack's cell takes): room for
/// MaxFrames frames of full-scale samples.
class TReferenceSums {
public:
    static constexpr int CountShift = 40;
    static constexpr int MaxFrames = (1 << (64 - CountShift)) - 1;

    TReferenceSums(int width, int height);
    /// Back to no frame added (the memory stays, already touched).
    void Clear() { std::fill(Places.begin(), Places.end(), std::uint64_t{0}); }

    /// Adds a frame's window shifted back by (dx, dy); pixels without data (0) never count. Safe
    /// from several threads at once; firstBand spreads the jobs over the bands (any value). At most
    /// MaxFrames frames.
    void Add(const TDoubleWordArray& image, int dy, int dx, int firstBand = 0);

    [[nodiscard]] int Width() const { return W; }
    [[nodiscard]] int Height() const { return H; }
    [[nodiscard]] std::uint64_t SumAt(int x, int y) const
    {
        return Place(x, y) & ((std::uint64_t{1} << CountShift) - 1);
    }
    [[nodiscard]] std::uint32_t CountAt(int x, int y) const
    {
        return static_cast<std::uint32_t>(Place(x, y) >> CountShift);
    }

private:
    static constexpr int Bands = 16;
    [[nodiscard]] std::uint64_t Place(int x, int y) const { return Places[static_cast<std::size_t>(y) * W + x]; }
    int W = 0, H = 0;
    std::vector<std::uint64_t> Places;
    std::array<std::mutex, Bands> BandLocks;
};

/// Turns the sums into the reference record (round(sum / count), 0 where nothing arrived) and, with
/// save, writes it as a 16-bit RGB TIF into the debug folder (a failure to write is ignored).
void FinishReference(TPipelineState& state, const TReferenceSums& sums, bool save);
/// The same from a stack's sums (the last stack serving as reference).
void FinishReference(TPipelineState& state, const TImageStack& acc, bool save);

/// Whether the last output stack can serve as reference for the current window; with fill it is
/// copied (block-summed for a drizzled stack) into acc.
bool LastStackAsReference(const TPipelineState& state, TImageStack& acc, bool fill);

}  // namespace ph
