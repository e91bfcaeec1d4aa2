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
#include "ui/frameView.h"
#include "ui/openDialog.h"
#include "ui/smallWindows.h"

namespace ph::ui {

namespace {

constexpr int QualityGraphWidth = 265;
constexpr int QualityGraphHeight = 120;

const QColor PaleGreen(200, 255, 200);
const QColor PaleRed(255, 200, 200);

/// The colour modes of the "Color" menu items, in menu order.
constexpr std::array<int, 7> ColourModes = {99, 0, 1, 8, 9, 10, 11};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

void SetBackground(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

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

TMainWindow::TMainWindow(const TStartParameters& parameters, QWidget* parent)
    : QMainWindow(parent), Folders(parameters.Folders)
{
    setObjectName("Form1");
    SettingsFileName = parameters.SettingsFile.empty() ? Folders.SettingsFolder + "Pixelharvest.ini"
                                                       : parameters.SettingsFile;
    BuildControls();
    BuildMenus();

    // Main window creation: the queue empty, planet mode, then the settings and the default kernel.
    CurrentOptions.SurfaceMode = false;
    SettingsIni = ReadIniFile(SettingsFileName);
    LoadSettings(SettingsIni, CurrentOptions, Extras, ProcessorCount());
    if (!Extras.DefaultKernel.empty())
        (void)LoadKernelFile(Extras.DefaultKernel, CurrentOptions);
    StartSurface = CurrentOptions.SurfaceMode;
    CurrentOptions.SurfaceMode = false;  // "Surface" is applied when the first recording opens
    AppliedBufferingMode = Extras.BufferingMode;

    setWindowTitle(Q(ProgramTitle()));
    setAcceptDrops(true);
    Control.StartUp(Folders, parameters.Switches, Extras.BufferingMode, CurrentOptions);

    Frames = std::make_unique<TFrameView>(*this);
    LoadSettingsIntoControls();
    ConnectHandlers();
    qApp->installEventFilter(this);
    ImageQuality->installEventFilter(this);

    timerMemory = new QTimer(this);
    timerMemory->setInterval(5000);
    connect(timerMemory, &QTimer::timeout, this, [this] { MemoryTimerTick(Control.Core(), PipelineView); });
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
    MemoryTimerTick(Control.Core(), PipelineView);
    FormShow();
}

TMainWindow::~TMainWindow()
{
    qApp->removeEventFilter(this);
    WriteSettingsFile();
    Control.ShutDown();
}

// ---------------------------------------------------------------------------------------------
// Building the window

void TMainWindow::BuildControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(name);
        return w;
    };

    btnOpenFiles = new QPushButton("1) Open", central);
    named(btnOpenFiles, "btnOpenFiles");
    btnOpenFiles->setToolTip("You can also drag & drop files or folders with BMP,.TIF,FIT,JPG or PNG images to this form!");

    // "Image Stabilization"
    auto* groupStab = new QGroupBox("Image Stabilization", central);
    checkSurface = new QRadioButton("Surface", groupStab);
    named(checkSurface, "checkSurface");
    checkPlanet = new QRadioButton("Planet (COG)", groupStab);
    named(checkPlanet, "checkPlanet");
    checkPlanet->setChecked(true);
    checkDynamicThreshold = new QCheckBox("Dynamic Background", groupStab);
    named(checkDynamicThreshold, "checkDynamicThreshold");
    TrackBar1 = new QSlider(Qt::Horizontal, groupStab);
    named(TrackBar1, "TrackBar1");
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(20);
    lblCogInfo = new QLabel("thresh.", groupStab);
    lblCog = new QLabel("20", groupStab);
    named(lblCog, "lblCog");
    panelSurfaceSize = new QWidget(groupStab);
    named(panelSurfaceSize, "panelSurfaceSize");
    checkSurfaceAccuracy = new QCheckBox("Jumpy Recordings", panelSurfaceSize);
    named(checkSurfaceAccuracy, "checkSurfaceAccuracy");
    radioMaximumSize = new QRadioButton("Expand", panelSurfaceSize);
    named(radioMaximumSize, "radioMaximumSize");
    radioOptimalSize = new QRadioButton("Crop", panelSurfaceSize);
    named(radioOptimalSize, "radioOptimalSize");
    radioMaximumSize->setChecked(true);
    {
        auto* l = new QGridLayout(panelSurfaceSize);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel("Stack Size", panelSurfaceSize), 0, 0);
        l->addWidget(radioMaximumSize, 0, 1);
        l->addWidget(radioOptimalSize, 0, 2);
        l->addWidget(checkSurfaceAccuracy, 1, 0, 1, 3);
    }
    {
        auto* l = new QGridLayout(groupStab);
        l->addWidget(checkSurface, 0, 0);
        l->addWidget(checkPlanet, 0, 1, 1, 2);
        l->addWidget(checkDynamicThreshold, 1, 0, 1, 3);
        l->addWidget(lblCogInfo, 2, 0);
        l->addWidget(TrackBar1, 2, 1);
        l->addWidget(lblCog, 2, 2);
        l->addWidget(panelSurfaceSize, 3, 0, 1, 3);
    }

    // "Quality Estimator"
    auto* groupQuality = new QGroupBox("Quality Estimator", central);
    radEdge = new QRadioButton("Edge", groupQuality);
    named(radEdge, "radEdge");
    radGrad = new QRadioButton("Gradient", groupQuality);
    named(radGrad, "radGrad");
    radGrad->setChecked(true);
    auto* estimatorGroup = new QButtonGroup(groupQuality);
    estimatorGroup->addButton(radEdge);
    estimatorGroup->addButton(radGrad);
    panelEdge = new QWidget(groupQuality);
    named(panelEdge, "panelEdge");
    panelEdge->setToolTip("Disable the shadow side of the planet!");
    {
        static const char* const names[8] = {"qLB", "qB", "qRB", "qL", "qR", "qLO", "qO", "qRO"};
        static const int cells[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
        auto* l = new QGridLayout(panelEdge);
        l->setContentsMargins(0, 0, 0, 0);
        for (int k = 0; k < 8; ++k) {
            EdgeBoxes[static_cast<std::size_t>(k)] = new QCheckBox(panelEdge);
            named(EdgeBoxes[static_cast<std::size_t>(k)], names[k]);
            EdgeBoxes[static_cast<std::size_t>(k)]->setChecked(true);
            l->addWidget(EdgeBoxes[static_cast<std::size_t>(k)], cells[k][0], cells[k][1], Qt::AlignCenter);
        }
        auto* disc = new QLabel(QString::fromUtf8("\u25CF"), panelEdge);
        disc->setAlignment(Qt::AlignCenter);
        l->addWidget(disc, 1, 1);
    }
    panelGradient = new QWidget(groupQuality);
    named(panelGradient, "panelGradient");
    udGradient2 = new QSpinBox(panelGradient);
    named(udGradient2, "udGradient2");
    udGradient2->setRange(2, 6);
    udGradient2->setValue(2);
    lblGradientSize = new QLabel("2", panelGradient);
    named(lblGradientSize, "lblGradientSize");
    Label23 = new QLabel(panelGradient);
    named(Label23, "Label23");
    {
        auto* l = new QGridLayout(panelGradient);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel("Noise Robust", panelGradient), 0, 0);
        l->addWidget(udGradient2, 0, 1);
        l->addWidget(lblGradientSize, 0, 2);
        l->addWidget(Label23, 1, 0, 1, 3);
    }
    radLocalQuality = new QRadioButton("Local     ( AP )", groupQuality);
    named(radLocalQuality, "radLocalQuality");
    radGlobalQuality = new QRadioButton("Global    ( Frame )", groupQuality);
    named(radGlobalQuality, "radGlobalQuality");
    radLocalQuality->setChecked(true);
    auto* localGroup = new QButtonGroup(groupQuality);
    localGroup->addButton(radLocalQuality);
    localGroup->addButton(radGlobalQuality);
    {
        auto* l = new QGridLayout(groupQuality);
        l->addWidget(radEdge, 0, 0);
        l->addWidget(radGrad, 0, 1);
        l->addWidget(panelEdge, 1, 0, 1, 2);
        l->addWidget(panelGradient, 2, 0, 1, 2);
        l->addWidget(radLocalQuality, 3, 0);
        l->addWidget(radGlobalQuality, 3, 1);
    }
    panelEdge->setVisible(false);

    // "Reference Frame"
    auto* groupReference = new QGroupBox("Reference Frame", central);
    checkRestack = new QCheckBox("Last Stack is Reference", groupReference);
    named(checkRestack, "checkRestack");
    checkAutoReferenceSize = new QCheckBox("Auto size (quality based)", groupReference);
    named(checkAutoReferenceSize, "checkAutoReferenceSize");
    trackRefCount = new QSlider(Qt::Horizontal, groupReference);
    named(trackRefCount, "trackRefCount");
    trackRefCount->setRange(MinimumReferenceCount, 1000);
    trackRefCount->setValue(200);
    trackRefCount->setToolTip("Or set the amount of frames manually");
    lblFrames = new QLabel("Frames", groupReference);
    editRefCount = new QLineEdit("200", groupReference);
    named(editRefCount, "editRefCount");
    editRefCount->setMaximumWidth(60);
    {
        auto* l = new QGridLayout(groupReference);
        l->addWidget(checkRestack, 0, 0, 1, 3);
        l->addWidget(checkAutoReferenceSize, 1, 0, 1, 3);
        l->addWidget(lblFrames, 2, 0);
        l->addWidget(trackRefCount, 2, 1);
        l->addWidget(editRefCount, 2, 2);
    }

