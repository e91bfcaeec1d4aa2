/*
 * Keeps the list of alignment points in TFrames: adds and removes them, places them in a grid by
 * picture brightness, divides the window among them and parses point lists. Points occupy slots 1
 * to APCount, while slot 0 holds the area for whole-frame alignment. Grid placement turns the
 * picture into local brightness, picks centres greedily, adds each as a point and then prunes
 * once. Removal moves the last point into the gap, so an index is not a lasting name for a point.
 * Stack regions follow from the points' squares, so ComputeStackRects has to run again after the
 * list changes.
 */
#include "stacking/alignmentPoints.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "analysis/picture.h"
#include "analysis/surfaceStabilisation.h"
#include "run/frames.h"
#include "run/options.h"
#include "stacking/turbulenceScale.h"

namespace ph {

namespace {

// Grows the slot vector when needed and does not shrink it. Growth may reallocate, so a reference
// to another slot must not be held across this call.
TAlignmentPoint& Slot(TFrames& frames, int index)
{
    if (static_cast<int>(frames.APs.size()) <= index)
        frames.APs.resize(static_cast<std::size_t>(index) + 1);
    return frames.AP(index);
}

bool SurfaceStabilised(const TFrames& frames, bool surfaceMode)
{
    return surfaceMode && frames.StabilisationDone;
}

}  // namespace

// The square is shifted inwards, not shrunk, when it comes too close to an edge. With a window 640
// wide, size 60 and x = 10, half is 30 and x becomes 46, so the square starts at 16; x = 630
// becomes 593 and the square ends at 623.
bool AddAlignmentPoint(TFrames& frames, const TFrameWindow& window, bool surfaceMode, int x, int y, bool pinned,
                       bool interactive, int size)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    // The 40 pixels of slack keep the two clamps below from conflicting: a square with a 16-pixel
    // margin on both sides still fits.
    if (frames.APCount >= MaxAlignmentPoints || size > w - 40 || size > h - 40)
        return false;
    // Integer halving makes an odd size act like the even one below it: 61 gives the same square
    // as 60.
    const int half = size / 2;
    const int m = pinned ? 0 : 16;
    if (x - half < m)
        x = half + m;
    else if (x + half > w - m - 1)
        x = w - m - 1 - half;
    if (y - half < m)
        y = half + m;
    else if (y + half > h - m - 1)
        y = h - m - 1 - half;
    const int index = frames.APCount + 1;
    TAlignmentPoint& ap = Slot(frames, index);
    // The slot may still hold an earlier point's data, since ClearAlignmentPoints only resets the
    // count.
    ap = TAlignmentPoint{};
    ap.Rect = {x - half, y - half, x + half, y + half};
    // The whole window serves as the stack region until ComputeStackRects narrows it.
    ap.StackRect = {0, 0, w - 1, h - 1};
    ap.Pinned = pinned;
    frames.APCount = index;
    if (interactive && !pinned)
        PruneAlignmentPoints(frames, window, surfaceMode, true);
    // Pruning may just have removed the new point, which takes APCount back to index - 1.
    return frames.APCount == index;
}

// The corners may come in any order. They are stored as given, without being clamped to the
// window.
bool AddCustomAlignmentPoint(TFrames& frames, const TFrameWindow& window, int ax, int ay, int bx, int by)
{
    if (frames.APCount >= MaxAlignmentPoints)
        return false;
    const int index = frames.APCount + 1;
    TAlignmentPoint& ap = Slot(frames, index);
    ap = TAlignmentPoint{};
    ap.Rect = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    ap.StackRect = {0, 0, window.WindowWidth - 1, window.WindowHeight - 1};
    frames.APCount = index;
    return true;
}

void RemoveAlignmentPoint(TFrames& frames, int index)
{
    if (index < 1 || index > frames.APCount)
        return;
    // The guard avoids moving a slot onto itself. Filling the gap from the end costs the same for
    // any list length but changes the order of the points.
    if (index != frames.APCount)
        frames.AP(index) = std::move(frames.AP(frames.APCount));
    frames.AP(frames.APCount) = TAlignmentPoint{};
    --frames.APCount;
}

