/*
 * Builds the main window and links the option controls, the frame view and the controller that
 * analyses and stacks. CurrentOptions is the shared state: the settings and the control handlers
 * write it, and RunDriver hands each run a copy. A run is called directly from a button handler,
 * so events can arrive while it is still on the call stack; RunActive marks that time, and closing
 * is put off until the driver has returned. Keys from the whole application pass through
 * eventFilter to HandleShortcut. The small setters near the end put progress, notes and warnings
 * into the widgets.
 */
#include "ui/mainWindow.h"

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
#include <QProcess>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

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
#include "ui/finishingWindow.h"
#include "ui/frameView.h"
#include "ui/openDialog.h"
#include "ui/optionPanels.h"
#include "ui/qtText.h"
#include "ui/smallWindows.h"

namespace ph::ui {

QString BuildOpenFilter(const std::string& ffmpegFiles)
{
    QStringList list;
    for (const QString& e : Q(ffmpegFiles).trimmed().toLower().split(' ', Qt::SkipEmptyParts))
        list << "*." + e;
    // Qt filters are "Name (patterns)" separated by ";;", the patterns separated by blanks (a
    // pattern followed by ";" would match no file).
    const QString joined = list.join(' ');
    QString all = "*.avi *.ser";
    if (!joined.isEmpty())
        all += ' ' + joined;
    return "All Supported Video Formats (" + all + ");;AVI Video (*.avi);;SER (*.ser);;Others (requires FFmpeg) (" +
        joined +
        ");;Image files can only be DRAGGED & DROPPED onto the main form of Pixelharvest!2 - Not using this "
        "Open function! (*.completeandutternonsense)";
}

// The order matters: the widgets exist before settings are put into them, the controller is
// started before the frame view is made, and the event filter goes in once everything it looks at
// has been built.
TMainWindow::TMainWindow(const TStartParameters& parameters, QWidget* parent)
    : QMainWindow(parent), Folders(parameters.Folders)
{
    setObjectName("Form1");
    SettingsFileName =
        parameters.SettingsFile.empty() ? Folders.SettingsFolder + "Pixelharvest.ini" : parameters.SettingsFile;
    BuildControls();
    BuildMenus();

    // Main window creation: the queue empty, planet mode, then the settings and the default kernel.
    CurrentOptions.SurfaceMode = false;
    // The parsed file is kept as a member because WriteSettingsFile later puts the new values into
    // it and writes it back.
    SettingsIni = ReadIniFile(SettingsFileName);
    LoadSettings(SettingsIni, CurrentOptions, Extras, ProcessorCount());
    // A default kernel that cannot be loaded does not stop the start; the result is dropped on
    // purpose.
    if (!Extras.DefaultKernel.empty())
        (void)LoadKernelFile(Extras.DefaultKernel, CurrentOptions);
    StartSurface = CurrentOptions.SurfaceMode;
    CurrentOptions.SurfaceMode = false;  // "Surface" is applied when the first recording opens
    // The mode in force is held apart from Extras, and it is this one that goes back into the
    // settings file.
    AppliedBufferingMode = Extras.BufferingMode;

    setWindowTitle(Q(ProgramTitle()));
    setAcceptDrops(true);
    Control.StartUp(Folders, parameters.Switches, Extras.BufferingMode, CurrentOptions);

    Frames = std::make_unique<TFrameView>(*this);
    LoadSettingsIntoControls();
    ConnectHandlers();
    // Installed on the application rather than on this window, so that shortcuts also work while
    // the separate frame view has the keyboard.
    qApp->installEventFilter(this);
    InfoPanel->ImageQuality->installEventFilter(this);

    // Of the four timers only the memory timer is started here. The others just get their interval
    // and handler and do nothing until they are started.
    timerMemory = new QTimer(this);
    timerMemory->setInterval(5000);
    connect(timerMemory, &QTimer::timeout, this, [this] { Control.MemoryTick(PipelineView); });
    timerMemory->start();
    timerMonitorFolder = new QTimer(this);
    timerMonitorFolder->setInterval(5000);
    connect(timerMonitorFolder, &QTimer::timeout, this, &TMainWindow::MonitorFolderScan);
    timerProcessMonitored = new QTimer(this);
    timerProcessMonitored->setInterval(2000);
    connect(timerProcessMonitored, &QTimer::timeout, this, &TMainWindow::ProcessMonitoredFile);
    timerTest = new QTimer(this);
    timerTest->setSingleShot(true);
    timerTest->setInterval(50);
    connect(timerTest, &QTimer::timeout, this, &TMainWindow::LoadForViewing);
    // Done once by hand, since the timer's first tick comes only after 5 seconds.
    Control.MemoryTick(PipelineView);
    // Called directly rather than on showing, so the controls and the checked positions are ready
    // before showEvent places the two windows.
    FormShow();
}

// The filter goes first, so that no event reaches a window being taken apart. The settings come
// before ShutDown because a failed write is logged through Control. After a normal close they have
// already been written and the call does nothing.
TMainWindow::~TMainWindow()
{
    qApp->removeEventFilter(this);
    WriteSettingsFile(false);
    Control.ShutDown();
}

// ---------------------------------------------------------------------------------------------
// Building the window

void TMainWindow::BuildControls()
{
    // Widgets are created with a parent and so are deleted by Qt along with it; the pointers kept
    // as members do not own them.
    auto* central = new QWidget(this);
    setCentralWidget(central);

    btnOpenFiles = new QPushButton("1) Open", central);
    btnOpenFiles->setObjectName("btnOpenFiles");
    btnOpenFiles->setToolTip(
        "You can also drag & drop files or folders with BMP,.TIF,FIT,JPG or PNG images to this form!");
    StabilisationPanel = new TStabilisationPanel(central);
    QualityPanel = new TQualityPanel(central);
    ReferencePanel = new TReferencePanel(central);
    StackPanel = new TStackOptionsPanel(central);
    AdvancedPanel = new TAdvancedPanel(central);
    InfoPanel = new TInformationPanel(central);
    btnAnalyze = new QPushButton("2) Analyse", central);
    btnAnalyze->setObjectName("btnAnalyze");
    btnProcess = new QPushButton("3) Stack", central);
    btnProcess->setObjectName("btnProcess");

    // Three columns: stabilisation and quality; reference, stack options and advanced; information.
    auto* left = new QVBoxLayout;
    left->addWidget(btnOpenFiles);
    left->addWidget(StabilisationPanel);
    left->addWidget(QualityPanel);
    left->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(ReferencePanel);
    middle->addWidget(StackPanel);
    middle->addWidget(AdvancedPanel);
    middle->addStretch(1);
    auto* steps = new QHBoxLayout;
    steps->addWidget(btnAnalyze);
    steps->addWidget(btnProcess);
    middle->addLayout(steps);
    auto* columns = new QHBoxLayout(central);
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addWidget(InfoPanel);

    static const int widths[3] = {90, 480, 50};
    for (int k = 0; k < 3; ++k) {
        StatusPanels[k] = new QLabel(this);
        StatusPanels[k]->setObjectName(QString("StatusPanel%1").arg(k));
        StatusPanels[k]->setMinimumWidth(widths[k]);
        // Only the middle panel stretches; the outer two keep to their minimum or natural width.
        statusBar()->addWidget(StatusPanels[k], k == 1 ? 1 : 0);
    }
    lblWritten = new QLabel(this);
    lblWritten->setObjectName("lblWritten");
    btnOpenFolder = new QPushButton("Open Folder", this);
    btnOpenFolder->setObjectName("btnOpenFolder");
    btnOpenFolder->setToolTip("Open the folder of the file written last in the file manager");
    statusBar()->addPermanentWidget(lblWritten);
    statusBar()->addPermanentWidget(btnOpenFolder);
    // Both stay hidden until ShowWrittenFile has a file to name.
    lblWritten->setVisible(false);
    btnOpenFolder->setVisible(false);
    connect(btnOpenFolder, &QPushButton::clicked, this, &TMainWindow::OpenWrittenFolder);
    // showEvent fixes the window's size, so a grip would have nothing to do.
    statusBar()->setSizeGripEnabled(false);
}

void TMainWindow::BuildMenus()
{
    menuFile = menuBar()->addMenu("File");
    menuSaveStackAs = menuFile->addAction("Save Stack As (F12)");
    menuSaveStackAs->setEnabled(false);
    menuExit = menuFile->addAction("Exit");

    menuMemory = menuBar()->addMenu("Memory Usage");
    // An action group is exclusive by default, so ticking one buffering mode unticks the other
    // two.
    auto* memoryGroup = new QActionGroup(this);
    menuBufferingOff = menuMemory->addAction("No Buffering");
    menuBufferingOn = menuMemory->addAction("Buffering");
    menuBufferingOn->setToolTip("Switch buffer off when low on memory!");
    menuBufferingAuto = menuMemory->addAction("Automatic");
    menuBufferingAuto->setToolTip("Buffer where reading frames again costs more than keeping them, as measured on "
                                  "this machine before each analysis (the log gives both figures)");
    for (QAction* a : {menuBufferingOff, menuBufferingOn, menuBufferingAuto}) {
        a->setCheckable(true);
        memoryGroup->addAction(a);
    }

    menuColor = menuBar()->addMenu("Color");
    auto* colourGroup = new QActionGroup(this);
    // The order is part of the logic: FormShow finds a mode's index in ColourModes and ticks the
    // item with the same index here. Adding or moving an entry means changing both lists.
    static const char* const colourTexts[7] = {"Auto Detect",      "Grayscale",        "RGB",
                                               "Force bayer RGGB", "Force bayer GRBG", "Force bayer GBRG",
                                               "Force bayer BGGR"};
    for (int k = 0; k < 7; ++k) {
        QAction* a = menuColor->addAction(colourTexts[k]);
        a->setCheckable(true);
        colourGroup->addAction(a);
        ColourItems[k] = a;
    }
    ColourItems[0]->setChecked(true);
    menuColor->addSeparator();
    menuAlignColourPlanes = menuColor->addAction("Align Colour Planes");
    menuAlignColourPlanes->setObjectName("menuAlignColourPlanes");
    menuAlignColourPlanes->setCheckable(true);
    menuAlignColourPlanes->setToolTip(
        "Measure a colour stack's red and blue planes against green and move them back by their offset "
        "(atmospheric dispersion); the offsets go to the log and the FITS header");

    menuAdvanced = menuBar()->addMenu("Advanced");
    menuVariableTransparency = menuAdvanced->addAction("Variable Transparency Recovery");
    menuVariableTransparency->setCheckable(true);
    menuVariableTransparency->setToolTip("ONLY use under variable transparancy conditions");
    menuDetectArtifacts = menuAdvanced->addAction("Detect Horizontal or Vertical Artifacts");
    menuDetectArtifacts->setCheckable(true);
    menuDetectArtifacts->setToolTip("Locate frames with horizontal or vertical artefacts, and set their quality to 0");
    menuSharpnessQuality = menuAdvanced->addAction("Sharpness Quality (Light and Noise Independent)");
    menuSharpnessQuality->setCheckable(true);
    menuSharpnessQuality->setToolTip(
        "Gradient quality measured against each frame's own light and noise: thin cloud and "
        "noise do not rank the frames");
    menuMatchQuality = menuAdvanced->addAction("Match Quality (Frames Compared with the Recording's Mean)");
    menuMatchQuality->setCheckable(true);
    menuMatchQuality->setToolTip(
        "Each frame ranked by how much of the recording's common detail it shows where the recording's "
        "mean shows it: blur and the seeing's local warping both lower it, light and noise do not");
    menuLanczosResampling = menuAdvanced->addAction("Lanczos-3 Resampling");
    menuLanczosResampling->setCheckable(true);
    menuLanczosResampling->setToolTip("Sub-pixel stacking samples the frames with Lanczos-3 (keeps the finest detail) "
                                      "instead of the cubic");
    menuAdvanced->addSeparator();
    menuLoadKernel = menuAdvanced->addAction("Load Sharpening Kernel...");
    menuLoadKernel->setToolTip("The 5x5 kernel of the sharpened copies, from a Photoshop custom filter (.acf)");
    menuSaveKernel = menuAdvanced->addAction("Save Sharpening Kernel...");
    menuSaveKernel->setToolTip("Save the 5x5 kernel of the sharpened copies as a Photoshop custom filter (.acf)");
    menuAdvanced->addSeparator();
    menuExport = menuAdvanced->addAction("Export");
    menuExperimental = menuAdvanced->addAction("Experimental - Alt-Az, Spectral, Sigma Clipping");
    menuFinishing = menuAdvanced->addAction("Finishing - Deconvolution, Wavelets...");
    menuFinishing->setToolTip("Sharpen a stack by deconvolution and wavelet layers, previewed in the frame view, "
                              "and write finished copies of the last run's stacks");

    menuCalibration = menuBar()->addMenu("Image Calibration");
    // The doubled ampersand shows as a single one; a lone "&" would mark a keyboard mnemonic.
    Disable1 = menuCalibration->addAction("Clear loaded dark && flat");
    Disable1->setEnabled(false);
    Dark1 = menuCalibration->addAction("Load Master Dark");
    Flat1 = menuCalibration->addAction("Load Master Flat");
    CreateMasterFrameDark = menuCalibration->addAction("Create Master Frame (uses master dark if loaded)");

    // "Help" at the right end of the menu bar: a menu bar of its own in the bar's corner.
    auto* helpBar = new QMenuBar(menuBar());
    menuBar()->setCornerWidget(helpBar, Qt::TopRightCorner);
    menuHelp = helpBar->addMenu("Help");
    menuCheckVersion = menuHelp->addAction("Check for new version");
    menuAbout = menuHelp->addAction("About");

    // Menus keep their entries' tooltips to themselves unless told to show them.
    for (QMenu* menu : {menuMemory, menuAdvanced})
        menu->setToolTipsVisible(true);
}

// ---------------------------------------------------------------------------------------------
// Showing, closing, settings

void TMainWindow::FormShow()
{
    (Extras.BufferingMode == 0       ? menuBufferingOff
         : Extras.BufferingMode == 2 ? menuBufferingAuto
                                     : menuBufferingOn)
        ->setChecked(true);
    const int mode = CurrentOptions.ChosenColorMode;
    // A stored mode that is not in ColourModes is replaced by 99 and shown as the first item,
    // "Auto Detect", so the option and the tick agree.
    const auto it = std::find(ColourModes.begin(), ColourModes.end(), mode);
    CurrentOptions.ChosenColorMode = it == ColourModes.end() ? 99 : mode;
    ColourItems[static_cast<std::size_t>(it == ColourModes.end() ? 0 : it - ColourModes.begin())]->setChecked(true);
    SetControlsEnabled(false, false);
    ValidateStackFields();
    // Has to run before the first showEvent, which moves both windows to the positions checked
    // here.
    KeepPositionsVisible();
    menuDetectArtifacts->setChecked(CurrentOptions.DetectArtifacts);
    ShowQualityMeasure();
    menuLanczosResampling->setChecked(CurrentOptions.Resampling == TResampling::Lanczos3);
    ApplyModeLayout();
    UpdateModeSummary();
}

// Qt sends this event again whenever the window is shown anew, so Shown limits the placement to
// the first time; later the user's own arrangement is left alone.
void TMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    // The layout decides the size, which is then frozen. It also has to be settled before width()
    // is used for the frame view's place below.
    adjustSize();
    setFixedSize(size());
    move(Extras.MainLeft, Extras.MainTop);
    // Without a stored position the frame view goes 10 pixels to the right of the main window: a
    // width of 700 and MainLeft = 20 give 730.
    const int frameLeft =
        Extras.FrameLeft == TSettingsExtras::PositionUnset ? width() + Extras.MainLeft + 10 : Extras.FrameLeft;
    const int frameTop = Extras.FrameTop == TSettingsExtras::PositionUnset ? Extras.MainTop : Extras.FrameTop;
    QSize frameSize(std::max(660, Frames->sizeHint().width()), std::max(560, Frames->sizeHint().height()));
    QPoint framePlace(frameLeft, frameTop);
    // On a small screen the frame view narrows to the room beside the main window, and overlaps it
    // only when less than a usable width is left.
    const QScreen* screen =
        QGuiApplication::screenAt(pos()) ? QGuiApplication::screenAt(pos()) : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        frameSize = frameSize.boundedTo(area.size());
        // QRect::right() is the last pixel inside, hence the + 1. On an area 1366 wide, a view at
        // x = 900 gets 466 pixels. At x = 1100 only 266 are left, so it takes 420 and is moved
        // left to 946 further down.
        const int room = area.right() + 1 - framePlace.x();
        if (room < frameSize.width())
            frameSize.setWidth(std::max(room, std::min(420, area.width())));
        // The view's own minimum may widen it again, but the screen has the last word, so the
        // bound comes second.
        frameSize = frameSize.expandedTo(Frames->minimumSizeHint()).boundedTo(area.size());
        // Moves the view left just far enough to fit, yet not past the screen's left edge; the
        // next test does the same for the height.
        if (framePlace.x() + frameSize.width() > area.right() + 1)
            framePlace.setX(std::max(area.left(), area.right() + 1 - frameSize.width()));
        if (framePlace.y() + frameSize.height() > area.bottom() + 1)
            framePlace.setY(std::max(area.top(), area.bottom() + 1 - frameSize.height()));
    }
    Frames->move(framePlace);
    Frames->resize(frameSize);
    Frames->show();
}

