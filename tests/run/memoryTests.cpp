#include <gtest/gtest.h>

#include <algorithm>

#include "driver/processRecordings.h"
#include "run/memory.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

constexpr std::int64_t MB = 1048576;

TEST(BufferingOverride, EstimateAgainstAvailableMemory)
{
    // 3000 frames of 640 x 480 with 200 MB in use: about 1733.6 MB, less 100 MB of slack.
    EXPECT_EQ(BufferingNeedMB(640, 480, 3000, 200 * MB), 1634);
    EXPECT_TRUE(MemoryShort(TMemoryStatus{200 * MB, 1500 * MB}, 1634 + MemoryReserveMB));
    EXPECT_FALSE(MemoryShort(TMemoryStatus{200 * MB, 3000 * MB}, 1634 + MemoryReserveMB));
    EXPECT_EQ(BufferingNeedMB(96, 96, 10, 500 * MB), 0);  // never below zero

    TPipelineState state;
    test::TRecordingView view;
    state.Window.WindowWidth = 640;
    state.Window.WindowHeight = 480;
    state.MemoryQuery = [] { return TMemoryStatus{200 * MB, 3000 * MB}; };
    EXPECT_FALSE(CheckBufferingOverride(state, view, 3000));
    EXPECT_EQ(state.BufferingMode, 1);
    state.MemoryQuery = [] { return TMemoryStatus{200 * MB, 1500 * MB}; };
    EXPECT_TRUE(CheckBufferingOverride(state, view, 3000));
    EXPECT_EQ(state.BufferingMode, 0);
    EXPECT_TRUE(view.Saw("notes2 No buffering override"));
}

TEST(LowMemory, SetOnlyWhileBufferingAndOnce)
{
    TPipelineState state;
    state.MemoryQuery = [] { return TMemoryStatus{100 * MB, 200 * MB}; };
    state.BufferingMode = 0;
    EXPECT_FALSE(CheckLowMemory(state));
    state.BufferingMode = 1;
    EXPECT_TRUE(CheckLowMemory(state));
    EXPECT_TRUE(state.LowMemory);
    EXPECT_FALSE(CheckLowMemory(state));
}

TEST(MemoryLabels, UsageShareAndAmounts)
{
    const auto [usage, amounts] = MemoryLabels(TMemoryStatus{100 * MB, 300 * MB});
    EXPECT_EQ(usage, "Mem. usage 25.0 %");
    EXPECT_EQ(amounts, "(used 100 available 300 MB )");

    TPipelineState state;
    test::TRecordingView view;
    state.MemoryQuery = [] { return TMemoryStatus{100 * MB, 100 * MB}; };
    MemoryTimerTick(state, view);
    EXPECT_TRUE(view.Saw("memory Mem. usage 50.0 % (used 100 available 100 MB )"));
    EXPECT_TRUE(state.LowMemory);

    state.Frames.AnalysisDone = true;
    SetBufferingMode(state, view, 0);
    EXPECT_EQ(state.BufferingMode, 0);
    EXPECT_FALSE(state.Frames.AnalysisDone);
    EXPECT_TRUE(view.Saw("standard order"));
}

/// Six 64 x 48 12-bit frames of a bright ramp on a dark ground, each a little brighter.
void WriteSixFrames(const std::string& fileName)
{
    std::vector<std::vector<std::uint16_t>> frames(6, std::vector<std::uint16_t>(64 * 48, 100));
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (int y = 10; y < 30; ++y)
            for (int x = 20; x < 40; ++x)
                frames[f][y * 64 + x] = static_cast<std::uint16_t>(3000 + 100 * f + 37 * x);
    test::WriteSerFile(fileName, test::MakeSerHeader(64, 48, 12, 6), frames);
}

TEST(BufferingOverride, ARecordingLargerThanMemoryIsStillAnalysed)
{
    test::TTempDir dir;
    WriteSixFrames(dir.File("a.ser"));

    TPipelineState state;
    TOptions options;
    options.TrackWidth = 12;
    options.TrackHeight = 12;
    test::TRecordingView view;
    state.OpenFiles.Items.resize(1);
    AddOpenFile(state.OpenFiles, dir.File("a.ser"), 0, 999999);
    // Less memory than the reserve: buffering is refused and nothing is kept.
    state.MemoryQuery = [] { return TMemoryStatus{50 * MB, 100 * MB}; };
    ASSERT_EQ(AnalyseFirstRecording(state, options, view), TRunResult::Completed);
    EXPECT_TRUE(view.Saw("notes2 No buffering override"));
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(state.Frames.Frame(f).PreparedWidth, 0) << f;
        EXPECT_GT(state.Frames.Frame(f).Quality, 0.0) << f;
    }
    EXPECT_EQ(state.BufferingMode, 1);  // the override lasts for the run only
    EXPECT_TRUE(state.Frames.AnalysisDone);
}

TEST(AutomaticBuffering, KeepsFramesWherePreparingThemAgainCostsMore)
{
    // The preparations spared (two per frame) against the first touch of a window's fresh memory.
    struct {
        double Prepare, Hold;
        bool Pays;
    } cases[] = {
        {0.0003, 0.0050, false},                     // a lunar SER frame read again against its 2.6 MB window held
        {0.0040, 0.0050, true},                      // a compressed frame decoded again
        {0.0010, 0.0020, false},                     // equal costs: holding gains nothing
        {0.0011, 0.0020, true},  {0.0, 0.0, false},  // nothing measured: nothing held
    };
    for (const auto& c : cases) {
        TBufferingCosts costs;
        costs.PrepareSeconds = c.Prepare;
        costs.HoldSeconds = c.Hold;
        EXPECT_EQ(BufferingPays(costs), c.Pays) << c.Prepare << " s against " << c.Hold << " s";
    }
    const double touch = FirstTouchSecondsPerByte();
    EXPECT_GT(touch, 0.0);
    EXPECT_LT(touch, 1e-6) << "fresh memory is touched faster than 1 MB/s";

    // A run with "Automatic" decides on the rates it measures, says so in the log with the figures,
    // keeps windows or not as it said, and the mode is "Automatic" again after the run.
    test::TTempDir dir;
    WriteSixFrames(dir.File("a.ser"));
    TPipelineState run;
    std::vector<std::string> lines;
    run.Log.Listener = [&lines](const std::string& line) { lines.push_back(line); };
    TOptions options;
    options.TrackWidth = 12;
    options.TrackHeight = 12;
    test::TRecordingView view;
    run.BufferingMode = BufferingAutomatic;
    run.OpenFiles.Items.resize(1);
    AddOpenFile(run.OpenFiles, dir.File("a.ser"), 0, 999999);
    ASSERT_EQ(AnalyseFirstRecording(run, options, view), TRunResult::Completed);
    const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("buffering: ") != std::string::npos;
    });
    ASSERT_NE(said, lines.end());
    EXPECT_NE(said->find("(a frame read again "), std::string::npos) << *said;
    const bool kept = said->find("kept between stages") != std::string::npos;
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(run.Frames.Frame(f).PreparedWidth > 0, kept) << f << ": " << *said;
    EXPECT_EQ(run.BufferingMode, BufferingAutomatic);
}

}  // namespace
}  // namespace ph