// Compares the distance to each square's centre; on a tie the lower slot wins. A point exactly 300
// pixels away is kept.
bool RemoveNearestAlignmentPoint(TFrames& frames, double x, double y)
{
    int nearest = 0;
    double best = 0.0;
    for (int i = 1; i <= frames.APCount; ++i) {
        const TRect& r = frames.AP(i).Rect;
        const double d = std::hypot((r.Left + r.Right) / 2.0 - x, (r.Top + r.Bottom) / 2.0 - y);
        if (nearest == 0 || d < best) {
            nearest = i;
            best = d;
        }
    }
    if (nearest == 0 || best >= 300.0)
        return false;
    RemoveAlignmentPoint(frames, nearest);
    return true;
}

void ClearAlignmentPoints(TFrames& frames)
{
    // The slots keep their contents and buffers. ReleaseAlignmentPointBuffers stops at APCount, so
    // it has to run before this to reach the points' buffers.
    frames.APCount = 0;
}

void ReleaseAlignmentPointBuffers(TFrames& frames)
{
    // Slot 0 is included. The check against the vector's size matters when no slot has been
    // created yet, as APCount is then 0 and slot 0 does not exist.
    for (int i = 0; i <= frames.APCount && i < static_cast<int>(frames.APs.size()); ++i) {
        TAlignmentPoint& ap = frames.AP(i);
        ap.Mask.Resize(0, 0);
        ReleaseStack(ap.Stack);
        ap.Stack.Stats.Resize(0, 0);
        ReleaseStack(ap.SharpnessMap);
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        std::vector<TIndexKey>().swap(ap.LocalOrder);
        std::vector<float>().swap(ap.LocalQuality);
        std::vector<TAPShift>().swap(ap.Shifts);
    }
}

namespace {

/// The area in which grid points may be centred, for points of size s whose squares lie in a.
TRect GridArea(TRect a, int s)
{
    a.Left += s / 2;
    a.Top += s / 2;
    a.Right -= s / 4;
    a.Bottom -= s / 4;
    return a;
}

/// The rounded 3 x 3 mean of the picture's green channel at every pixel strictly inside area (and
/// one pixel from the picture's edge); -1 elsewhere.
std::vector<int> LocalBrightness(const TPicture& picture, const TRect& a)
{
    const int bw = picture.Width(), bh = picture.Height();
    // The value -1 marks pixels without a mean; it stays below every threshold from 0 up, so they
    // cannot become centres.
    std::vector<int> level(static_cast<std::size_t>(bw) * static_cast<std::size_t>(std::max(bh, 0)), -1);
    const auto levelRows = PlaneView(level, bw, bh);
    // Every pixel read lies inside the picture (x and y from 1 to its size less 3, and their
    // neighbours): its green byte straight from the rows.
    const std::uint8_t* rgb = picture.Rgb().data();
    auto green = [&](int x, int y) { return static_cast<int>(rgb[(static_cast<std::size_t>(y) * bw + x) * 3 + 1]); };
    for (int y = 1; y < bh - 2; ++y)
        for (int x = 1; x < bw - 2; ++x) {
            if (!(a.Left < x && x < a.Right && a.Top < y && y < a.Bottom))
                continue;
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += green(x + i, y + j);
            levelRows[y][x] = static_cast<int>(std::nearbyint(sum / 9.0));
        }
    return level;
}

/// Greedy raster placement: every pixel brighter than threshold (and below 245) that is not within
/// 0.7 x s of an earlier point (or of one of the centres given) becomes a point centre.
std::vector<std::pair<int, int>> GridCentres(const std::vector<int>& level, int bw, int bh, int s, int threshold,
                                             const std::vector<std::pair<int, int>>& earlier = {})
{
    // Bytes rather than the brightness itself, so that take can strike out pixels while the levels
    // stay intact for another run with a different threshold.
    std::vector<std::uint8_t> candidatePlane(level.size(), 0);
    for (std::size_t k = 0; k < level.size(); ++k)
        candidatePlane[k] = level[k] > threshold && level[k] < 245;
    const auto candidate = PlaneView(candidatePlane, bw, bh);
    std::vector<std::pair<int, int>> centres;
    // For size 60 the radius is 42. The comparison is strict, so a pixel exactly 42 away stays a
    // candidate.
    const int r = static_cast<int>(std::nearbyint(s / 2.0 * 1.4));
    // Within distance r: the squared distance, a whole number, below r squared.
    const long long rr = static_cast<long long>(r) * r;
    auto take = [&](int x, int y) {
        for (int j = std::max(0, y - r); j <= std::min(bh - 2, y + r); ++j)
            for (int i = std::max(0, x - r); i <= std::min(bw - 2, x + r); ++i) {
                const long long di = x - i, dj = y - j;
                if (di * di + dj * dj < rr)
                    candidate[j][i] = 0;
            }
        // The centre is struck out separately because the disc misses it when r is 0 or when it
        // lies in the last row or column.
        if (x >= 0 && y >= 0 && x < bw && y < bh)
            candidate[y][x] = 0;
    };
    // The earlier centres only block their surroundings and are not returned, so the caller can
    // append the result without duplicates.
    for (const auto& [x, y] : earlier)
        take(x, y);
    // Scanning runs row by row from the top left, and each centre taken removes later candidates,
    // so the order of the scan decides the layout.
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            if (!candidate[y][x])
                continue;
            take(x, y);
            centres.emplace_back(x, y);
        }
    return centres;
}

