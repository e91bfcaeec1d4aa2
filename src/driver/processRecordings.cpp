#include "driver/processRecordings.h"

#include <cstdio>

#include "analysis/analysisStage.h"
#include "analysis/artifacts.h"
#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/quality.h"
#include "analysis/ranking.h"
#include "analysis/surfaceStabilisation.h"
#include "recordings/assertions.h"
#include "run/memory.h"
#include "run/readMeter.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"
#include "stacking/finishing.h"
#include "stacking/reference.h"
#include "stacking/stackSets.h"
#include "stacking/stacking.h"
#include "stacking/turbulenceScale.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace ph {

namespace {

std::string Str(long long value)
{
    return std::to_string(value);
}

/// Releases the buffers a previous recording left in the frame records.
void ReleaseFrameBuffers(TFrames& frames)
{
    for (auto& info : frames.Info) {
        info.Image.Resize(0, 0);
        info.PreparedWidth = info.PreparedHeight = info.PreparedOffsetX = info.PreparedOffsetY = 0;
    }
}

class TRun {
public:
    TRun(TPipelineState& state, const TOptions& options, TPipelineView& view, bool analyseOnly, bool stackAsked)
        : State(state), Options(options), View(view), AnalyseOnly(analyseOnly), StackAsked(stackAsked || !analyseOnly)
    {
    }

    TRunResult Run()
    {
        Start();
        for (int i = 0; i < N; ++i) {
            const std::size_t written = State.WrittenFiles.size();
            const int failedWrites = State.FailedWrites;
            Reported = false;
            EntryShown = false;
            NothingReason.clear();
            const bool goOn = ProcessEntry(i);
            // A stack run that writes nothing for a recording says so: the user must never take
            // "Done!" for a stack on disk.
            if (NothingReason.empty() && State.FailedWrites > failedWrites)
                NothingReason = "its stacks could not be written (see above)";
            if (!AnalyseOnly && State.Processing && !Reported && State.WrittenFiles.size() == written) {
                View.ReportProblem("No stack was written for " + State.CurrentFileName + ": " +
                                   (NothingReason.empty() ? "no stack set could be stacked" : NothingReason));
                Reported = true;
            }
            // Frames that could not be read are said where the user looks, also when the rest made a
            // good result (once: an analysis that prepares a stack leaves it to the stack).
            const bool stackFollows = AnalyseOnly && StackAsked;
            if (!Reported && State.Processing && State.Frames.UnreadableCount > 0 && !stackFollows)
                View.ReportWarning(MissingFramesText(State.CurrentFileName, State.Frames.Count,
                                                     State.Frames.UnreadableCount, State.Reader.CompleteFrameCount()));
            if (Reported && State.Processing)
                ++FailedEntries;
            if (Reported && State.Processing && EntryShown) {
                // A recording that gave nothing is never shown as done.
                const std::string failed = DisplayName(State.CurrentFileName, ImageFolderMode) + "   Failed";
                View.SetStatusPanel(1, failed);
                View.SetFrameViewCaption(failed);
            }
            if (!goOn)
                break;
        }
        return Finish();
    }

private:
    void Start()
    {
        ResetRunState(State);
        State.PipelineIdle = false;
        SavedBufferingMode = State.BufferingMode;
        BufferingOverridden = false;
        View.SetNotes("Processing...");
        State.Log.WriteLog("Processing started");
        View.SetFrameControlsEnabled(false);
        State.Processing = true;
        View.SetControlsEnabled(false, false);
        State.Kernel = ReadKernel(Options);
        State.Window.GradientScale = GradientScaleFor(Options.GradientScaleControl, State.Frames.ColourMode);
        View.SetMonitorFolderVisible(State.MonitoringAllowed && !Options.SurfaceMode && !AnalyseOnly);
        View.Pump();
        View.SetFilesGauge(0, 0);
        // Image folders: the reader's list of folders becomes the queue, one entry per folder.
        ImageFolderMode = State.Reader.IsImageSequence() && State.Reader.FolderCount() > 0;
        if (ImageFolderMode) {
            State.OpenFiles.Items.clear();
            State.OpenFiles.Count = 0;
            State.OpenFiles.Items.resize(static_cast<std::size_t>(State.Reader.FolderCount()));
            for (int k = 0; k < State.Reader.FolderCount(); ++k)
                AddOpenFile(State.OpenFiles, State.Reader.FolderName(k) + "[IM]", 0, 9999999);
        }
        N = State.OpenFiles.Count;
        if (AnalyseOnly)
            N = std::min(N, 1);
        View.SetNotes2("");
        View.SetFilesGauge(0, N);
    }

