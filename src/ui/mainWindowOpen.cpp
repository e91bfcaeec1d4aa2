// The main window: opening recordings (the dialog, drops, conversion), showing the first, and
// monitoring a folder for new ones.
#include "ui/mainWindow.h"

#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "analysis/qualityGraph.h"
#include "recordings/imageFiles.h"
#include "recordings/imageRecords.h"
#include "run/memory.h"
#include "run/processHelpers.h"
#include "stacking/alignmentPoints.h"
#include "stacking/finishing.h"
#include "stacking/kernelFiles.h"
#include "stacking/masterFrame.h"
#include "stacking/output.h"
#include "stacking/reference.h"
#include "stacking/stackSets.h"
#include "ui/afterStackWindow.h"
#include "ui/experimentalWindow.h"
#include "ui/ffmpegConversion.h"
#include "ui/frameView.h"
#include "ui/openDialog.h"
#include "ui/optionPanels.h"
#include "ui/qtText.h"
#include "ui/smallWindows.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace ph::ui {

// ---------------------------------------------------------------------------------------------
// Opening recordings

void TMainWindow::btnOpenFilesClick()
{
    // Ignored during a run, because the steps below close the recording on show.
    if (Running())
        return;
    if (Frames->Playing())
        Frames->btnPlayClick();  // stops playback
    // The old recording is closed before the dialog opens, so cancelling the dialog leaves nothing
    // open. The empty list then takes the branch that clears the view and the points.
    Control.CloseRecording(CurrentOptions);
    QString folder = Q(Extras.RecordingFolder);
    // A remembered folder may have been deleted or be on a drive that is gone; the program's own
    // folder stands in for it.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = Q(Folders.ProgramFolder);
    QStringList files;
    if (OpenDialogHandler) {
        files = OpenDialogHandler();
    } else {
        TOpenDialog dialog(this, folder, BuildOpenFilter(Extras.FFmpegFiles));
        if (dialog.exec() == QDialog::Accepted)
            files = dialog.selectedFiles();
    }
    if (files.isEmpty()) {
        ResetView();
        ForgetPoints();  // nothing open: no points of a recording closed
    } else {
        OpenRecordings(files);
    }
    Frames->SetAPControlsEnabled(State().Frames.Count > 0 && !CurrentOptions.SurfaceMode);
}

// The setting is one string of endings separated by spaces. It is lowered so that PrepareFile can
// compare it with a lowered suffix, and empty parts are skipped: "MP4  mov" gives "mp4" and "mov".
QStringList TMainWindow::FFmpegExtensions() const
{
    return Q(Extras.FFmpegFiles).toLower().split(' ', Qt::SkipEmptyParts);
}

// Builds the rules that both OpenRecordings and HandleDrop hand to the queue. Prepare calls back
// into this window, so the rules must not outlive it. It leaves its error argument untouched and
// reports failure by an empty name.
TQueueRules TMainWindow::QueueRules()
{
    TQueueRules rules;
    for (const QString& e : FFmpegExtensions())
        rules.ConvertedExtensions.push_back(S(e));
    // The conversion shows its own progress and failures.
    rules.Prepare = [this](const std::string& fileName, std::string&) { return S(PrepareFile(Q(fileName))); };
    return rules;
}

// The track window is counted in steps of eight pixels, so a 1920 x 1080 frame gives 240 x 135 if
// the maximum allows it. std::clamp needs its lower bound not above its upper one, so MaxWidth
// must be at least 96 and MaxHeight at least 48. The reader must be open.
void TMainWindow::UseWholeFrame()
{
    CurrentOptions.TrackWidth = std::clamp(State().Reader.FrameWidth() / 8, 12, Extras.MaxWidth / 8);
    CurrentOptions.TrackHeight = std::clamp(State().Reader.FrameHeight() / 8, 6, Extras.MaxHeight / 8);
}