    // "Stack Options"
    auto* groupStack = new QGroupBox("Stack Options", central);
    radioTIF = new QRadioButton("TIF", groupStack);
    named(radioTIF, "radioTIF");
    radioPNG = new QRadioButton("PNG", groupStack);
    named(radioPNG, "radioPNG");
    radioFITS = new QRadioButton("FITS", groupStack);
    named(radioFITS, "radioFITS");
    radioFITS->setToolTip("Save output as FITS, with the frames' times, the frame count and the recording's camera in "
                          "its header");
    checkFitsFloat = new QCheckBox("Float", groupStack);
    named(checkFitsFloat, "checkFitsFloat");
    checkFitsFloat->setToolTip("FITS with 32-bit floating-point samples instead of 16-bit integers");
    checkFitsFloat->setEnabled(false);
    radioTIF->setChecked(true);
    auto* formatGroup = new QButtonGroup(groupStack);
    formatGroup->addButton(radioTIF);
    formatGroup->addButton(radioPNG);
    formatGroup->addButton(radioFITS);
    static const char* const frameNames[4] = {"tSaveF1", "tSaveF2", "tSaveF3", "tSaveF4"};
    static const char* const percentNames[4] = {"tSaveP1", "tSaveP2", "tSaveP3", "tSaveP4"};
    static const char* const frameTexts[4] = {"12345", "500", "1000", "0"};
    static const char* const percentTexts[4] = {"10", "20", "40", "80"};
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (int k = 0; k < 4; ++k) {
        tSaveF[static_cast<std::size_t>(k)] = new QLineEdit(frameTexts[k], groupStack);
        named(tSaveF[static_cast<std::size_t>(k)], frameNames[k]);
        tSaveP[static_cast<std::size_t>(k)] = new QLineEdit(percentTexts[k], groupStack);
        named(tSaveP[static_cast<std::size_t>(k)], percentNames[k]);
        for (QLineEdit* e : {tSaveF[static_cast<std::size_t>(k)], tSaveP[static_cast<std::size_t>(k)]}) {
            e->setValidator(digits);
            e->setFixedWidth(56);
        }
    }
    checkNormBrightnessStack = new QCheckBox("Normalize Stack", groupStack);
    named(checkNormBrightnessStack, "checkNormBrightnessStack");
    udStackBrightness2 = new QSpinBox(groupStack);
    named(udStackBrightness2, "udStackBrightness2");
    udStackBrightness2->setRange(5, 100);
    udStackBrightness2->setSingleStep(5);
    udStackBrightness2->setValue(70);
    lblStackBright = new QLabel("70%", groupStack);
    named(lblStackBright, "lblStackBright");
    checkOutputConvolved = new QCheckBox("Sharpened", groupStack);
    named(checkOutputConvolved, "checkOutputConvolved");
    checkOutputConvolved->setChecked(true);
    lblBlendCaption = new QLabel("Blend RAW in for      %", groupStack);
    udBlend2 = new QSpinBox(groupStack);
    named(udBlend2, "udBlend2");
    udBlend2->setRange(0, 19);
    udBlend2->setValue(10);
    lblBlend = new QLabel("50", groupStack);
    named(lblBlend, "lblBlend");
    checkFolders = new QCheckBox("Save in Folders", groupStack);
    named(checkFolders, "checkFolders");
    editOutputPrefix = new QLineEdit(groupStack);
    named(editOutputPrefix, "editOutputPrefix");
    editOutputPrefix->setToolTip("Prefix");
    editOutputPrefix->setPlaceholderText("Prefix");
    checkSimpleFilename = new QCheckBox("Simple Filename for RAW", groupStack);
    named(checkSimpleFilename, "checkSimpleFilename");
    editNamePattern = new QLineEdit(groupStack);
    named(editNamePattern, "editNamePattern");
    editNamePattern->setPlaceholderText("Name pattern, e.g. {time}-{name}_{set}");
    editNamePattern->setToolTip("Name stacks by a pattern of {time} (the frames' mean time as 2026-12-16-1940_7, for "
                                "derotation programs), {name}, {prefix}, {set}, {quality} and {drizzle}; empty for the "
                                "usual names");
    {
        auto* l = new QGridLayout(groupStack);
        l->addWidget(radioTIF, 0, 0);
        l->addWidget(radioPNG, 0, 1);
        l->addWidget(radioFITS, 0, 2);
        l->addWidget(checkFitsFloat, 0, 3);
        l->addWidget(new QLabel("Number of frames to stack:", groupStack), 1, 0, 1, 4);
        l->addWidget(new QLabel("Frame percentage to stack:", groupStack), 3, 0, 1, 4);
        for (int k = 0; k < 4; ++k) {
            l->addWidget(tSaveF[static_cast<std::size_t>(k)], 2, k);
            l->addWidget(tSaveP[static_cast<std::size_t>(k)], 4, k);
        }
        l->addWidget(checkNormBrightnessStack, 5, 0, 1, 2);
        l->addWidget(udStackBrightness2, 5, 2);
        l->addWidget(lblStackBright, 5, 3);
        l->addWidget(checkOutputConvolved, 6, 0, 1, 2);
        l->addWidget(lblBlendCaption, 7, 0, 1, 2);
        l->addWidget(udBlend2, 7, 2);
        l->addWidget(lblBlend, 7, 3);
        l->addWidget(checkFolders, 8, 0, 1, 2);
        l->addWidget(editOutputPrefix, 8, 2, 1, 2);
        l->addWidget(checkSimpleFilename, 9, 0, 1, 3);
        btnMoreOptions = new QPushButton("More file options", groupStack);
        named(btnMoreOptions, "btnMoreOptions");
        l->addWidget(btnMoreOptions, 9, 3);
        l->addWidget(editNamePattern, 10, 0, 1, 4);
    }

    // "Advanced Settings"
    auto* groupAdvanced = new QGroupBox("Advanced Settings", central);
    checkRefineSuperPixel = new QCheckBox("HQ Refine", groupAdvanced);
    named(checkRefineSuperPixel, "checkRefineSuperPixel");
    checkSubPixel = new QCheckBox("Sub-pixel Stacking", groupAdvanced);
    named(checkSubPixel, "checkSubPixel");
    checkSubPixel->setToolTip("Add every frame at its exact sub-pixel shift instead of the nearest whole pixel");
    lblDrizzle = new QLabel("Drizzle", groupAdvanced);
    named(lblDrizzle, "lblDrizzle");
    lblDrizzle->setAutoFillBackground(true);
    checkDrizzleNone = new QRadioButton("Off", groupAdvanced);
    named(checkDrizzleNone, "checkDrizzleNone");
    checkDrizzleNone->setToolTip("recommended");
    checkDrizzle = new QRadioButton("1.5 X", groupAdvanced);
    named(checkDrizzle, "checkDrizzle");
    checkDrizzle->setToolTip("Only recommended for undersampled images (drizzle 3x, resize to 1.5x)");
    checkDrizzle3 = new QRadioButton("3.0 X", groupAdvanced);
    named(checkDrizzle3, "checkDrizzle3");
    checkDrizzle3->setToolTip("Save original 300% drizzle file");
    checkDrizzleNone->setChecked(true);
    for (QRadioButton* b : {checkDrizzleNone, checkDrizzle, checkDrizzle3})
        b->setAutoFillBackground(true);
    checkResample = new QCheckBox("Resample Stack 200%", groupAdvanced);
    named(checkResample, "checkResample");
    checkResample->setVisible(false);
    {
        auto* l = new QGridLayout(groupAdvanced);
        l->addWidget(checkRefineSuperPixel, 0, 0, 1, 2);
        l->addWidget(checkSubPixel, 0, 2, 1, 2);
        l->addWidget(lblDrizzle, 1, 0);
        l->addWidget(checkDrizzleNone, 1, 1);
        l->addWidget(checkDrizzle, 1, 2);
        l->addWidget(checkDrizzle3, 1, 3);
    }

    btnAnalyze = new QPushButton("2) Analyse", central);
    named(btnAnalyze, "btnAnalyze");
    btnProcess = new QPushButton("3) Stack", central);
    named(btnProcess, "btnProcess");

