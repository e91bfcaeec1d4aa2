#include "driver/processRecordings.h"

#include "analysis/analysisStage.h"
#include "analysis/artifacts.h"
#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/quality.h"
#include "analysis/ranking.h"
#include "analysis/surfaceStabilisation.h"
#include "run/memory.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"
#include "stacking/finishing.h"
#include "stacking/reference.h"
#include "stacking/stackSets.h"
#include "stacking/stacking.h"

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
    TRun(TPipelineState& state, const TOptions& options, TPipelineView& view, bool analyseOnly)
        : S(state), O(options), V(view), AnalyseOnly(analyseOnly)
    {
    }

    TRunResult Run()
    {
        Start();
        for (int i = 0; i < N; ++i) {
            const std::size_t written = S.WrittenFiles.size();
            const int failedWrites = S.FailedWrites;
            Reported = false;
            NothingReason.clear();
            const bool goOn = ProcessEntry(i);
            // A stack run that writes nothing for a recording says so: the user must never take
            // "Done!" for a stack on disk.
            if (NothingReason.empty() && S.FailedWrites > failedWrites)
                NothingReason = "its stacks could not be written (see above)";
            if (!AnalyseOnly && S.Processing && !Reported && S.WrittenFiles.size() == written)
                V.ReportProblem("No stack was written for " + S.CurrentFileName + ": " +
                                (NothingReason.empty() ? "no stack set could be stacked" : NothingReason));
            if (!goOn)
                break;
        }
        return Finish();
    }

