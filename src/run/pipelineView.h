// What the pipeline shows. The driver and the stages report only through this interface; the
// desktop program implements it with widgets, the command line with progress bars on stderr, the
// tests with a recorder. Every method is called on the main thread (the one that runs the driver);
// pool jobs never call it.
#pragma once

#include <string>

namespace ph {

/// The stage icons of the information panel, in pipeline order.
enum class TStage {
    None = 0,                  ///< a parallel step without an icon of its own (local ranking)
    SurfaceStabilisation = 1,  ///< "Surface Image Stabilization"
    BufferingAndAnalysis = 2,  ///< "Buffering and Image Analysis"
    ReferenceImage = 3,        ///< "Reference Image"
    ImageAlignment = 4,        ///< "Image Alignment"
    ImageStacking = 5,         ///< "Image Stacking"
    MapAnalysis = 6,           ///< "MAP Analysis"
    MapRecombination = 7,      ///< "MAP Recombination"
};

/// The four icon states.
enum class TStageState {
    StageStopped = 0,
    StageDone = 1,
    StageWaiting = 2,
    StageBusy = 3
};

/// The label of a stage as the information panel shows it.
const char* StageLabel(TStage stage);

class TPipelineView {
public:
    virtual ~TPipelineView() = default;

    /// Process pending window messages; stage wait loops call it every 20 ms.
    virtual void Pump() = 0;

    /// Sets a stage icon and makes the change visible at once (implementations pump once).
    virtual void SetStageIcon(TStage stage, TStageState state) = 0;
    /// The time label right of a stage: "0.0 sec." style or "N/A".
    virtual void SetStageTime(TStage stage, const std::string& text) = 0;

    /// gaugeFiles: queue entries done of maximum.
    virtual void SetFilesGauge(int position, int maximum) = 0;
    /// Gauge2: progress of the current stage.
    virtual void SetStageGauge(int position, int maximum) = 0;

    /// lblProgress_Notes, the run's headline ("Processing...", "Done!", "Processing Cancelled!").
    virtual void SetNotes(const std::string& text) = 0;
    /// lblNotes2, a secondary note.
    virtual void SetNotes2(const std::string& text) = 0;
    /// Status bar panel 0 (frame count), 1 (recording and state) or 2 (position in the queue).
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
    virtual void SetStatusHint(const std::string& text) = 0;
    virtual void SetFrameViewCaption(const std::string& text) = 0;

    /// The option controls, menus and run buttons (first) and the secondary group (second).
    virtual void SetControlsEnabled(bool enabled, bool secondary) = 0;
    virtual void SetCancelEnabled(bool enabled) = 0;
    /// "3) Stack".
    virtual void SetStackEnabled(bool enabled) = 0;
    /// "Monitor Folder" check box.
    virtual void SetMonitorFolderVisible(bool visible) = 0;

    /// Frame view: the frame slider and frame-number field.
    virtual void SetFrameControlsEnabled(bool enabled) = 0;
    virtual void SetFrameSliderMaximum(int maximum) = 0;
    virtual void SetReferenceCountMaximum(int maximum) = 0;
    virtual void UseStandardFrameOrder() = 0;
    /// Shows frame index of the recording being processed; the driver calls it between stages,
    /// while no job holds the frame records.
    virtual void ShowFrame(int index) = 0;
    /// Redraw the frame view and enable its alignment-point controls.
    virtual void RefreshFrameView() = 0;
    virtual void SetAPCountLabel(const std::string& text) = 0;

    /// The two memory labels of the main window.
    virtual void SetMemoryLabels(const std::string& usage, const std::string& amounts) = 0;
    /// The reference-frame count chosen automatically (trackRefCount).
    virtual void SetReferenceCount(int count) = 0;

    /// A modal message with one OK button and a fixed text.
    virtual void ShowMessage(const std::string& text) = 0;
    /// A problem that does not stop the run (a stack that could not be written), without a modal box.
    virtual void ReportProblem(const std::string& text) = 0;
    /// Something the user must know about a result that was made all the same (frames missing from
    /// a recording): shown in a warning colour, without a modal box.
    virtual void ReportWarning(const std::string& text) = 0;
    /// Drizzle's advice after a drizzled stack set: why drizzle could not pay there, or empty when it
    /// did.
    virtual void SetDrizzleAdvice(const std::string& text) = 0;
    /// A file the run wrote (a stack, its sharpened copy), as soon as it is on disk.
    virtual void FileWritten(const std::string& fileName) = 0;
    /// A queued recording could not be opened; reason is the reader's explanation.
    virtual void RecordingNotOpened(const std::string& fileName, const std::string& reason) = 0;
};

/// A view that shows nothing (quiet runs).
class TNullView : public TPipelineView {
public:
    void Pump() override { }
    void SetStageIcon(TStage, TStageState) override { }
    void SetStageTime(TStage, const std::string&) override { }
    void SetFilesGauge(int, int) override { }
    void SetStageGauge(int, int) override { }
    void SetNotes(const std::string&) override { }
    void SetNotes2(const std::string&) override { }
    void SetStatusPanel(int, const std::string&) override { }
    void SetStatusHint(const std::string&) override { }
    void SetFrameViewCaption(const std::string&) override { }
    void SetControlsEnabled(bool, bool) override { }
    void SetCancelEnabled(bool) override { }
    void SetStackEnabled(bool) override { }
    void SetMonitorFolderVisible(bool) override { }
    void SetFrameControlsEnabled(bool) override { }
    void SetFrameSliderMaximum(int) override { }
    void SetReferenceCountMaximum(int) override { }
    void UseStandardFrameOrder() override { }
    void ShowFrame(int) override { }
    void RefreshFrameView() override { }
    void SetAPCountLabel(const std::string&) override { }
    void SetMemoryLabels(const std::string&, const std::string&) override { }
    void SetReferenceCount(int) override { }
    void ShowMessage(const std::string&) override { }
    void ReportProblem(const std::string&) override { }
    void ReportWarning(const std::string&) override { }
    void SetDrizzleAdvice(const std::string&) override { }
    void FileWritten(const std::string&) override { }
    void RecordingNotOpened(const std::string&, const std::string&) override { }
};

}  // namespace ph