// Returns the name of the file to open: the file itself, its conversion, or an empty string when
// neither can be had. The cheap answers come first, and FFmpeg is started only when all of them
// fail.
QString TMainWindow::PrepareFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString e = info.suffix().toLower();
    const QString n = info.fileName().toLower();
    if (e.isEmpty() || !FFmpegExtensions().contains(e))
        return fileName;
    // Conversions are named by adding ".avi", so a converted "moon.avi" is "moon.avi.avi". Such a
    // name is taken as it stands and not converted a second time.
    if (n.contains(".avi.avi"))
        return fileName;
    // Our reader takes AVI files itself and other containers through the codec library: no
    // conversion is needed for what it opens.
    {
        // The probe lives in its own block, so it is destroyed before FFmpeg reads the same file.
        // A file that opens but holds no frames still goes on to conversion.
        TTinyAvi probe;
        if (probe.OpenRecording(S(fileName), 0, 10) && probe.FrameCount() > 0)
            return fileName;
    }
    // An earlier conversion is used again.
    const QString target = fileName + ".avi";
    // A target of 1024 bytes or less is not accepted as an earlier conversion, and the recording
    // is converted again. For "clip.mp4" the target is "clip.mp4.avi" in the same folder.
    if (QFileInfo(target).isFile() && QFileInfo(target).size() > 1024)
        return target;
    const QString ffmpeg = FindFFmpeg(Q(Folders.ProgramFolder));
    if (ffmpeg.isEmpty()) {
        SetNotes2(info.fileName() + " cannot be read: FFmpeg was found neither next to the program nor on the PATH");
        return {};
    }
    QString error;
    const TConversionResult result = ConvertWithFFmpeg(ffmpeg, fileName, target, this, error);
    if (result == TConversionResult::Converted)
        return target;
    // Cancelling has its own note; other failures show the text the conversion left in error. That
    // text goes to the log as well when there is one.
    SetNotes2(result == TConversionResult::Cancelled ? "Conversion of " + info.fileName() + " cancelled" : error);
    if (!error.isEmpty())
        Control.WriteLog("  " + S(error));
    return {};
}

// Closes what is open before queueing, so if no file can be queued the window stays empty rather
// than showing the old recording.
void TMainWindow::OpenRecordings(const QStringList& files)
{
    ResetView();
    std::vector<std::string> names;
    for (const QString& f : files)
        names.push_back(S(f));
    if (Control.QueueRecordings(names, CurrentOptions, QueueRules()).Count > 0)
        ShowFirstRecording();
}

// Unlike OpenRecordings, this does not reset the view first: the queue decides whether the drop
// replaces what is open and says so in Cleared. The view is emptied only then, before the first
// new recording is shown.
void TMainWindow::HandleDrop(const QStringList& paths)
{
    if (Running())
        return;
    std::vector<std::string> names;
    for (const QString& p : paths)
        names.push_back(S(p));
    const TQueueOutcome outcome = Control.QueuePaths(names, CurrentOptions, QueueRules());
    if (outcome.Cleared)
        ShowNoRecording();
    if (outcome.Kind == TQueueKind::Nothing) {
        InfoPanel->lblProgress_Notes->setText("No valid files dropped!");
        return;
    }
    // Kept so that the next open dialog starts in the folder of the drop.
    if (!outcome.RecordingFolder.empty())
        Extras.RecordingFolder = outcome.RecordingFolder;
    if (outcome.Count > 0)
        ShowFirstRecording();
    Frames->SetAPControlsEnabled(State().Frames.Count > 0 && !CurrentOptions.SurfaceMode);
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!Running() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Links that are not local files are left out before the paths are queued.
void TMainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    HandleDrop(paths);
    event->acceptProposedAction();
}

void TMainWindow::ResetView()
{
    Control.CloseRecording(CurrentOptions);
    ShowNoRecording();
}

// Empties the window only; the recording must already be closed, by ResetView or by the queue when
// a drop cleared it.
void TMainWindow::ShowNoRecording()
{
    // The slider's maximum is the last frame's index, the count less one, so -1 stands for no
    // frames.
    Frames->SetSliderMaximum(-1);
    Frames->Clear();
    SetControlsEnabled(false, false);
    Frames->setWindowTitle("Frame View");
    menuVariableTransparency->setEnabled(false);
    // Nothing of the recording before stays on show: its notes, stages, gauges and results.
    for (QLabel* p : StatusPanels) {
        p->clear();
        p->setStyleSheet(QString());
    }
    statusBar()->setToolTip(QString());
    for (int k = 1; k <= 7; ++k)
        SetStageIcon(static_cast<TStage>(k), TStageState::StageWaiting);
    for (QLabel* t : InfoPanel->StageTimes)
        t->clear();
    SetNotes2(QString());
    SetFilesGauge(0, 1);
    SetStageGauge(0, 1);
    ShowWrittenFile(QString());
    menuSaveStackAs->setEnabled(false);
    InfoPanel->ImageQuality->setVisible(false);
    ShowRecordingsOpen(0);
    Frames->UpdateAPCount();
}

