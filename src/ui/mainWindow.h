// The main window: every processing option, the three steps "1) Open", "2) Analyse" and "3) Stack",
// the progress of a run and the main menu. It owns the run state and the options and runs the
// driver on the window thread, pumping events while the stages wait. Main thread only.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "driver/controller.h"
#include "driver/folderMonitor.h"
#include "driver/processRecordings.h"
#include "driver/startup.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/settingsFile.h"
#include "ui/qtPipelineView.h"

namespace ph::ui {

class TFrameView;
class TStabilisationPanel;
class TQualityPanel;
class TReferencePanel;
class TStackOptionsPanel;
class TAdvancedPanel;
class TInformationPanel;
class TExperimentalWindow;
class TFormAfterStack;
class TFinishingWindow;
class TformAbout;
class TformExport;

/// Where the program keeps its files and how it was started.
struct TStartParameters {
    TProgramFolders Folders;
    TSwitches Switches;
    std::string SettingsFile;  ///< Pixelharvest.ini; empty = Folders.SettingsFolder + "Pixelharvest.ini"
};

/// The open dialog's filter for the FFmpeg extension list ("mov mpg ...").
QString BuildOpenFilter(const std::string& ffmpegFiles);
inline constexpr const char* OpenDialogTitle =
    "Open your video file(s)   -     (Images can only be dragged and dropped onto main forms)";
inline constexpr const char* ProgramCaption = "Pixelharvest!2";

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(const TStartParameters& parameters, QWidget* parent = nullptr);
    ~TMainWindow() override;

    /// The run state, read only: every change goes through the controller.
    const TPipelineState& State() const { return Control.State(); }
    TController& Controller() { return Control; }
    const TOptions& Options() const { return CurrentOptions; }
    TOptions& EditOptions() { return CurrentOptions; }
    TFrameView& FrameView() { return *Frames; }
    TPipelineView& View() { return PipelineView; }
    const std::string& SettingsFile() const { return SettingsFileName; }

    /// Modal messages and dialogs go through these; tests replace them.
    std::function<void(const QString&)> MessageHandler;
    std::function<QStringList()> OpenDialogHandler;
    std::function<QString(const QString& folder, const QString& proposed)> SaveDialogHandler;
    /// Chooses a master frame file instead of the open dialog (tests); empty = cancelled.
    std::function<QString()> MasterDialogHandler;
    /// Chooses a kernel file to load (save false) or to save to (tests); empty = cancelled.
    std::function<QString(bool save)> KernelDialogHandler;

    /// "Load Master Dark" / "Load Master Flat", "Clear loaded dark && flat" and "Create Master
    /// Frame (uses master dark if loaded)".
    void LoadMasterClick(bool flat);
    void ClearCalibrationClick();
    void CreateMasterFrameClick();
    /// "Load Sharpening Kernel..." / "Save Sharpening Kernel...": a Photoshop custom filter (.acf);
    /// the file becomes the kernel loaded at start-up and its folder the dialog's next start.
    void LoadKernelClick();
    void SaveKernelClick();

    // --- the steps and handlers of the window ---
    void btnOpenFilesClick();
    /// The part of "1) Open" after the dialog: queues the chosen files and shows the first.
    void OpenRecordings(const QStringList& files);
    /// Dropped files and folders (also the program's own arguments).
    void HandleDrop(const QStringList& paths);
    void btnAnalyzeClick();
    void btnProcessClick();
    void btnCancelClick();
    /// "Save Stack As (F12)": the last stack under a name the user chooses.
    void SaveStackAs();
    /// The application-wide shortcuts; true when the key was handled.
    bool HandleShortcut(int key, Qt::KeyboardModifiers modifiers);
    /// A click on the quality graph at x of its width (Ctrl: percentage from the position).
    void ImageQualityMouseUp(int x, Qt::KeyboardModifiers modifiers);

    void SetControlsEnabled(bool enabled, bool secondary);
    void ApplyModeLayout();
    void UpdateStackButton();
    void UpdateModeSummary();