    /// Processes queue entry i. Returns false when the run must end now.
    bool ProcessEntry(int i)
    {
        State.CurrentIndex = i;
        State.LowMemory = false;
        State.BuffersReleased = false;
        View.SetFilesGauge(i, N);
        State.CurrentFileName = State.OpenFiles.Items[i].FileName;
        if (!State.Processing)
            return true;
        // Opening reads ahead already.
        EntryReading = StageReading = TakeReadSnapshot(ReadingFile());
        if (!OpenEntry(i))
            return true;  // said on the view; the next recording
        const int frames = State.Reader.FrameCount();
        ResetEntryRecords(i, frames);
        if (!StabiliseAndAnalyse(i, frames))
            return false;
        if (!EnoughReadableFrames(frames)) {
            EndEntry(i);
            return true;  // said on the view; the next recording
        }
        RankEntry();
        if (!AnalyseOnly && State.Frames.APCount == 0) {
            State.Log.WriteLog("  skipped processing, no APs!");
            NothingReason = frames == 0                  ? "the recording has no frames"
                : State.Frames.UnreadableCount >= frames ? "no frame of the recording could be read"
                                                         : "no alignment points were placed";
            EndEntry(i);
            return true;
        }
        if (Options.AutoReferenceSize) {
            State.ReferenceCount = AutoReferenceCount(State.Frames, MinimumReferenceCount, State.ReferenceCountMaximum);
            View.SetReferenceCount(State.ReferenceCount);
        }
        if (State.Frames.APCount > 0 && !Options.EdgeQuality)
            // Each point keeps its order as far as a stack set reaches (a long recording would
            // otherwise hold every frame's place at every point).
            RankLocal(State, Options, View, State.StackLimits.FramesNeeded + 1);
        if (!AnalyseOnly && !ReferenceAlignAndStack(i))
            return false;
        LogReading("the recording's reading", EntryReading, true);
        State.Log.WriteLog("  " + Str(i + 1) + "/" + Str(N) + " finished processing file");
        EndEntry(i);
        return true;
    }

    /// Chooses the entry's window, decides whether its analysis starts afresh and opens it. False
    /// when it cannot be opened (said on the view).
    bool OpenEntry(int i)
    {
        std::error_code ec;
        if (!ImageFolderMode && !std::filesystem::exists(State.CurrentFileName, ec)) {
            View.RecordingNotOpened(State.CurrentFileName, "the file does not exist");
            Reported = true;
            return false;
        }

        // A surface recording keeps the window its stabilisation chose while that stays valid.
        if (Options.SurfaceMode && State.Frames.StabilisationDone && N == 1) {
            const int threshold = Options.CogDynamic ? Options.CogDynamicThreshold : Options.CogThreshold;
            State.Window = State.SurfaceWindow;
            State.Window.CogThreshold = threshold;
        } else {
            TakeWindowFromOptions(State.Window, Options);
        }
        if (N > 1) {
            State.Frames.StabilisationDone = false;
            State.Frames.AnalysisDone = false;
            FreshAnalysis = true;
        } else if (!State.Frames.AnalysisDone) {
            FreshAnalysis = true;
        }

        const bool opened = ImageFolderMode
            ? State.Reader.SelectFolder(i)
            : State.Reader.OpenRecording(State.CurrentFileName, std::max(0, Options.EditMinFrame),
                                         Options.EditMaxFrame);
        if (!opened) {
            View.RecordingNotOpened(State.CurrentFileName, State.Reader.LastError());
            Reported = true;
            EndEntry(i);
            return false;
        }
        return true;
    }