    // "Information"
    auto* groupInfo = new QGroupBox("Information", central);
    udThreadCount = new QSpinBox(groupInfo);
    named(udThreadCount, "udThreadCount");
    udThreadCount->setRange(1, std::max(ProcessorCount(), 1));
    lblThreads = new QLabel(groupInfo);
    named(lblThreads, "lblThreads");
    btnCancel = new QPushButton("Cancel...", groupInfo);
    named(btnCancel, "btnCancel");
    btnCancel->setEnabled(false);
    checkMonitorFolder = new QCheckBox("Monitor Folder", groupInfo);
    named(checkMonitorFolder, "checkMonitorFolder");
    checkMonitorFolder->setVisible(false);
    ImageQuality = new QLabel(groupInfo);
    named(ImageQuality, "ImageQuality");
    ImageQuality->setFixedSize(QualityGraphWidth, QualityGraphHeight);
    ImageQuality->setToolTip("After analysis, this graph shows the quality of the frames (green line is ordered)");
    ImageQuality->setVisible(false);
    {
        // Its place is kept while it is hidden, so that the fixed-size window does not grow when the
        // graph appears after an analysis.
        QSizePolicy policy = ImageQuality->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        ImageQuality->setSizePolicy(policy);
    }
    lblProgress_Notes = new QLabel("0 recordings open", groupInfo);
    named(lblProgress_Notes, "lblProgress_Notes");
    lblNotes2 = new QLabel(groupInfo);
    named(lblNotes2, "lblNotes2");
    lblMemory = new QLabel(groupInfo);
    named(lblMemory, "lblMemory");
    lblMemory2 = new QLabel(groupInfo);
    named(lblMemory2, "lblMemory2");
    lblCores = new QLabel(groupInfo);
    named(lblCores, "lblCores");
    gaugeFiles = new QProgressBar(groupInfo);
    named(gaugeFiles, "gaugeFiles");
    Gauge2 = new QProgressBar(groupInfo);
    named(Gauge2, "Gauge2");
    for (QProgressBar* g : {gaugeFiles, Gauge2}) {
        g->setRange(0, 1);
        g->setValue(0);
        g->setTextVisible(false);
        g->setMaximumHeight(12);
    }
    static const char* const timeNames[7] = {"lblProgress_Surface_Time", "lblProgress_Buffer_Time",
                                             "lblProgress_Reference_Time", "lblProgress_Align_Time",
                                             "lblProgress_Stack_Time", "lblProgress_MAP1_Time", "lblProgress_MAP2_Time"};
    auto* stages = new QGridLayout;
    for (int k = 0; k < 7; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        StageIcons[idx] = new QLabel(groupInfo);
        StageIcons[idx]->setObjectName(QString("im%1").arg(k + 1));
        StageIcons[idx]->setFixedSize(16, 16);
        StageIcons[idx]->setPixmap(StageIconPixmap(TStageState::StageWaiting));
        StageStates[idx] = TStageState::StageWaiting;
        StageLabels[idx] = new QLabel(StageLabel(static_cast<TStage>(k + 1)), groupInfo);
        StageTimes[idx] = new QLabel(groupInfo);
        named(StageTimes[idx], timeNames[k]);
        StageTimes[idx]->setMinimumWidth(70);
        stages->addWidget(StageIcons[idx], k, 0);
        stages->addWidget(StageLabels[idx], k, 1);
        stages->addWidget(StageTimes[idx], k, 2);
    }
    StageTimes[6]->setVisible(false);  // "MAP Recombination" has no time label
    {
        auto* l = new QGridLayout(groupInfo);
        l->addWidget(lblProgress_Notes, 0, 0, 1, 2);
        l->addWidget(lblNotes2, 1, 0, 1, 2);
        l->addLayout(stages, 2, 0, 1, 2);
        l->addWidget(new QLabel("Files", groupInfo), 3, 0);
        l->addWidget(gaugeFiles, 3, 1);
        l->addWidget(new QLabel("Stage", groupInfo), 4, 0);
        l->addWidget(Gauge2, 4, 1);
        l->addWidget(btnCancel, 5, 0, 1, 2);
        l->addWidget(checkMonitorFolder, 6, 0, 1, 2);
        l->addWidget(ImageQuality, 7, 0, 1, 2);
        l->addWidget(lblMemory, 8, 0, 1, 2);
        l->addWidget(lblMemory2, 9, 0, 1, 2);
        auto* threads = new QHBoxLayout;
        threads->addWidget(udThreadCount);
        threads->addWidget(lblThreads, 1);
        l->addLayout(threads, 10, 0, 1, 2);
        l->addWidget(lblCores, 11, 0, 1, 2);
        l->setRowStretch(12, 1);
    }

    // Three columns: stabilisation and quality; reference, stack options and advanced; information.
    auto* left = new QVBoxLayout;
    left->addWidget(btnOpenFiles);
    left->addWidget(groupStab);
    left->addWidget(groupQuality);
    left->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(groupReference);
    middle->addWidget(groupStack);
    middle->addWidget(groupAdvanced);
    middle->addStretch(1);
    auto* steps = new QHBoxLayout;
    steps->addWidget(btnAnalyze);
    steps->addWidget(btnProcess);
    middle->addLayout(steps);
    auto* columns = new QHBoxLayout(central);
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addWidget(groupInfo);

    static const int widths[3] = {90, 480, 50};
    for (int k = 0; k < 3; ++k) {
        StatusPanels[static_cast<std::size_t>(k)] = new QLabel(this);
        StatusPanels[static_cast<std::size_t>(k)]->setObjectName(QString("StatusPanel%1").arg(k));
        StatusPanels[static_cast<std::size_t>(k)]->setMinimumWidth(widths[k]);
        statusBar()->addWidget(StatusPanels[static_cast<std::size_t>(k)], k == 1 ? 1 : 0);
    }
    statusBar()->setSizeGripEnabled(false);
}

void TMainWindow::BuildMenus()
{
    menuFile = menuBar()->addMenu("File");
    menuSaveStackAs = menuFile->addAction("Save Stack As (F12)");
    menuSaveStackAs->setEnabled(false);
    menuExit = menuFile->addAction("Exit");

    menuMemory = menuBar()->addMenu("Memory Usage");
    auto* memoryGroup = new QActionGroup(this);
    menuBufferingOff = menuMemory->addAction("No Buffering");
    menuBufferingOn = menuMemory->addAction("Buffering");
    menuBufferingOn->setToolTip("Switch buffer off when low on memory!");
    menuBufferingAuto = menuMemory->addAction("Automatic");
    menuBufferingAuto->setToolTip("Buffer where reading frames again costs more than keeping them (not for surface "
                                  "recordings read straight from a SER or uncompressed AVI)");
    for (QAction* a : {menuBufferingOff, menuBufferingOn, menuBufferingAuto}) {
        a->setCheckable(true);
        memoryGroup->addAction(a);
    }

    menuColor = menuBar()->addMenu("Color");
    auto* colourGroup = new QActionGroup(this);
    static const char* const colourTexts[7] = {"Auto Detect",      "Grayscale",        "RGB",
                                               "Force bayer RGGB", "Force bayer GRBG", "Force bayer GBRG",
                                               "Force bayer BGGR"};
    for (int k = 0; k < 7; ++k) {
        QAction* a = menuColor->addAction(colourTexts[k]);
        a->setCheckable(true);
        colourGroup->addAction(a);
        ColourItems[static_cast<std::size_t>(k)] = a;
    }
    ColourItems[0]->setChecked(true);

    menuAdvanced = menuBar()->addMenu("Advanced");
    menuVariableTransparency = menuAdvanced->addAction("Variable Transparency Recovery");
    menuVariableTransparency->setCheckable(true);
    menuVariableTransparency->setToolTip("ONLY use under variable transparancy conditions");
    menuDetectArtifacts = menuAdvanced->addAction("Detect Horizontal or Vertical Artifacts");
    menuDetectArtifacts->setCheckable(true);
    menuDetectArtifacts->setToolTip("Locate frames with horizontal or vertical artefacts, and set their quality to 0");
    menuSharpnessQuality = menuAdvanced->addAction("Sharpness Quality (Light and Noise Independent)");
    menuSharpnessQuality->setCheckable(true);
    menuSharpnessQuality->setToolTip("Gradient quality measured against each frame's own light and noise: thin cloud and "
                                     "noise do not rank the frames");
    menuLanczosResampling = menuAdvanced->addAction("Lanczos-3 Resampling");
    menuLanczosResampling->setCheckable(true);
    menuLanczosResampling->setToolTip("Sub-pixel stacking samples the frames with Lanczos-3 (keeps the finest detail) "
                                      "instead of the cubic");
    menuExport = menuAdvanced->addAction("Export");
    menuExperimental = menuAdvanced->addAction("Experimental - Alt-Az, Spectral, Sigma Clipping");

    menuCalibration = menuBar()->addMenu("Image Calibration");
    Disable1 = menuCalibration->addAction("Clear loaded dark && flat");
    Disable1->setEnabled(false);
    Dark1 = menuCalibration->addAction("Load Master Dark");
    Flat1 = menuCalibration->addAction("Load Master Flat");
    CreateMasterFrameDark = menuCalibration->addAction("Create Master Frame (uses master dark if loaded)");

    menuHelp = menuBar()->addMenu("Help");
    menuCheckVersion = menuHelp->addAction("Check for new version");
    menuAbout = menuHelp->addAction("About");
}