private:
    void Start()
    {
        S.PipelineIdle = false;
        S.BuffersReleased = false;
        SavedBufferingMode = S.BufferingMode;
        BufferingOverridden = false;
        V.SetNotes("Processing...");
        S.Log.WriteLog("Processing started");
        V.SetFrameControlsEnabled(false);
        S.Processing = true;
        V.SetControlsEnabled(false, false);
        S.Kernel = ReadKernel(O);
        S.Window.GradientScale = GradientScaleFor(O.GradientScaleControl, S.Frames.ColourMode);
        S.WrittenFiles.clear();
        V.SetMonitorFolderVisible(S.MonitoringAllowed && !O.SurfaceMode && !AnalyseOnly);
        V.Pump();
        V.SetFilesGauge(0, 0);
        // Image folders: the reader's list of folders becomes the queue, one entry per folder.
        ImageFolderMode = S.Reader.IsImageSequence() && S.Reader.FolderCount() > 0;
        if (ImageFolderMode) {
            S.OpenFiles.Items.clear();
            S.OpenFiles.Count = 0;
            S.OpenFiles.Items.resize(static_cast<std::size_t>(S.Reader.FolderCount()));
            for (int k = 0; k < S.Reader.FolderCount(); ++k)
                AddOpenFile(S.OpenFiles, S.Reader.FolderName(k) + "[IM]", 0, 9999999);
        }
        N = S.OpenFiles.Count;
        if (AnalyseOnly)
            N = std::min(N, 1);
        V.SetNotes2("");
        V.SetFilesGauge(0, N);
    }

    /// Processes queue entry i. Returns false when the run must end now.
    bool ProcessEntry(int i)
    {
        S.CurrentIndex = i;
        S.LowMemory = false;
        S.BuffersReleased = false;
        V.SetFilesGauge(i, N);
        S.CurrentFileName = S.OpenFiles.Items[static_cast<std::size_t>(i)].FileName;
        std::error_code ec;
        if (!S.Processing)
            return true;
        if (!ImageFolderMode && !std::filesystem::exists(S.CurrentFileName, ec)) {
            V.RecordingNotOpened(S.CurrentFileName, "the file does not exist");
            Reported = true;
            return true;
        }

        // A surface recording keeps the window its stabilisation chose while that stays valid.
        if (O.SurfaceMode && S.Frames.StabilisationDone && N == 1) {
            const int threshold = O.CogDynamic ? O.CogDynamicThreshold : O.CogThreshold;
            S.Window = S.SurfaceWindow;
            S.Window.CogThreshold = threshold;
        } else {
            TakeWindowFromOptions(S.Window, O);
        }
        if (N > 1) {
            S.Frames.StabilisationDone = false;
            S.Frames.AnalysisDone = false;
            FreshAnalysis = true;
        } else if (!S.Frames.AnalysisDone) {
            FreshAnalysis = true;
        }

        const bool opened = ImageFolderMode ? S.Reader.SelectFolder(i)
                                            : S.Reader.OpenRecording(S.CurrentFileName, std::max(0, O.EditMinFrame), O.EditMaxFrame);
        if (!opened) {
            V.RecordingNotOpened(S.CurrentFileName, S.Reader.LastError());
            Reported = true;
            EndEntry(i);
            return true;
        }

        ReleaseAlignmentPointBuffers(S.Frames);
        if (FreshAnalysis)
            ReleaseFrameBuffers(S.Frames);

        const int frames = S.Reader.FrameCount();
        S.ReferenceCountMaximum = std::max(frames, 1000);
        V.SetReferenceCountMaximum(S.ReferenceCountMaximum);
        S.Reader.SetColorMode(O.ChosenColorMode);
        S.Frames.ColourMode = S.Reader.ColorMode();
        if (S.Reader.SerByteOrderCorrected())
            S.Log.WriteLog("  the byte-order flag of the SER header does not fit its samples: they are read the other way");
        // The Bayer override of the gradient block size follows this recording's colour mode.
        S.Window.GradientScale = GradientScaleFor(O.GradientScaleControl, S.Frames.ColourMode);

        S.Frames.Count = frames;
        // Later entries use every frame; the first keeps the marks the user set in the frame view
        // (when they belong to a recording of this length).
        if (i > 0 || static_cast<int>(S.Frames.Enabled.size()) != frames)
            EnableAllFrames(S.Frames, frames);
        S.Frames.Loaded = true;

        V.SetCancelEnabled(true);
        V.SetStatusPanel(0, Str(frames) + " Frames");
        V.SetStatusPanel(1, DisplayName(S.CurrentFileName, ImageFolderMode) + "   Processing... ");
        if (!AnalyseOnly)
            V.SetStatusPanel(2, Str(i + 1) + "/" + Str(N));
        V.SetStatusHint(S.CurrentFileName);
        V.SetFrameViewCaption(DisplayName(S.CurrentFileName, ImageFolderMode) + "   Processing... ");
        S.Log.WriteLog("  " + Str(i + 1) + "/" + Str(N) + " file " + S.CurrentFileName + ", frames: " + Str(frames));

        const TOpenFile& entry = S.OpenFiles.Items[static_cast<std::size_t>(i)];
        S.Frames.FirstFrame = std::max(0, entry.FirstFrame);
        S.Frames.LastFrame = std::min(frames - 1, entry.LastFrame);

        if (FreshAnalysis) {
            V.SetFrameSliderMaximum(frames - 1);
            if (O.SurfaceMode) {
                // The whole frame, until stabilisation chooses the window.
                S.Window.OffsetX = 0;
                S.Window.OffsetY = 0;
                S.Window.WindowWidth = 8 * std::clamp(S.Reader.FrameWidth() / 8, 12, 300);
                S.Window.WindowHeight = 8 * std::clamp(S.Reader.FrameHeight() / 8, 6, 250);
                S.Window.WindowSide = std::min(S.Window.WindowWidth, S.Window.WindowHeight);
            }
            ResetAnalysis(S.Frames, frames);
            V.UseStandardFrameOrder();
        } else if (AnalyseOnly) {
            for (int f = 0; f < frames; ++f)
                S.Frames.Info[static_cast<std::size_t>(f)].Quality = QualityNotAnalysed;
        }

        S.StackLimits = ReadStackSets(O, frames);

        StageGaugeMaximum = frames - 1;
        V.SetStageGauge(0, StageGaugeMaximum);
        if (!S.Frames.AnalysisDone)
            V.SetStageIcon(TStage::BufferingAndAnalysis, TStageState::StageWaiting);
        for (TStage stage : {TStage::ReferenceImage, TStage::ImageAlignment, TStage::ImageStacking, TStage::MapAnalysis,
                             TStage::MapRecombination})
            V.SetStageIcon(stage, TStageState::StageWaiting);
        V.ShowFrame(0);

        // Every recording of a multi-recording surface run gets a fresh alignment-point grid.
        if (!AnalyseOnly && S.Processing && O.SurfaceMode && N > 1)
            S.Frames.APCount = 0;

        if (O.SurfaceMode && (!S.Frames.StabilisationDone || AnalyseOnly)) {
            V.SetStageIcon(TStage::SurfaceStabilisation, TStageState::StageBusy);
            SurfaceStabilisation(S, SurfaceOptions(), V, i);
            if (S.Processing && CountSurfaceFailures(S.Frames) > 0)
                S.Log.WriteLog("  " + Str(S.Frames.SurfaceFailedCount) + " of " + Str(frames) +
                               " frames could not be registered on the surface anchor and are left out" +
                               (SurfaceOptions().JumpyRecordings ? "" : " (\"Jumpy Recordings\" searches farther)"));
            V.SetStageIcon(TStage::SurfaceStabilisation,
                           S.Processing ? TStageState::StageDone : TStageState::StageStopped);
        }
        // "Automatic": buffering where preparing a frame again costs more than holding it, decided
        // for each recording until memory runs short (the override lasts for the run).
        if (SavedBufferingMode == BufferingAutomatic && !BufferingOverridden) {
            S.BufferingMode = BufferingPays(S, O) ? BufferingOn : BufferingOff;
            S.Log.WriteLog(S.BufferingMode == BufferingOn
                               ? "  buffering: prepared frames are kept between stages"
                               : "  buffering: off, frames are read again from the file (cheaper than holding them)");
        }
        BufferingOverridden = CheckBufferingOverride(S, V, frames) || BufferingOverridden;
        if (!S.Processing)
            return false;

        V.SetStageGauge(0, StageGaugeMaximum);
        if (!S.Frames.AnalysisDone || AnalyseOnly) {
            V.SetStageIcon(TStage::BufferingAndAnalysis, TStageState::StageBusy);
            BufferingAndAnalysis(S, O, V, i);
            ReportCalibrationSwitchOff();
            if (CountUnreadableFrames(S.Frames) > 0)
                S.Log.WriteLog("  " + Str(S.Frames.UnreadableCount) + " of " + Str(frames) + " frames could not be read");
            S.Frames.AnalysisDone = S.Processing;
            V.UseStandardFrameOrder();
            V.SetStageIcon(TStage::BufferingAndAnalysis,
                           S.Processing ? TStageState::StageDone : TStageState::StageStopped);
            if (!S.Processing)
                return false;
        }

        if (S.Frames.EdgeSideCount > 1)
            EqualiseEdgeSides(S.Frames, O);
        if (O.DetectArtifacts)
            RejectArtifacts(S.Frames);
        RankFrames(S.Frames);
        if (!AnalyseOnly && S.Processing && O.SurfaceMode && N > 1) {
            // Every recording of a surface run gets a fresh grid on its best frame as the frame
            // view shows it.
            S.Frames.APCount = 0;
            const int best = S.Frames.Order.empty() ? 0 : S.Frames.Order[0];
            if (PrepareFrame(S, O, best, true, false)) {
                const TGridPlacement placement = PlaceAPsInGridReported(
                    S.Frames, S.Window, O,
                    RenderFrameWindow(S.Frames.Info[static_cast<std::size_t>(best)], S.Window, S.Frames.ColourMode));
                if (const std::string warning = GridPlacementWarning(placement); !warning.empty())
                    S.Log.WriteLog("  " + warning);
            }
            V.SetAPCountLabel("  " + Str(S.Frames.APCount) + " APs");
        }

        if (!AnalyseOnly && S.Frames.APCount == 0) {
            S.Log.WriteLog("  skipped processing, no APs!");
            NothingReason = frames == 0 ? "the recording has no frames"
                            : S.Frames.UnreadableCount >= frames ? "no frame of the recording could be read"
                                                                 : "no alignment points were placed";
            EndEntry(i);
            return true;
        }

        if (O.AutoReferenceSize) {
            S.ReferenceCount = AutoReferenceCount(S.Frames, MinimumReferenceCount, S.ReferenceCountMaximum);
            V.SetReferenceCount(S.ReferenceCount);
        }
        if (S.Frames.APCount > 0 && !O.EdgeQuality)
            RankLocal(S, O, V);

        if (!AnalyseOnly) {
            if (S.LowMemory)
                ReleaseAllFrames(S, false, -1);
            if (!BuildReferenceImage(S, O, V, i))
                return false;
            PruneAlignmentPoints(S.Frames, S.Window, O.SurfaceMode, false);
            V.SetAPCountLabel("  " + Str(S.Frames.APCount) + " APs");
            if (S.Frames.APCount == 0) {
                NothingReason = "no alignment point is valid on the reference image";
                V.ShowMessage(NoValidAPsMessage);
            } else {
                ComputeStackRects(S.Frames, S.Window);
                if (S.LowMemory)
                    ReleaseAllFrames(S, false, -1);
                StackAllSets(S, O, V, i);
                ReportCalibrationSwitchOff();
            }
            if (!S.Processing)
                return false;
        }

        S.Log.WriteLog("  " + Str(i + 1) + "/" + Str(N) + " finished processing file");
        EndEntry(i);
        return true;
    }

    /// A master of another size than the frames switched itself off: said once, in the log and on
    /// the view, so that an uncalibrated stack is never taken for a calibrated one.
    void ReportCalibrationSwitchOff()
    {
        const std::string size = Str(S.Reader.FrameWidth()) + " x " + Str(S.Reader.FrameHeight());
        auto report = [&](std::atomic<bool>& flag, const char* kind, const TImgWordRGBExtra& master, const std::string& file) {
            if (!flag.exchange(false))
                return;
            const std::string text = std::string("The master ") + kind + " " + file + " (" + Str(master.Image.Width) + " x " +
                                     Str(master.Image.Height) + ") does not fit the frames (" + size +
                                     ") and is switched off";
            S.Log.WriteLog("  " + text);
            V.SetNotes2(text);
        };
        report(S.Calibration.DarkSizeMismatch, "dark", S.Calibration.Dark, S.Calibration.DarkFile);
        report(S.Calibration.FlatSizeMismatch, "flat", S.Calibration.Flat, S.Calibration.FlatFile);
    }

    /// The options of the surface pass: with several recordings the anchor sits at the centre.
    const TOptions& SurfaceOptions()
    {
        SurfaceRunOptions = O;
        if (N > 1)
            SurfaceRunOptions.AnchorX = SurfaceRunOptions.AnchorY = 0;
        return SurfaceRunOptions;
    }

    void EndEntry(int i)
    {
        V.SetFilesGauge(N, N);
        V.SetStatusPanel(1, DisplayName(S.CurrentFileName, ImageFolderMode) + "   Done");
        V.SetFrameViewCaption(DisplayName(S.CurrentFileName, ImageFolderMode) + "   Done");
        if (!AnalyseOnly)
            V.SetStatusPanel(2, Str(i + 1) + "/" + Str(N));
        V.SetStageGauge(StageGaugeMaximum, StageGaugeMaximum);
        V.Pump();
    }

    TRunResult Finish()
    {
        const bool completed = S.Processing;
        if (completed) {
            V.SetNotes("Done!");
            S.Log.WriteLog("Processing completed");
        } else {
            V.SetFilesGauge(0, N);
            V.SetStageGauge(0, StageGaugeMaximum);
            V.SetNotes("Processing Cancelled!");
            V.SetStatusPanel(1, DisplayName(S.CurrentFileName, ImageFolderMode) + "   Cancelled");
            V.SetFrameViewCaption(DisplayName(S.CurrentFileName, ImageFolderMode) + "   Cancelled");
            S.Log.WriteLog("Processing was cancelled");
        }
        V.SetControlsEnabled(true, true);
        V.SetStackEnabled(S.Frames.EnabledCount > 2 && S.Frames.APCount > 0);
        S.Processing = false;
        V.SetCancelEnabled(false);
        V.SetFrameControlsEnabled(true);
        V.RefreshFrameView();
        S.BufferingMode = SavedBufferingMode;
        S.PipelineIdle = true;
        return completed ? TRunResult::Completed : TRunResult::Cancelled;
    }

    TPipelineState& S;
    const TOptions& O;
    TPipelineView& V;
    const bool AnalyseOnly;
    bool ImageFolderMode = false;
    bool FreshAnalysis = false;
    bool Reported = false;       ///< this entry's failure is already on the view
    std::string NothingReason;   ///< why this entry wrote nothing, when known
    int SavedBufferingMode = 0;
    bool BufferingOverridden = false;  ///< memory ran short: no buffering for the rest of the run
    int N = 0;
    int StageGaugeMaximum = 0;
    TOptions SurfaceRunOptions;
};

}  // namespace