    /// The frame records of the opened entry: counts, colour mode, marks, the frame range, the
    /// stack limits, and a fresh analysis where one is due; the view shows the entry.
    void ResetEntryRecords(int i, int frames)
    {
        ReleaseAlignmentPointBuffers(State.Frames);
        if (FreshAnalysis)
            ReleaseFrameBuffers(State.Frames);

        State.ReferenceCountMaximum = std::max(frames, 1000);
        View.SetReferenceCountMaximum(State.ReferenceCountMaximum);
        State.Reader.SetColorMode(Options.ChosenColorMode);
        State.Frames.ColourMode = State.Reader.ColorMode();
        if (State.Reader.SerByteOrderCorrected())
            State.Log.WriteLog(
                "  the byte-order flag of the SER header does not fit its samples: they are read the other way");
        // The Bayer override of the gradient block size follows this recording's colour mode.
        State.Window.GradientScale = GradientScaleFor(Options.GradientScaleControl, State.Frames.ColourMode);

        State.Frames.Count = frames;
        // Later entries use every frame; the first keeps the marks the user set in the frame view
        // (when they belong to a recording of this length).
        if (i > 0 || static_cast<int>(State.Frames.Enabled.size()) != frames)
            EnableAllFrames(State.Frames, frames);
        State.Frames.Loaded = true;

        View.SetCancelEnabled(true);
        View.SetStatusPanel(0, FrameCountText(frames, State.Reader.CompleteFrameCount()));
        View.SetStatusPanel(1, DisplayName(State.CurrentFileName, ImageFolderMode) + "   Processing... ");
        if (!AnalyseOnly)
            View.SetStatusPanel(2, Str(i + 1) + "/" + Str(N));
        View.SetStatusHint(State.CurrentFileName);
        View.SetFrameViewCaption(DisplayName(State.CurrentFileName, ImageFolderMode) + "   Processing... ");
        State.Log.WriteLog("  " + Str(i + 1) + "/" + Str(N) + " file " + State.CurrentFileName +
                           ", frames: " + Str(frames));

        const TOpenFile& entry = State.OpenFiles.Items[i];
        State.Frames.FirstFrame = std::max(0, entry.FirstFrame);
        State.Frames.LastFrame = std::min(frames - 1, entry.LastFrame);

        if (FreshAnalysis) {
            View.SetFrameSliderMaximum(frames - 1);
            if (Options.SurfaceMode) {
                // The whole frame, until stabilisation chooses the window.
                State.Window.OffsetX = 0;
                State.Window.OffsetY = 0;
                State.Window.WindowWidth = 8 * std::clamp(State.Reader.FrameWidth() / 8, 12, 300);
                State.Window.WindowHeight = 8 * std::clamp(State.Reader.FrameHeight() / 8, 6, 250);
                State.Window.WindowSide = std::min(State.Window.WindowWidth, State.Window.WindowHeight);
            }
            ResetAnalysis(State.Frames, frames);
            View.UseStandardFrameOrder();
        } else if (AnalyseOnly) {
            for (int f = 0; f < frames; ++f)
                State.Frames.Frame(f).Quality = QualityNotAnalysed;
        }

        State.StackLimits = ReadStackSets(Options, frames);

        StageGaugeMaximum = frames - 1;
        View.SetStageGauge(0, StageGaugeMaximum);
        // A stage that is to run again shows no time of an earlier run beside it.
        if (!State.Frames.AnalysisDone) {
            View.SetStageIcon(TStage::BufferingAndAnalysis, TStageState::StageWaiting);
            View.SetStageTime(TStage::BufferingAndAnalysis, "");
        }
        for (TStage stage : {TStage::ReferenceImage, TStage::ImageAlignment, TStage::ImageStacking, TStage::MapAnalysis,
                             TStage::MapRecombination}) {
            View.SetStageIcon(stage, TStageState::StageWaiting);
            View.SetStageTime(stage, "");
        }
        View.ShowFrame(0);

        // Every recording of a multi-recording surface run gets a fresh alignment-point grid.
        if (!AnalyseOnly && State.Processing && Options.SurfaceMode && N > 1)
            State.Frames.APCount = 0;
    }