// The stack button depends on the number of points, so it is worked out again after they are
// cleared.
void TMainWindow::ForgetPoints()
{
    Control.ClearPoints();
    Frames->UpdateAPCount();
    UpdateStackButton();
}

void TMainWindow::ShowFirstRecording()
{
    Frames->SetFrameControlsEnabled(true);
    Frames->UseStandardOrder();
    CurrentOptions.AnchorX = CurrentOptions.AnchorY = 0;
    const int queued = Control.SelectFirstRecording();
    const TPipelineState& s = State();
    // For image folders the title shows the full path, and the remembered recording folder is left
    // alone. For a recording file the title is the bare name and its folder is remembered.
    const bool folders = Control.ImageFoldersListed();
    if (!folders)
        Extras.RecordingFolder = S(QFileInfo(Q(s.CurrentFileName)).absolutePath());
    const QString shown = folders ? Q(s.CurrentFileName) : QFileInfo(Q(s.CurrentFileName)).fileName();
    Frames->setWindowTitle(shown);
    StatusPanels[1]->setText(shown);
    StatusPanels[2]->setText(QString("1/%1").arg(queued));

    InfoPanel->ImageQuality->setVisible(false);
    // Only the first time in the program's life: "Surface" and "Expand" from the settings file.
    if (!FirstRecordingShown) {
        FirstRecordingShown = true;
        StabilisationPanel->radioMaximumSize->setChecked(Extras.StartExpand);
        StabilisationPanel->radioOptimalSize->setChecked(!Extras.StartExpand);
        if (StartSurface)
            StabilisationPanel->checkSurface->setChecked(true);  // runs checkPlanetClick
    }
    // Opens the selected recording. It comes after the start settings, because opening depends on
    // the mode and size held in CurrentOptions. The state s refers to is read again below to see
    // whether any frames were found.
    btnFindSizeClick();

    if (s.Frames.Count <= 0) {
        ForgetPoints();
        ShowRecordingsOpen(0);
        StatusPanels[1]->clear();
        StatusPanels[2]->setText("0/0");
        Frames->setWindowTitle("Frame View");
    } else {
        ShowRecordingsOpen(queued);
        udGradient2Change();
        AdvancedPanel->checkRefineSuperPixel->setEnabled(s.Frames.ColourMode == 0 || s.Frames.ColourMode == 1);
    }
    // Whether the last stack can still serve as reference is tested again for the new recording,
    // and the box is unticked if not.
    if (ReferencePanel->checkRestack->isChecked())
        checkRestackClick();
    if (CurrentOptions.SurfaceMode)
        Control.ClearPoints();
    statusBar()->setToolTip(Q(s.CurrentFileName));
}

void TMainWindow::btnFindSizeClick()
{
    const TPipelineState& s = State();
    const int frames = Control.OpenForViewing(CurrentOptions);
    Frames->UpdateAPCount();  // points of another kind of recording are gone
    if (frames > 0) {
        // The slider goes up to the frame count but at least to 1000: 300 frames give 1000, 5000
        // frames give 5000.
        SetReferenceCountMaximum(std::max(frames, 1000));
        // A remembered window size is kept for planets only; otherwise the window is sized from
        // the frame.
        if (CurrentOptions.SurfaceMode || !Extras.RememberSize)
            UseWholeFrame();
        Control.TakeWindow(CurrentOptions, true);
        timerTest->start();
    }
    if (s.Frames.Count <= 0 && !Monitor.Active()) {  // monitoring tries again
        // A reader that opened without an error but found no frames has no text of its own, so one
        // is supplied.
        std::string reason = s.Reader.LastError();
        if (reason.empty() && s.Reader.IsOpen())
            reason = "it holds no frames";
        ShowMessage(Q(OpenFailureText(s.CurrentFileName, reason)));
        Control.CloseRecording(CurrentOptions);
    }
    SetControlsEnabled(s.Frames.Count > 0, false);
    UpdateStackButton();
    Frames->SetSliderMaximum(s.Frames.Count - 1);
    // A recording that ends before its last frame says so as it opens, not only after a run.
    const int complete = s.Frames.Count > 0 ? s.Reader.CompleteFrameCount() : 0;
    SetStatusPanel(0, Q(FrameCountText(s.Frames.Count, s.Frames.Count > 0 ? complete : 0)));
    // With 1000 frames announced and 990 complete, the user is warned and the log gets the same
    // count.
    if (s.Frames.Count > 0 && complete < s.Frames.Count) {
        const QString text = Q(FrameCountText(s.Frames.Count, complete));
        ShowWarning(QFileInfo(Q(s.CurrentFileName)).fileName() + " ends early: " + text +
                    "; the missing frames are left out");
        Control.WriteLog("  " + S(QFileInfo(Q(s.CurrentFileName)).fileName()) + ": " + S(text));
    }
}