void TMainWindow::LoadSettingsIntoControls()
{
    // Derotation is remembered with the experimental window's figures.
    CurrentOptions.DerotationActive = Extras.AltAzActive;
    CurrentOptions.DerotationFirst = Extras.RotationFirstFrame;
    CurrentOptions.DerotationLast = Extras.RotationLastFrame;
    const TOptions o = CurrentOptions;
    radGrad->setChecked(!o.EdgeQuality);
    radEdge->setChecked(o.EdgeQuality);
    panelEdge->setVisible(o.EdgeQuality);
    panelGradient->setVisible(!o.EdgeQuality);
    udGradient2->setValue(o.GradientScaleControl);
    lblGradientSize->setText(QString::number(o.GradientScaleControl));
    for (int k = 0; k < 8; ++k)
        EdgeBoxes[static_cast<std::size_t>(k)]->setChecked(o.EdgeSides[static_cast<std::size_t>(k)]);
    radioMaximumSize->setChecked(o.SurfaceExpand);
    radioOptimalSize->setChecked(!o.SurfaceExpand);
    checkAutoReferenceSize->setChecked(o.AutoReferenceSize);
    checkRefineSuperPixel->setChecked(o.HQRefine);
    checkSubPixel->setChecked(o.SubPixelStacking);
    checkNormBrightnessStack->setChecked(o.NormalizeStack);
    udStackBrightness2->setValue(o.StackBrightness);
    lblStackBright->setText(QString::number(o.StackBrightness) + "%");
    udStackBrightness2->setVisible(o.NormalizeStack);
    lblStackBright->setVisible(o.NormalizeStack);
    udThreadCount->setValue(std::max(o.ThreadCount, 1));
    checkFolders->setChecked(o.SaveInFolders);
    checkSimpleFilename->setChecked(o.SimpleFilename);
    SetBackground(checkSimpleFilename, o.SimpleFilename ? QColor(Qt::yellow) : palette().color(QPalette::Button));
    trackRefCount->setValue(o.ReferenceCount);
    editRefCount->setText(QString::number(trackRefCount->value()));
    checkDynamicThreshold->setChecked(o.CogDynamic);
    if (o.CogDynamic) {
        TrackBar1->setRange(2, 40);
        TrackBar1->setValue(o.CogDynamicThreshold);
    } else {
        TrackBar1->setRange(0, 255);
        TrackBar1->setValue(o.CogThreshold);
    }
    lblCog->setText(QString::number(TrackBar1->value()));
    for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(lblCog), static_cast<QWidget*>(lblCogInfo)})
        w->setVisible(!o.CogDynamic);
    const bool fits = o.OutputFormat == TOutputFormat::Fits || o.OutputFormat == TOutputFormat::FitsFloat;
    radioTIF->setChecked(!fits && Extras.TifChecked);
    radioPNG->setChecked(!fits && !Extras.TifChecked && Extras.PngChecked);
    radioFITS->setChecked(fits);
    checkFitsFloat->setChecked(o.OutputFormat == TOutputFormat::FitsFloat);
    checkFitsFloat->setEnabled(fits);
    editNamePattern->setText(Q(o.NamePattern));
    for (int k = 0; k < 4; ++k) {
        tSaveF[static_cast<std::size_t>(k)]->setText(QString::number(o.StackFrames[static_cast<std::size_t>(k)]));
        tSaveP[static_cast<std::size_t>(k)]->setText(QString::number(o.StackPercents[static_cast<std::size_t>(k)]));
    }
    checkOutputConvolved->setChecked(o.OutputConvolved);
    udBlend2->setValue(o.BlendSpin);
    lblBlend->setText(QString::number(5 * o.BlendSpin));
    for (QWidget* w : {static_cast<QWidget*>(udBlend2), static_cast<QWidget*>(lblBlend), static_cast<QWidget*>(lblBlendCaption)})
        w->setVisible(o.OutputConvolved);
    checkRestack->setChecked(false);
    checkRestackClick();
    Frames->udAPSize2->setValue(o.APSize);
    Frames->udRefMinBright2->setValue(o.MinBright);
    Frames->checkMinBrightAuto->setChecked(o.MinBrightAuto);
    Frames->checkReplace->setChecked(o.ReplaceAPs);
    UpdateThreadDisplay();
    udGradient2Change();
}

void TMainWindow::ConnectHandlers()
{
    connect(btnOpenFiles, &QPushButton::clicked, this, &TMainWindow::btnOpenFilesClick);
    connect(btnAnalyze, &QPushButton::clicked, this, &TMainWindow::btnAnalyzeClick);
    connect(btnProcess, &QPushButton::clicked, this, &TMainWindow::btnProcessClick);
    connect(btnCancel, &QPushButton::clicked, this, &TMainWindow::btnCancelClick);
    connect(checkMonitorFolder, &QCheckBox::toggled, this, &TMainWindow::checkMonitorFolderClick);
    connect(checkSurface, &QRadioButton::toggled, this, [this](bool) { checkPlanetClick(); });
    connect(checkDynamicThreshold, &QCheckBox::clicked, this, &TMainWindow::checkDynamicThresholdClick);
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int v) {
        (CurrentOptions.CogDynamic ? CurrentOptions.CogDynamicThreshold : CurrentOptions.CogThreshold) = v;
        lblCog->setText(QString::number(v));
        if (Frames && !Running())
            Frames->Redraw();
    });
    connect(checkSurfaceAccuracy, &QCheckBox::toggled, this, [this](bool on) { CurrentOptions.JumpyRecordings = on; });
    connect(radioMaximumSize, &QRadioButton::toggled, this, [this](bool on) {
        CurrentOptions.SurfaceExpand = on;
        if (Shown && CurrentOptions.SurfaceMode) {
            Control.Changed(TChange::SurfaceWindow);
            UpdateStackButton();
        }
    });
    connect(radEdge, &QRadioButton::toggled, this, [this](bool edge) {
        panelEdge->setVisible(edge);
        panelGradient->setVisible(!edge);
        CurrentOptions.EdgeQuality = edge;
        QualitySettingChanged();
    });
    for (int k = 0; k < 8; ++k)
        connect(EdgeBoxes[static_cast<std::size_t>(k)], &QCheckBox::toggled, this, [this, k](bool on) {
            CurrentOptions.EdgeSides[static_cast<std::size_t>(k)] = on;
            SetBackground(EdgeBoxes[static_cast<std::size_t>(k)], on ? QColor(Qt::green) : QColor(Qt::red));
            QualitySettingChanged();
        });
    connect(udGradient2, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) { udGradient2Change(); });
    connect(radGlobalQuality, &QRadioButton::toggled, this, [this](bool global) { CurrentOptions.LocalQuality = !global; });
    connect(checkRestack, &QCheckBox::clicked, this, &TMainWindow::checkRestackClick);
    connect(checkAutoReferenceSize, &QCheckBox::toggled, this, [this](bool) { checkAutoReferenceSizeClick(); });
    connect(trackRefCount, &QSlider::valueChanged, this, [this](int v) {
        editRefCount->setText(QString::number(v));
        CurrentOptions.ReferenceCount = v;
        Control.SetReferenceCount(v);
    });
    connect(editRefCount, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const int v = editRefCount->text().trimmed().toInt(&ok);
        if (ok)
            trackRefCount->setValue(v);
        editRefCount->setText(QString::number(trackRefCount->value()));
    });
    connect(editRefCount, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        if (ok && v > 100)
            trackRefCount->setValue(v);
    });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{radioTIF, radioPNG, radioFITS, checkFitsFloat})
        connect(b, &QAbstractButton::toggled, this, [this](bool) { OutputFormatChange(); });
    connect(editNamePattern, &QLineEdit::editingFinished, this, &TMainWindow::editNamePatternExit);
    for (int k = 0; k < 4; ++k) {
        QLineEdit* f = tSaveF[static_cast<std::size_t>(k)];
        QLineEdit* p = tSaveP[static_cast<std::size_t>(k)];
        connect(f, &QLineEdit::editingFinished, this, [this, f] { ValidateStackField(f, 99999); });
        connect(p, &QLineEdit::editingFinished, this, [this, p] { ValidateStackField(p, 100); });
    }
    connect(checkNormBrightnessStack, &QCheckBox::toggled, this, [this](bool on) {
        CurrentOptions.NormalizeStack = on;
        udStackBrightness2->setVisible(on);
        lblStackBright->setVisible(on);
    });
    connect(udStackBrightness2, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        CurrentOptions.StackBrightness = v;
        lblStackBright->setText(QString::number(v) + "%");
    });
    connect(checkOutputConvolved, &QCheckBox::toggled, this, [this](bool on) {
        CurrentOptions.OutputConvolved = on;
        for (QWidget* w : {static_cast<QWidget*>(udBlend2), static_cast<QWidget*>(lblBlend), static_cast<QWidget*>(lblBlendCaption)})
            w->setVisible(on);
    });
    connect(udBlend2, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        CurrentOptions.BlendSpin = v;
        lblBlend->setText(QString::number(5 * v));
    });
    connect(checkFolders, &QCheckBox::toggled, this, [this](bool on) { CurrentOptions.SaveInFolders = on; });
    connect(editOutputPrefix, &QLineEdit::textChanged, this, [this](const QString& t) { CurrentOptions.OutputPrefix = S(t); });
    connect(checkSimpleFilename, &QCheckBox::toggled, this, [this](bool on) {
        CurrentOptions.SimpleFilename = on;
        SetBackground(checkSimpleFilename, on ? QColor(Qt::yellow) : palette().color(QPalette::Button));
    });
    connect(checkRefineSuperPixel, &QCheckBox::toggled, this, [this](bool on) { CurrentOptions.HQRefine = on; });
    connect(checkSubPixel, &QCheckBox::toggled, this, [this](bool on) { CurrentOptions.SubPixelStacking = on; });
    for (QRadioButton* b : {checkDrizzleNone, checkDrizzle, checkDrizzle3})
        connect(b, &QRadioButton::toggled, this, [this] { checkDrizzleClick(); });
    connect(checkResample, &QCheckBox::toggled, this, [this](bool on) { CurrentOptions.Resample200 = on; });
    connect(udThreadCount, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) { UpdateThreadDisplay(); });

    connect(menuSaveStackAs, &QAction::triggered, this, &TMainWindow::SaveStackAs);
    connect(menuExit, &QAction::triggered, this, &QWidget::close);
    connect(Disable1, &QAction::triggered, this, &TMainWindow::ClearCalibrationClick);
    connect(btnMoreOptions, &QPushButton::clicked, this, [this] {
        TFormAfterStack& window = AfterStackWindow();
        if (window.isVisible()) {
            window.hide();
            return;
        }
        window.FormShow();
        window.show();
    });
    connect(menuExperimental, &QAction::triggered, this, [this] {
        TExperimentalWindow& window = ExperimentalWindow();
        window.FormShow();
        window.show();
        window.raise();
    });
    connect(Dark1, &QAction::triggered, this, [this] { LoadMasterClick(false); });
    connect(Flat1, &QAction::triggered, this, [this] { LoadMasterClick(true); });
    connect(CreateMasterFrameDark, &QAction::triggered, this, &TMainWindow::CreateMasterFrameClick);
    connect(menuBufferingOff, &QAction::triggered, this, [this] { BufferingItemClick(0); });
    connect(menuBufferingOn, &QAction::triggered, this, [this] { BufferingItemClick(1); });
    connect(menuBufferingAuto, &QAction::triggered, this, [this] { BufferingItemClick(2); });
    for (int k = 0; k < 7; ++k)
        connect(ColourItems[static_cast<std::size_t>(k)], &QAction::triggered, this,
                [this, k] { ColourItemClick(ColourModes[static_cast<std::size_t>(k)]); });
    connect(menuVariableTransparency, &QAction::toggled, this, [this](bool on) {
        CurrentOptions.VariableTransparency = on;
        QualitySettingChanged();
    });
    connect(menuDetectArtifacts, &QAction::toggled, this, [this](bool on) { CurrentOptions.DetectArtifacts = on; });
    connect(menuSharpnessQuality, &QAction::toggled, this, [this](bool on) {
        CurrentOptions.SharpnessQuality = on;
        QualitySettingChanged();
    });
    connect(menuLanczosResampling, &QAction::toggled, this,
            [this](bool on) { CurrentOptions.Resampling = on ? TResampling::Lanczos3 : TResampling::CatmullRom; });
    connect(menuCheckVersion, &QAction::triggered, this, [this] { ShowMessage("Not yet implemented"); });
    connect(menuAbout, &QAction::triggered, this, [this] { AboutWindow().Open(); });
    connect(menuExport, &QAction::triggered, this, [this] { ExportWindow().show(); });
}

