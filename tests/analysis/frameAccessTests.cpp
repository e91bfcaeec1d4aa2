/*
 * Checks how a recorded frame becomes a measured, cut-out window, and how long that window is
 * kept. The fixture writes a small recording, opens it and sets up a fresh analysis; the tests
 * then prepare frames and read the results from the frame's record. Window, offset and buffering
 * settings are shared through State, so a setting changed in a test also affects its later calls.
 * The last two tests need no recording and work on planes directly.
 */
#include <gtest/gtest.h>

#include "analysis/frameAccess.h"
#include "support/testFiles.h"

namespace ph {
namespace {

constexpr int FW = 40;  // recording frame size
constexpr int FH = 32;

/// A state with a small 16-bit recording open and a fresh analysis.
struct TFrameAccessFixture : ::testing::Test {
    // Declared before State so that it is destroyed after it: the reader in State is gone before
    // the directory is.
    test::TTempDir Dir;
    TPipelineState State;
    TOptions Options;

    /// frames[f] gives every sample of frame f.
    void Open(const std::vector<std::vector<std::uint16_t>>& frames)
    {
        test::WriteSerFile(Dir.File("a.ser"), test::MakeSerHeader(FW, FH, 16, static_cast<int>(frames.size())), frames);
        State.Reader.SetSerMultiplier(1);
        // The wide range takes in every frame of these short files. A failed ASSERT leaves Open
        // but not the test that called it.
        ASSERT_TRUE(State.Reader.OpenRecording(Dir.File("a.ser"), 0, 999999));
        State.Frames.Count = State.Reader.FrameCount();
        // The records are reset before the frames are enabled and before a test writes into them,
        // so planted values such as shifts must be set after Open.
        ResetAnalysis(State.Frames, State.Frames.Count);
        EnableAllFrames(State.Frames, State.Frames.Count);
        SetWindow(16, 8);
        // Acts as if inside a run, where a centre already measured is reused.
        // CentreIsMeasuredOncePerRun switches this to idle to see the difference.
        State.PipelineIdle = false;
        // A fixed threshold, so the measured centre does not depend on the brightness of the
        // frame.
        Options.CogDynamic = false;
        State.Window.CogThreshold = 20;
    }

    // Keeps WindowSide equal to the shorter side. The diagonal profiles take their length from it,
    // so setting width or height alone would leave it out of step.
    void SetWindow(int w, int h)
    {
        State.Window.WindowWidth = w;
        State.Window.WindowHeight = h;
        State.Window.WindowSide = std::min(w, h);
    }

    /// A dark frame with a bright 8 x 8 square whose top-left corner is (x, y).
    static std::vector<std::uint16_t> Square(int x, int y, std::uint16_t level = 40000)
    {
        // Samples are stored row by row. The corner must leave room for the square, x up to 32 and
        // y up to 24, because the loops do not check the frame's edges.
        std::vector<std::uint16_t> f(FW * FH, 100);
        for (int r = y; r < y + 8; ++r)
            for (int c = x; c < x + 8; ++c)
                f[r * FW + c] = level;
        return f;
    }