// The frame is drawn before the view is fitted, so that there is a picture to fit to.
void TMainWindow::LoadForViewing()
{
    const TPipelineState& s = State();
    if (!s.Reader.IsOpen() || s.Frames.Count <= 0)
        return;
    UpdateStackButton();
    SetFilesGauge(0, 1);
    SetStageGauge(0, 1);
    Frames->SetSliderMaximum(s.Frames.Count - 1);
    Frames->ShowFrame(0);  // draws it
    Frames->FitToPicture();
    Frames->setFocus();
}

void TMainWindow::checkMonitorFolderClick(bool on)
{
    Control.SetMonitorFolderChecked(on);
    QPalette palette = InfoPanel->checkMonitorFolder->palette();
    if (on && !State().CurrentFileName.empty()) {
        // The folder of the recording on show; only recordings newer than it are taken.
        const std::filesystem::path current(State().CurrentFileName);
        std::error_code ec;
        // If the file's time cannot be read, the present moment is the limit instead, and files
        // already in the folder are not taken as new.
        const auto reference = std::filesystem::last_write_time(current, ec);
        Monitor.Start(current.parent_path().string(), ec ? std::filesystem::file_time_type::clock::now() : reference);
        timerMonitorFolder->start();
        timerProcessMonitored->start();
        palette.setColor(QPalette::Window, QColor(255, 255, 0));
        InfoPanel->checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(Monitor.Waiting()));
    } else {
        Monitor.Stop();
        timerMonitorFolder->stop();
        timerProcessMonitored->stop();
        palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        InfoPanel->checkMonitorFolder->setText(" Monitor Folder");
    }
    InfoPanel->checkMonitorFolder->setAutoFillBackground(true);
    InfoPanel->checkMonitorFolder->setPalette(palette);
}

void TMainWindow::MonitorFolderScan()
{
    if (!Monitor.Active())
        return;
    const int waiting = Monitor.Scan();
    InfoPanel->checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(waiting));
}

// Runs on a timer. The blinking goes on during a run, but a new file is opened only when the
// pipeline is idle.
void TMainWindow::ProcessMonitoredFile()
{
    if (!Monitor.Active())
        return;
    // The box blinks yellow and green while monitoring.
    MonitorBlink = !MonitorBlink;
    QPalette palette = InfoPanel->checkMonitorFolder->palette();
    palette.setColor(QPalette::Window, MonitorBlink ? QColor(0, 255, 0) : QColor(255, 255, 0));
    InfoPanel->checkMonitorFolder->setPalette(palette);
    if (Running() || !State().PipelineIdle)
        return;
    const std::string next = Monitor.Next();
    if (next.empty())
        return;
    // The timer rests while a file is opened and run, so that no tick can start a second one in
    // between.
    timerProcessMonitored->stop();
    OpenRecordings({Q(next)});
    // A file is marked as taken only once it has frames. One that is still being written stays in
    // the queue for a later tick.
    if (State().Frames.Count > 0) {
        Monitor.Taken(next);
        InfoPanel->checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(Monitor.Waiting()));
        RunDriver(false);
    }
    // Monitoring may have been switched off during the run, so the timer restarts only if it is
    // still active.
    if (Monitor.Active())
        timerProcessMonitored->start();
}

}  // namespace ph::ui