// Drops stored positions that no present screen can show, for example after a monitor has been
// unplugged.
void TMainWindow::KeepPositionsVisible()
{
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    // A place counts as visible when one screen holds a point probe pixels in from the left and
    // has room for 200 pixels below the top. With a single 1920 wide screen, MainLeft = 1700 and
    // probe 300 give 2000, so the position is reset.
    auto visible = [&](int left, int top, int probe) {
        for (const QScreen* s : screens) {
            const QRect a = s->availableGeometry();
            if (a.top() < top + 5 && a.bottom() > top + 200 && a.left() < left + probe && a.right() > left + probe)
                return true;
        }
        return false;
    };
    if (!visible(Extras.MainLeft, Extras.MainTop, 300))
        Extras.MainLeft = Extras.MainTop = 0;
    // An unset position is left as it is, since showEvent works out a place for it.
    if (Extras.FrameLeft != TSettingsExtras::PositionUnset && Extras.FrameTop != TSettingsExtras::PositionUnset &&
        !visible(Extras.FrameLeft, Extras.FrameTop, 200)) {
        Extras.FrameTop = 0;
        Extras.FrameLeft = TSettingsExtras::PositionUnset;  // the main window's width + 10 once shown
    }
}

// During a run the close is refused and only remembered. RunDriver calls close() again once
// RunActive is false, and that second event takes the path below.
void TMainWindow::closeEvent(QCloseEvent* event)
{
    if (RunActive) {
        // The driver is running below this event: stop it and close once it has returned.
        CloseAfterRun = true;
        Control.Cancel();
        event->ignore();
        return;
    }
    // Written before the frame view is closed, because its position is read from the live window.
    WriteSettingsFile(true);
    if (Frames) {
        Frames->AllowClose = true;
        Frames->close();
    }
    event->accept();
}