/// The brightness the grid is placed by: over the part every frame shows, and (surface mode, a
/// window expanded by the drift) over the wider area that half of the frames show, else empty.
struct TGridLevels {
    std::vector<int> Shared, Border;
};

TGridLevels GridLevels(const TFrames& frames, const TFrameWindow& window, const TOptions& options,
                       const TPicture& picture)
{
    const int s = PointSizeInUse(frames, options);
    const TRect shared = ValidArea(frames, window, options.SurfaceMode, 20);
    const TRect wider = PointArea(frames, window, options.SurfaceMode);
    TGridLevels levels{LocalBrightness(picture, GridArea(shared, s)), {}};
    // One side reaching further is enough. The border levels then cover the shared part as well,
    // and GridCentresIn keeps the two sets of points apart.
    if (wider.Left < shared.Left || wider.Top < shared.Top || wider.Right > shared.Right ||
        wider.Bottom > shared.Bottom)
        levels.Border = LocalBrightness(picture, GridArea(wider, s));
    return levels;
}

/// The grid's centres: first over the shared part, then, around those, over the border.
std::vector<std::pair<int, int>> GridCentresIn(const TGridLevels& levels, int bw, int bh, int s, int threshold)
{
    // The shared part goes first, so its centres are the same whether or not there is a border.
    std::vector<std::pair<int, int>> centres = GridCentres(levels.Shared, bw, bh, s, threshold);
    if (!levels.Border.empty()) {
        const auto border = GridCentres(levels.Border, bw, bh, s, threshold, centres);
        centres.insert(centres.end(), border.begin(), border.end());
    }
    return centres;
}

int AutoThreshold(int peak)
{
    // A peak of 200 gives 50. The lower limit of 1 keeps completely black pixels out even when the
    // peak is 0.
    return std::clamp(static_cast<int>(std::nearbyint(MinBrightAutoFraction * peak)), 1, 244);
}

}  // namespace