void TakeWindowFromOptions(TFrameWindow& window, const TOptions& options)
{
    window.WindowWidth = 8 * options.TrackWidth;
    window.WindowHeight = 8 * options.TrackHeight;
    window.WindowSide = std::min(window.WindowWidth, window.WindowHeight);
    window.CogThreshold = options.CogDynamic ? options.CogDynamicThreshold : options.CogThreshold;
}

std::string DisplayName(const std::string& fileName, bool imageFolderMode)
{
    if (imageFolderMode)
        return fileName;
    return std::filesystem::path(fileName).filename().string();
}

TRunResult ProcessRecordings(TPipelineState& state, const TOptions& options, TPipelineView& view, bool analyseOnly)
{
    try {
        return TRun(state, options, view, analyseOnly).Run();
    } catch (const std::exception& e) {
        state.LastFailure = e.what();
    } catch (...) {
        state.LastFailure = "unknown failure";
    }
    // The run stops at once and stays as it was: the user's way out is to close the program.
    view.ShowMessage(HaltedMessage);
    return TRunResult::Halted;
}

TRunResult AnalyseFirstRecording(TPipelineState& state, const TOptions& options, TPipelineView& view)
{
    state.Frames.AnalysisDone = false;
    view.UseStandardFrameOrder();
    state.Frames.StabilisationDone = false;
    return ProcessRecordings(state, options, view, true);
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