void TMainWindow::WriteSettingsFile(bool tellUser)
{
    if (SettingsWritten)
        return;
    // Set before the attempt, so a failed write is not repeated, nor reported twice, when the
    // destructor calls this again.
    SettingsWritten = true;
    // A window that was never shown has no position chosen by the user, so the stored ones are
    // kept.
    if (Shown) {
        Extras.MainLeft = x();
        Extras.MainTop = y();
        if (Frames) {
            Extras.FrameLeft = Frames->x();
            Extras.FrameTop = Frames->y();
        }
    }
    Extras.BufferingMode = AppliedBufferingMode;
    Extras.TifChecked = StackPanel->radioTIF->isChecked();
    Extras.PngChecked = StackPanel->radioPNG->isChecked();
    // The thread count is read from its spin box into a copy, which leaves CurrentOptions
    // unchanged.
    TOptions saved = CurrentOptions;
    saved.ThreadCount = InfoPanel->udThreadCount->value();
    SaveSettings(SettingsIni, saved, Extras);
    std::string error;
    if (!WriteIniFile(SettingsFileName, SettingsIni, error)) {
        Control.WriteLog("settings not written: " + error);
        // The user is told while the window is still there to tell it (not from the destructor).
        if (tellUser)
            ShowMessage(Q("The settings could not be written to " + SettingsFileName + ": " + error +
                          ". The options of this session are not remembered."));
    }
}

