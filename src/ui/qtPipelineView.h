// The pipeline view of the desktop program: what the driver and the stages report lands in the
// main window's information panel, its status bar and the frame view. Main thread only.
#pragma once

#include <QPixmap>

#include "run/pipelineView.h"

namespace ph::ui {

class TMainWindow;

/// The picture of a stage icon in one of its four states, 16 x 16.
QPixmap StageIconPixmap(TStageState state);

class TQtPipelineView : public TPipelineView {
public:
    explicit TQtPipelineView(TMainWindow& window) : Window(window) { }

    /// Processes pending window events: paints, timers and the click on "Cancel...".
    void Pump() override;
    void SetStageIcon(TStage stage, TStageState state) override;
    void SetStageTime(TStage stage, const std::string& text) override;
    void SetFilesGauge(int position, int maximum) override;
    void SetStageGauge(int position, int maximum) override;
    void SetNotes(const std::string& text) override;
    void SetNotes2(const std::string& text) override;
    void SetStatusPanel(int panel, const std::string& text) override;
    void SetStatusHint(const std::string& text) override;
    void SetFrameViewCaption(const std::string& text) override;
    void SetControlsEnabled(bool enabled, bool secondary) override;
    void SetCancelEnabled(bool enabled) override;
    void SetStackEnabled(bool enabled) override;
    void SetMonitorFolderVisible(bool visible) override;
    void SetFrameControlsEnabled(bool enabled) override;
    void SetFrameSliderMaximum(int maximum) override;
    void SetReferenceCountMaximum(int maximum) override;
    void UseStandardFrameOrder() override;
    void ShowFrame(int index) override;
    void RefreshFrameView() override;
    void SetAPCountLabel(const std::string& text) override;
    void SetMemoryLabels(const std::string& usage, const std::string& amounts) override;
    void SetReferenceCount(int count) override;
    void ShowMessage(const std::string& text) override;
    void ReportProblem(const std::string& text) override;
    void ReportWarning(const std::string& text) override;
    void SetDrizzleAdvice(const std::string& text) override;
    void FileWritten(const std::string& fileName) override;
    void RecordingNotOpened(const std::string& fileName, const std::string& reason) override;

private:
    TMainWindow& Window;
};

}  // namespace ph::ui
