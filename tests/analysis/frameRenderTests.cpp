/*
 * Checks the text shown beside a frame and the marks drawn over it. The three frames from
 * ThreeFrames have out-of-order qualities, so a frame's number and its place in the quality order
 * differ and cannot be confused unnoticed. The tests set the analysis and stabilisation flags by
 * hand, because these decide which text or marks appear.
 */
#include <gtest/gtest.h>

#include "analysis/frameRender.h"
#include "analysis/ranking.h"

namespace ph {
namespace {

// Qualities 50, 150 and 100 give the best-first order 1, 2, 0. Info has one entry more than Count.
TFrames ThreeFrames()
{
    TFrames frames;
    frames.Count = 3;
    frames.Info.resize(4);
    const double qualities[3] = {50.0, 150.0, 100.0};
    for (int i = 0; i < 3; ++i) {
        frames.Frame(i).Quality = qualities[i];
        frames.Frame(i).MaxLevel = 200.3 + i;
    }
    EnableAllFrames(frames, 3);
    return frames;
}

TEST(FrameDetails, NumbersBeforeAndAfterAnAnalysis)
{
    TFrames frames = ThreeFrames();
    // Before an analysis there is no order to place the frame in, so the lines give its plain
    // number, counted from 1, and its raw quality.
    TFrameDetails d = FrameDetails(frames, 2, 2, 2, true, "gray", " (Y800, ai)");
    EXPECT_EQ(d.Description, "gray (Y800, ai)");
    EXPECT_EQ(d.FrameLine, "frame # 3/3");
    EXPECT_EQ(d.QualityLine, "quality:100.0");
    EXPECT_EQ(d.BrightnessLine, "brightness: 202.3");

    // Quality 100 between the worst 50 and the best 150 is (100 - 50) / (150 - 50) = 50 %.
    frames.Order = {1, 2, 0};
    frames.MinPositiveQuality = 50.0;
    frames.AnalysisDone = true;
    // Position 1 of the quality order is frame 3: half way between the worst and the best.
    d = FrameDetails(frames, 2, 1, 2, true, "gray", "");
    EXPECT_EQ(d.FrameLine, "frame % 50.0 (2/3) #3");
    EXPECT_EQ(d.QualityLine, "quality % 50.0  (100.0)");
    // Qualities not kept per frame (buffering off with the edge measure): the plain numbers.
    d = FrameDetails(frames, 2, 1, 2, false, "gray", "");
    EXPECT_EQ(d.FrameLine, "frame # 3/3");
    // A one-frame recording is all of itself.
    d = FrameDetails(frames, 1, 0, 0, true, "gray", "");
    EXPECT_EQ(d.FrameLine, "frame % 100.0 (1/1) #2");
}

TEST(FrameOverlay, SurfaceAnchorIsDrawnUntilStabilisation)
{
    TFrames frames = ThreeFrames();
    TFrameWindow window;
    window.WindowWidth = 640;
    window.WindowHeight = 480;
    TOptions options;
    options.SurfaceMode = true;
    options.AnchorDivisor = 8;
    options.AnchorX = 10;
    options.AnchorY = -5;
    // The half sides are 640 / 8 = 80 and 480 / 8 = 60. One anchor unit is 4 pixels here, so (10,
    // -5) moves the centre by (40, -20).
    const TRect anchor = AnchorSquare(window, options);
    EXPECT_EQ(anchor.Left, 320 + 40 - 80);
    EXPECT_EQ(anchor.Right, 320 + 40 + 80);
    EXPECT_EQ(anchor.Top, 240 - 20 - 60);
    EXPECT_EQ(anchor.Bottom, 240 - 20 + 60);
    options.AnchorDivisor = 1;  // the half side stops at 320
    EXPECT_EQ(AnchorSquare(window, options).Right - AnchorSquare(window, options).Left, 640);
    options.AnchorDivisor = 8;

    const TColour green{0, 200, 50};
    TPicture picture(640, 480, TColour{128, 128, 128});
    DrawAlignmentOverlay(picture, frames, window, options, true);
    EXPECT_EQ(picture.At(anchor.Left, anchor.Top + 10), green);
    frames.StabilisationDone = true;
    // A fresh picture, so the green from the first drawing cannot remain.
    TPicture after(640, 480, TColour{128, 128, 128});
    DrawAlignmentOverlay(after, frames, window, options, false);
    EXPECT_NE(after.At(anchor.Left, anchor.Top + 10), green);
}

TEST(FrameOverlay, EachAlignedFramesShiftIsDotted)
{
    TFrames frames = ThreeFrames();
    frames.APCount = 1;
    // Alignment points count from 1, so one point needs two entries.
    frames.APs.resize(2);
    frames.AP(1).Rect = {100, 100, 139, 139};  // centre (119, 119)
    // Kept by rank position: two frames aligned, one not.
    frames.AP(1).Shifts = {{true, 3.0, -2.0}, {false, 9.0, 9.0}, {true, -4.2, 5.4}};
    TFrameWindow window;
    window.WindowWidth = 320;
    window.WindowHeight = 240;
    TOptions options;
    options.SurfaceMode = true;
    frames.StabilisationDone = true;
    TPicture picture(320, 240, TColour{128, 128, 128});
    DrawAlignmentOverlay(picture, frames, window, options, false);
    const TColour yellow{255, 255, 0};
    EXPECT_EQ(picture.At(122, 117), yellow);
    // 119 - 4.2 = 114.8 and 119 + 5.4 = 124.4 round to (115, 124).
    EXPECT_EQ(picture.At(115, 124), yellow);
    // (128, 128) is where the unaligned frame's shift of (9, 9) would fall.
    EXPECT_NE(picture.At(128, 128), yellow) << "a frame not aligned there has no dot";
}

}  // namespace
}  // namespace ph
