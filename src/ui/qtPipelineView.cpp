#include "ui/qtPipelineView.h"

#include <QApplication>
#include <QPainter>
#include <QStatusBar>

#include "ui/frameView.h"
#include "ui/mainWindow.h"
#include "ui/qtText.h"

namespace ph::ui {

QPixmap StageIconPixmap(TStageState state)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (state) {
    case TStageState::StageStopped:  // a red square: ended by a cancel
        p.setBrush(QColor(200, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawRect(3, 3, 10, 10);
        break;
    case TStageState::StageDone: {  // a green tick
        QPen pen(QColor(30, 150, 30), 3);
        p.setPen(pen);
        p.drawLine(3, 8, 7, 12);
        p.drawLine(7, 12, 13, 3);
        break;
    }
    case TStageState::StageWaiting:  // a grey ring
        p.setPen(QPen(QColor(150, 150, 150), 2));
        p.drawEllipse(3, 3, 10, 10);
        break;
    case TStageState::StageBusy:  // an orange disc
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 150, 0));
        p.drawEllipse(2, 2, 12, 12);
        break;
    }
    return pixmap;
}

void TQtPipelineView::Pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 15);
}

void TQtPipelineView::SetStageIcon(TStage stage, TStageState state)
{
    Window.SetStageIcon(stage, state);
    Pump();
}

void TQtPipelineView::SetStageTime(TStage stage, const std::string& text)
{
    Window.SetStageTime(stage, Q(text));
}

void TQtPipelineView::SetFilesGauge(int position, int maximum)
{
    Window.SetFilesGauge(position, maximum);
}

void TQtPipelineView::SetStageGauge(int position, int maximum)
{
    Window.SetStageGauge(position, maximum);
}

void TQtPipelineView::SetNotes(const std::string& text)
{
    Window.SetNotes(Q(text));
}

void TQtPipelineView::SetNotes2(const std::string& text)
{
    Window.SetNotes2(Q(text));
}

void TQtPipelineView::SetStatusPanel(int panel, const std::string& text)
{
    Window.SetStatusPanel(panel, Q(text));
}

void TQtPipelineView::SetStatusHint(const std::string& text)
{
    Window.statusBar()->setToolTip(Q(text));
}

void TQtPipelineView::SetFrameViewCaption(const std::string& text)
{
    Window.FrameView().setWindowTitle(Q(text));
}

void TQtPipelineView::SetControlsEnabled(bool enabled, bool secondary)
{
    Window.SetControlsEnabled(enabled, secondary);
}

void TQtPipelineView::SetCancelEnabled(bool enabled)
{
    Window.SetCancelEnabled(enabled);
}

void TQtPipelineView::SetStackEnabled(bool enabled)
{
    Window.SetStackEnabled(enabled);
}

void TQtPipelineView::SetMonitorFolderVisible(bool visible)
{
    Window.SetMonitorFolderVisible(visible);
}

void TQtPipelineView::SetFrameControlsEnabled(bool enabled)
{
    Window.FrameView().SetFrameControlsEnabled(enabled);
}

void TQtPipelineView::SetFrameSliderMaximum(int maximum)
{
    Window.FrameView().SetSliderMaximum(maximum);
}

void TQtPipelineView::SetReferenceCountMaximum(int maximum)
{
    Window.SetReferenceCountMaximum(maximum);
}

void TQtPipelineView::UseStandardFrameOrder()
{
    Window.FrameView().UseStandardOrder();
}

void TQtPipelineView::ShowFrame(int index)
{
    Window.FrameView().ShowProcessedFrame(index);
}

void TQtPipelineView::RefreshFrameView()
{
    TFrameView& view = Window.FrameView();
    view.Redraw();
    const TPipelineState& state = Window.State();
    view.SetAPControlsEnabled(state.Frames.Count > 0 &&
                              (!Window.Options().SurfaceMode || state.Frames.StabilisationDone));
}

void TQtPipelineView::SetAPCountLabel(const std::string& text)
{
    Window.FrameView().SetAPCountLabel(Q(text));
}

void TQtPipelineView::SetMemoryLabels(const std::string& usage, const std::string& amounts)
{
    Window.SetMemoryLabels(Q(usage), Q(amounts));
}

void TQtPipelineView::SetReferenceCount(int count)
{
    Window.SetReferenceCount(count);
}

void TQtPipelineView::ShowMessage(const std::string& text)
{
    Window.ShowMessage(Q(text));
}

void TQtPipelineView::ReportProblem(const std::string& text)
{
    Window.ShowWarning(Q(text));
    Window.Controller().WriteLog("  " + text);
}

void TQtPipelineView::ReportWarning(const std::string& text)
{
    Window.ShowWarning(Q(text));
    Window.Controller().WriteLog("  warning: " + text);
}

void TQtPipelineView::SetDrizzleAdvice(const std::string& text)
{
    Window.ShowDrizzleAdvice(Q(text));
}

void TQtPipelineView::FileWritten(const std::string& fileName)
{
    Window.ShowWrittenFile(Q(fileName));
}

void TQtPipelineView::RecordingNotOpened(const std::string& fileName, const std::string& reason)
{
    Window.ShowMessage(Q(OpenFailureText(fileName, reason)));
}

}  // namespace ph::ui
