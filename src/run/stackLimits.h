// The frame limits the stack sets give the alignment and stacking stages for one recording.
#pragma once

#include <array>

namespace ph {

struct TStackLimits {
    /// Last rank position of each set, F1..F4 then P1..P4; -1 = switched off.
    std::array<int, 8> Last = {-1, -1, -1, -1, -1, -1, -1, -1};
    /// Sets switched off because they repeat an earlier set of their group (their field shows 0).
    std::array<bool, 8> Repeated = {};
    /// The largest last position over all sets, within 0..n-1: the frames alignment must cover.
    int FramesNeeded = 0;
};

}  // namespace ph