    // The experimental features window's settings (each refreshes the mode summary).
    [[nodiscard]] const TSettingsExtras& SettingsExtras() const { return Extras; }
    void SetDerotationActive(bool on);
    /// The frame view's "remember": the window size is stored as the preferred one.
    void SetRememberSize(bool on) { Extras.RememberSize = on; }
    /// "Apply": the rotations (hundredths of a degree) and the figures they came from; the analysis
    /// is stale afterwards.
    void ApplyDerotation(bool active, int first, int last, double altitude, double azimuth, double latitude,
                         double duration);
    /// invalidate: switching a blur on or off makes the analysis stale (its width does not).
    void SetBlurs(bool vertical, double verticalSigma, bool horizontal, double horizontalSigma, double brightness,
                  bool invalidate);
    void SetOnlyHorizontalQuality(bool on);
    void SetSigmaClipping(bool on);
    /// "Experimental - Alt-Az, Spectral, Sigma Clipping".
    TExperimentalWindow& ExperimentalWindow();
    /// The after-stack window ("More file options" shows and hides it).
    TFormAfterStack& AfterStackWindow();
    /// "Finishing": deconvolution and wavelet layers of a stack, previewed in the frame view.
    TFinishingWindow& FinishingWindow();
    TformAbout& AboutWindow();
    TformExport& ExportWindow();
    void SetAfterStack(bool viewer, bool editor, bool wavelet, const std::string& viewerCommand,
                       const std::string& editorCommand, const std::string& waveletCommand);
    void UpdateThreadDisplay();
    void ShowRecordingsOpen(int n);
    void ResetView();
    void ShowMessage(const QString& text);
    /// The format choice (TIF, PNG, FITS and its "Float") into the options.
    void OutputFormatChange();
    /// Leaving the name pattern: a pattern that can be used is taken; another is shown on pale red
    /// with the reason, and the last good one stays in force.
    void editNamePatternExit();
    /// Re-reads the eight stack-set fields as leaving them does.
    void ValidateStackFields();
    void ShowQualityGraph();
    bool Running() const { return Control.Processing() || RunActive; }

    // --- what the pipeline view shows ---
    void SetStageIcon(TStage stage, TStageState state);
    void SetStageTime(TStage stage, const QString& text);
    void SetFilesGauge(int position, int maximum);
    void SetStageGauge(int position, int maximum);
    void SetNotes(const QString& text);
    void SetNotes2(const QString& text);
    /// The secondary note in the warning colour (frames missing, a recording that gave nothing).
    void ShowWarning(const QString& text);
    /// The status area names the file written last; "Open Folder" opens its folder.
    void ShowWrittenFile(const QString& fileName);
    /// The drizzle label says when the last drizzled stack could not gain from drizzle (the reason in
    /// its hint); empty text: the plain label.
    void ShowDrizzleAdvice(const QString& text);
    /// "Open Folder": the folder of the file written last in the desktop's file manager.
    void OpenWrittenFolder();
    /// Opens a folder in the file manager (xdg-open, started without a shell); tests replace it.
    std::function<void(const QString& folder)> OpenFolderHandler;
    void SetStatusPanel(int panel, const QString& text);
    void SetCancelEnabled(bool enabled);
    void SetStackEnabled(bool enabled);
    void SetMonitorFolderVisible(bool visible);
    /// "Monitor Folder": watches the current recording's folder while checked.
    void checkMonitorFolderClick(bool on);
    /// The two monitoring timers' work (every 5 s and every 2 s while monitoring).
    void MonitorFolderScan();
    void ProcessMonitoredFile();
    [[nodiscard]] const TFolderMonitor& FolderMonitor() const { return Monitor; }
    void SetMemoryLabels(const QString& usage, const QString& amounts);
    void SetReferenceCount(int count);
    void SetReferenceCountMaximum(int maximum);

