// Alignment points: small squares of the frame window at which every frame is aligned and stacked.
#pragma once

#include <string>
#include <vector>

#include "run/alignmentPointList.h"

namespace ph {

struct TFrames;
struct TFrameWindow;
struct TOptions;
class TPicture;

/// Adds an AP of the given size centred near (x, y), clamped 16 pixels from the window edge (0 when
/// pinned). Nothing happens with 20000 APs or a size above W - 40 or H - 40. interactive: an unpinned
/// AP outside the valid area is pruned at once. Returns whether an AP was added (and kept).
bool AddAlignmentPoint(TFrames& frames, const TFrameWindow& window, bool surfaceMode, int x, int y, bool pinned,
                       bool interactive, int size);
/// A custom-size AP from two corners (no size limit, no margin, never pruned here).
bool AddCustomAlignmentPoint(TFrames& frames, const TFrameWindow& window, int ax, int ay, int bx, int by);
/// Removes the AP in slot index (1..APCount); the last AP moves into its slot.
void RemoveAlignmentPoint(TFrames& frames, int index);
/// Removes the AP whose centre is nearest to (x, y) when closer than 300 pixels.
bool RemoveNearestAlignmentPoint(TFrames& frames, double x, double y);
/// "Clear".
void ClearAlignmentPoints(TFrames& frames);
/// Releases the per-AP buffers of slots 0..APCount (stacks, masks, maps, orders, shifts).
void ReleaseAlignmentPointBuffers(TFrames& frames);

/// "Place APs in Grid" on the picture the frame view shows (its green channel): greedy raster
/// placement, no two APs closer than 0.7 x the AP size, only where the 3 x 3 mean brightness lies
/// strictly between "Min Bright" and 245. Returns the number of APs afterwards.
int PlaceAPsInGrid(TFrames& frames, const TFrameWindow& window, const TOptions& options, const TPicture& picture);

/// With "Min Bright" automatic, the threshold is this share of the object's peak (its brightest 3 x 3
/// mean below 245 in the area points may use).
inline constexpr double MinBrightAutoFraction = 0.25;

/// What a grid placement did, and what a threshold fitted to the object would have done.
struct TGridPlacement {
    int Placed = 0;      ///< points in the list afterwards
    int ObjectPeak = 0;  ///< brightest 3 x 3 mean of the picture (0..244) where points may go
    int Threshold = 0;   ///< the "Min Bright" used (the automatic one when chosen)
    int WouldFit = 0;    ///< points the automatic threshold places on the same picture
};
/// "Place APs in Grid" with its figures.
TGridPlacement PlaceAPsInGridReported(TFrames& frames, const TFrameWindow& window, const TOptions& options,
                                      const TPicture& picture);
/// A warning when far fewer points were placed than the object holds; empty otherwise.
std::string GridPlacementWarning(const TGridPlacement& placement);

/// In surface mode after stabilisation, removes unpinned APs outside ValidArea(20) (only the last one
/// when onlyLast).
void PruneAlignmentPoints(TFrames& frames, const TFrameWindow& window, bool surfaceMode, bool onlyLast);

/// After a change of W x H: removes APs closer than 20 pixels to the edge and resets the frame
/// alignment area (slot 0).
void FitAlignmentPointsToWindow(TFrames& frames, const TFrameWindow& window, bool surfaceMode);

/// Gives every AP the window region its stack covers, so that together they cover every pixel.
void ComputeStackRects(TFrames& frames, const TFrameWindow& window);

/// One line of an AP list file: "x y [size]" (window pixels), '#' starts a comment.
struct TAPListEntry {
    int X = 0, Y = 0, Size = 0;  ///< Size 0 = the current AP size
};
/// Parses an AP list; false with a message naming the line when a line is not "x y [size]".
bool ParseAlignmentPointList(const std::string& text, std::vector<TAPListEntry>& entries, std::string& error);

}  // namespace ph
