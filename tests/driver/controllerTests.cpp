// The controller without a window: queues from mixed paths, opening for viewing, the rules that
// make the analysis stale, point edits and a frame rendered for viewing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "driver/controller.h"
#include "samplegen/sampleGenerator.h"
#include "support/imageWriters.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

using test::TTempDir;

// Width and height of the disc recordings. It is a multiple of 8, so a window of Side / 8 units
// covers the whole frame, and the disc lies around Side / 2.
constexpr int Side = 96;

/// A frame of a bright disc on a dark sky, moved by (dx, dy) and blurred edge by frame.
std::vector<std::uint16_t> DiscFrame(int frame)
{
    // Samples are 16 bits wide in memory, row after row, though the recordings made from them are
    // declared as 8 bits.
    std::vector<std::uint16_t> samples(Side * Side);
    // The centre wanders by a pixel so that alignment has something to follow: x goes 47, 48, 49
    // and y goes 46, 47, repeating after six frames. Frame 5 is centred on (49, 47).
    const double cx = 48 + (frame % 3) - 1, cy = 46 + (frame % 2), r = 24;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // A ramp one pixel wide softens the rim: full brightness up to 23.5 pixels from the
            // centre, half at 24, none from 24.5 on.
            const double edge = std::clamp(r - d + 0.5, 0.0, 1.0);
            // Horizontal bands between 0.75 and 1.25 give the disc inner detail, and their phase
            // shifts a little with each frame.
            const double bands = 1.0 + 0.25 * std::sin(y * 0.6 + frame * 0.1);
            // Brightness grows by frame from 0.90 to 1.01 over 12 frames. The peak is then 10 +
            // 180 * 1.25 * 1.01, about 237, which fits 8 bits; many more frames would pass 255.
            // The sky is 10.
            samples[static_cast<std::size_t>(y * Side + x)] =
                static_cast<std::uint16_t>(10 + edge * 180 * bands * (0.9 + 0.01 * frame));
        }
    return samples;
}

// Each test gets its own folder, controller and options. Members are destroyed in reverse order,
// so the folder goes last, after the controller that may still hold a recording in it open.
struct TControllerFixture : ::testing::Test {
    TTempDir Dir;
    TController Control;
    TOptions Options;
    test::TRecordingView View;

    TControllerFixture()
    {
        // 96 / 8 = 12 units, a window as large as the frame. Tests that need another size set it
        // before calling Open.
        Options.TrackWidth = Options.TrackHeight = Side / 8;
        Options.APSize = 25;
    }

    // Writes a recording of the moving disc and returns its full path, ready for queueing.
    std::string Disc(const std::string& name, int frames = 12)
    {
        std::vector<std::vector<std::uint16_t>> data;
        for (int f = 0; f < frames; ++f)
            data.push_back(DiscFrame(f));
        const std::string file = Dir.File(name);
        test::WriteSerFile(file, test::MakeSerHeader(Side, Side, 8, frames), data);
        return file;
    }

    // Makes a file that exists but cannot be read as a recording, for the paths where opening has
    // to fail.
    std::string Text(const std::string& name)
    {
        std::ofstream(Dir.File(name)) << "not a recording";
        return Dir.File(name);
    }

    /// A folder of count small BMP images.
    std::string Images(const std::string& folder, int count)
    {
        // The folder is made first, since writing a file does not create it. The images are named
        // f0.bmp, f1.bmp and so on, and tests build those names themselves.
        std::filesystem::create_directories(Dir.File(folder));
        for (int k = 0; k < count; ++k)
            test::WriteBytes(Dir.File(folder + "/f" + std::to_string(k) + ".bmp"),
                             test::BmpBytes(16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 90), 24));
        return Dir.File(folder);
    }

    /// Queues file and opens it for viewing; returns the frame count.
    int Open(const std::string& file)
    {
        // An unreadable file is still queued under the default rules, so it passes this check and
        // gives 0 from OpenForViewing instead.
        if (Control.QueueRecordings({file}, Options, {}).Count != 1)
            return 0;
        // The order matters: queueing fills the list, selecting picks its first entry, and opening
        // works on the selected one. The window is taken last, once the recording's frames are
        // known.
        Control.SelectFirstRecording();
        const int frames = Control.OpenForViewing(Options);
        Control.TakeWindow(Options, true);
        return frames;
    }
};