// ---------------------------------------------------------------------------------------------
// Runs

void TMainWindow::RunDriver(bool analyseOnly)
{
    // Events are handled while the driver works, so a second start could arrive in the middle of a
    // run; it is turned away here.
    if (Running())
        return;
    RunActive = true;
    const TPipelineState& s = State();
    const TOptions runOptions = CurrentOptions;  // the controls are disabled, but the run keeps its own copy
    const TRunResult result =
        analyseOnly ? Control.Analyse(runOptions, PipelineView) : Control.Stack(runOptions, PipelineView);
    // Cleared before the refresh below, which includes updating the Stack button: SetStackEnabled
    // refuses to enable it during a run.
    RunActive = false;
    if (result == TRunResult::Halted) {
        // The driver left the run as it stopped; give the user a working window back.
        Control.RecoverFromHalt(AppliedBufferingMode);
        SetNotes("Processing halted");
        SetCancelEnabled(false);
        SetControlsEnabled(true, true);
        Frames->SetFrameControlsEnabled(s.Frames.Count > 0);
    }
    Frames->RefreshViewingMode(false);  // a valid analysis shows the frames by quality
    ShowQualityGraph();
    Frames->Redraw();
    UpdateStackButton();
    UpdateModeSummary();  // a master that did not fit the frames is no longer listed
    menuSaveStackAs->setEnabled(s.LastStack.Width > 0 && s.LastStack.Height > 0);
    // A Finishing window left open without a stack takes the one this run wrote.
    if (!analyseOnly && Finishing && Finishing->isVisible())
        Finishing->TakeRunStack();
    // The product is the length of the alert in milliseconds: 2800 after an analysis, 3500 after a
    // stack.
    FlashMainWindow(analyseOnly ? 4 : 10, analyseOnly ? 700 : 350);
    // Left to the end because closing takes the frame view with it; everything above still needs
    // both windows.
    if (CloseAfterRun)
        close();
}