    /// Surface stabilisation (where due), the buffering choice, and the analysis (where due).
    /// False when the run must end now.
    bool StabiliseAndAnalyse(int i, int frames)
    {
        if (Options.SurfaceMode && (!State.Frames.StabilisationDone || AnalyseOnly)) {
            View.SetStageIcon(TStage::SurfaceStabilisation, TStageState::StageBusy);
            SurfaceStabilisation(State, SurfaceOptions(), View, i);
            if (State.Processing && CountSurfaceFailures(State.Frames) > 0)
                State.Log.WriteLog(
                    "  " + Str(State.Frames.SurfaceFailedCount) + " of " + Str(frames) +
                    " frames could not be registered on the surface anchor and are left out" +
                    (SurfaceOptions().JumpyRecordings ? "" : " (\"Jumpy Recordings\" searches farther)"));
            View.SetStageIcon(TStage::SurfaceStabilisation,
                              State.Processing ? TStageState::StageDone : TStageState::StageStopped);
            LogReading("surface stabilisation", StageReading);
        }
        // "Automatic": buffering where preparing a frame again costs more than holding it, decided
        // for each recording until memory runs short (the override lasts for the run).
        if (SavedBufferingMode == BufferingAutomatic && !BufferingOverridden) {
            TBufferingCosts costs;
            costs.PrepareSeconds = PrepareAgainSeconds(State, Options);
            costs.HoldSeconds = FirstTouchSecondsPerByte() * 2.0 * State.Window.WindowWidth * State.Window.WindowHeight;
            State.BufferingMode = BufferingPays(costs) ? BufferingOn : BufferingOff;
            char measured[96];
            std::snprintf(measured, sizeof measured, " (a frame read again %.2f ms, held %.2f ms)",
                          costs.PrepareSeconds * 1e3, costs.HoldSeconds * 1e3);
            State.Log.WriteLog(
                State.BufferingMode == BufferingOn
                    ? "  buffering: prepared frames are kept between stages" + std::string(measured)
                    : "  buffering: off, frames are read again from the file (cheaper than holding them)" +
                        std::string(measured));
        }
        BufferingOverridden = CheckBufferingOverride(State, View, frames) || BufferingOverridden;
        if (!State.Processing)
            return false;

        View.SetStageGauge(0, StageGaugeMaximum);
        if (!State.Frames.AnalysisDone || AnalyseOnly) {
            View.SetStageIcon(TStage::BufferingAndAnalysis, TStageState::StageBusy);
            BufferingAndAnalysis(State, Options, View, i);
            ReportCalibrationSwitchOff();
            if (CountUnreadableFrames(State.Frames) > 0)
                State.Log.WriteLog("  " + Str(State.Frames.UnreadableCount) + " of " + Str(frames) +
                                   " frames could not be read");
            State.Frames.AnalysisDone = State.Processing;
            LogReading("analysis", StageReading);
            View.UseStandardFrameOrder();
            View.SetStageIcon(TStage::BufferingAndAnalysis,
                              State.Processing ? TStageState::StageDone : TStageState::StageStopped);
            if (!State.Processing)
                return false;
        }
        return true;
    }