// Runs every row on the same controller. A row expecting one recording follows a row that queued
// two, so each call must replace the queue, not add to it.
TEST_F(TControllerFixture, QueuesFromMixedPaths)
{
    const std::string a = Disc("a.ser"), b = Disc("b.ser"), folder = Images("shots", 3), loose = Images("loose", 2);
    const std::string image = loose + "/f0.bmp", image2 = loose + "/f1.bmp", text = Text("notes.txt");
    const std::string empty = Dir.File("empty");
    std::filesystem::create_directories(empty);
    TQueueRules window;  // the window's rules: only known video extensions are videos
    // Any list that lacks "txt" would do for the row that uses these rules. The other rows use
    // default rules, under which an unknown extension is tried as a recording.
    window.ConvertedExtensions = {"mov", "mp4"};
    struct TCase {
        const char* Name;
        std::vector<std::string> Paths;
        TQueueRules Rules;
        TQueueKind Kind;
        int Count;
        // Counts paths turned down with a reason, such as an empty folder. A file skipped under
        // the window's rules is not counted.
        std::size_t Refused;
        std::string Folder;  ///< where the stacks go
    };
    // Folders win wherever they stand; between videos and loose images the first path decides.
    // Loose images are counted by folder: two from the same folder make 1, and one image followed
    // by another folder makes 2. A missing recording is still queued, as existence is not tested
    // at this point.
    const TCase cases[] = {
        {"two recordings", {a, b}, {}, TQueueKind::Recordings, 2, 0, Dir.Path()},
        {"the same recording twice in a row", {a, a}, {}, TQueueKind::Recordings, 1, 0, Dir.Path()},
        {"a folder of images", {folder}, {}, TQueueKind::ImageFolders, 1, 0, Dir.Path()},
        {"two folders, one empty", {folder, empty, loose}, {}, TQueueKind::ImageFolders, 2, 1, Dir.Path()},
        {"loose images go beside their folder", {image, image2}, {}, TQueueKind::LooseImages, 1, 0, Dir.Path()},
        {"a video before images wins", {a, image}, {}, TQueueKind::Recordings, 1, 0, Dir.Path()},
        {"images before a video win", {image, a}, {}, TQueueKind::LooseImages, 1, 0, Dir.Path()},
        {"a folder wins over a video", {a, folder}, {}, TQueueKind::ImageFolders, 1, 0, Dir.Path()},
        {"a folder after loose images", {image, folder}, {}, TQueueKind::ImageFolders, 2, 0, Dir.Path()},
        {"the window skips unknown files", {text}, window, TQueueKind::Nothing, 0, 0, ""},
        {"the command line tries them", {text}, {}, TQueueKind::Recordings, 1, 0, Dir.Path()},
        {"a missing recording is queued by name", {Dir.File("gone.ser")}, {}, TQueueKind::Recordings, 1, 0, Dir.Path()},
        {"only an empty folder", {empty}, {}, TQueueKind::Nothing, 0, 1, Dir.Path()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TQueueOutcome outcome = Control.QueuePaths(c.Paths, Options, c.Rules);
        EXPECT_EQ(outcome.Kind, c.Kind);
        EXPECT_EQ(outcome.Count, c.Count);
        EXPECT_EQ(outcome.Refused.size(), c.Refused);
        // The stacks go next to an image folder, not inside it, so loose images in "loose" also
        // give Dir. A refused empty folder still sets this, while a skipped text file leaves it
        // empty.
        EXPECT_EQ(outcome.RecordingFolder, c.Folder);
        if (c.Kind == TQueueKind::Recordings) {
            EXPECT_EQ(Control.State().OpenFiles.Count, c.Count);
        }
        // Images are listed as folders and not as open files, so the recording queue must be empty
        // even when an earlier row filled it.
        if (c.Kind == TQueueKind::ImageFolders || c.Kind == TQueueKind::LooseImages) {
            EXPECT_TRUE(Control.ImageFoldersListed());
            EXPECT_EQ(Control.State().OpenFiles.Count, 0);
        }
    }
}

TEST_F(TControllerFixture, PreparationRenamesAndRefusesRecordings)
{
    const std::string a = Disc("a.ser"), b = Disc("b.ser");
    TQueueRules rules;
    // Prepare returns the name to queue; an empty result refuses the file and passes on the
    // reason.
    rules.Prepare = [&](const std::string& file, std::string& reason) -> std::string {
        if (file == b) {
            reason = "cannot be converted";
            return {};
        }
        return file;
    };
    // b stands both before and after a, so a refusal at the front must not stop the rest, and each
    // refused entry is reported separately.
    const TQueueOutcome outcome = Control.QueueRecordings({b, a, b}, Options, rules);
    EXPECT_EQ(outcome.Count, 1);
    // An assertion, because the next line indexes the list and would read past its end if it were
    // empty.
    ASSERT_EQ(outcome.Refused.size(), 2u);
    EXPECT_EQ(outcome.Refused[0].second, "cannot be converted");
    EXPECT_EQ(Control.State().OpenFiles.Items[0].FileName, a);  // no empty name queued in b's place
}

TEST_F(TControllerFixture, OpensForViewingAndClosesCleanly)
{
    EXPECT_EQ(Open(Disc("a.ser", 12)), 12);
    // A reference to the controller's live state, so the checks after closing see the new values
    // without asking again.
    const TPipelineState& s = Control.State();
    EXPECT_EQ(s.Frames.Count, 12);
    EXPECT_EQ(s.Frames.EnabledCount, 12);
    // The window is 12 units of 8 pixels, which is the full 96.
    EXPECT_EQ(s.Window.WindowWidth, Side);
    EXPECT_TRUE(s.Reader.IsOpen());

    Control.CloseRecording(Options);
    EXPECT_FALSE(s.Reader.IsOpen());
    // The frame count and the per-frame data must be cleared together; a count without its data
    // would send later loops past the end.
    EXPECT_EQ(s.Frames.Count, 0);
    EXPECT_TRUE(s.Frames.Info.empty());

    // A file that is no recording opens nothing and leaves the reader closed.
    EXPECT_EQ(Open(Text("b.ser")), 0);
    EXPECT_FALSE(s.Reader.IsOpen());
}

// Each row prepares a complete analysis, one point and one prepared frame window, applies a change
// and checks which of the three survive.
TEST_F(TControllerFixture, ChangesMakeTheAnalysisStaleByTheirRules)
{
    ASSERT_EQ(Open(Disc("a.ser", 12)), 12);
    const TPipelineState& s = Control.State();
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool AnalysisKept;
        bool PointsKept;
        bool WindowsKept;  ///< prepared frame windows survive
    };
    // The three results are independent. Dragging or resizing the window drops the analysis but
    // keeps prepared windows; a new colour mode does the reverse. Only the mode change drops the
    // points, and FrameImage and FrameImageKept differ only in the analysis.
    const TCase cases[] = {
        {"nothing", [] {}, true, true, true},
        {"quality measure", [&] { Control.Changed(TChange::QualityMeasure); }, false, true, true},
        {"frame image", [&] { Control.Changed(TChange::FrameImage); }, false, true, false},
        {"frame image, analysis kept", [&] { Control.Changed(TChange::FrameImageKept); }, true, true, false},
        {"colour mode", [&] { Control.ColourModeChosen(0); }, true, true, false},
        {"calibration cleared", [&] { Control.ClearCalibration(); }, false, true, false},
        {"window resized", [&] { Control.ResizeWindow(Options); }, false, true, true},
        {"window dragged", [&] { Control.DragWindow(10, 10, 12, 9); }, false, true, true},
        {"mode", [&] { Control.ModeChanged(Options); }, false, false, true},
        {"a new recording", [&] { Control.SelectFirstRecording(); }, false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every row starts by opening the recording again, because the change in the row before
        // may have dropped anything.
        ASSERT_EQ(Control.OpenForViewing(Options), 12);
        Control.TakeWindow(Options, true);
        ASSERT_EQ(Control.Analyse(Options, View), TRunResult::Completed);
        ASSERT_TRUE(s.Frames.AnalysisDone);
        // Points outlive most of the changes, so leftovers are removed first and the row starts
        // with exactly one.
        Control.ClearPoints();
        ASSERT_TRUE(Control.AddPoint(Options, Side / 2, Side / 2, false, true));
        // Rendering is what leaves a prepared window behind. Order is read here after AnalysisDone
        // has been asserted, so it has a first entry.
        ASSERT_TRUE(Control.RenderFrame(s.Frames.Order[0], Options, {}).Shown);  // a prepared window
        // True when at least one frame has a prepared window. It looks at the live state, so the
        // same lambda serves before and after the change.
        const auto prepared = [&] {
            for (const auto& info : s.Frames.Info)
                if (info.PreparedWidth > 0)
                    return true;
            return false;
        };
        // Without this check, a row expecting the windows to be dropped would pass even if none
        // had been prepared.
        ASSERT_TRUE(prepared());
        c.Change();
        EXPECT_EQ(s.Frames.AnalysisDone, c.AnalysisKept);
        EXPECT_EQ(s.Frames.APCount > 0, c.PointsKept);
        EXPECT_EQ(prepared(), c.WindowsKept);
    }
}

TEST_F(TControllerFixture, SurfaceAnchorAndWindowRules)
{
    // Set before Open, because queueing, opening and taking the window all receive the options.
    Options.SurfaceMode = true;
    ASSERT_EQ(Open(Disc("a.ser", 12)), 12);
    Control.DragWindow(0, 0, 5, 5);
    Control.ModeChanged(Options);
    // Zero is the centred position, so these offsets are counted from the centre and not from the
    // frame's corner.
    EXPECT_EQ(Control.State().Window.OffsetX, 0);  // surface mode centres the window
    EXPECT_EQ(Control.State().Window.OffsetY, 0);
    // The anchor makes stabilisation and analysis stale.
    Control.Changed(TChange::SurfaceAnchor);
    EXPECT_FALSE(Control.State().Frames.StabilisationDone);
    EXPECT_FALSE(Control.State().Frames.AnalysisDone);
}

TEST_F(TControllerFixture, ExpandOrCropAfterStabilisationKeepsTheDriftAndThePoints)
{
    // A drifting surface: stabilised, analysed and a grid placed, then "Crop" instead of "Expand".
    samplegen::TSampleOptions sample;
    // The generated recording is larger than the disc frames, which leaves room for a grid of
    // points and for a border that cropping can remove.
    sample.Surface = true;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 16;
    sample.BitDepth = 8;
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(sample, Dir.Path(), false, nullptr, error)) << error;
    Options.SurfaceMode = true;
    Options.SurfaceExpand = true;
    // 320 / 8 = 40 and 240 / 8 = 30 units: the window asks for the whole frame.
    Options.TrackWidth = 320 / 8;
    Options.TrackHeight = 240 / 8;
    ASSERT_EQ(Open(Dir.File("sample.ser")), 16);
    // In surface mode this one call also stabilises, as the assertion on StabilisationDone
    // confirms.
    ASSERT_EQ(Control.Analyse(Options, View), TRunResult::Completed);
    const TPipelineState& s = Control.State();
    ASSERT_TRUE(s.Frames.StabilisationDone);
    // Copied by value on purpose: s follows the controller, so a reference would show the cropped
    // window later on.
    const TFrameWindow expanded = s.Window;
    (void)Control.PlacePointsInGrid(Options, Control.RenderFrame(s.Frames.Order[0], Options, {}).Gray);
    // Several points are needed, so that cropping can drop those near the border and still leave
    // some to compare.
    ASSERT_GT(s.Frames.APCount, 4);
    const int points = s.Frames.APCount;

    // The option changes first, then the controller is told; SurfaceSizeChanged works from the
    // options it is given.
    Options.SurfaceExpand = false;
    Control.SurfaceSizeChanged(Options);
    EXPECT_TRUE(s.Frames.StabilisationDone) << "the drift is kept";
    EXPECT_FALSE(s.Frames.AnalysisDone);
    const TFrameWindow cropped = s.Window;
    EXPECT_LT(cropped.WindowWidth, expanded.WindowWidth);
    // The offset is unchanged, so the window shrinks around the same centre and the drift measured
    // earlier still applies.
    EXPECT_EQ(cropped.OffsetX, expanded.OffsetX);
    EXPECT_GT(s.Frames.APCount, 0) << "points inside the cropped window stay";
    EXPECT_LE(s.Frames.APCount, points);
    // Back to "Expand": the same window again, every remaining point where it was on the surface.
    const int kept = s.Frames.APCount;
    // The rectangle is copied before the window grows again, to compare with the moved one.
    const TRect first = s.Frames.AP(1).Rect;
    Options.SurfaceExpand = true;
    Control.SurfaceSizeChanged(Options);
    EXPECT_EQ(s.Window.WindowWidth, expanded.WindowWidth);
    EXPECT_EQ(s.Window.WindowHeight, expanded.WindowHeight);
    // Points lost by cropping do not come back when the window grows; only those that remained are
    // carried over.
    EXPECT_EQ(s.Frames.APCount, kept);
    // Points are stored relative to the window's corner. Growing moves that corner out by half the
    // difference, so a point fixed on the surface gets a larger position: going from 300 to 340
    // pixels would add 20.
    EXPECT_EQ(s.Frames.AP(1).Rect.Left, first.Left + (expanded.WindowWidth - cropped.WindowWidth) / 2);
    EXPECT_EQ(s.Frames.AP(1).Rect.Top, first.Top + (expanded.WindowHeight - cropped.WindowHeight) / 2);
}