// ---------------------------------------------------------------------------------------------
// Showing, closing, settings

void TMainWindow::FormShow()
{
    (Extras.BufferingMode == 0 ? menuBufferingOff : Extras.BufferingMode == 2 ? menuBufferingAuto : menuBufferingOn)->setChecked(true);
    const int mode = CurrentOptions.ChosenColorMode;
    const auto it = std::find(ColourModes.begin(), ColourModes.end(), mode);
    CurrentOptions.ChosenColorMode = it == ColourModes.end() ? 99 : mode;
    ColourItems[static_cast<std::size_t>(it == ColourModes.end() ? 0 : it - ColourModes.begin())]->setChecked(true);
    SetControlsEnabled(false, false);
    ValidateStackFields();
    KeepPositionsVisible();
    menuDetectArtifacts->setChecked(CurrentOptions.DetectArtifacts);
    menuSharpnessQuality->setChecked(CurrentOptions.SharpnessQuality);
    menuLanczosResampling->setChecked(CurrentOptions.Resampling == TResampling::Lanczos3);
    ApplyModeLayout();
    UpdateModeSummary();
}

void TMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    adjustSize();
    setFixedSize(size());
    move(Extras.MainLeft, Extras.MainTop);
    const int frameLeft = Extras.FrameLeft == TSettingsExtras::PositionUnset ? width() + Extras.MainLeft + 10 : Extras.FrameLeft;
    const int frameTop = Extras.FrameTop == TSettingsExtras::PositionUnset ? Extras.MainTop : Extras.FrameTop;
    QSize frameSize(std::max(660, Frames->sizeHint().width()), std::max(560, Frames->sizeHint().height()));
    QPoint framePlace(frameLeft, frameTop);
    // On a small screen the frame view narrows to the room beside the main window, and overlaps it
    // only when less than a usable width is left.
    const QScreen* screen = QGuiApplication::screenAt(pos()) ? QGuiApplication::screenAt(pos()) : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        frameSize = frameSize.boundedTo(area.size());
        const int room = area.right() + 1 - framePlace.x();
        if (room < frameSize.width())
            frameSize.setWidth(std::max(room, std::min(420, area.width())));
        frameSize = frameSize.expandedTo(Frames->minimumSizeHint()).boundedTo(area.size());
        if (framePlace.x() + frameSize.width() > area.right() + 1)
            framePlace.setX(std::max(area.left(), area.right() + 1 - frameSize.width()));
        if (framePlace.y() + frameSize.height() > area.bottom() + 1)
            framePlace.setY(std::max(area.top(), area.bottom() + 1 - frameSize.height()));
    }
    Frames->move(framePlace);
    Frames->resize(frameSize);
    Frames->show();
}

void TMainWindow::KeepPositionsVisible()
{
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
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
    if (Extras.FrameLeft != TSettingsExtras::PositionUnset && Extras.FrameTop != TSettingsExtras::PositionUnset &&
        !visible(Extras.FrameLeft, Extras.FrameTop, 200)) {
        Extras.FrameTop = 0;
        Extras.FrameLeft = TSettingsExtras::PositionUnset;  // the main window's width + 10 once shown
    }
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    if (RunActive) {
        // The driver is running below this event: stop it and close once it has returned.
        CloseAfterRun = true;
        Control.Cancel();
        event->ignore();
        return;
    }
    WriteSettingsFile();
    if (Frames) {
        Frames->AllowClose = true;
        Frames->close();
    }
    event->accept();
}

void TMainWindow::WriteSettingsFile()
{
    if (SettingsWritten)
        return;
    SettingsWritten = true;
    if (Shown) {
        Extras.MainLeft = x();
        Extras.MainTop = y();
        if (Frames) {
            Extras.FrameLeft = Frames->x();
            Extras.FrameTop = Frames->y();
        }
    }
    Extras.BufferingMode = AppliedBufferingMode;
    Extras.TifChecked = radioTIF->isChecked();
    Extras.PngChecked = radioPNG->isChecked();
    TOptions saved = CurrentOptions;
    saved.ThreadCount = udThreadCount->value();
    SaveSettings(SettingsIni, saved, Extras);
    std::string error;
    if (!WriteIniFile(SettingsFileName, SettingsIni, error))
        Control.WriteLog("settings not written: " + error);
}

// ---------------------------------------------------------------------------------------------
// Handlers of the option controls

void TMainWindow::checkPlanetClick()
{
    if (!Frames)
        return;
    const TFrames& frames = State().Frames;
    CurrentOptions.SurfaceMode = checkSurface->isChecked();
    if (CurrentOptions.SurfaceMode) {
        CurrentOptions.AnchorX = CurrentOptions.AnchorY = 0;
        if (State().Reader.IsOpen())
            UseWholeFrame();
    }
    Control.ModeChanged(CurrentOptions);
    Frames->UseStandardOrder();
    ApplyModeLayout();
    Frames->SetAPControlsEnabled(!Running() && frames.Count > 0 && (!CurrentOptions.SurfaceMode || frames.StabilisationDone));
    Frames->RefreshViewingMode(false);  // a valid analysis shows the frames by quality
    ShowQualityGraph();
    Frames->Redraw();
    UpdateStackButton();
    UpdateModeSummary();  // a master that did not fit the frames is no longer listed
}

void TMainWindow::ApplyModeLayout()
{
    const bool planet = !CurrentOptions.SurfaceMode;
    const bool dynamic = checkDynamicThreshold->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(lblCog), static_cast<QWidget*>(lblCogInfo)})
        w->setVisible(planet && !dynamic);
    checkDynamicThreshold->setVisible(planet);
    checkNormBrightnessStack->setVisible(planet);
    udStackBrightness2->setVisible(planet && checkNormBrightnessStack->isChecked());
    lblStackBright->setVisible(planet && checkNormBrightnessStack->isChecked());
    menuVariableTransparency->setEnabled(planet);
    if (!planet)
        radGrad->setChecked(true);
    radEdge->setEnabled(planet && btnOpenFiles->isEnabled() && radGrad->isEnabled());
    StageIcons[0]->setVisible(!planet);
    StageLabels[0]->setVisible(!planet);
    StageTimes[0]->setVisible(!planet);
    panelSurfaceSize->setVisible(!planet);
    CurrentOptions.EdgeQuality = radEdge->isChecked();
}

void TMainWindow::checkDynamicThresholdClick()
{
    const bool dynamic = checkDynamicThreshold->isChecked();
    CurrentOptions.CogDynamic = dynamic;
    if (dynamic) {
        TrackBar1->setRange(2, 20);
        TrackBar1->setValue(5);
    } else {
        TrackBar1->setRange(0, 255);
        TrackBar1->setValue(20);
    }
    lblCog->setText(QString::number(TrackBar1->value()));
    for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(lblCog), static_cast<QWidget*>(lblCogInfo)})
        w->setVisible(!dynamic);
}

void TMainWindow::udGradient2Change()
{
    const int value = udGradient2->value();
    CurrentOptions.GradientScaleControl = value;
    lblGradientSize->setText(QString::number(value));
    const int mode = State().Frames.Count > 0 ? State().Frames.ColourMode : 0;
    Label23->setText(Q(GradientScaleNote(value, mode)));
    QualitySettingChanged();
}

void TMainWindow::QualitySettingChanged()
{
    Control.Changed(TChange::QualityMeasure);
    if (Frames)
        Frames->UseStandardOrder();
}