void TMainWindow::btnAnalyzeClick()
{
    if (!btnAnalyze->isEnabled() || Running())
        return;
    RunDriver(true);
}

void TMainWindow::btnProcessClick()
{
    if (!btnProcess->isEnabled() || Running())
        return;
    RunDriver(false);
}

// Cancel only asks the driver to stop; the run ends when its call in RunDriver returns. Unticking
// the folder box ends the monitoring as well.
void TMainWindow::btnCancelClick()
{
    Control.Cancel();
    InfoPanel->checkMonitorFolder->setChecked(false);
}

// Draws attention only when the user is working in another window.
void TMainWindow::FlashMainWindow(int count, int interval)
{
    if (!isActiveWindow())
        QApplication::alert(this, count * interval);
}

void TMainWindow::ShowQualityGraph()
{
    // A reference to the live state, so the second look at AnalysisDone below sees what drawing
    // the graph may have changed.
    const TFrames& frames = State().Frames;
    if (!frames.AnalysisDone || frames.Count <= 0 || frames.Order.empty()) {
        InfoPanel->ImageQuality->setVisible(false);
        return;
    }
    const TPicture graph =
        Control.QualityGraph(QualityGraphWidth, QualityGraphHeight, Frames->Position(), Frames->SortedOrder());
    InfoPanel->ImageQuality->setPixmap(QPixmap::fromImage(ToQImage(graph)));
    InfoPanel->ImageQuality->setVisible(true);
    if (!frames.AnalysisDone)
        Frames->RefreshViewingMode(false);  // every frame was rejected: back to the recording's order
}

