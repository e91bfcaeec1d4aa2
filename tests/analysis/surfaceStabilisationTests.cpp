#include <gtest/gtest.h>

#include <cmath>

#include "analysis/surfaceStabilisation.h"
#include "support/testFiles.h"

namespace ph {
namespace {

TEST(SurfaceAnchor, KeysAndCap)
{
    EXPECT_EQ(AnchorDivisorForKey(1), 18);
    EXPECT_EQ(AnchorDivisorForKey(5), 8);
    EXPECT_EQ(AnchorDivisorForKey(9), 2);
    EXPECT_EQ(AnchorDivisorForKey(0), 0);
    TOptions o;
    EXPECT_EQ(AnchorRect(160, 120, o), (TRect{60, 45, 100, 75}));  // 160 div 8 = 20, 120 div 8 = 15
    o.AnchorDivisor = 2;
    o.AnchorX = 3;
    EXPECT_EQ(AnchorRect(480, 400, o), (TRect{163, 120, 323, 280}));  // capped at 80
}

TEST(SurfaceExtremes, CommonAreaOffsetAndWindowSize)
{
    TFrames frames;
    frames.Count = 3;
    frames.Info.resize(4);
    frames.Info[1].SurfaceShiftX = -12.3;
    frames.Info[2].SurfaceShiftX = 7.9;
    frames.Info[2].SurfaceShiftY = 4.0;
    TOptions expand, crop;
    crop.SurfaceExpand = false;
    TFrameWindow a, b;
    ApplySurfaceExtremes(frames, a, expand, 640, 480);
    EXPECT_EQ(frames.CommonWidth, 640 - 21);
    EXPECT_EQ(frames.CommonHeight, 480 - 4);
    EXPECT_EQ(a.OffsetX, 2);  // -floor(ceil(-4.4) / 2)
    EXPECT_EQ(a.OffsetY, -2);
    EXPECT_EQ(a.WindowWidth, (640 + 21) / 8 * 8);
    EXPECT_DOUBLE_EQ(frames.MinShiftX, -12.3);
    ApplySurfaceExtremes(frames, b, crop, 640, 480);
    EXPECT_EQ(b.WindowWidth, (640 - 21) / 8 * 8);
    EXPECT_EQ(b.WindowHeight, (480 - 4) / 8 * 8);

    // No movement: the whole frame, no offset, Expand and Crop alike.
    TFrames still;
    still.Count = 2;
    still.Info.resize(3);
    ApplySurfaceExtremes(still, a, expand, 640, 480);
    ApplySurfaceExtremes(still, b, crop, 640, 480);
    EXPECT_EQ(still.CommonWidth, 640);
    EXPECT_EQ(a.OffsetX, 0);
    EXPECT_EQ(a.WindowWidth, b.WindowWidth);
    EXPECT_EQ(a.WindowHeight, b.WindowHeight);
}

TEST(SurfaceExtremes, HalfShownAreaAndThePointsAFrameShows)
{
    // Five 320 x 240 frames drifting 0, 10, 20, 30, 40 pixels right and 0..8 down, in an
    // expanded window.
    TFrames frames;
    frames.Count = 5;
    EnableAllFrames(frames, 5);
    frames.Info.resize(6);
    for (int f = 0; f < 5; ++f) {
        frames.Frame(f).SurfaceShiftX = 10.0 * f;
        frames.Frame(f).SurfaceShiftY = 2.0 * f;
    }
    TOptions expand;
    TFrameWindow window;
    ApplySurfaceExtremes(frames, window, expand, 320, 240);
    frames.StabilisationDone = true;
    ASSERT_EQ(window.WindowWidth, 360);
    ASSERT_EQ(window.WindowHeight, 248);
    MeasureHalfShown(frames, window, 320, 240);
    // Frame f covers window columns 40 - 10 f .. 359 - 10 f: three of the five reach from column 20
    // to column 339.
    EXPECT_EQ(frames.HalfShown.Left, 20);
    EXPECT_EQ(frames.HalfShown.Right, 339);
    EXPECT_EQ(frames.HalfShown.Top, 4);
    EXPECT_EQ(frames.HalfShown.Bottom, 243);
    // Points may reach that far (less the window's 16-pixel border); the area every frame shares,
    // with its margin, is narrower.
    const TRect shared = ValidArea(frames, window, true, 20), points = PointArea(frames, window, true);
    EXPECT_EQ(shared.Left, 36);
    EXPECT_EQ(points.Left, 20);
    EXPECT_EQ(points.Right, 339);
    EXPECT_EQ(points.Top, shared.Top);
    EXPECT_EQ(PointArea(frames, window, false).Left, 16);

    // A point at the right border: frames 0..2 show it whole, 3 and 4 only in part.
    const TRect point{300, 100, 330, 130};
    for (int f = 0; f < 5; ++f) {
        TFrameInformation info;
        info.CentreX = frames.Frame(f).SurfaceShiftX + 160;
        info.CentreY = frames.Frame(f).SurfaceShiftY + 120;
        EXPECT_EQ(FrameShowsPoint(info, window, 320, 240, point), f <= 2) << f;
    }
}

/// A binned textured image of 160 x 120 moved by (dx, dy) binned pixels.
TImgWord Binned(int dx, int dy, bool black = false)
{
    TImgWord b;
    SetImageSize(b, 160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const double u = x - dx, v = y - dy;
            b.Data[y][x] = black ? 0
                                 : static_cast<std::uint16_t>(120 + 50 * std::sin(u * 0.31) * std::cos(v * 0.23) +
                                                              30 * std::sin((u + 2 * v) * 0.07));
        }
    return b;
}

TEST(SurfaceStep, ShiftsBorderFailuresAndBlackFrames)
{
    TPipelineState state;
    TOptions options;
    TFrames& frames = state.Frames;
    frames.Count = 4;
    frames.Info.resize(5);
    frames.Info[0].Binned = Binned(0, 0);
    SurfaceStep(state, options, 0, 10);
    EXPECT_EQ(state.SurfaceReference.Width, 160);

    frames.Info[1].Binned = Binned(3, -2);
    SurfaceStep(state, options, 1, 10);
    EXPECT_NEAR(frames.Info[1].SurfaceShiftX, 12.0, 0.5);
    EXPECT_NEAR(frames.Info[1].SurfaceShiftY, -8.0, 0.5);
    EXPECT_EQ(frames.LastGoodSurfaceFrame, 1);

    // 16 binned pixels is 13 beyond the start at frame 1's shift: the best lies on the border.
    frames.Info[2].Binned = Binned(16, -2);
    SurfaceStep(state, options, 2, 10);
    EXPECT_DOUBLE_EQ(frames.Info[2].SurfaceShiftX, frames.Info[1].SurfaceShiftX);
    EXPECT_EQ(frames.LastGoodSurfaceFrame, 1);
    EXPECT_FALSE(frames.Info[1].SurfaceOk);
    // The wider radius of "Jumpy Recordings" finds it.
    SurfaceStep(state, options, 2, 20);
    EXPECT_NEAR(frames.Info[2].SurfaceShiftX, 64.0, 0.5);
    EXPECT_EQ(frames.LastGoodSurfaceFrame, 2);

    frames.Info[3].Binned = Binned(0, 0, true);
    frames.Info[3].Empty = true;
    SurfaceStep(state, options, 3, 10);
    EXPECT_DOUBLE_EQ(frames.Info[3].SurfaceShiftX, frames.Info[2].SurfaceShiftX);

    const TRect r{60, 45, 100, 75};
    EXPECT_EQ(MatchScore(state.SurfaceReference, frames.Info[0].Binned, r, -61, 0), 1e30f);
    EXPECT_LT(MatchScore(state.SurfaceReference, frames.Info[0].Binned, r, 0, 0), 0.01f);

    // Frame 0 could not be read (no reference): the first frame registered takes its place.
    TPipelineState second;
    second.Frames.Count = 3;
    second.Frames.Info.resize(4);
    second.Frames.Info[1].SurfaceShiftX = 99;
    second.Frames.Info[1].Binned = Binned(3, -2);
    SurfaceStep(second, options, 1, 10);
    EXPECT_EQ(second.SurfaceReference.Width, 160);
    EXPECT_EQ(second.Frames.Info[1].SurfaceShiftX, 0.0);
    EXPECT_EQ(second.Frames.LastGoodSurfaceFrame, 1);
    second.Frames.Info[2].Binned = Binned(5, -2);
    SurfaceStep(second, options, 2, 10);
    EXPECT_NEAR(second.Frames.Info[2].SurfaceShiftX, 8.0, 0.5);
}

/// Registers every frame of the recording with the given number of threads; the frames' shifts.
std::vector<double> RegisterAll(const std::string& file, int threads, int& failed)
{
    TPipelineState state;
    TOptions options;
    options.SurfaceMode = true;
    options.ThreadCount = threads;
    EXPECT_TRUE(state.Reader.OpenRecording(file, 0, 999999));
    state.Frames.Count = state.Reader.FrameCount();
    ResetAnalysis(state.Frames, state.Frames.Count);
    EnableAllFrames(state.Frames, state.Frames.Count);
    state.PipelineIdle = false;
    state.Processing = true;
    TNullView view;
    EXPECT_TRUE(SurfaceStabilisation(state, options, view, 0));
    std::vector<double> shifts;
    failed = 0;
    for (int f = 0; f < state.Frames.Count; ++f) {
        const auto& info = state.Frames.Frame(f);
        shifts.push_back(info.SurfaceShiftX);
        shifts.push_back(info.SurfaceShiftY);
        failed += info.SurfaceFailed ? 1 : 0;
    }
    return shifts;
}

TEST(SurfacePass, EachFrameStartsFromThePreviousOneWhateverTheThreads)
{
    // The surface drifts 20 pixels (5 binned) a frame: a search that starts from its predecessor's
    // shift finds every frame, one that starts two frames back lies on the border of the search.
    test::TTempDir dir;
    constexpr int W = 640, H = 240, N = 8;
    std::vector<std::vector<std::uint16_t>> frames;
    for (int f = 0; f < N; ++f) {
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double u = x + 20.0 * f, v = y + 3.0 * f;
                samples[y * W + x] = static_cast<std::uint16_t>(120 + 60 * std::sin(u * 0.08) * std::cos(v * 0.06) +
                                                                40 * std::sin((u + 2 * v) * 0.021));
            }
        frames.push_back(std::move(samples));
    }
    const std::string file = dir.File("drift.ser");
    test::WriteSerFile(file, test::MakeSerHeader(W, H, 8, N), frames);

    int failed = 0;
    const std::vector<double> single = RegisterAll(file, 1, failed);
    EXPECT_EQ(failed, 0);
    EXPECT_NEAR(single[2 * (N - 1)], -20.0 * (N - 1), 2.0);
    EXPECT_NEAR(single[2 * (N - 1) + 1], -3.0 * (N - 1), 2.0);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(RegisterAll(file, 2, failed), single) << "run " << run;
        EXPECT_EQ(failed, 0);
    }
}

}  // namespace
}  // namespace ph