void TMainWindow::checkRestackClick()
{
    if (checkRestack->isChecked()) {
        TImageStack unused;
        if (!LastStackAsReference(State(), unused, false))
            checkRestack->setChecked(false);
    }
    CurrentOptions.LastStackIsReference = checkRestack->isChecked();
    checkAutoReferenceSizeClick();
}

void TMainWindow::checkAutoReferenceSizeClick()
{
    CurrentOptions.AutoReferenceSize = checkAutoReferenceSize->isChecked();
    const bool manual = !checkRestack->isChecked() && !checkAutoReferenceSize->isChecked();
    trackRefCount->setVisible(manual);
    editRefCount->setVisible(manual);
    lblFrames->setVisible(manual);
    checkAutoReferenceSize->setVisible(!checkRestack->isChecked());
}

void TMainWindow::ColourItemClick(int mode)
{
    CurrentOptions.ChosenColorMode = mode;
    const TPipelineState& s = State();
    Control.ColourModeChosen(mode);
    const auto it = std::find(ColourModes.begin(), ColourModes.end(), mode);
    if (it != ColourModes.end())
        ColourItems[static_cast<std::size_t>(it - ColourModes.begin())]->setChecked(true);
    Frames->Redraw();
    udGradient2Change();
    const int colour = s.Frames.Count > 0 ? s.Frames.ColourMode : 0;
    checkRefineSuperPixel->setEnabled(btnOpenFiles->isEnabled() && (colour == 0 || colour == 1));
}

void TMainWindow::BufferingItemClick(int mode)
{
    AppliedBufferingMode = mode;
    Control.SetBufferingMode(PipelineView, mode);
    UpdateModeSummary();
}

void TMainWindow::ValidateStackField(QLineEdit* field, int maximum)
{
    bool ok = false;
    const qlonglong value = field->text().trimmed().toLongLong(&ok);
    const int clamped = ok ? (maximum == 100 ? ClampStackPercent(value) : ClampStackFrames(value)) : 0;
    field->setText(QString::number(clamped));
    SetBackground(field, clamped != 0 ? PaleGreen : PaleRed);
    for (int k = 0; k < 4; ++k) {
        bool okF = false, okP = false;
        const int f = tSaveF[static_cast<std::size_t>(k)]->text().toInt(&okF);
        const int p = tSaveP[static_cast<std::size_t>(k)]->text().toInt(&okP);
        CurrentOptions.StackFrames[static_cast<std::size_t>(k)] = okF ? ClampStackFrames(f) : 0;
        CurrentOptions.StackPercents[static_cast<std::size_t>(k)] = okP ? ClampStackPercent(p) : 0;
    }
}

void TMainWindow::ValidateStackFields()
{
    for (int k = 0; k < 4; ++k) {
        ValidateStackField(tSaveF[static_cast<std::size_t>(k)], 99999);
        ValidateStackField(tSaveP[static_cast<std::size_t>(k)], 100);
    }
}

void TMainWindow::SetControlsEnabled(bool enabled, bool secondary)
{
    const bool planet = !CurrentOptions.SurfaceMode;
    for (QWidget* w : std::initializer_list<QWidget*>{
             radioMaximumSize, radioOptimalSize, panelSurfaceSize, panelEdge, checkNormBrightnessStack, udStackBrightness2,
             checkSurfaceAccuracy, checkSurface, checkPlanet, checkDynamicThreshold, TrackBar1, lblCog, lblCogInfo, radGrad,
             radLocalQuality, radGlobalQuality, udGradient2, lblGradientSize, trackRefCount, checkRestack,
             checkAutoReferenceSize, editRefCount, radioTIF, radioPNG, radioFITS, checkSimpleFilename, checkOutputConvolved,
             editNamePattern,
             udBlend2, lblBlend, checkFolders, editOutputPrefix, lblDrizzle, checkDrizzleNone, checkDrizzle, checkDrizzle3,
             checkSubPixel, btnMoreOptions})
        w->setEnabled(enabled);
    checkFitsFloat->setEnabled(enabled && radioFITS->isChecked());
    for (QLineEdit* e : tSaveF)
        e->setEnabled(enabled);
    for (QLineEdit* e : tSaveP)
        e->setEnabled(enabled);
    radEdge->setEnabled(enabled && planet);
    const TFrames& frames = State().Frames;
    btnAnalyze->setEnabled(enabled && frames.Count > 2);
    if (secondary || State().Processing) {
        udThreadCount->setEnabled(enabled);
        lblThreads->setEnabled(enabled);
        for (QMenu* m : {menuFile, menuMemory, menuColor, menuAdvanced, menuCalibration, menuHelp})
            m->menuAction()->setEnabled(enabled);
        btnOpenFiles->setEnabled(enabled);
    }
    const int colour = frames.Count > 0 ? frames.ColourMode : 0;
    checkRefineSuperPixel->setEnabled(enabled && (colour == 0 || colour == 1));
    if (Frames) {
        Frames->SetControlsEnabled(enabled && frames.Count > 0);
        if (enabled && CurrentOptions.SurfaceMode && !frames.StabilisationDone)
            Frames->SetAPControlsEnabled(false);
    }
    if (enabled)
        ApplyModeLayout();
    UpdateStackButton();
    if (!enabled)
        btnProcess->setEnabled(false);
    repaint();
}

void TMainWindow::UpdateStackButton()
{
    const TFrames& frames = State().Frames;
    btnProcess->setEnabled(!Running() && btnAnalyze->isEnabled() && frames.EnabledCount > 2 && frames.APCount > 0);
}

void TMainWindow::checkDrizzleClick()
{
    CurrentOptions.Drizzle = checkDrizzle->isChecked() ? 1 : checkDrizzle3->isChecked() ? 2 : 0;
    // The label and the chosen button turn yellow while drizzle is on.
    auto paint = [](QWidget* w, bool yellow) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, yellow ? QColor(255, 255, 0) : QApplication::palette().color(QPalette::Window));
        w->setPalette(p);
    };
    paint(lblDrizzle, CurrentOptions.Drizzle > 0);
    paint(checkDrizzle, CurrentOptions.Drizzle == 1);
    paint(checkDrizzle3, CurrentOptions.Drizzle == 2);
    paint(checkDrizzleNone, false);
}

void TMainWindow::UpdateModeSummary()
{
    const TCalibration& calibration = State().Calibration;
    const TOptions& o = CurrentOptions;
    QString summary = State().BufferingMode == 2 ? "auto buffering" : State().BufferingMode != 0 ? "buffering" : "no buffering";
    if (o.DerotationActive)
        summary += ", rotation";
    if (o.SigmaClipping)
        summary += ", sigma clipping";
    if (o.VerticalBlur)
        summary += ", v blur";
    if (o.HorizontalBlur)
        summary += ", h blur";
    lblCores->setText(summary + QString::fromStdString(CalibrationSummary(calibration)));
    Disable1->setEnabled(calibration.Dark.Image.Width > 0 || calibration.Flat.Image.Width > 0);
}

TExperimentalWindow& TMainWindow::ExperimentalWindow()
{
    if (!Experimental)
        Experimental = std::make_unique<TExperimentalWindow>(*this);
    return *Experimental;
}

TformAbout& TMainWindow::AboutWindow()
{
    if (!About)
        About = std::make_unique<TformAbout>(*this);
    return *About;
}

TformExport& TMainWindow::ExportWindow()
{
    if (!Export)
        Export = std::make_unique<TformExport>(*this);
    return *Export;
}

TFormAfterStack& TMainWindow::AfterStackWindow()
{
    if (!AfterStack)
        AfterStack = std::make_unique<TFormAfterStack>(*this);
    return *AfterStack;
}

void TMainWindow::SetAfterStack(bool viewer, bool editor, bool wavelet, const std::string& viewerCommand,
                                const std::string& editorCommand, const std::string& waveletCommand)
{
    TOptions& o = CurrentOptions;
    o.AfterStackViewer = viewer;
    o.AfterStackEditor = editor;
    o.AfterStackWavelet = wavelet;
    o.ViewerCommand = viewerCommand;
    o.EditorCommand = editorCommand;
    o.WaveletCommand = waveletCommand;
}

void TMainWindow::SetDerotationActive(bool on)
{
    CurrentOptions.DerotationActive = on;
    Extras.AltAzActive = on;
    UpdateModeSummary();
}

void TMainWindow::ApplyDerotation(bool active, int first, int last, double altitude, double azimuth, double latitude,
                                  double duration)
{
    CurrentOptions.DerotationActive = Extras.AltAzActive = active;
    CurrentOptions.DerotationFirst = Extras.RotationFirstFrame = first;
    CurrentOptions.DerotationLast = Extras.RotationLastFrame = last;
    Extras.ObjectAltitude = altitude;
    Extras.ObjectAzimuth = azimuth;
    Extras.ObserverLatitude = latitude;
    Extras.RecordingDuration = duration;
    Control.Changed(TChange::FrameImage);  // prepared windows were not rotated so
    Frames->UseStandardOrder();
    UpdateModeSummary();
    Frames->Redraw();
}

void TMainWindow::SetBlurs(bool vertical, double verticalSigma, bool horizontal, double horizontalSigma, double brightness,
                           bool invalidate)
{
    TOptions& o = CurrentOptions;
    o.VerticalBlur = vertical;
    o.VerticalSigma = verticalSigma;
    o.HorizontalBlur = horizontal;
    o.HorizontalSigma = horizontalSigma;
    o.BrightnessModifier = brightness;
    Control.Changed(invalidate ? TChange::FrameImage : TChange::FrameImageKept);
    UpdateModeSummary();
    Frames->Redraw();
}

