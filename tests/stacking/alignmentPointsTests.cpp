/*
 * Checks how the list of alignment points in a TFrames is filled, thinned and laid out: single and
 * custom points, removal, the brightness-driven grid, pruning, refitting to a smaller window,
 * stack rectangles and the text form. Each test that needs points builds its own TFrames and
 * passes it through the functions with a window from Window(); the grid tests also read a picture
 * from Disc(). Points occupy slots 1 to APCount, and the calls within a test build on each other,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/picture.h"
#include "analysis/surfaceStabilisation.h"
#include "run/frames.h"
#include "run/options.h"
#include "stacking/alignmentPoints.h"

namespace ph {
namespace {

// Sets only the sizes; the other fields keep their defaults.
TFrameWindow Window(int w, int h)
{
    TFrameWindow window;
    window.WindowWidth = w;
    window.WindowHeight = h;
    window.WindowSide = std::min(w, h);
    return window;
}

// A square keeps 16 pixels from the window edge. Centre x = 3 with size 70 would start at -32, so
// it is moved to 16 and ends at 86. A pinned point is held only by the window itself, so the same
// x gives 0 to 70.
TEST(AddAlignmentPoint, ClampsToTheMarginUnlessPinned)
{
    TFrames frames;
    const TFrameWindow window = Window(400, 300);
    ASSERT_TRUE(AddAlignmentPoint(frames, window, false, 3, 150, false, false, 70));
    EXPECT_EQ(frames.APs[1].Rect, (TRect{16, 115, 86, 185}));  // size 70 is a 71 x 71 square
    EXPECT_EQ(frames.APs[1].StackRect, (TRect{0, 0, 399, 299}));
    ASSERT_TRUE(AddAlignmentPoint(frames, window, false, 3, 298, true, false, 70));
    EXPECT_EQ(frames.APs[2].Rect, (TRect{0, 229, 70, 299}));
    EXPECT_TRUE(frames.APs[2].Pinned);
    // Too large for the window.
    EXPECT_FALSE(AddAlignmentPoint(frames, window, false, 200, 150, false, false, 261));
    // A refused point must leave the count alone, so that the next one takes slot 3.
    EXPECT_EQ(frames.APCount, 2);

    // The corners come in reversed and are sorted. The left edge stays at 10, so a custom
    // rectangle is not pushed to the 16-pixel margin.
    ASSERT_TRUE(AddCustomAlignmentPoint(frames, window, 50, 80, 10, 20));
    EXPECT_EQ(frames.APs[3].Rect, (TRect{10, 20, 50, 80}));
}

// Identical points are accepted, so one spot is enough to fill the list. The limit holds for both
// ways of adding.
TEST(AddAlignmentPoint, NoMoreThanTwentyThousand)
{
    TFrames frames;
    const TFrameWindow window = Window(400, 400);
    for (int i = 0; i < MaxAlignmentPoints; ++i)
        AddAlignmentPoint(frames, window, false, 200, 200, false, false, 20);
    EXPECT_EQ(frames.APCount, MaxAlignmentPoints);
    EXPECT_FALSE(AddAlignmentPoint(frames, window, false, 100, 100, false, false, 20));
    EXPECT_FALSE(AddCustomAlignmentPoint(frames, window, 1, 1, 5, 5));
    EXPECT_EQ(frames.APCount, MaxAlignmentPoints);
}

TEST(RemoveAlignmentPoint, LastMovesIntoTheGapAndNearestWithin300)
{
    TFrames frames;
    const TFrameWindow window = Window(800, 800);
    for (int x : {100, 300, 500})
        AddAlignmentPoint(frames, window, false, x, 100, false, false, 40);
    // The last point, at x = 500, takes slot 1, so its left edge there is 500 - 20 = 480. Removal
    // therefore changes the order, and an index kept from before may name another point.
    RemoveAlignmentPoint(frames, 1);
    EXPECT_EQ(frames.APCount, 2);
    EXPECT_EQ(frames.APs[1].Rect.Left, 480);
    EXPECT_FALSE(RemoveNearestAlignmentPoint(frames, 300, 500));  // 400 away
    // The nearest is now the point at x = 300 in slot 2, about 22 pixels away, so slot 1 keeps its
    // place.
    EXPECT_TRUE(RemoveNearestAlignmentPoint(frames, 310, 120));
    EXPECT_EQ(frames.APCount, 1);
    EXPECT_EQ(frames.APs[1].Rect.Left, 480);
}

/// A picture whose green channel is bright inside a disc.
TPicture Disc(int w, int h, int radius, std::uint8_t level)
{
    TPicture p(w, h, TColour{0, 0, 0});
    // The edge is sharp, so only a mean taken across it gives values between 0 and the level.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::hypot(x - w / 2.0, y - h / 2.0) < radius)
                p.Set(x, y, TColour{level, level, level});
    return p;
}

TEST(PlaceAPsInGrid, SpacingAndBrightnessRules)
{
    TFrames frames;
    const TFrameWindow window = Window(400, 400);
    // The defaults count here: size 70, a brightness threshold of 30 and replacement of the
    // earlier grid.
    TOptions options;
    const int count = PlaceAPsInGrid(frames, window, options, Disc(400, 400, 150, 120));
    ASSERT_GT(count, 5);
    // An AP pushed back from the window edge (16 pixels) by its clamp may come closer to another.
    auto clamped = [](const TRect& r) { return r.Left == 16 || r.Top == 16 || r.Right == 383 || r.Bottom == 383; };
    for (int i = 1; i <= count; ++i) {
        const TRect& a = frames.AP(i).Rect;
        EXPECT_EQ(a.Right - a.Left, 70);
        // Centres stay on the bright disc (a 3 x 3 mean straddles its edge by a pixel).
        const double cx = (a.Left + a.Right) / 2.0, cy = (a.Top + a.Bottom) / 2.0;
        EXPECT_LT(std::hypot(cx - 200, cy - 200), 152);
        for (int j = i + 1; j <= count; ++j) {
            const TRect& b = frames.AP(j).Rect;
            if (!clamped(a) && !clamped(b)) {
                // The squares are 71 pixels wide, so centres 49 apart mean that neighbours may
                // overlap.
                EXPECT_GE(std::hypot(cx - (b.Left + b.Right) / 2.0, cy - (b.Top + b.Bottom) / 2.0), 49.0);
            }
        }
    }
    // Replace clears the earlier grid; a dark picture gets nothing, a saturated disc only its rim,
    // where the 3 x 3 mean falls below 245.
    EXPECT_EQ(PlaceAPsInGrid(frames, window, options, Disc(400, 400, 150, 30)), 0);
    // With k of the 9 pixels bright the mean is 250k / 9. Eight give about 222, which is accepted,
    // while all nine give 250, which is too bright.
    const int rim = PlaceAPsInGrid(frames, window, options, Disc(400, 400, 150, 250));
    for (int i = 1; i <= rim; ++i) {
        const TRect& a = frames.AP(i).Rect;
        const double d = std::hypot((a.Left + a.Right) / 2.0 - 200, (a.Top + a.Bottom) / 2.0 - 200);
        if (!clamped(a)) {
            EXPECT_NEAR(d, 150.0, 2.0);
        }
    }
    options.MinBright = 20;
    EXPECT_GT(PlaceAPsInGrid(frames, window, options, Disc(400, 400, 150, 30)), 0);
    // Without Replace the new grid adds to the old one.
    const int before = frames.APCount;
    options.ReplaceAPs = false;
    // The return value is the whole list, old points included. The old grid does not block the new
    // one: the same points are placed again, which doubles the count.
    EXPECT_EQ(PlaceAPsInGrid(frames, window, options, Disc(400, 400, 150, 30)), 2 * before);
}

TEST(PlaceAPsInGrid, FaintObjectsWarnOrTakeTheirOwnThreshold)
{
    const TFrameWindow window = Window(400, 400);
    struct TCase {
        std::uint8_t Level;
        bool Auto;
        bool Warns;
    };
    // The fixed threshold is 30 and must be exceeded: a peak of 30 still warns, 31 does not. With
    // the automatic threshold even 25 passes without a warning.
    for (const TCase c : {TCase{25, false, true}, TCase{30, false, true}, TCase{31, false, false},
                          TCase{120, false, false}, TCase{25, true, false}, TCase{120, true, false}}) {
        TFrames frames;
        TOptions options;
        options.MinBrightAuto = c.Auto;
        const TGridPlacement p = PlaceAPsInGridReported(frames, window, options, Disc(400, 400, 150, c.Level));
        const std::string warning = GridPlacementWarning(p);
        SCOPED_TRACE(std::to_string(c.Level) + (c.Auto ? " auto" : ""));
        EXPECT_EQ(p.ObjectPeak, c.Level);
        EXPECT_EQ(p.Threshold, c.Auto ? static_cast<int>(std::nearbyint(MinBrightAutoFraction * c.Level)) : 30);
        // This is counted apart from the threshold. At level 30 the fixed threshold places
        // nothing, yet the report still tells how many points the object could take.
        EXPECT_GT(p.WouldFit, 5);
        EXPECT_EQ(p.Placed, frames.APCount);
        EXPECT_EQ(!warning.empty(), c.Warns) << warning;
        if (c.Auto) {
            EXPECT_EQ(p.Placed, p.WouldFit);
        }
        // Only the fragments that carry the numbers are checked, so the rest of the wording may
        // change.
        if (c.Warns) {
            EXPECT_NE(warning.find("only " + std::to_string(p.Placed) + " alignment points"), std::string::npos);
            EXPECT_NE(warning.find("peaks at " + std::to_string(c.Level)), std::string::npos);
            EXPECT_NE(warning.find("\"Min Bright\" 30"), std::string::npos);
            EXPECT_NE(warning.find("about " + std::to_string(p.WouldFit)), std::string::npos);
        }
    }
}

TEST(PruneAlignmentPoints, OnlyInSurfaceModeAfterStabilisationAndNeverPinned)
{
    TFrames frames;
    const TFrameWindow window = Window(400, 400);
    AddAlignmentPoint(frames, window, false, 40, 200, false, false, 40);   // near the left edge
    AddAlignmentPoint(frames, window, false, 200, 200, false, false, 40);  // central
    // Pinning lets this square start at 10, inside the margin and outside the valid area tested
    // below.
    AddAlignmentPoint(frames, window, false, 30, 30, true, false, 40);     // pinned, in a corner
    PruneAlignmentPoints(frames, window, false, false);
    EXPECT_EQ(frames.APCount, 3);
    frames.StabilisationDone = true;
    frames.CommonWidth = 300;  // the frames share only 300 of 400 columns
    frames.CommonHeight = 400;
    PruneAlignmentPoints(frames, window, true, false);
    ASSERT_EQ(frames.APCount, 2);
    // The height is fully shared, so the plain margin of 16 to 383 holds there. The 100 missing
    // columns narrow x evenly from both sides, to 46 to 353. The first point, spanning 20 to 60
    // around x = 40, falls outside.
    EXPECT_EQ(ValidArea(frames, window, true, 20), (TRect{46, 16, 353, 383}));
    // Removal may reorder the list, so the pinned point may be in either slot.
    EXPECT_TRUE(frames.APs[1].Pinned || frames.APs[2].Pinned);
}

TEST(FitAlignmentPointsToWindow, DropsPointsNearTheNewEdge)
{
    TFrames frames;
    AddAlignmentPoint(frames, Window(400, 400), false, 360, 200, false, false, 40);
    AddAlignmentPoint(frames, Window(400, 400), false, 100, 100, true, false, 40);
    AddAlignmentPoint(frames, Window(400, 400), false, 150, 150, false, false, 40);
    // The first point spans 340 to 380 and lies wholly beyond the new last column, 319.
    FitAlignmentPointsToWindow(frames, Window(320, 320), false);
    ASSERT_EQ(frames.APCount, 2);
    // Slot 0 is not counted as a point. After the refit it holds a rectangle within the new
    // window, from 20 to 319 - 21 = 298 both ways.
    EXPECT_EQ(frames.APs[0].Rect, (TRect{20, 20, 298, 298}));
}

TEST(ComputeStackRects, EveryPixelIsCoveredAndEveryStackHoldsItsPoint)
{
    TFrames frames;
    const TFrameWindow window = Window(240, 160);
    AddAlignmentPoint(frames, window, false, 60, 60, false, false, 40);
    AddAlignmentPoint(frames, window, false, 180, 100, false, false, 30);
    // A pinned point in the corner, with the square 0, 139 to 20, 159, tests the cut at the
    // window's edge.
    AddAlignmentPoint(frames, window, false, 0, 159, true, false, 20);
    ComputeStackRects(frames, window);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            bool covered = false;
            for (int i = 1; i <= frames.APCount; ++i) {
                const TRect& s = frames.AP(i).StackRect;
                // Rectangles include their right and bottom edges, hence the <= on both sides.
                covered = covered || (x >= s.Left && x <= s.Right && y >= s.Top && y <= s.Bottom);
            }
            ASSERT_TRUE(covered) << x << "," << y;
        }
    for (int i = 1; i <= frames.APCount; ++i) {
        const TRect& r = frames.AP(i).Rect;
        const TRect& s = frames.AP(i).StackRect;
        // Each stack rectangle reaches at least 10 pixels past its square, or to the window's
        // edge. The corner point needs a right edge of at least 30 but a bottom of only 159.
        EXPECT_LE(s.Left, std::max(0, r.Left - 10));
        EXPECT_LE(s.Top, std::max(0, r.Top - 10));
        EXPECT_GE(s.Right, std::min(239, r.Right + 10));
        EXPECT_GE(s.Bottom, std::min(159, r.Bottom + 10));
    }
}

TEST(AlignmentPointList, ParsesPointsAndRefusesGarbage)
{
    std::vector<TAPListEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseAlignmentPointList("# centre and size\n100 120 50\n\n 30 40 # default size\n", entries, error));
    // Comment lines and blank lines yield no entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Size, 50);
    EXPECT_EQ(entries[1].X, 30);
    // A missing size is stored as 0, which leaves the choice of size to the caller.
    EXPECT_EQ(entries[1].Size, 0);
    EXPECT_FALSE(ParseAlignmentPointList("10 20\n10 abc\n", entries, error));
    // Finding the text at position 0 means that the message starts with it. Lines are counted from
    // 1.
    EXPECT_EQ(error.rfind("line 2:", 0), 0u);
    // A line needs two or three numbers, and a negative coordinate is refused.
    EXPECT_FALSE(ParseAlignmentPointList("10\n", entries, error));
    EXPECT_FALSE(ParseAlignmentPointList("1 2 3 4\n", entries, error));
    EXPECT_FALSE(ParseAlignmentPointList("-5 2\n", entries, error));
}

}  // namespace
}  // namespace ph