// Maps the click's share of the graph's width to a slider position. With a width of 400, x = 100
// and a slider maximum of 999 the result is 249.75, rounded to 250. Holding Ctrl also makes that
// share the stack percentage, here 25.
void TMainWindow::ImageQualityMouseUp(int x, Qt::KeyboardModifiers modifiers)
{
    if (Running())
        return;
    // A width of 0 would be divided by below, so the graph's nominal width steps in.
    const int width = InfoPanel->ImageQuality->width() > 0 ? InfoPanel->ImageQuality->width() : QualityGraphWidth;
    const int maximum = Frames->FrameSlider->maximum();
    Frames->ShowFrame(static_cast<int>(std::nearbyint(static_cast<double>(x) / width * maximum)));
    if (modifiers & Qt::ControlModifier) {
        // The other amounts are set to 0 so that the clicked percentage is the only stack asked
        // for. ValidateStackFields then takes in the texts set here.
        for (QLineEdit* f : StackPanel->tSaveF)
            f->setText("0");
        StackPanel->tSaveP[0]->setText(
            QString::number(static_cast<int>(std::nearbyint(static_cast<double>(x) / width * 100.0))));
        for (int k = 1; k < 4; ++k)
            StackPanel->tSaveP[k]->setText("0");
        ValidateStackFields();
    }
}

void TMainWindow::OutputFormatChange()
{
    const bool fits = StackPanel->radioFITS->isChecked();
    // The float choice applies to FITS alone, and it also follows the radio button's own enabled
    // state, so it is not left usable when the format choice is disabled.
    StackPanel->checkFitsFloat->setEnabled(fits && StackPanel->radioFITS->isEnabled());
    CurrentOptions.OutputFormat = fits
        ? (StackPanel->checkFitsFloat->isChecked() ? TOutputFormat::FitsFloat : TOutputFormat::Fits)
        : StackPanel->radioPNG->isChecked() ? TOutputFormat::Png
                                            : TOutputFormat::Tif;
}

// A faulty pattern stays in the field, marked red with the problem as its tooltip, while
// CurrentOptions keeps the last pattern that passed the check.
void TMainWindow::editNamePatternExit()
{
    const std::string pattern = S(StackPanel->editNamePattern->text().trimmed());
    const std::string problem = NamePatternProblem(pattern);
    if (problem.empty()) {
        CurrentOptions.NamePattern = pattern;
        StackPanel->editNamePattern->setStyleSheet(QString());
        // The tooltip expands the pattern with made-up sample values, so the user sees a finished
        // name before any stack is written.
        StackPanel->editNamePattern->setToolTip(
            pattern.empty() ? QString("Stacks get the usual names")
                            : "Stacks are named " +
                    Q(ExpandNamePattern(pattern, {"2026-12-16-1940_7", "jupiter", "", "PX_p10", "g3_ap35", ""})));
        return;
    }
    StackPanel->editNamePattern->setStyleSheet("background-color: rgb(255, 200, 200)");
    StackPanel->editNamePattern->setToolTip(Q(problem));
    ShowMessage(Q("Name pattern: " + problem));
}

void TMainWindow::SaveStackAs()
{
    const TPipelineState& s = State();
    if (Running() || s.LastStack.Width <= 0 || s.LastStack.Height <= 0)
        return;
    const QFileInfo recording(Q(s.CurrentFileName));
    // The remembered folder may have been removed since; the recording's own folder then takes its
    // place.
    QString folder = Q(Extras.RecordingFolder);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = recording.absolutePath();
    const QString proposed = recording.completeBaseName();
    // A handler, when set, answers instead of the file dialog; an empty name from either means the
    // save was called off.
    QString name = SaveDialogHandler ? SaveDialogHandler(folder, proposed)
                                     : QFileDialog::getSaveFileName(this, "Save Stack", QDir(folder).filePath(proposed),
                                                                    "TIF (*.tif);;PNG (*.png);;FITS (*.fits)");
    if (name.isEmpty())
        return;
    // Only a known suffix counts as a format. A name such as "jupiter.v2" has the suffix "v2", so
    // the extension is added after it instead of replacing it.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix != "tif" && suffix != "png" && suffix != "fits" && suffix != "fit" && suffix != "fts")
        name += Q(FormatExtension(CurrentOptions.OutputFormat));
    // OutputRaw is switched on in a copy, so this one save does not alter the options of the next
    // run.
    TOptions options = CurrentOptions;
    options.OutputRaw = true;
    const TSaveResult result = SaveStack(s.LastStack, options, s.Kernel, S(QFileInfo(name).absolutePath()), "", "",
                                         S(name), "", "", s.LastStackFacts);
    if (!result.Error.empty())
        ShowMessage(Q(result.Error));
}

