/*
 * Runs whole queues through StackQueue and AnalyseFirstRecording and checks what a user would see
 * of them. Small SER files are written to a temporary folder and queued in State; the run then
 * reports through two channels, log lines collected in Log and window events collected in View as
 * plain strings. Tests compare those strings with the returned TRunResult and with the state left
 * behind. Cancels and failures are injected through View.OnEvent, which is called while the run is
 * going on. Queue has to come before a run, and Events or Log has to be cleared between runs when
 * only the later one is to be judged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "driver/processRecordings.h"
#include "recordings/assertions.h"
#include "recordings/calibration.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "support/recordingView.h"
#include "support/sampleRun.h"
#include "support/testFiles.h"

namespace ph {
namespace {

using test::TRecordingView;
using test::TTempDir;

/// A run state with a captured log and a queue of recordings.
struct TDriverFixture : ::testing::Test {
    TTempDir Dir;
    TPipelineState State;
    TOptions Options;
    TRecordingView View;
    // Filled by the listener set in the constructor, in the order the run logs; tests index into
    // it, so an added or dropped log line shifts their positions.
    std::vector<std::string> Log;

    TDriverFixture()
    {
        // The listener holds this, so the fixture has to stay where it was built for as long as
        // State can log.
        State.Log.Listener = [this](const std::string& line) { Log.push_back(line); };
    }

    /// A tiny 8-bit recording of the given frame count.
    std::string Recording(const std::string& name, int frames)
    {
        // Samples are held as 16-bit values even for an 8-bit file. Every pixel is 50, so the
        // picture is flat; tests that need something brighter than the background build their own
        // frames.
        std::vector<std::vector<std::uint16_t>> data(static_cast<std::size_t>(frames),
                                                     std::vector<std::uint16_t>(16 * 8, 50));
        const std::string file = Dir.File(name);
        test::WriteSerFile(file, test::MakeSerHeader(16, 8, 8, frames), data);
        return file;
    }

    // Replaces the queue instead of adding to it. The default range 0 to 999999 means the whole
    // recording, since a run clamps it to the frames present.
    void Queue(const std::vector<std::string>& files, int first = 0, int last = 999999)
    {
        State.OpenFiles = {};
        // AddOpenFile refuses entries beyond the size of Items, so the room has to be made first.
        // The ASSERT in the loop leaves only this helper, not the calling test, which goes on with
        // a shorter queue.
        State.OpenFiles.Items.resize(files.size());
        for (const auto& f : files)
            ASSERT_TRUE(AddOpenFile(State.OpenFiles, f, first, last));
    }
};

// The plain path through a stack run, compared string by string. The frames are flat and no points
// were placed, so the run gets through the analysis, skips the stacking and still counts as
// Completed.
TEST_F(TDriverFixture, StackRunWithoutAlignmentPointsLogsAndEnds)
{
    const std::string file = Recording("one.ser", 5);
    Queue({file});
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    const std::vector<std::string> expected = {
        "Processing started", "  1/1 file " + file + ", frames: 5",
        "  alignment point size 70 (the turbulence's scale was not measured: fewer than 8 usable frames)",
        "  skipped processing, no APs!", "Processing completed"};
    EXPECT_EQ(Log, expected);
    // Nothing was written, so the headline is not "Done!".
    EXPECT_EQ(View.With("notes "), (std::vector<std::string>{"notes Processing...", "notes No stacks written!"}));
    EXPECT_TRUE(View.Saw("panel 0 5 Frames"));
    EXPECT_TRUE(View.Saw("panel 1 one.ser   Processing... "));
    EXPECT_TRUE(View.Saw("panel 1 one.ser   Done"));
    EXPECT_TRUE(View.Saw("panel 2 1/1"));
    // Five frames give 1000 here, while the 1200 frames of a later test give 1200: the maximum
    // does not drop with a short recording but grows with a long one.
    EXPECT_TRUE(View.Saw("refcount max 1000"));
    EXPECT_TRUE(View.Saw("stack off"));
    // The run's frame: controls off then on, cancel enabled only while running.
    EXPECT_EQ(View.With("controls "), (std::vector<std::string>{"controls off off", "controls on on"}));
    EXPECT_EQ(View.With("cancel "), (std::vector<std::string>{"cancel on", "cancel off"}));
    EXPECT_FALSE(State.Processing);
    EXPECT_TRUE(State.PipelineIdle);
    // Fresh analysis: n + 1 records; every frame was prepared and centred by the analysis stage.
    ASSERT_EQ(State.Frames.Info.size(), 6u);
    // Five frames give six records, 0 to 5. The last one belongs to no frame, so it carries its
    // index but stays unanalysed; code that walks Info has to stop at the frame count, not at the
    // size.
    EXPECT_EQ(State.Frames.Info[5].FrameIndex, 5);
    for (int f = 0; f < 5; ++f)
        EXPECT_TRUE(State.Frames.Info[static_cast<std::size_t>(f)].Analysed) << f;
    EXPECT_FALSE(State.Frames.Info[5].Analysed);
    EXPECT_TRUE(State.Frames.AnalysisDone);
    // The last number is the state of the stage's icon: 3 while the stage runs, 1 once it is
    // finished, 0 when it was stopped. The whole sequence is compared, so a repeated or missing
    // change fails too.
    EXPECT_EQ(View.With("icon 2 "), (std::vector<std::string>{"icon 2 2", "icon 2 3", "icon 2 1"}));
    EXPECT_TRUE(View.With("time 2 ").back().ends_with(" sec."));
}

TEST_F(TDriverFixture, AnalyseProcessesOnlyTheFirstRecordingAndNeverWritesTheQueuePanel)
{
    const std::string a = Recording("a.ser", 3);
    // Three recordings are queued, yet the log and the files event say 1/1: the total counts what
    // this run will process, not what is queued.
    Queue({a, Recording("b.ser", 4), Recording("c.ser", 5)});
    EXPECT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    const std::vector<std::string> expected = {
        "Processing started", "  1/1 file " + a + ", frames: 3",
        "  alignment point size 70 (the turbulence's scale was not measured: fewer than 8 usable frames)",
        "  1/1 finished processing file", "Processing completed"};
    // What the run read from the disk, and how fast, is said once (its figures vary).
    const std::string reading = "  the recording's reading: ";
    std::vector<std::string> log;
    // The reading line holds measured figures, so it is checked by its fixed parts and taken out
    // before the exact comparison.
    for (const std::string& line : Log) {
        if (line.starts_with(reading)) {
            EXPECT_NE(line.find(" from the disk"), std::string::npos) << line;
        } else {
            log.push_back(line);
        }
    }
    EXPECT_EQ(log, expected);
    // Five expected lines plus one make six, which together with the comparison above proves that
    // the reading line came exactly once.
    EXPECT_EQ(Log.size(), expected.size() + 1);
    EXPECT_TRUE(View.With("panel 2").empty());
    EXPECT_TRUE(View.Saw("monitor hidden"));
    EXPECT_EQ(View.With("files ").back(), "files 1/1");
}

TEST_F(TDriverFixture, EveryRecordingOfAStackRunIsProcessedInOrder)
{
    // 1200 frames take the second recording past the 1000 seen for short ones, so the refcount
    // maximum has to follow the recording.
    const std::string a = Recording("a.ser", 3), b = Recording("b.ser", 1200);
    Queue({a, b});
    State.Frames.Enabled = {1, 0, 1};  // marks the user set on the first recording
    // EnabledCount is kept apart from the marks, so it is set by hand to match the two ones in
    // Enabled.
    State.Frames.EnabledCount = 2;
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    // The first recording without points logs three lines after "Processing started", at positions
    // 1 to 3, which puts the second recording's line at 4.
    EXPECT_EQ(Log[1], "  1/2 file " + a + ", frames: 3");
    EXPECT_EQ(Log[4], "  2/2 file " + b + ", frames: 1200");
    EXPECT_TRUE(View.Saw("panel 2 2/2"));
    EXPECT_TRUE(View.Saw("refcount max 1200"));
    // The second recording uses every frame.
    EXPECT_EQ(State.Frames.EnabledCount, 1200);
    EXPECT_EQ(State.Frames.Count, 1200);
}

TEST_F(TDriverFixture, FirstRecordingKeepsTheUsersMarks)
{
    // Marks set before the run belong to the first recording of the queue and have to survive its
    // fresh analysis; only a following recording starts with all frames enabled.
    Queue({Recording("a.ser", 3)});
    State.Frames.Enabled = {1, 0, 1};
    State.Frames.EnabledCount = 2;
    StackQueue(State, Options, View);
    EXPECT_EQ(State.Frames.Enabled, (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_EQ(State.Frames.EnabledCount, 2);
}

TEST_F(TDriverFixture, FrameRangeIsClampedToTheRecording)
{
    // With 8 frames the last index is 7, as the range includes both ends: -5 becomes 0 and 9999999
    // becomes 7.
    Queue({Recording("a.ser", 8)}, -5, 9999999);
    StackQueue(State, Options, View);
    EXPECT_EQ(State.Frames.FirstFrame, 0);
    EXPECT_EQ(State.Frames.LastFrame, 7);
}

TEST_F(TDriverFixture, DeletedFileIsReportedOnce)
{
    const std::string file = Recording("gone.ser", 3);
    Queue({file});
    // The file goes after it was queued, so it is the run that has to find it missing. Such an
    // entry gets no file line in the log and no panel text, only the "not opened" event.
    std::filesystem::remove(file);
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    EXPECT_EQ(Log, (std::vector<std::string>{"Processing started", "Processing completed"}));
    EXPECT_TRUE(View.With("panel ").empty());
    EXPECT_EQ(View.With("not opened "), (std::vector<std::string>{"not opened " + file + ": the file does not exist"}));
    EXPECT_TRUE(View.With("problem ").empty()) << "reported twice";
}

TEST_F(TDriverFixture, AMasterOfAnotherSizeIsSwitchedOffAndSaysSoOnce)
{
    const std::string file = Recording("a.ser", 3);
    TImgWord dark;
    // 7 x 5 cannot match the 16 x 8 frames. The master goes through a real TIFF file because
    // LoadMaster takes a file name.
    SetImageSize(dark, 7, 5);
    std::string error;
    ASSERT_TRUE(WriteTiff16(Dir.File("dark.tif"), dark, error)) << error;
    ASSERT_TRUE(LoadMaster(State.Calibration, false, Dir.File("dark.tif"), State.Reader, error)) << error;
    Queue({file, file});
    EXPECT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    EXPECT_FALSE(State.Calibration.DarkActive);
    // The frame size is asked of the reader after the run, which still holds the recording's
    // dimensions. The same text goes to the log with two leading blanks and to the notes without
    // them.
    const std::string text = "The master dark " + Dir.File("dark.tif") + " (7 x 5) does not fit the frames (" +
        std::to_string(State.Reader.FrameWidth()) + " x " + std::to_string(State.Reader.FrameHeight()) +
        ") and is switched off";
    EXPECT_EQ(std::count(Log.begin(), Log.end(), "  " + text), 1);
    EXPECT_EQ(View.With("notes2 The master"), std::vector<std::string>{"notes2 " + text});
}

TEST_F(TDriverFixture, AStackRunThatWritesNothingSaysWhy)
{
    // Three frames and no alignment points: nothing can be stacked.
    const std::string file = Recording("short.ser", 3);
    Queue({file});
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    EXPECT_EQ(
        View.With("problem "),
        (std::vector<std::string>{"problem No stack was written for " + file + ": no alignment points were placed"}));
    // An analysis run writes nothing by design and says nothing of it.
    View.Events.clear();
    // The same queue is run again without being refilled, so the missing problem event comes from
    // the kind of run and not from another recording.
    EXPECT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    EXPECT_TRUE(View.With("problem ").empty());
}

TEST_F(TDriverFixture, UnreadableRecordingIsReportedAndTheRunGoesOn)
{
    const std::string bad = Dir.File("bad.ser");
    // Forty zero bytes lack the signature a SER file starts with, so the file exists but cannot be
    // opened as a recording. Unlike a deleted file, it does get a panel line, marked Failed.
    test::WriteBytes(bad, std::vector<std::uint8_t>(40, 0));
    const std::string good = Recording("good.ser", 3);
    Queue({bad, good});
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    EXPECT_TRUE(View.Saw("not opened " + bad + ": not a SER recording: it does not start with LUCAM-RECORDER"));
    EXPECT_TRUE(View.Saw("panel 1 bad.ser   Failed"));
    // Nothing is logged for the unreadable entry.
    EXPECT_EQ(Log[1], "  2/2 file " + good + ", frames: 3");
}

TEST_F(TDriverFixture, CancelStopsTheRunAndSkipsTheRest)
{
    const std::string a = Recording("a.ser", 3);
    Queue({a, Recording("b.ser", 3)});
    // The cancel is requested from inside StackQueue, as soon as the button is enabled. The run is
    // expected to notice it itself, log the cancel in place of the completion and leave b.ser
    // untouched.
    View.OnEvent = [this](const std::string& e) {
        if (e == "cancel on")
            CancelRun(State);
    };
    // Set by hand so that the check after the run shows the cancel clearing it.
    State.MonitorFolderChecked = true;
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Cancelled);
    EXPECT_EQ(Log,
              (std::vector<std::string>{"Processing started", "  1/2 file " + a + ", frames: 3",
                                        "Processing was cancelled"}));
    EXPECT_EQ(View.With("notes ").back(), "notes Processing Cancelled!");
    EXPECT_TRUE(View.Saw("panel 1 a.ser   Cancelled"));
    EXPECT_FALSE(State.MonitorFolderChecked);
    EXPECT_FALSE(State.Processing);
    EXPECT_TRUE(State.PipelineIdle);
    EXPECT_FALSE(State.Frames.AnalysisDone);

    // A new run right after the cancel works.
    View.OnEvent = nullptr;
    Log.clear();
    // The queue is still in place, so this shows that the cancel request does not outlive its run;
    // if it did, this run would end cancelled as well.
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    EXPECT_EQ(Log.back(), "Processing completed");
}

TEST_F(TDriverFixture, UnexpectedFailureHaltsTheRunWithTheFixedMessage)
{
    Queue({Recording("a.ser", 3)});
    State.BufferingMode = 2;
    // An exception thrown by the view travels up into StackQueue, which turns it into Halted
    // instead of letting it out. Its text is kept in LastFailure, while the user gets the fixed
    // message.
    View.OnEvent = [](const std::string& e) {
        if (e == "show frame 0")
            throw std::runtime_error("boom");
    };
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Halted);
    EXPECT_EQ(View.Events.back(), std::string("message ") + HaltedMessage);
    EXPECT_EQ(State.LastFailure, "boom");
    // The end-of-run steps are not performed.
    EXPECT_TRUE(State.Processing);
    EXPECT_FALSE(State.PipelineIdle);
    // Neither a completion nor a cancel line follows: a halted run stops logging where it failed.
    EXPECT_EQ(Log.back(), "  1/1 file " + Dir.File("a.ser") + ", frames: 3");
}

TEST_F(TDriverFixture, AnInvariantBrokenInASwallowingJobStillHaltsTheRun)
{
    Queue({Recording("a.ser", 3)});
    View.OnEvent = [](const std::string& e) {
        if (e == "show frame 0") {
            try {  // as a job on the pool ends: its exception goes nowhere
                // The event text is not empty, so the assertion fails. As the exception is
                // swallowed right here, the run can learn of it only because the failure is
                // recorded apart from the throw.
                PH_ASSERT(e.empty());
            } catch (const EInvariantBroken&) {
            }
        }
    };
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Halted);
    EXPECT_EQ(View.Events.back(), std::string("message ") + HaltedMessage);
    EXPECT_NE(State.LastFailure.find("e.empty()"), std::string::npos) << State.LastFailure;
    View.OnEvent = nullptr;
    // The recorded failure has to be forgotten when a run starts, or this one would halt too
    // without a new cause.
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed) << "the next run starts clean";
}

TEST_F(TDriverFixture, ARecordingWithTooFewReadableFramesFailsOnceAndTheQueueGoesOn)
{
    // Unlike Recording, this draws something bright: samples 40 to 87 of each 16-pixel-wide frame
    // become 200, from the middle of row 2 to the middle of row 5.
    const auto disc = [this](const std::string& name, int frames, int colourId) {
        std::vector<std::vector<std::uint16_t>> data(static_cast<std::size_t>(frames),
                                                     std::vector<std::uint16_t>(16 * 8, 50));
        for (auto& frame : data)
            std::fill(frame.begin() + 40, frame.begin() + 88, std::uint16_t{200});
        test::WriteSerFile(Dir.File(name), test::MakeSerHeader(16, 8, 8, frames, colourId), data);
        return Dir.File(name);
    };
    // Two ways to fall short: five frames of which none can be read, and two readable frames where
    // a stack needs three. Five is above that limit, so the first message cannot come from the
    // count.
    struct {
        std::string File;
        std::string Text;
    } cases[] = {
        {disc("odd.ser", 5, 250), "none of its 5 frames could be read"},
        {disc("two.ser", 2, 0), "it holds only 2 frames, and a stack needs at least 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        Queue({c.File, Recording("fine.ser", 5)});
        View.Events.clear();
        EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
        std::vector<std::string> problems;
        // fine.ser reports a problem of its own, as it has no alignment points, so only messages
        // naming the recording under test are counted.
        for (const auto& e : View.With("problem "))
            if (e.find(c.File) != std::string::npos)
                problems.push_back(e);
        ASSERT_EQ(problems.size(), 1u) << "one message for the recording";
        EXPECT_EQ(problems[0], "problem Nothing was stacked from " + c.File + ": " + c.Text);
        EXPECT_EQ(State.CurrentFileName, Dir.File("fine.ser")) << "the queue went on";
        // The recording after it has no points here: the run gave nothing, and says so.
        EXPECT_TRUE(View.Saw("notes No stacks written!"));
        EXPECT_FALSE(View.Saw("notes Done!"));
    }
    // The analysis alone needs one readable frame: two frames are analysed, none fails.
    Queue({Dir.File("two.ser")});
    View.Events.clear();
    EXPECT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    EXPECT_TRUE(State.Frames.AnalysisDone);
    EXPECT_TRUE(View.With("problem ").empty());
    // A failed analysis says what was asked, shows no tick, no "Done" and no earlier stage time;
    // the analysis that prepares a stack says that nothing was stacked.
    for (const bool stackAsked : {false, true}) {
        // The recording fails the same way both times; stackAsked changes only the wording of the
        // problem and of the headline.
        Queue({Dir.File("odd.ser")});
        View.Events.clear();
        EXPECT_EQ(AnalyseFirstRecording(State, Options, View, stackAsked), TRunResult::Completed);
        EXPECT_FALSE(State.Frames.AnalysisDone);
        EXPECT_EQ(View.With("problem "),
                  std::vector<std::string>{
                      "problem " + std::string(stackAsked ? "Nothing was stacked from " : "Could not analyse ") +
                      Dir.File("odd.ser") + ": none of its 5 frames could be read"});
        EXPECT_EQ(View.With("icon 2 ").back(), "icon 2 0") << "stopped, not done";
        EXPECT_TRUE(View.Saw("panel 1 odd.ser   Failed"));
        EXPECT_FALSE(View.Saw("notes Done!"));
        EXPECT_TRUE(View.Saw(stackAsked ? "notes No stacks written!" : "notes Analysis failed!"));
        for (int stage = 3; stage <= 7; ++stage)
            EXPECT_TRUE(View.Saw("time " + std::to_string(stage) + " ")) << "the time of stage " << stage << " cleared";
    }
}

TEST_F(TDriverFixture, MonitorFolderIsOfferedOnlyForPlanetStackRunsWithTheSwitch)
{
    Queue({Recording("a.ser", 3)});
    State.MonitoringAllowed = true;
    StackQueue(State, Options, View);
    EXPECT_TRUE(View.Saw("monitor shown"));
    View.Events.clear();
    // MonitoringAllowed stays on, so the surface mode alone is what hides the monitor.
    Options.SurfaceMode = true;
    StackQueue(State, Options, View);
    EXPECT_TRUE(View.Saw("monitor hidden"));
}

TEST_F(TDriverFixture, WindowGeometryComesFromTheControls)
{
    Queue({Recording("a.ser", 3)});
    // The controls count in steps of eight pixels: 12 gives 96 and 30 gives 240. WindowSide comes
    // out as 96, the smaller of the two here.
    Options.TrackWidth = 12;
    Options.TrackHeight = 30;
    Options.CogDynamic = false;
    Options.CogThreshold = 33;
    StackQueue(State, Options, View);
    EXPECT_EQ(State.Window.WindowWidth, 96);
    EXPECT_EQ(State.Window.WindowHeight, 240);
    EXPECT_EQ(State.Window.WindowSide, 96);
    EXPECT_EQ(State.Window.CogThreshold, 33);
}

TEST_F(TDriverFixture, AnalysisKeptForASingleRecordingIsNotReset)
{
    Queue({Recording("a.ser", 3)});
    ASSERT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    ASSERT_TRUE(State.Frames.AnalysisDone);
    // A stack run on one recording reuses the analysis: no stage runs again, the ranking is redone.
    State.Frames.Info[1].Quality = 0.75;
    State.Frames.Info[1].Duplicate = false;
    View.Events.clear();
    StackQueue(State, Options, View);
    EXPECT_DOUBLE_EQ(State.Frames.Info[1].Quality, 0.75);
    // Frame 1 leads the order because of the planted quality, which shows that the ranking was
    // redone from the kept records.
    EXPECT_EQ(State.Frames.Order[0], 1);
    EXPECT_FALSE(View.Saw("standard order"));
    EXPECT_TRUE(View.With("icon 2 ").empty());
    // An analyse run always starts afresh.
    View.Events.clear();
    AnalyseFirstRecording(State, Options, View);
    EXPECT_TRUE(View.Saw("icon 2 3"));
    EXPECT_NE(State.Frames.Info[1].Quality, 0.75);
}

/// The analysis stage on a generated planet recording.
struct TSampleRunFixture : TDriverFixture {
    samplegen::TSampleOptions Sample;
    std::string File;

    TSampleRunFixture()
    {
        Sample.Width = 160;
        Sample.Height = 120;
        Sample.Frames = 40;
        // A fixed seed gives the same recording on each run, so the limits on the measured error
        // stay meaningful.
        Sample.Seed = 5;
        std::string error;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(samplegen::WriteSample(Sample, Dir.Path(), false, nullptr, error)) << error;
        File = Dir.File("sample.ser");
        Queue({File});
        // 12 steps of eight pixels make the 96-pixel window that the tests below rely on.
        Options.TrackWidth = 12;
        Options.TrackHeight = 12;
    }
};

TEST_F(TSampleRunFixture, AnalysisCentresEveryFrameOnThePlanet)
{
    ASSERT_EQ(AnalyseFirstRecording(State, Options, View), TRunResult::Completed);
    EXPECT_TRUE(State.Frames.AnalysisDone);
    // Built from the same options as the file, so it knows the true shift of each frame written
    // there.
    const samplegen::TSampleModel model(Sample);
    const auto& first = State.Frames.Info[0];
    double squares = 0.0;
    for (int f = 0; f < Sample.Frames; ++f) {
        const auto& info = State.Frames.Info[static_cast<std::size_t>(f)];
        ASSERT_TRUE(info.Analysed) << f;
        ASSERT_EQ(info.PreparedWidth, 96) << f;  // buffered for the later stages
        // The centre of gravity (of 4 x 4 blocks above the background) follows the planet's drift.
        const double ex = info.CentreX - first.CentreX - (model.Truth(f).ShiftX - model.Truth(0).ShiftX);
        const double ey = info.CentreY - first.CentreY - (model.Truth(f).ShiftY - model.Truth(0).ShiftY);
        EXPECT_LT(std::hypot(ex, ey), 2.5) << f;
        squares += ex * ex + ey * ey;
    }
    // The root mean square bounds the typical error more tightly than the limit per frame: a
    // single frame off by 2 among 40 exact ones gives the root of 4/40, about 0.32.
    EXPECT_LT(std::sqrt(squares / Sample.Frames), 1.0);
    // The window sits on the planet: its centre pixel is far brighter than its corner.
    const auto& img = first.Image;
    // 48 is the middle of the 96-pixel window. With a corner of zero the centre only has to be
    // above zero.
    EXPECT_GT(img[48][48], 10 * img[0][0]);
}

TEST_F(TSampleRunFixture, CancelDuringAnalysisThenStackReanalyses)
{
    // This cancel comes later than the one at "cancel on": the analysis is already running and has
    // to stop midway.
    View.OnEvent = [this](const std::string& e) {
        if (e == "icon 2 3")
            CancelRun(State);
    };
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Cancelled);
    EXPECT_EQ(View.With("icon 2 ").back(), "icon 2 0");
    EXPECT_EQ(View.With("time 2 ").back(), "time 2 N/A");
    EXPECT_FALSE(State.Frames.AnalysisDone);
    EXPECT_EQ(View.With("notes ").back(), "notes Processing Cancelled!");
    EXPECT_EQ(Log.back(), "Processing was cancelled");

    View.OnEvent = nullptr;
    View.Events.clear();
    // A single recording normally keeps its analysis for the stack run, but a cancelled one left
    // AnalysisDone false, so all of it has to run again.
    EXPECT_EQ(StackQueue(State, Options, View), TRunResult::Completed);
    EXPECT_EQ(View.With("icon 2 "), (std::vector<std::string>{"icon 2 2", "icon 2 3", "icon 2 1"}));
    EXPECT_TRUE(State.Frames.AnalysisDone);
}

// A cancel in each stage of a surface run (the only kind that has all seven): the run ends
// cancelled with the stage's icon stopped and nothing written, and the next run is whole. The MAP
// stages cannot be cancelled from the window (its button is off there); Ctrl+C on the command line
// cancels them the same way.
TEST(CancelEveryStage, TheRunEndsCancelledWritesNothingAndTheNextRunIsWhole)
{
    for (int stage = 1; stage <= 7; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        samplegen::TSampleOptions sample = test::SurfaceSample(24, 3);
        sample.Width = 160;
        sample.Height = 120;
        // A new run and folder for each stage, so files or state from one round cannot hide a
        // failure in the next.
        test::TSampleRun run(sample);
        run.Options.SurfaceMode = true;
        run.StackOneShare(50, 40);
        const std::string busy = "icon " + std::to_string(stage) + " 3";
        bool cancelled = false;
        run.View.OnEvent = [&](const std::string& e) {
            // The flag limits the cancel to one request per round, and it proves afterwards that
            // the stage was reached at all.
            if (e == busy && !cancelled) {
                cancelled = true;
                CancelRun(run.State);
            }
        };
        // Stages 1 and 2 run in "2) Analyse", the others in "3) Stack" on the points placed.
        const bool inAnalysis = stage <= 2;
        if (!inAnalysis) {
            // The hook is already set, but it waits for a later stage's icon, so this preparation
            // completes undisturbed.
            ASSERT_EQ(run.Analyse(), TRunResult::Completed);
            ASSERT_GE(run.PlaceGrid(), 1);
        }
        EXPECT_EQ(inAnalysis ? run.Analyse() : run.Stack(), TRunResult::Cancelled);
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(run.View.With("icon " + std::to_string(stage) + " ").back(), "icon " + std::to_string(stage) + " 0");
        EXPECT_EQ(run.View.With("notes ").back(), "notes Processing Cancelled!");
        EXPECT_TRUE(run.State.WrittenFiles.empty());
        for (const auto& e : std::filesystem::recursive_directory_iterator(run.Dir.Path())) {
            // Only the file name is searched, so the folder's own path cannot match by chance.
            // ".part" would be the trace of a write begun and not finished.
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.find("PX_") == std::string::npos && name.find(".part") == std::string::npos) << e.path();
        }

        run.View.OnEvent = nullptr;
        // After a cancelled analysis, both the analysis and the points are still needed. After a
        // cancel in stages 3 to 7 they are still there, and the stack can simply be asked for
        // again.
        if (inAnalysis) {
            ASSERT_EQ(run.Analyse(), TRunResult::Completed);
            ASSERT_GE(run.PlaceGrid(), 1);
        }
        EXPECT_EQ(run.Stack(), TRunResult::Completed);
        ASSERT_EQ(run.State.WrittenFiles.size(), 1u);
        EXPECT_NE(run.State.WrittenFiles[0].find("PX_"), std::string::npos);  // the name looked for above
    }
}

TEST(AddOpenFile, RespectsTheCapacitySetBeforehand)
{
    TOpenFiles files;
    // The size of Items is the capacity and Count the number of entries used. The second file is
    // refused without changing Count. "a" is never created, so adding an entry does not need the
    // file to exist.
    files.Items.resize(1);
    EXPECT_TRUE(AddOpenFile(files, "a", 0, 10));
    EXPECT_FALSE(AddOpenFile(files, "b", 0, 10));
    EXPECT_EQ(files.Count, 1);
    EXPECT_EQ(files.Items[0].LastFrame, 10);
}

}  // namespace
}  // namespace ph