void TMainWindow::SetOnlyHorizontalQuality(bool on)
{
    CurrentOptions.OnlyHorizontalQuality = on;
    Control.Changed(TChange::QualityMeasure);
}

void TMainWindow::SetSigmaClipping(bool on)
{
    CurrentOptions.SigmaClipping = on;
    UpdateModeSummary();
}

void TMainWindow::LoadMasterClick(bool flat)
{
    if (Running())
        return;
    const QString file =
        MasterDialogHandler ? MasterDialogHandler()
                            : QFileDialog::getOpenFileName(this, "Open", QString::fromStdString(Extras.RecordingFolder),
                                                           "Supported Image Files (*.bmp *.png *.tif *.tiff *.jpg *.jpeg "
                                                           "*.fit *.fits *.fts)");
    if (!file.isEmpty()) {
        std::string error;
        if (Control.LoadMaster(flat, file.toStdString(), error)) {
            Frames->Redraw();
        } else {
            ShowMessage(QString::fromStdString(error));
        }
    }
    UpdateModeSummary();
}

void TMainWindow::ClearCalibrationClick()
{
    if (Running())
        return;
    Control.ClearCalibration();
    Flat1->setText("Load Flat");
    Frames->Redraw();
    UpdateModeSummary();
}

void TMainWindow::CreateMasterFrameClick()
{
    const TPipelineState& s = State();
    if (Running() || !s.Reader.IsOpen() || s.Reader.FrameCount() < 1)
        return;
    const QString folder = QString::fromStdString(Extras.RecordingFolder);
    const QString name = SaveDialogHandler ? SaveDialogHandler(folder, "master.tif")
                                           : QFileDialog::getSaveFileName(this, "Save Master Frame",
                                                                          QDir(folder).filePath("master.tif"), "TIF (*.tif)");
    if (name.isEmpty())
        return;
    SetControlsEnabled(false, true);
    RunActive = true;
    std::string error;
    // The dialog asked before replacing an existing file.
    const bool written = Control.CreateMasterFrame(PipelineView, name.toStdString(), error);
    RunActive = false;
    SetControlsEnabled(true, true);
    if (!written && error != "cancelled")
        ShowMessage(QString::fromStdString(error));
}

void TMainWindow::UpdateThreadDisplay()
{
    const int processors = std::max(ProcessorCount(), 1);
    const int count = std::clamp(udThreadCount->value(), 1, processors);
    CurrentOptions.ThreadCount = count;
    lblThreads->setText(QString("multi-core: %1 / %2").arg(count).arg(processors));
    UpdateModeSummary();
}

void TMainWindow::ShowRecordingsOpen(int n)
{
    for (int k = 1; k <= 7; ++k)
        SetStageIcon(static_cast<TStage>(k), TStageState::StageWaiting);
    lblProgress_Notes->setText(n >= 2 ? QString("%1 recordings open").arg(n)
                               : n == 1 ? QString("1 recording open")
                                        : QString("0 recordings open"));
}

void TMainWindow::ShowMessage(const QString& text)
{
    if (MessageHandler)
        MessageHandler(text);
    else
        QMessageBox::information(this, ProgramCaption, text);
}

// ---------------------------------------------------------------------------------------------
// Opening recordings

void TMainWindow::btnOpenFilesClick()
{
    if (Running())
        return;
    if (Frames->Playing())
        Frames->btnPlayClick();  // stops playback
    Control.CloseRecording(CurrentOptions);
    QString folder = Q(Extras.RecordingFolder);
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
    if (files.isEmpty())
        ResetView();
    else
        OpenRecordings(files);
    Frames->SetAPControlsEnabled(State().Frames.Count > 0 && !CurrentOptions.SurfaceMode);
}

QStringList TMainWindow::FFmpegExtensions() const
{
    return Q(Extras.FFmpegFiles).toLower().split(' ', Qt::SkipEmptyParts);
}

TQueueRules TMainWindow::QueueRules()
{
    TQueueRules rules;
    for (const QString& e : FFmpegExtensions())
        rules.ConvertedExtensions.push_back(S(e));
    // The conversion shows its own progress and failures.
    rules.Prepare = [this](const std::string& fileName, std::string&) { return S(PrepareFile(Q(fileName))); };
    return rules;
}

void TMainWindow::UseWholeFrame()
{
    CurrentOptions.TrackWidth = std::clamp(State().Reader.FrameWidth() / 8, 12, Extras.MaxWidth / 8);
    CurrentOptions.TrackHeight = std::clamp(State().Reader.FrameHeight() / 8, 6, Extras.MaxHeight / 8);
}

QString TMainWindow::PrepareFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString e = info.suffix().toLower();
    const QString n = info.fileName().toLower();
    if (e.isEmpty() || !FFmpegExtensions().contains(e))
        return fileName;
    if (n.contains(".avi.avi"))
        return fileName;
    // Our reader takes AVI files itself and other containers through the codec library: no
    // conversion is needed for what it opens.
    {
        TTinyAvi probe;
        if (probe.OpenRecording(S(fileName), 0, 10) && probe.FrameCount() > 0)
            return fileName;
    }
    // An earlier conversion is used again.
    const QString target = fileName + ".avi";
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
    SetNotes2(result == TConversionResult::Cancelled ? "Conversion of " + info.fileName() + " cancelled" : error);
    if (!error.isEmpty())
        Control.WriteLog("  " + S(error));
    return {};
}

void TMainWindow::OpenRecordings(const QStringList& files)
{
    ResetView();
    std::vector<std::string> names;
    for (const QString& f : files)
        names.push_back(S(f));
    if (Control.QueueRecordings(names, CurrentOptions, QueueRules()).Count > 0)
        ShowFirstRecording();
}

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
        lblProgress_Notes->setText("No valid files dropped!");
        return;
    }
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

void TMainWindow::ShowNoRecording()
{
    Frames->SetSliderMaximum(-1);
    Frames->Clear();
    SetControlsEnabled(false, false);
    Frames->setWindowTitle("Frame View");
    menuVariableTransparency->setEnabled(false);
    for (QLabel* p : StatusPanels)
        p->clear();
    statusBar()->setToolTip(QString());
    for (QLabel* t : StageTimes)
        t->clear();
    ImageQuality->setVisible(false);
}

void TMainWindow::ShowFirstRecording()
{
    Frames->SetFrameControlsEnabled(true);
    Frames->UseStandardOrder();
    CurrentOptions.AnchorX = CurrentOptions.AnchorY = 0;
    const int queued = Control.SelectFirstRecording();
    const TPipelineState& s = State();
    const bool folders = Control.ImageFoldersListed();
    if (!folders)
        Extras.RecordingFolder = S(QFileInfo(Q(s.CurrentFileName)).absolutePath());
    const QString shown = folders ? Q(s.CurrentFileName) : QFileInfo(Q(s.CurrentFileName)).fileName();
    Frames->setWindowTitle(shown);
    StatusPanels[1]->setText(shown);
    StatusPanels[2]->setText(QString("1/%1").arg(queued));

    ImageQuality->setVisible(false);
    // Only the first time in the program's life: "Surface" and "Expand" from the settings file.
    if (!FirstRecordingShown) {
        FirstRecordingShown = true;
        radioMaximumSize->setChecked(Extras.StartExpand);
        radioOptimalSize->setChecked(!Extras.StartExpand);
        if (StartSurface)
            checkSurface->setChecked(true);  // runs checkPlanetClick
    }
    btnFindSizeClick();

    if (s.Frames.Count <= 0) {
        ShowRecordingsOpen(0);
        StatusPanels[1]->clear();
        StatusPanels[2]->setText("0/0");
        Frames->setWindowTitle("Frame View");
    } else {
        ShowRecordingsOpen(queued);
        udGradient2Change();
        checkRefineSuperPixel->setEnabled(s.Frames.ColourMode == 0 || s.Frames.ColourMode == 1);
    }
    if (checkRestack->isChecked())
        checkRestackClick();
    if (CurrentOptions.SurfaceMode)
        Control.ClearPoints();
    statusBar()->setToolTip(Q(s.CurrentFileName));
}

void TMainWindow::btnFindSizeClick()
{
    const TPipelineState& s = State();
    const int frames = Control.OpenForViewing(CurrentOptions);
    if (frames > 0) {
        SetReferenceCountMaximum(std::max(frames, 1000));
        if (CurrentOptions.SurfaceMode || !Extras.RememberSize)
            UseWholeFrame();
        Control.TakeWindow(CurrentOptions, true);
        timerTest->start();
    }
    if (s.Frames.Count <= 0 && !CurrentOptions.SurfaceMode && !Monitor.Active()) {  // monitoring tries again
        const std::string reason = s.Reader.LastError();
        ShowMessage(QString("failed opening file %1. framecount: %2 fourcc: %3")
                        .arg(Q(s.CurrentFileName))
                        .arg(s.Reader.FrameCount())
                        .arg(reason.empty() ? QString() : Q(reason)));
        Control.CloseRecording(CurrentOptions);
    }
    SetControlsEnabled(s.Frames.Count > 0, false);
    UpdateStackButton();
    Frames->SetSliderMaximum(s.Frames.Count - 1);
    StatusPanels[0]->setText(QString("%1 Frames").arg(s.Frames.Count));
}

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

// ---------------------------------------------------------------------------------------------
// Runs