// Returns true when the key has been used, which makes eventFilter stop it; false passes it on to
// the focused widget. During a run no shortcut is taken.
bool TMainWindow::HandleShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    if (Running())
        return false;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (ctrl && shift && key == Qt::Key_O && btnOpenFiles->isEnabled()) {
        btnOpenFilesClick();
        return true;
    }
    if (ctrl && shift && key == Qt::Key_A && btnAnalyze->isEnabled()) {
        btnAnalyzeClick();
        return true;
    }
    if (ctrl && shift && key == Qt::Key_S && btnProcess->isEnabled()) {
        btnProcessClick();
        return true;
    }
    // F12 is used up even when stacking is disabled and nothing is saved.
    if (key == Qt::Key_F12 && !ctrl && !shift) {
        if (btnProcess->isEnabled())
            SaveStackAs();
        return true;
    }
    if (key == Qt::Key_Space && !ctrl && !shift) {
        // Space in the frame view (not in one of its number fields) enables or disables the frame.
        QWidget* focus = QApplication::focusWidget();
        const bool inView = Frames->isActiveWindow() || (focus && Frames->isAncestorOf(focus));
        if (inView && !qobject_cast<QAbstractSpinBox*>(focus) && !qobject_cast<QLineEdit*>(focus)) {
            Frames->ToggleShownFrame();
            return true;
        }
        return false;
    }
    // Shift is let through, Ctrl is not. In a number or text field the result is false, so the
    // digit is typed as usual; elsewhere in the view Qt::Key_5, for instance, passes 5 to
    // AnchorSizeKey.
    if (!ctrl && key >= Qt::Key_1 && key <= Qt::Key_9) {
        // The anchor's size in surface mode, while the frame view has the keyboard.
        QWidget* focus = QApplication::focusWidget();
        const bool inView = Frames->isActiveWindow() || (focus && Frames->isAncestorOf(focus));
        if (inView && !qobject_cast<QAbstractSpinBox*>(focus) && !qobject_cast<QLineEdit*>(focus))
            return Frames->AnchorSizeKey(key - Qt::Key_0);
        return false;
    }
    if (ctrl && !shift && key == Qt::Key_C) {
        // Text selected in a field is copied as text; otherwise the frame on show as a picture.
        if (const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget());
            edit && edit->hasSelectedText())
            return false;
        // Without a picture the clipboard keeps its contents, but the key still counts as used.
        if (!Frames->Picture().isNull())
            QGuiApplication::clipboard()->setImage(Frames->Picture());
        return true;
    }
    return false;
}