// The brightness is computed once and used for the peak, the placement and the trial count. Unless
// ReplaceAPs is set, existing points stay; they do not block new centres, and Placed counts them
// too.
TGridPlacement PlaceAPsInGridReported(TFrames& frames, const TFrameWindow& window, const TOptions& options,
                                      const TPicture& picture)
{
    if (options.ReplaceAPs)
        ClearAlignmentPoints(frames);
    const int s = PointSizeInUse(frames, options);
    const int bw = picture.Width(), bh = picture.Height();
    const TGridLevels levels = GridLevels(frames, window, options, picture);

    TGridPlacement result;
    // Only the shared part sets the peak, and therefore the automatic threshold. Means of 245 and
    // above are left out, as they cannot become centres either.
    for (int v : levels.Shared)
        if (v < 245)
            result.ObjectPeak = std::max(result.ObjectPeak, v);
    result.Threshold = options.MinBrightAuto ? AutoThreshold(result.ObjectPeak) : options.MinBright;
    // Added as not interactive, so the pruning happens once below instead of after every point. A
    // full list or an oversized point is simply not added.
    for (const auto& [x, y] : GridCentresIn(levels, bw, bh, s, result.Threshold))
        AddAlignmentPoint(frames, window, options.SurfaceMode, x, y, false, false, s);
    PruneAlignmentPoints(frames, window, options.SurfaceMode, false);
    result.Placed = frames.APCount;
    // With a manual threshold this is a trial run that counts centres without adding them, so
    // neither the point limit nor pruning lowers it. In automatic mode it equals Placed, and
    // GridPlacementWarning then stays silent.
    result.WouldFit = options.MinBrightAuto
        ? result.Placed
        : static_cast<int>(GridCentresIn(levels, bw, bh, s, AutoThreshold(result.ObjectPeak)).size());
    return result;
}

int PlaceAPsInGrid(TFrames& frames, const TFrameWindow& window, const TOptions& options, const TPicture& picture)
{
    return PlaceAPsInGridReported(frames, window, options, picture).Placed;
}

// With WouldFit at 20, 9 placed points give a warning and 10 do not; with WouldFit at 3, one
// placed point still gives it.
std::string GridPlacementWarning(const TGridPlacement& placement)
{
    // Far fewer points than the object holds: fewer than half of what a threshold fitted to the
    // object's own brightness gives, and at least three missing.
    if (placement.WouldFit < 3 || 2 * placement.Placed >= placement.WouldFit)
        return {};
    return "only " + std::to_string(placement.Placed) + " alignment points placed: the object peaks at " +
        std::to_string(placement.ObjectPeak) + " with \"Min Bright\" " + std::to_string(placement.Threshold) +
        "; about " + std::to_string(placement.WouldFit) +
        " would fit with a lower \"Min Bright\" (or --min-bright auto)";
}

// Does nothing outside surface mode or before stabilisation. The whole square has to lie inside
// the area, though it may touch its border; pinned points stay.
void PruneAlignmentPoints(TFrames& frames, const TFrameWindow& window, bool surfaceMode, bool onlyLast)
{
    if (!SurfaceStabilised(frames, surfaceMode))
        return;
    const TRect v = PointArea(frames, window, surfaceMode);
    const int last = frames.APCount;
    const int first = onlyLast ? last : 1;
    // Counts down because a removal moves the last point into slot i, and that point has already
    // been examined. The test i >= 1 protects slot 0 when the list is empty and onlyLast is set.
    for (int i = last; i >= first && i >= 1; --i) {
        const TAlignmentPoint& ap = frames.AP(i);
        const TRect& r = ap.Rect;
        if (!ap.Pinned && (r.Left < v.Left || r.Right > v.Right || r.Top < v.Top || r.Bottom > v.Bottom))
            RemoveAlignmentPoint(frames, i);
    }
}

// Unlike pruning, this applies in every mode and removes pinned points as well.
void FitAlignmentPointsToWindow(TFrames& frames, const TFrameWindow& window, bool surfaceMode)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    for (int i = 1; i <= frames.APCount;) {
        const TRect& r = frames.AP(i).Rect;
        if (r.Left < 20 || r.Top < 20 || r.Right > w - 21 || r.Bottom > h - 21)
            RemoveAlignmentPoint(frames, i);  // the AP moved into slot i is examined next
        else
            ++i;
    }
    // Goes through Slot because the vector may still be empty when no point was ever added.
    Slot(frames, 0).Rect = surfaceMode ? ValidArea(frames, window, surfaceMode, 0) : TRect{20, 20, w - 22, h - 22};
}