void TMainWindow::RunDriver(bool analyseOnly)
{
    if (Running())
        return;
    RunActive = true;
    const TPipelineState& s = State();
    const TOptions runOptions = CurrentOptions;  // the controls are disabled, but the run keeps its own copy
    const TRunResult result = analyseOnly ? Control.Analyse(runOptions, PipelineView) : Control.Stack(runOptions, PipelineView);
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
    FlashMainWindow(analyseOnly ? 4 : 10, analyseOnly ? 700 : 350);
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

void TMainWindow::btnCancelClick()
{
    Control.Cancel();
    checkMonitorFolder->setChecked(false);
}

void TMainWindow::FlashMainWindow(int count, int interval)
{
    if (!isActiveWindow())
        QApplication::alert(this, count * interval);
}

void TMainWindow::ShowQualityGraph()
{
    const TFrames& frames = State().Frames;
    if (!frames.AnalysisDone || frames.Count <= 0 || frames.Order.empty()) {
        ImageQuality->setVisible(false);
        return;
    }
    const TPicture graph =
        Control.QualityGraph(QualityGraphWidth, QualityGraphHeight, Frames->Position(), Frames->SortedOrder());
    ImageQuality->setPixmap(QPixmap::fromImage(ToQImage(graph)));
    ImageQuality->setVisible(true);
    if (!frames.AnalysisDone)
        Frames->RefreshViewingMode(false);  // every frame was rejected: back to the recording's order
}

void TMainWindow::ImageQualityMouseUp(int x, Qt::KeyboardModifiers modifiers)
{
    if (Running())
        return;
    const int width = ImageQuality->width() > 0 ? ImageQuality->width() : QualityGraphWidth;
    const int maximum = Frames->FrameSlider->maximum();
    Frames->ShowFrame(static_cast<int>(std::nearbyint(static_cast<double>(x) / width * maximum)));
    if (modifiers & Qt::ControlModifier) {
        for (QLineEdit* f : tSaveF)
            f->setText("0");
        tSaveP[0]->setText(QString::number(static_cast<int>(std::nearbyint(static_cast<double>(x) / width * 100.0))));
        for (int k = 1; k < 4; ++k)
            tSaveP[static_cast<std::size_t>(k)]->setText("0");
        ValidateStackFields();
    }
}

void TMainWindow::OutputFormatChange()
{
    const bool fits = radioFITS->isChecked();
    checkFitsFloat->setEnabled(fits && radioFITS->isEnabled());
    CurrentOptions.OutputFormat = fits ? (checkFitsFloat->isChecked() ? TOutputFormat::FitsFloat : TOutputFormat::Fits)
                                  : radioPNG->isChecked() ? TOutputFormat::Png
                                                          : TOutputFormat::Tif;
}

void TMainWindow::editNamePatternExit()
{
    const std::string pattern = S(editNamePattern->text().trimmed());
    const std::string problem = NamePatternProblem(pattern);
    if (problem.empty()) {
        CurrentOptions.NamePattern = pattern;
        editNamePattern->setStyleSheet(QString());
        editNamePattern->setToolTip(pattern.empty() ? QString("Stacks get the usual names")
                                                    : "Stacks are named " + Q(ExpandNamePattern(pattern, {"2026-12-16-1940_7", "jupiter", "", "PX_p10", "g3_ap35", ""})));
        return;
    }
    editNamePattern->setStyleSheet("background-color: rgb(255, 200, 200)");
    editNamePattern->setToolTip(Q(problem));
    ShowMessage(Q("Name pattern: " + problem));
}

void TMainWindow::SaveStackAs()
{
    const TPipelineState& s = State();
    if (Running() || s.LastStack.Width <= 0 || s.LastStack.Height <= 0)
        return;
    const QFileInfo recording(Q(s.CurrentFileName));
    QString folder = Q(Extras.RecordingFolder);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = recording.absolutePath();
    const QString proposed = recording.completeBaseName();
    QString name = SaveDialogHandler ? SaveDialogHandler(folder, proposed)
                                     : QFileDialog::getSaveFileName(this, "Save Stack", QDir(folder).filePath(proposed),
                                                                    "TIF (*.tif);;PNG (*.png);;FITS (*.fits)");
    if (name.isEmpty())
        return;
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix != "tif" && suffix != "png" && suffix != "fits" && suffix != "fit" && suffix != "fts")
        name += Q(FormatExtension(CurrentOptions.OutputFormat));
    TOptions options = CurrentOptions;
    options.OutputRaw = true;
    const TSaveResult result = SaveStack(s.LastStack, options, s.Kernel, S(QFileInfo(name).absolutePath()), "", "",
                                         S(name), "", "", s.LastStackFacts);
    if (!result.Error.empty())
        ShowMessage(Q(result.Error));
}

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
        if (const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget()); edit && edit->hasSelectedText())
            return false;
        if (!Frames->Picture().isNull())
            QGuiApplication::clipboard()->setImage(Frames->Picture());
        return true;
    }
    return false;
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While the about window is up, every key is its own (any key closes it).
    if (event->type() == QEvent::KeyPress && !(About && About->isVisible())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && HandleShortcut(key->key(), key->modifiers()))
            return true;
    } else if (watched == ImageQuality && event->type() == QEvent::MouseButtonRelease) {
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
    const int k = static_cast<int>(stage);
    if (k >= 1 && k <= 7) {
        StageIcons[static_cast<std::size_t>(k - 1)]->setPixmap(StageIconPixmap(state));
        StageStates[static_cast<std::size_t>(k - 1)] = state;
    }
}

void TMainWindow::SetStageTime(TStage stage, const QString& text)
{
    const int k = static_cast<int>(stage);
    if (k >= 1 && k <= 7)
        StageTimes[static_cast<std::size_t>(k - 1)]->setText(text);
}

void TMainWindow::SetFilesGauge(int position, int maximum)
{
    gaugeFiles->setRange(0, std::max(maximum, 1));
    gaugeFiles->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

void TMainWindow::SetStageGauge(int position, int maximum)
{
    Gauge2->setRange(0, std::max(maximum, 1));
    Gauge2->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}

void TMainWindow::SetNotes(const QString& text)
{
    lblProgress_Notes->setText(text);
}

void TMainWindow::SetNotes2(const QString& text)
{
    lblNotes2->setText(text);
}

void TMainWindow::SetStatusPanel(int panel, const QString& text)
{
    if (panel >= 0 && panel < 3)
        StatusPanels[static_cast<std::size_t>(panel)]->setText(text);
}

void TMainWindow::SetCancelEnabled(bool enabled)
{
    btnCancel->setEnabled(enabled);
}

void TMainWindow::SetStackEnabled(bool enabled)
{
    btnProcess->setEnabled(enabled && !Running());
}

void TMainWindow::SetMonitorFolderVisible(bool visible)
{
    checkMonitorFolder->setVisible(visible);
}

void TMainWindow::checkMonitorFolderClick(bool on)
{
    Control.SetMonitorFolderChecked(on);
    QPalette palette = checkMonitorFolder->palette();
    if (on && !State().CurrentFileName.empty()) {
        // The folder of the recording on show; only recordings newer than it are taken.
        const std::filesystem::path current(State().CurrentFileName);
        std::error_code ec;
        const auto reference = std::filesystem::last_write_time(current, ec);
        Monitor.Start(current.parent_path().string(), ec ? std::filesystem::file_time_type::clock::now() : reference);
        timerMonitorFolder->start();
        timerProcessMonitored->start();
        palette.setColor(QPalette::Window, QColor(255, 255, 0));
        checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(Monitor.Waiting()));
    } else {
        Monitor.Stop();
        timerMonitorFolder->stop();
        timerProcessMonitored->stop();
        palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        checkMonitorFolder->setText(" Monitor Folder");
    }
    checkMonitorFolder->setAutoFillBackground(true);
    checkMonitorFolder->setPalette(palette);
}

void TMainWindow::MonitorFolderScan()
{
    if (!Monitor.Active())
        return;
    const int waiting = Monitor.Scan();
    checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(waiting));
}

void TMainWindow::ProcessMonitoredFile()
{
    if (!Monitor.Active())
        return;
    // The box blinks yellow and green while monitoring.
    MonitorBlink = !MonitorBlink;
    QPalette palette = checkMonitorFolder->palette();
    palette.setColor(QPalette::Window, MonitorBlink ? QColor(0, 255, 0) : QColor(255, 255, 0));
    checkMonitorFolder->setPalette(palette);
    if (Running() || !State().PipelineIdle)
        return;
    const std::string next = Monitor.Next();
    if (next.empty())
        return;
    timerProcessMonitored->stop();
    OpenRecordings({Q(next)});
    if (State().Frames.Count > 0) {
        Monitor.Taken(next);
        checkMonitorFolder->setText(QString(" Monitoring, %1 files in queue").arg(Monitor.Waiting()));
        RunDriver(false);
    }
    if (Monitor.Active())
        timerProcessMonitored->start();
}

void TMainWindow::SetMemoryLabels(const QString& usage, const QString& amounts)
{
    lblMemory->setText(usage);
    lblMemory2->setText(amounts);
}

void TMainWindow::SetReferenceCount(int count)
{
    trackRefCount->setValue(count);
}

void TMainWindow::SetReferenceCountMaximum(int maximum)
{
    trackRefCount->setMaximum(std::max(maximum, MinimumReferenceCount));
    Control.SetReferenceCountMaximum(trackRefCount->maximum());
}

}  // namespace ph::ui