    /// A recording none of whose frames could be read, or too few of them for a stack, fails here
    /// with one message naming it and the count: its analysis is not valid, and nothing is placed
    /// or stacked on it.
    bool EnoughReadableFrames(int frames)
    {
        const int readable = frames - State.Frames.UnreadableCount;
        if (readable >= (AnalyseOnly ? 1 : MinimumStackFrames))
            return true;
        State.Frames.AnalysisDone = false;
        // The analysis gave nothing to go on: no tick beside it.
        View.SetStageIcon(TStage::BufferingAndAnalysis, TStageState::StageStopped);
        std::string why;
        if (readable <= 0)
            why = frames == 0 ? "it holds no frames" : "none of its " + Str(frames) + " frames could be read";
        else
            why = (readable == frames ? "it holds only " + Str(frames) + (frames == 1 ? " frame" : " frames")
                                      : "only " + Str(readable) + " of its " + Str(frames) + " frames could be read") +
                ", and a stack needs at least " + Str(MinimumStackFrames);
        View.ReportProblem((StackAsked ? "Nothing was stacked from " + State.CurrentFileName
                                       : "Could not analyse " + State.CurrentFileName) +
                           ": " + why);
        Reported = true;
        return false;
    }

    /// Edge sides, artifacts and the ranking; a surface run of several recordings places a fresh
    /// grid on each one's best frame as the frame view shows it.
    void RankEntry()
    {
        if (State.Frames.EdgeSideCount > 1)
            EqualiseEdgeSides(State.Frames, Options);
        if (Options.DetectArtifacts)
            RejectArtifacts(State.Frames);
        RankFrames(State.Frames);
        // The point size from the recording's own turbulence, once per analysis.
        TTurbulenceScale& turbulence = State.Frames.Turbulence;
        if (Options.APSizeAuto && State.Processing && !turbulence.Measured && turbulence.Problem.empty()) {
            turbulence = MeasureTurbulenceScale(State, Options, View);
            if (!State.Processing)
                return;
            State.Log.WriteLog("  " + TurbulenceScaleText(turbulence, Options));
        }
        if (AnalyseOnly || !State.Processing || !Options.SurfaceMode || N <= 1)
            return;
        State.Frames.APCount = 0;
        const int best = State.Frames.Order.empty() ? 0 : State.Frames.Order[0];
        if (PrepareFrame(State, Options, best, true, false)) {
            const TGridPlacement placement = PlaceAPsInGridReported(
                State.Frames, State.Window, Options,
                RenderFrameWindow(State.Frames.Frame(best), State.Window, State.Frames.ColourMode));
            if (const std::string warning = GridPlacementWarning(placement); !warning.empty())
                State.Log.WriteLog("  " + warning);
        }
        View.SetAPCountLabel("  " + Str(State.Frames.APCount) + " APs");
    }

    /// The reference image, the points left valid on it, alignment and stacking of every stack
    /// set. False when the run must end now.
    bool ReferenceAlignAndStack(int i)
    {
        if (State.LowMemory)
            ReleaseAllFrames(State, false, -1);
        StageReading = TakeReadSnapshot(ReadingFile());
        if (!BuildReferenceImage(State, Options, View, i))
            return false;
        LogReading("reference", StageReading);
        PruneAlignmentPoints(State.Frames, State.Window, Options.SurfaceMode, false);
        View.SetAPCountLabel("  " + Str(State.Frames.APCount) + " APs");
        if (State.Frames.APCount == 0) {
            NothingReason = "no alignment point is valid on the reference image";
            View.ShowMessage(NoValidAPsMessage);
        } else {
            ComputeStackRects(State.Frames, State.Window);
            if (State.LowMemory)
                ReleaseAllFrames(State, false, -1);
            StackAllSets(State, Options, View, i);
            LogReading("alignment and stacking", StageReading);
            ReportCalibrationSwitchOff();
        }
        return State.Processing;
    }

