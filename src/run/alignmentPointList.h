// The alignment-point list's records: the AP squares, the regions their stacks cover, and the
// per-point data alignment and stacking fill in (shifts, local ranking, stack, mask). Slot 0 of the
// list is the frame alignment area of the reference stage; APs use slots 1..APCount.
#pragma once

#include <cstdint>
#include <vector>

#include "recordings/imageRecords.h"

namespace ph {

/// An inclusive rectangle of window pixels: columns Left..Right, rows Top..Bottom.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

/// One frame's measured displacement at an AP, window pixels.
struct TAPShift {
    bool Valid = false;
    double ShiftX = 0.0;
    double ShiftY = 0.0;
    /// The reference's brightness over the frame's at the point: the frame's samples there are
    /// stacked times this (thin cloud or a change of exposure would otherwise leave points stacked
    /// from different frames brighter or darker than their neighbours).
    float Gain = 1.0f;
    /// Added to every sample after the gain: (1 - Gain) x the sky's level, so that the gain scales
    /// the object's light and leaves the sky, which cloud does not dim, where it is.
    float Offset = 0.0f;
};

/// A frame index with a sort key (a quality).
struct TIndexKey {
    std::int32_t Index = 0;
    float Key = 0.0f;
};

/// Recombination weights of an AP's stack, [row][column].
using TMask = TPlane<float>;

struct TAlignmentPoint {
    bool Pinned = false;
    bool StackReady = false;
    TRect Rect;       ///< the AP square, window pixels
    TRect StackRect;  ///< the window region its stack covers
    TMask Mask;
    TImageStack Stack;
    /// While drizzling: the pairs of odd turn drizzled apart from Stack's (the detail both halves
    /// show is signal, what differs noise), and the same two halves stacked at the recording's scale;
    /// empty otherwise.
    TImageStack DrizzleOdd;
    TImageStack Coarse;
    TImageStack CoarseOdd;
    TImageStack SharpnessMap;
    /// Frames by local quality, best first: as far as a stack set reaches (the rest of the order is
    /// not kept); may be empty.
    std::vector<TIndexKey> LocalOrder;
    std::vector<float> LocalQuality;  ///< local quality per frame while the local ranking runs
    /// Share of the ranked frames that show the point whole (below 1 at the border of a drifting
    /// surface): a stack set takes that share of its frames here, so that the point keeps the
    /// set's standard of sharpness.
    double ShownShare = 1.0;
    /// Per rank position in the order the point stacks by (as RankPosition gives it), as far as the
    /// stack sets reach: a long recording keeps only the frames some set can take.
    std::vector<TAPShift> Shifts;
    double MeanShiftX = 0.0;
    double MeanShiftY = 0.0;
    std::int32_t AlignedCount = 0;
};

/// Slots of the AP list: slot 0 and at most 20000 APs.
inline constexpr int MaxAlignmentPoints = 20000;

}  // namespace ph