TEST_F(TControllerFixture, RendersAFrameForViewing)
{
    ASSERT_EQ(Open(Disc("a.ser", 12)), 12);
    // Gives the overlay something to draw; without a point or similar mark it could equal the
    // plain picture.
    ASSERT_TRUE(Control.AddPoint(Options, Side / 2, Side / 2, false, true));
    TViewRequest request;
    request.Details = true;
    // The index of the last of 12 frames, since frames are counted from 0.
    request.Maximum = 11;
    const TViewedFrame viewed = Control.RenderFrame(3, Options, request);
    ASSERT_TRUE(viewed.Shown);
    EXPECT_TRUE(viewed.Enabled);
    EXPECT_GE(viewed.Gray.Width(), Side);
    EXPECT_EQ(viewed.Plain.Rgb(), viewed.Gray.Rgb());     // mono: the plain picture is the gray one
    EXPECT_NE(viewed.Overlay.Rgb(), viewed.Plain.Rgb());  // the point is drawn
    // The disc's centre is bright, the corner dark.
    EXPECT_GT(viewed.Gray.At(Side / 2, Side / 2).R, 100);
    // In the recording, the corner of frame 3 is 10 and the disc is at least 10 + 180 * 0.75 *
    // 0.93, about 135, even in its darkest band. The limits of 30 and 100 leave room on both
    // sides.
    EXPECT_LT(viewed.Gray.At(2, 2).R, 30);
    // Details are filled on request, so this must hold before their text is read.
    ASSERT_TRUE(viewed.HasDetails);
    EXPECT_EQ(viewed.Details.Description, "gray");
    EXPECT_FALSE(viewed.Details.FrameLine.empty());

    request.Overlay = false;
    // With the overlay switched off the picture is still delivered, equal to the plain one, so a
    // view can show it without a special case.
    EXPECT_EQ(Control.RenderFrame(3, Options, request).Overlay.Rgb(), viewed.Plain.Rgb());

    Control.ToggleFrame(3);
    // A frame that is switched off can still be viewed; it is marked as not enabled and the count
    // of enabled frames drops from 12 to 11.
    EXPECT_FALSE(Control.RenderFrame(3, Options, request).Enabled);
    EXPECT_EQ(Control.State().Frames.EnabledCount, 11);

    EXPECT_FALSE(Control.RenderFrame(12, Options, request).Shown);  // past the end
    Control.ColourModeChosen(1);                                    // RGB on a mono recording
    // Frame 0 exists, so the refusal comes from the colour mode. Problem carries the text to show,
    // and the call returns normally.
    const TViewedFrame refused = Control.RenderFrame(0, Options, request);
    EXPECT_FALSE(refused.Shown);
    EXPECT_EQ(refused.Problem, NotEnoughChannelsText);
}

}  // namespace
}  // namespace ph