    /// A master of another size than the frames switched itself off: said once, in the log and on
    /// the view, so that an uncalibrated stack is never taken for a calibrated one.
    void ReportCalibrationSwitchOff()
    {
        const std::string size = Str(State.Reader.FrameWidth()) + " x " + Str(State.Reader.FrameHeight());
        auto report = [&](std::atomic<bool>& flag, const char* kind, const TImgWordRGBExtra& master,
                          const std::string& file) {
            if (!flag.exchange(false))
                return;
            const std::string text = std::string("The master ") + kind + " " + file + " (" + Str(master.Image.Width) +
                " x " + Str(master.Image.Height) + ") does not fit the frames (" + size + ") and is switched off";
            State.Log.WriteLog("  " + text);
            View.SetNotes2(text);
        };
        report(State.Calibration.DarkSizeMismatch, "dark", State.Calibration.Dark, State.Calibration.DarkFile);
        report(State.Calibration.FlatSizeMismatch, "flat", State.Calibration.Flat, State.Calibration.FlatFile);
    }

    /// The recording's file, whose disk the reading is measured on (none for an image folder).
    std::string ReadingFile() const { return ImageFolderMode ? std::string() : State.CurrentFileName; }

    /// Logs what was read from the disk since since, as what's (a stage's only when it read from the
    /// disk), and starts the next count.
    void LogReading(const char* what, const TReadSnapshot since, bool always = false)
    {
        StageReading = TakeReadSnapshot(ReadingFile());
        if (!always && DiskBytesRead(since, StageReading) < 1000000)
            return;
        std::error_code ec;
        const auto size = ImageFolderMode ? 0 : std::filesystem::file_size(State.CurrentFileName, ec);
        State.Log.WriteLog(std::string("  ") + what + ": " +
                           ReadingText(since, StageReading, ec ? 0 : static_cast<std::int64_t>(size)));
    }

    /// The options of the surface pass: with several recordings the anchor sits at the centre.
    const TOptions& SurfaceOptions()
    {
        SurfaceRunOptions = Options;
        if (N > 1)
            SurfaceRunOptions.AnchorX = SurfaceRunOptions.AnchorY = 0;
        return SurfaceRunOptions;
    }

    void EndEntry(int i)
    {
        EntryShown = true;
        View.SetFilesGauge(N, N);
        View.SetStatusPanel(1, DisplayName(State.CurrentFileName, ImageFolderMode) + "   Done");
        View.SetFrameViewCaption(DisplayName(State.CurrentFileName, ImageFolderMode) + "   Done");
        if (!AnalyseOnly)
            View.SetStatusPanel(2, Str(i + 1) + "/" + Str(N));
        View.SetStageGauge(StageGaugeMaximum, StageGaugeMaximum);
        View.Pump();
    }

    TRunResult Finish()
    {
        const bool completed = State.Processing;
        if (completed) {
            // The headline never says "Done!" over a recording that gave nothing.
            if (FailedEntries == 0)
                View.SetNotes("Done!");
            else if (FailedEntries == N)
                View.SetNotes(StackAsked ? "No stacks written!" : "Analysis failed!");
            else
                View.SetNotes("Done, but " + Str(FailedEntries) + " of " + Str(N) + " recordings failed");
            State.Log.WriteLog("Processing completed");
        } else {
            View.SetFilesGauge(0, N);
            View.SetStageGauge(0, StageGaugeMaximum);
            View.SetNotes("Processing Cancelled!");
            View.SetStatusPanel(1, DisplayName(State.CurrentFileName, ImageFolderMode) + "   Cancelled");
            View.SetFrameViewCaption(DisplayName(State.CurrentFileName, ImageFolderMode) + "   Cancelled");
            State.Log.WriteLog("Processing was cancelled");
        }
        View.SetControlsEnabled(true, true);
        View.SetStackEnabled(State.Frames.EnabledCount >= MinimumStackFrames && State.Frames.APCount > 0);
        State.Processing = false;
        View.SetCancelEnabled(false);
        View.SetFrameControlsEnabled(true);
        View.RefreshFrameView();
        State.BufferingMode = SavedBufferingMode;
        State.PipelineIdle = true;
        return completed ? TRunResult::Completed : TRunResult::Cancelled;
    }