    TFrameInformation& Info(int f) { return State.Frames.Frame(f); }
};

// The centre comes from the corners of 4-pixel blocks: the square covers columns 12 to 19, whose
// blocks start at 12 and 16, mean 14, and rows 16 to 23 give 18. The window holds each sample plus
// one, so 100 becomes 101.
TEST_F(TFrameAccessFixture, WindowIsCutAroundTheCentreWithValuePlusOne)
{
    Open({Square(12, 16)});
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    const auto& info = Info(0);
    EXPECT_DOUBLE_EQ(info.CentreX, 14.0);  // block corners 12 and 16
    EXPECT_DOUBLE_EQ(info.CentreY, 18.0);
    EXPECT_TRUE(info.Analysed);
    ASSERT_EQ(info.Image.Width(), 16);
    ASSERT_EQ(info.Image.Height(), 8);
    EXPECT_EQ(info.LastRow, 7);
    EXPECT_EQ(info.LastColumn, 15);
    // Window (0, 0) is recording (14 - 8, 18 - 4).
    EXPECT_EQ(info.Image[0][0], 101);
    EXPECT_EQ(info.Image[1][6], 101);
    // The window starts at recording (6, 14), so row 2, column 6 is the square's corner at (12,
    // 16), and column 5 is still background.
    EXPECT_EQ(info.Image[2][6], 40001);
    EXPECT_EQ(info.Image[2][5], 101);
    EXPECT_EQ(info.Image[4][8], 40001);
    EXPECT_EQ(info.PreparedWidth, 16);
    EXPECT_EQ(info.PreparedHeight, 8);
    EXPECT_TRUE(info.Binned.Data.Empty()) << "the binned frame is not kept with the record";
}

// The added one keeps a black recorded pixel, stored as 1, apart from 0, which marks places
// outside the recording. Full scale has no room for the one and stays 65535.
TEST_F(TFrameAccessFixture, OutsideTheRecordingIsZeroAndFullScaleStays)
{
    Open({Square(0, 0, 65535)});
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    const auto& img = Info(0).Image;
    // The centre is (2, 2): the window starts at (-6, -2).
    EXPECT_EQ(img[0][0], 0);
    EXPECT_EQ(img[1][7], 0);
    EXPECT_EQ(img[2][5], 0);
    EXPECT_EQ(img[2][6], 65535);
    // With the start at (-6, -2), column 13 is recording column 7, the square's last, and column
    // 14 is already background.
    EXPECT_EQ(img[7][13], 65535);
    EXPECT_EQ(img[7][14], 101);
}

// A buffered window may be used again only while the size and offset it was prepared with still
// match. The flag tells whether it was reused, and the planted marker proves it, since a fresh cut
// overwrites the marker.
TEST_F(TFrameAccessFixture, BufferedWindowsAreReusedUntilStale)
{
    Open({Square(12, 16), Square(20, 8)});
    bool cached = true;
    ASSERT_TRUE(PrepareFrame(State, Options, 1, false, false, &cached));
    EXPECT_FALSE(cached);
    Info(1).Image[0][0] = 7;  // a marker that only the buffered window carries
    ASSERT_TRUE(PrepareFrame(State, Options, 1, false, false, &cached));
    EXPECT_TRUE(cached);
    EXPECT_EQ(Info(1).Image[0][0], 7);

    // noFilters bypasses the buffer.
    ASSERT_TRUE(PrepareFrame(State, Options, 1, false, true, &cached));
    EXPECT_FALSE(cached);
    EXPECT_NE(Info(1).Image[0][0], 7);

    // A new offset or size makes the buffered window stale.
    for (auto change : {+[](TFrameWindow& w) { w.OffsetX = 2; }, +[](TFrameWindow& w) { w.WindowWidth = 24; }}) {
        Info(1).Image[0][0] = 7;
        // The changes add up: the second round keeps the offset of 2, so only the new width can
        // make the window stale there. The unary plus turns the lambdas into plain function
        // pointers, which gives the list one common type.
        change(State.Window);
        ASSERT_TRUE(PrepareFrame(State, Options, 1, false, false, &cached));
        EXPECT_FALSE(cached);
        EXPECT_NE(Info(1).Image[0][0], 7);
        EXPECT_EQ(Info(1).PreparedWidth, State.Window.WindowWidth);
        EXPECT_EQ(Info(1).PreparedOffsetX, State.Window.OffsetX);
    }
    // Frame numbers start at 0, so 2 lies past the end of a two-frame recording.
    EXPECT_FALSE(PrepareFrame(State, Options, 2, false, false));
}

TEST_F(TFrameAccessFixture, ReleaseFollowsBufferingAndMemory)
{
    Open({Square(12, 16), Square(12, 16), Square(12, 16)});
    for (int f = 0; f < 3; ++f)
        ASSERT_TRUE(PrepareFrame(State, Options, f, false, false));
    // In mode 1 an ordinary release keeps the window and only a forced one drops it; in mode 0 the
    // ordinary release is enough.
    State.BufferingMode = 1;
    ReleaseFrame(State, 0, false);
    EXPECT_FALSE(Info(0).Image.Empty());
    ReleaseFrame(State, 0, true);
    EXPECT_TRUE(Info(0).Image.Empty());
    // The prepared width is cleared along with the picture, so the record cannot match a later
    // window size and pass as buffered.
    EXPECT_EQ(Info(0).PreparedWidth, 0);
    State.BufferingMode = 0;
    ReleaseFrame(State, 1, false);
    EXPECT_TRUE(Info(1).Image.Empty());

    // Releasing all happens once memory ran low, and only once until cleared.
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    // Memory has not run low yet, so nothing is dropped. The last argument names a frame to spare,
    // and -1 spares none.
    ReleaseAllFrames(State, false, -1);
    EXPECT_FALSE(Info(0).Image.Empty());
    State.LowMemory = true;
    // Frame 2 is spared while the others go, and BuffersReleased records that the release has
    // taken place.
    ReleaseAllFrames(State, false, 2);
    EXPECT_TRUE(Info(0).Image.Empty());
    EXPECT_FALSE(Info(2).Image.Empty());
    EXPECT_TRUE(State.BuffersReleased);
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    // LowMemory is still set, but BuffersReleased holds back a second round. Without that, windows
    // prepared afterwards would be dropped again at each call. Forcing, as below, ignores both
    // flags and empties frame 2 as well.
    ReleaseAllFrames(State, false, -1);
    EXPECT_FALSE(Info(0).Image.Empty());
    ReleaseAllFrames(State, true, -1);
    EXPECT_TRUE(Info(0).Image.Empty());
    EXPECT_TRUE(Info(2).Image.Empty());
}

TEST_F(TFrameAccessFixture, UnreadableFrameIsMarkedAndPreparesNothing)
{
    // The header promises two frames; the second is missing from the file.
    Open({Square(12, 16)});
    // Set by hand to the two frames that the next header promises, with the records reset to
    // match.
    State.Frames.Count = 2;
    ResetAnalysis(State.Frames, 2);
    test::WriteSerFile(Dir.File("b.ser"), test::MakeSerHeader(FW, FH, 16, 2), {Square(12, 16)});
    ASSERT_TRUE(State.Reader.OpenRecording(Dir.File("b.ser"), 0, 999999));
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    EXPECT_FALSE(Info(0).Unreadable);
    EXPECT_FALSE(PrepareFrame(State, Options, 1, true, false));
    EXPECT_TRUE(Info(1).Unreadable);
    EXPECT_DOUBLE_EQ(Info(1).Quality, QualityUnreadable);
    EXPECT_TRUE(Info(1).Image.Empty());
    EXPECT_EQ(CountUnreadableFrames(State.Frames), 1);
    // Enabling all frames does not bring back an unreadable one: frame 1 stays unusable.
    EnableAllFrames(State.Frames, 2);
    EXPECT_TRUE(FrameUsable(State.Frames, 0));
    EXPECT_FALSE(FrameUsable(State.Frames, 1));
}

TEST_F(TFrameAccessFixture, SurfaceModeFollowsTheSurfaceShift)
{
    Open({Square(12, 16)});
    Options.SurfaceMode = true;
    Info(0).SurfaceShiftX = 5;
    Info(0).SurfaceShiftY = -3;
    // The shift is added to the middle of the recording, (20, 16), and the square is not measured
    // for the centre: (5, -3) gives (25, 13).
    ASSERT_TRUE(PrepareFrame(State, Options, 0, false, false));
    EXPECT_DOUBLE_EQ(Info(0).CentreX, FW / 2 + 5);
    EXPECT_DOUBLE_EQ(Info(0).CentreY, FH / 2 - 3);
    // Window (0, 0) is recording (25 - 8, 13 - 4) = (17, 9).
    EXPECT_EQ(Info(0).Image[7][0], 40001);
    // Window column 3 is recording column 20, just right of the square, and window row 6 is
    // recording row 15, just above it.
    EXPECT_EQ(Info(0).Image[7][3], 101);
    EXPECT_EQ(Info(0).Image[6][0], 101);
    // The surface pass measures and keeps the binned picture for the registration, but cuts nothing.
    Info(0).Image.Resize(0, 0);
    // Returns false because no window was prepared, although the measurement itself went well. The
    // picture was emptied just before so that a cut would be noticed.
    EXPECT_FALSE(AnalyseFrame(State, Options, 0, false, false, true, true));
    EXPECT_TRUE(Info(0).Image.Empty());
    EXPECT_FALSE(Info(0).Binned.Data.Empty());
}

TEST_F(TFrameAccessFixture, CentreIsMeasuredOncePerRun)
{
    Open({Square(12, 16)});
    Info(0).Analysed = true;
    Info(0).CentreX = 30;  // as if measured earlier in this run
    Info(0).CentreY = 20;
    // The planted centre survives, since this frame counts as analysed in the current run. The
    // last argument set to true, as in the next call, measures again and finds the real 14.
    ASSERT_TRUE(AnalyseFrame(State, Options, 0, false, true, false, false));
    EXPECT_DOUBLE_EQ(Info(0).CentreX, 30.0);
    ASSERT_TRUE(AnalyseFrame(State, Options, 0, false, true, false, true));
    EXPECT_DOUBLE_EQ(Info(0).CentreX, 14.0);
    Info(0).CentreX = 30;
    State.PipelineIdle = true;  // outside a run the frame view always measures
    ASSERT_TRUE(AnalyseFrame(State, Options, 0, false, true, false, false));
    EXPECT_DOUBLE_EQ(Info(0).CentreX, 14.0);
}

TEST_F(TFrameAccessFixture, WindowsFromTheFramesBytesEqualWindowsCutFromThePlane)
{
    // A SER frame that nothing changes goes from its bytes into the window (and is measured from
    // them when they are bytes); a dead pixel on the border, which the repair leaves alone, sends it
    // through the full-size plane. Both must give the same measurement, window and profiles,
    // wherever the window lies against the recording's edges.
    for (const int depth : {8, 16}) {
        // 7919 is odd, so its multiples run through all 256 byte levels. At 16 bits 1280 samples
        // cannot reach every level, so one of them is set to full scale below.
        std::vector<std::uint16_t> samples(FW * FH);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<std::uint16_t>((k * 7919) % (depth == 8 ? 256 : 65536));
        samples[5] = depth == 8 ? 255 : 65535;
        test::WriteSerFile(Dir.File("d.ser"), test::MakeSerHeader(FW, FH, depth, 1), {samples});
        State.Reader.SetSerMultiplier(depth == 8 ? 256 : 1);
        ASSERT_TRUE(State.Reader.OpenRecording(Dir.File("d.ser"), 0, 999999));
        State.Frames.Count = 1;
        ResetAnalysis(State.Frames, 1);
        EnableAllFrames(State.Frames, 1);
        State.PipelineIdle = false;
        Options.EdgeQuality = true;
        for (const auto& [w, h, shiftX, shiftY] : {std::array{24, 16, 0, 0}, std::array{48, 40, 3, -2},
                                                   std::array{16, 8, -19, 14}, std::array{32, 8, 15, -15}}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", window " + std::to_string(w) + " x " +
                         std::to_string(h) + " at " + std::to_string(shiftX) + ", " + std::to_string(shiftY));
            // On the 40 x 32 recording the first window lies fully inside, the second sticks out
            // on all four sides, the third hangs over the bottom left corner and the fourth over
            // the top right one.
            SetWindow(w, h);
            Options.SurfaceMode = true;
            Info(0).SurfaceShiftX = shiftX;
            Info(0).SurfaceShiftY = shiftY;
            State.DeadPixels = {{0, 0}};
            ASSERT_TRUE(AnalyseFrame(State, Options, 0, true, false, false, true));
            // This must be a copy, because the next call writes into the same record. fromBytes is
            // a reference, so after the third call it shows that call's window and profiles.
            const TFrameInformation fromPlane = Info(0);
            State.DeadPixels.clear();
            ASSERT_TRUE(AnalyseFrame(State, Options, 0, true, false, false, true));  // measured again
            const TFrameInformation& fromBytes = Info(0);
            EXPECT_EQ(fromBytes.BrightCount, fromPlane.BrightCount);
            EXPECT_EQ(fromBytes.MeanLevel, fromPlane.MeanLevel);
            EXPECT_EQ(fromBytes.MaxLevel, fromPlane.MaxLevel);
            EXPECT_TRUE(std::ranges::equal(fromBytes.Image.All(), fromPlane.Image.All()));
            // The measurement is reused here but the window is cut again, so the cut is also
            // checked without a measuring pass before it.
            ASSERT_TRUE(AnalyseFrame(State, Options, 0, true, false, false, false));  // measured before
            EXPECT_TRUE(std::ranges::equal(fromBytes.Image.All(), fromPlane.Image.All()));
            EXPECT_EQ(fromBytes.ProfileH, fromPlane.ProfileH);
            EXPECT_EQ(fromBytes.ProfileV, fromPlane.ProfileV);
            EXPECT_EQ(fromBytes.ProfileD, fromPlane.ProfileD);
            EXPECT_EQ(fromBytes.ProfileA, fromPlane.ProfileA);
            EXPECT_EQ(fromBytes.PreparedWidth, w);
            EXPECT_EQ(fromBytes.CentreX, fromPlane.CentreX);
        }
    }
}

TEST(DeadPixels, InteriorPixelsTakeANeighbourBorderPixelsStay)
{
    TImgWord p;
    SetImageSize(p, 6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            p.Data[y][x] = static_cast<std::uint16_t>(10 * y + x);
    const TImgWord before = p;
    // The list has one pixel on each border, one inside and two outside the plane. Only (2, 2) may
    // change, and the outside positions must be ignored without touching memory.
    RepairDeadPixels(p, {{0, 2}, {5, 2}, {3, 0}, {3, 4}, {2, 2}, {-1, 1}, {10, 10}});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            if (!(x == 2 && y == 2)) {
                EXPECT_EQ(p.Data[y][x], before.Data[y][x]) << x << "," << y;
            }
        }
    const std::uint16_t v = p.Data[2][2];
    // Its own value was 22. The left, right, upper and lower neighbours hold 21, 23, 12 and 32,
    // and any one of them is accepted.
    EXPECT_TRUE(v == 21 || v == 23 || v == 12 || v == 32) << v;
}

TEST(CutWindow, LimbProfilesSumSevenPixelBands)
{
    TImgWord plane;
    SetImageSize(plane, 64, 64);
    plane.Data.Fill(0x1FFF);  // stored as 0x2000: 32 per pixel in the profiles
    // A square, a wide and a tall window, so that mixing up width, height and the shorter side
    // would show in the profile lengths.
    for (const auto& [w, h] : {std::pair{24, 24}, std::pair{32, 16}, std::pair{16, 32}}) {
        TFrameWindow window;
        window.WindowWidth = w;
        window.WindowHeight = h;
        window.WindowSide = std::min(w, h);
        TFrameInformation info;
        CutWindow(info, plane, 32, 32, window, true);
        // Each profile has two entries more than the side it runs along.
        ASSERT_EQ(info.ProfileH.size(), static_cast<std::size_t>(w + 2));
        ASSERT_EQ(info.ProfileV.size(), static_cast<std::size_t>(h + 2));
        ASSERT_EQ(info.ProfileD.size(), static_cast<std::size_t>(window.WindowSide + 2));
        // Each entry adds seven pixels of 0x2000 / 256 = 32, which makes 224.
        for (int j = 0; j < w; ++j)
            ASSERT_EQ(info.ProfileH[j], 7 * 32) << j;
        for (int i = 0; i < h; ++i)
            ASSERT_EQ(info.ProfileV[i], 7 * 32) << i;
        // Every diagonal entry away from the square's far corner gathers a band of seven pixels.
        for (int k = 0; k < window.WindowSide - 3; ++k) {
            EXPECT_EQ(info.ProfileD[k], 7 * 32) << w << "x" << h << " D" << k;
            EXPECT_EQ(info.ProfileA[k], 7 * 32) << w << "x" << h << " A" << k;
        }
    }
    // A black pixel of the recording invalidates the entries it feeds.
    plane.Data[32][32] = 0;  // stored as 1, at window (12, 12)
    TFrameWindow window;
    window.WindowWidth = window.WindowHeight = window.WindowSide = 24;
    TFrameInformation info;
    CutWindow(info, plane, 32, 32, window, true);
    // The window starts at 20, so the black pixel sits in row 12 and column 12. One such pixel
    // replaces the whole sum by 65535, a value that real sums of this size do not reach, while
    // entry 11 of the column profile keeps its 224.
    EXPECT_EQ(info.ProfileV[12], 65535);
    EXPECT_EQ(info.ProfileH[12], 65535);
    EXPECT_EQ(info.ProfileD[11], 65535);
    EXPECT_EQ(info.ProfileH[11], 7 * 32);
    EXPECT_EQ(info.ProfileD[10], 7 * 32);
}

}  // namespace
}  // namespace ph