// As an application filter this sees the events of every object, so the two mouse cases compare
// watched with the widget they belong to. Returning true keeps the event from its receiver.
bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While the about window is up, every key is its own (any key closes it).
    if (event->type() == QEvent::KeyPress && !(About && About->isVisible())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Repeats of a held key are ignored; otherwise holding Space would keep switching the
        // frame on and off.
        if (!key->isAutoRepeat() && HandleShortcut(key->key(), key->modifiers()))
            return true;
    } else if (watched == InfoPanel->lblThreads && event->type() == QEvent::MouseButtonRelease) {
        // The optimal count: one job per processor.
        if (InfoPanel->udThreadCount->isEnabled())
            InfoPanel->udThreadCount->setValue(std::max(ProcessorCount(), 1));
        return true;
    } else if (watched == InfoPanel->ImageQuality && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        ImageQualityMouseUp(static_cast<int>(mouse->position().x()), mouse->modifiers());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// What the pipeline view shows

void TMainWindow::SetStageIcon(TStage stage, TStageState state)
{
    // The stages shown are numbered from 1 to 7 and the arrays from 0, so stage 3 uses element 2.
    // Any other stage has no icon and is skipped.
    const int k = static_cast<int>(stage);
    if (k >= 1 && k <= 7) {
        InfoPanel->StageIcons[k - 1]->setPixmap(StageIconPixmap(state));
        InfoPanel->StageStates[k - 1] = state;
    }
}

void TMainWindow::SetStageTime(TStage stage, const QString& text)
{
    const int k = static_cast<int>(stage);
    if (k >= 1 && k <= 7)
        InfoPanel->StageTimes[k - 1]->setText(text);
}

void TMainWindow::SetFilesGauge(int position, int maximum)
{
    // The maximum is raised to at least 1, so the range is never empty; position 5 with maximum 0
    // shows as 1 of 1.
    InfoPanel->gaugeFiles->setRange(0, std::max(maximum, 1));
    InfoPanel->gaugeFiles->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

void TMainWindow::SetStageGauge(int position, int maximum)
{
    InfoPanel->Gauge2->setRange(0, std::max(maximum, 1));
    InfoPanel->Gauge2->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

void TMainWindow::SetNotes(const QString& text)
{
    InfoPanel->lblProgress_Notes->setText(text);
}

void TMainWindow::SetNotes2(const QString& text)
{
    // Removes a warning colour left from before, so a plain note does not look like a warning. The
    // tooltip carries the full text in case the label cuts it short.
    InfoPanel->lblNotes2->setStyleSheet(QString());
    InfoPanel->lblNotes2->setText(text);
    InfoPanel->lblNotes2->setToolTip(text);
}

// The style must be set after SetNotes2, which clears it.
void TMainWindow::ShowWarning(const QString& text)
{
    SetNotes2(text);
    InfoPanel->lblNotes2->setStyleSheet(WarningStyle);
}

void TMainWindow::ShowDrizzleAdvice(const QString& text)
{
    // The label gives only the verdict and the tooltip the reason; an empty text puts the plain
    // label back.
    AdvancedPanel->lblDrizzle->setText(text.isEmpty() ? QString("Drizzle") : QString("Drizzle: no gain"));
    AdvancedPanel->lblDrizzle->setToolTip(text);
}

// Keeps the full path for OpenWrittenFolder while the label shows just the file name. An empty
// name hides both the label and the button.
void TMainWindow::ShowWrittenFile(const QString& fileName)
{
    LastWrittenFile = fileName;
    lblWritten->setText("Written: " + QFileInfo(fileName).fileName());
    lblWritten->setToolTip(fileName);
    lblWritten->setVisible(!fileName.isEmpty());
    btnOpenFolder->setVisible(!fileName.isEmpty());
}

void TMainWindow::OpenWrittenFolder()
{
    if (LastWrittenFile.isEmpty())
        return;
    const QString folder = QFileInfo(LastWrittenFile).absolutePath();
    // A handler, when set, takes the place of starting the file manager.
    if (OpenFolderHandler) {
        OpenFolderHandler(folder);
        return;
    }
    // An argument vector, no shell: a folder name is never read as a command.
    if (!QProcess::startDetached("xdg-open", {folder}))
        ShowWarning("The file manager could not be started (xdg-open); the stack is in " + folder);
}

void TMainWindow::SetStatusPanel(int panel, const QString& text)
{
    if (panel < 0 || panel >= 3)
        return;
    StatusPanels[panel]->setText(text);
    // A frame count with frames missing, and a recording that failed, in the warning colour.
    const bool warning = text.endsWith(" frames complete") || text.endsWith("   Failed");
    StatusPanels[panel]->setStyleSheet(warning ? WarningStyle : QString());
}

void TMainWindow::SetCancelEnabled(bool enabled)
{
    InfoPanel->btnCancel->setEnabled(enabled);
}

void TMainWindow::SetStackEnabled(bool enabled)
{
    // A request to enable is refused during a run and not remembered, so the button has to be
    // updated again afterwards, as RunDriver does.
    btnProcess->setEnabled(enabled && !Running());
}

void TMainWindow::SetMonitorFolderVisible(bool visible)
{
    InfoPanel->checkMonitorFolder->setVisible(visible);
}

void TMainWindow::SetMemoryLabels(const QString& usage, const QString& amounts)
{
    InfoPanel->lblMemory->setText(usage);
    InfoPanel->lblMemory2->setText(amounts);
}

void TMainWindow::SetReferenceCount(int count)
{
    // The control holds the value within its range, so a larger maximum has to be set before a
    // count that needs it.
    ReferencePanel->trackRefCount->setValue(count);
}

void TMainWindow::SetReferenceCountMaximum(int maximum)
{
    // The maximum does not fall below MinimumReferenceCount, even for a very short recording. It
    // is then read back from the control, so the controller works with the same limit that the
    // user sees.
    ReferencePanel->trackRefCount->setMaximum(std::max(maximum, MinimumReferenceCount));
    Control.SetReferenceCountMaximum(ReferencePanel->trackRefCount->maximum());
}

}  // namespace ph::ui