    // The panels and the controls outside them, named as the handlers name them (public for the
    // tests that drive them).
    TStabilisationPanel* StabilisationPanel;
    TQualityPanel* QualityPanel;
    TReferencePanel* ReferencePanel;
    TStackOptionsPanel* StackPanel;
    TAdvancedPanel* AdvancedPanel;
    TInformationPanel* InfoPanel;
    QPushButton *btnOpenFiles, *btnAnalyze, *btnProcess;
    std::array<QLabel*, 3> StatusPanels{};
    QLabel* lblWritten;          ///< "Written: NAME" of the file written last (hidden until one is)
    QPushButton* btnOpenFolder;  ///< "Open Folder" beside it
    QString LastWrittenFile;
    QAction *menuSaveStackAs, *menuExit, *menuBufferingOff, *menuBufferingOn, *menuBufferingAuto;
    QAction* menuAlignColourPlanes = nullptr;
    std::array<QAction*, 7> ColourItems{};  ///< "Auto Detect", "Grayscale", "RGB", four Bayer patterns
    QAction *menuLoadKernel, *menuSaveKernel;
    QAction *menuVariableTransparency, *menuDetectArtifacts, *menuSharpnessQuality, *menuMatchQuality,
        *menuLanczosResampling, *menuExport, *menuExperimental, *menuCheckVersion, *menuAbout;
    QAction* menuFinishing = nullptr;
    QAction *Disable1, *Dark1, *Flat1, *CreateMasterFrameDark;  ///< the "Image Calibration" menu
    QMenu *menuFile, *menuMemory, *menuColor, *menuAdvanced, *menuCalibration, *menuHelp;
    QTimer *timerMemory, *timerTest, *timerMonitorFolder, *timerProcessMonitored;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    /// An option that lives in one check box (Flag) or spin box (Value): the table loads the
    /// control from the options and takes every change back; Follow updates what else the window
    /// shows for the value (labels, visibility). The settings file keeps the options themselves.
    struct TOptionBinding {
        QCheckBox* Check = nullptr;
        QSpinBox* Spin = nullptr;
        bool TOptions::*Flag = nullptr;
        int TOptions::*Value = nullptr;
        std::function<void()> Follow;
    };
    std::vector<TOptionBinding> OptionBindings();
    void ConnectHandlers();
    void LoadSettingsIntoControls();
    /// Writes the settings file once; tellUser: a failure is shown, not only logged.
    void WriteSettingsFile(bool tellUser);
    void FormShow();
    void checkPlanetClick();
    void checkDynamicThresholdClick();
    void udGradient2Change();
    void checkRestackClick();
    void checkAutoReferenceSizeClick();
    void QualitySettingChanged();
    /// One of the four quality measures chosen, wherever it was chosen.
    void QualityMeasureChosen(TQualityMeasure measure);
    /// The quality group and the Advanced menu show the measure of the options.
    void ShowQualityMeasure();
    void ColourItemClick(int mode);
    /// The drizzle radio buttons: the choice, and the yellow of the label and the chosen button.
    void checkDrizzleClick();
    /// The reader holds dropped image folders (or loose images) as the recordings.
    void BufferingItemClick(int mode);
    /// Leaving a stack-set field: a whole number within 0..maximum, pale green, or 0 on pale red
    /// (refuseRepeat: also when it repeats another field of its row).
    void ValidateStackField(QLineEdit* field, int maximum, bool refuseRepeat = false);
    void ShowFirstRecording();
    void btnFindSizeClick();
    void LoadForViewing();
    QString PrepareFile(const QString& fileName);
    /// How the window reads paths: the FFmpeg extensions and the conversion.
    TQueueRules QueueRules();
    /// The window without a recording (after the controller closed it).
    void ShowNoRecording();
    /// The points go with the recording they were placed on.
    void ForgetPoints();
    void RunDriver(bool analyseOnly);
    void FlashMainWindow(int count, int interval);
    void KeepPositionsVisible();
    /// The extensions of the FFmpeg list, lower-cased.
    QStringList FFmpegExtensions() const;
    /// The frame window set to the whole frame of the open recording (within the slider maxima).
    void UseWholeFrame();

    TController Control;
    TOptions CurrentOptions;
    TSettingsExtras Extras;
    TIniFile SettingsIni;
    std::string SettingsFileName;
    TProgramFolders Folders;
    TQtPipelineView PipelineView{*this};
    std::unique_ptr<TFrameView> Frames;
    bool RunActive = false;
    TFolderMonitor Monitor;
    std::unique_ptr<TExperimentalWindow> Experimental;
    std::unique_ptr<TFormAfterStack> AfterStack;
    std::unique_ptr<TFinishingWindow> Finishing;
    std::unique_ptr<TformAbout> About;
    std::unique_ptr<TformExport> Export;
    bool MonitorBlink = false;
    bool CloseAfterRun = false;
    bool FirstRecordingShown = false;
    bool StartSurface = false;
    bool SettingsWritten = false;
    bool Shown = false;
    int AppliedBufferingMode = 1;
};

}  // namespace ph::ui