// Works in two passes. Each square first gets a 10-pixel rim; then every pixel still uncovered is
// given to the nearest point, whose region grows to include it. Regions may overlap, and without
// points nothing is changed.
void ComputeStackRects(TFrames& frames, const TFrameWindow& window)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    std::vector<std::uint8_t> uncoveredCells(static_cast<std::size_t>(w) * h, 1);
    const auto uncovered = PlaneView(uncoveredCells, w, h);
    auto cover = [&](const TRect& r) {
        for (int y = std::max(r.Top, 0); y <= std::min(r.Bottom, h - 1); ++y)
            for (int x = std::max(r.Left, 0); x <= std::min(r.Right, w - 1); ++x)
                uncovered[y][x] = 0;
    };
    for (int i = 1; i <= frames.APCount; ++i) {
        TAlignmentPoint& ap = frames.AP(i);
        const TRect& r = ap.Rect;
        ap.StackRect = {std::max(0, r.Left - 10), std::max(0, r.Top - 10), std::min(r.Right + 10, w - 1),
                        std::min(r.Bottom + 10, h - 1)};
        // The rim is not counted as covered: a square from 100 to 160 gets a region from 90 to 170
        // but covers only 100 to 160 here.
        cover({ap.StackRect.Left + 10, ap.StackRect.Top + 10, ap.StackRect.Right - 10, ap.StackRect.Bottom - 10});
    }
    if (frames.APCount == 0)
        return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!uncovered[y][x])
                continue;
            int winner = 1;
            long long best = -1;
            // Distance is measured to the point's original square drawn in by 10, not to its
            // growing region, so a region that is already large gains no advantage. Ties go to the
            // lower slot.
            for (int k = 1; k <= frames.APCount; ++k) {
                const TRect& r = frames.AP(k).Rect;
                // For a square from 100 to 160, x = 90 gives 20, x = 120 gives 0 and x = 155 gives
                // 5.
                const long long dx = x < r.Left + 10 ? r.Left + 10 - x : (x > r.Right - 10 ? x - (r.Right - 10) : 0);
                const long long dy = y < r.Top + 10 ? r.Top + 10 - y : (y > r.Bottom - 10 ? y - (r.Bottom - 10) : 0);
                const long long d = dx * dx + dy * dy;
                if (best < 0 || d < best) {
                    best = d;
                    winner = k;
                }
            }
            if (best > 0) {
                TRect& s = frames.AP(winner).StackRect;
                // Growing 10 pixels past the pixel saves repeated searches: a right edge at 170
                // meets x = 171 and moves to 181, so the next search in that row comes at 182.
                if (x < s.Left)
                    s.Left = std::max(0, x - 10);
                if (x > s.Right)
                    s.Right = std::min(x + 10, w - 1);
                if (y < s.Top)
                    s.Top = std::max(0, y - 10);
                if (y > s.Bottom)
                    s.Bottom = std::min(y + 10, h - 1);
                // Here the whole region counts as covered, rim included, so the scan skips its
                // remaining pixels.
                cover(s);
            }
        }
}

// Stops at the first bad line, leaving the entries read before it in the list. Text without any
// points is valid and gives an empty list.
bool ParseAlignmentPointList(const std::string& text, std::vector<TAPListEntry>& entries, std::string& error)
{
    entries.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in the message matches the line in the
        // text.
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream fields(line);
        std::vector<long long> values;
        bool ok = true;
        for (std::string token; fields >> token;) {
            long long v = 0;
            const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
            // The whole token must be consumed, so "12.5" and "12px" fail, as do a leading plus
            // sign, negative numbers and values above 100000.
            ok = ok && ec == std::errc() && ptr == token.data() + token.size() && v >= 0 && v <= 100000;
            values.push_back(v);
        }
        if (values.empty() && ok)
            continue;
        if (!ok || values.size() < 2 || values.size() > 3) {
            error = "line " + std::to_string(number) + ": expected \"x y [size]\" with whole numbers";
            return false;
        }
        // An omitted size is stored as 0, the same as a size written as 0.
        entries.push_back({static_cast<int>(values[0]), static_cast<int>(values[1]),
                           values.size() == 3 ? static_cast<int>(values[2]) : 0});
    }
    return true;
}

}  // namespace ph