    TPipelineState& State;
    const TOptions& Options;
    TPipelineView& View;
    const bool AnalyseOnly;
    const bool StackAsked;  ///< the user asked for stacks (this run or the one it prepares)
    bool ImageFolderMode = false;
    bool FreshAnalysis = false;
    bool Reported = false;      ///< this entry's failure is already on the view
    bool EntryShown = false;    ///< this entry has its line in the status bar
    int FailedEntries = 0;      ///< recordings of this run that failed (said on the view)
    std::string NothingReason;  ///< why this entry wrote nothing, when known
    int SavedBufferingMode = 0;
    bool BufferingOverridden = false;  ///< memory ran short: no buffering for the rest of the run
    int N = 0;
    int StageGaugeMaximum = 0;
    TOptions SurfaceRunOptions;
    TReadSnapshot EntryReading;  ///< the counters as this entry's stages began
    TReadSnapshot StageReading;  ///< as the stage under way began
};

}  // namespace

void TakeWindowFromOptions(TFrameWindow& window, const TOptions& options)
{
    window.WindowWidth = 8 * options.TrackWidth;
    window.WindowHeight = 8 * options.TrackHeight;
    window.WindowSide = std::min(window.WindowWidth, window.WindowHeight);
    window.CogThreshold = options.CogDynamic ? options.CogDynamicThreshold : options.CogThreshold;
}

std::string FrameCountText(int frames, int complete)
{
    return complete < frames ? Str(complete) + " of " + Str(frames) + " frames complete" : Str(frames) + " Frames";
}

std::string OpenFailureText(const std::string& fileName, const std::string& reason)
{
    return "failed opening file " + fileName + (reason.empty() ? std::string() : ": " + reason);
}

std::string MissingFramesText(const std::string& fileName, int frames, int unreadable, int complete)
{
    if (unreadable <= 0 || frames <= 0)
        return {};
    return "only " + Str(frames - unreadable) + " of " + Str(frames) + " frames of " +
        std::filesystem::path(fileName).filename().string() + " could be read" +
        (complete < frames ? " (the file ends early)" : "") + "; the rest are left out";
}

std::string DisplayName(const std::string& fileName, bool imageFolderMode)
{
    if (imageFolderMode)
        return fileName;
    return std::filesystem::path(fileName).filename().string();
}

TRunResult ProcessRecordings(TPipelineState& state, const TOptions& options, TPipelineView& view, bool analyseOnly,
                             bool stackAsked)
{
    (void)TakeBrokenInvariant();  // one from before the run is not this run's
    try {
        const TRunResult result = TRun(state, options, view, analyseOnly, stackAsked).Run();
        // A job on the pool that broke an invariant ended quietly; the run must not pass for whole.
        const std::string broken = TakeBrokenInvariant();
        if (broken.empty())
            return result;
        state.LastFailure = "an invariant of the program is broken at " + broken;
    } catch (const std::exception& e) {
        state.LastFailure = e.what();
    } catch (...) {
        state.LastFailure = "unknown failure";
    }
    // The run stops at once and stays as it was: the user's way out is to close the program.
    view.ShowMessage(HaltedMessage);
    return TRunResult::Halted;
}

TRunResult AnalyseFirstRecording(TPipelineState& state, const TOptions& options, TPipelineView& view, bool stackAsked)
{
    state.Frames.AnalysisDone = false;
    view.UseStandardFrameOrder();
    state.Frames.StabilisationDone = false;
    return ProcessRecordings(state, options, view, true, stackAsked);
}

TRunResult StackQueue(TPipelineState& state, const TOptions& options, TPipelineView& view)
{
    return ProcessRecordings(state, options, view, false);
}

void CancelRun(TPipelineState& state)
{
    state.Processing = false;
    state.MonitorFolderChecked = false;
}

}  // namespace ph
