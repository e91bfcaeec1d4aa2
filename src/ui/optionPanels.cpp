/*
 * Builds six group boxes of settings and status controls, each wholly in its constructor: the
 * widgets are created, given object names, ranges and start values, then placed in a grid. Each
 * widget has its box, or a container inside that box, as parent, so Qt deletes it with the box and
 * the member pointers own nothing. No signals are connected here. Where a slider or spin box has a
 * text beside it, the two agree at the start only because both are set by hand, so a new default
 * has to be entered in both places.
 */
#include "ui/optionPanels.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>

#include <algorithm>

#include "driver/processRecordings.h"
#include "run/processHelpers.h"
#include "ui/qtPipelineView.h"

namespace ph::ui {

namespace {

// Sets the Qt object name, the string by which findChild and style sheet selectors reach a widget.
// The compiler does not check such strings, so renaming a member without its name, or the reverse,
// goes unnoticed. The result is the plain QWidget pointer; the constructors below ignore it
// because they already hold the pointer with its exact type.
QWidget* Named(QWidget* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

}  // namespace

// Relies on Qt making radio buttons with the same parent exclude each other. Surface and Planet
// are children of the box, Expand and Crop are children of panelSurfaceSize, so each pair keeps a
// choice of its own. Creating all four on the box would turn them into one group, and checking
// Expand would then clear Planet.
TStabilisationPanel::TStabilisationPanel(QWidget* parent) : QGroupBox("Image Stabilization", parent)
{
    checkSurface = new QRadioButton("Surface", this);
    Named(checkSurface, "checkSurface");
    checkSurface->setToolTip("For Solar and Lunar recordings");
    checkPlanet = new QRadioButton("Planet (COG)", this);
    Named(checkPlanet, "checkPlanet");
    checkPlanet->setChecked(true);
    checkDynamicThreshold = new QCheckBox("Dynamic Background", this);
    Named(checkDynamicThreshold, "checkDynamicThreshold");
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    Named(TrackBar1, "TrackBar1");
    TrackBar1->setToolTip("Set the background value manually");
    // The slider covers the levels of an 8-bit value, 0 to 255. Its start of 20 is repeated as the
    // text of lblCog below, which does not follow the slider by itself.
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(20);
    lblCogInfo = new QLabel("thresh.", this);
    lblCog = new QLabel("20", this);
    Named(lblCog, "lblCog");
    // A container rather than loose widgets: it can be shown, hidden or disabled as one, and it
    // separates the radio buttons inside it from those of the box.
    panelSurfaceSize = new QWidget(this);
    Named(panelSurfaceSize, "panelSurfaceSize");
    checkSurfaceAccuracy = new QCheckBox("Jumpy Recordings", panelSurfaceSize);
    Named(checkSurfaceAccuracy, "checkSurfaceAccuracy");
    checkSurfaceAccuracy->setToolTip("Slower, but sometimes more accurate for jumpy recordings");
    radioMaximumSize = new QRadioButton("Expand", panelSurfaceSize);
    Named(radioMaximumSize, "radioMaximumSize");
    radioMaximumSize->setToolTip("Maximum possible image size (edges will contain less data)");
    radioOptimalSize = new QRadioButton("Crop", panelSurfaceSize);
    Named(radioOptimalSize, "radioOptimalSize");
    radioOptimalSize->setToolTip("Cropped image size");
    radioMaximumSize->setChecked(true);
    {
        // The braces let each layout be called l. The margins are zero because the outer grid
        // already has its own; with the default ones this panel would sit indented against the
        // rows above it.
        auto* l = new QGridLayout(panelSurfaceSize);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel("Stack Size", panelSurfaceSize), 0, 0);
        l->addWidget(radioMaximumSize, 0, 1);
        l->addWidget(radioOptimalSize, 0, 2);
        l->addWidget(checkSurfaceAccuracy, 1, 0, 1, 3);
    }
    {
        // Three columns, set by the slider row: caption, slider, value. The other rows span
        // columns to fit, so a fourth item beside the slider means widening their spans too.
        auto* l = new QGridLayout(this);
        l->addWidget(checkSurface, 0, 0);
        l->addWidget(checkPlanet, 0, 1, 1, 2);
        l->addWidget(checkDynamicThreshold, 1, 0, 1, 3);
        l->addWidget(lblCogInfo, 2, 0);
        l->addWidget(TrackBar1, 2, 1);
        l->addWidget(lblCog, 2, 2);
        l->addWidget(panelSurfaceSize, 3, 0, 1, 3);
    }
}

// Holds two independent choices among radio buttons with one parent: the estimator, and local or
// global quality. Sharing a parent would make all six exclude each other, so each choice gets its
// own QButtonGroup, and the order in which the groups are filled matters.
TQualityPanel::TQualityPanel(QWidget* parent) : QGroupBox("Quality Estimator", parent)
{
    radEdge = new QRadioButton("Edge", this);
    Named(radEdge, "radEdge");
    radEdge->setToolTip("Useful for small and bright targets (Mercury, Venus, Mars)");
    radGrad = new QRadioButton("Gradient", this);
    Named(radGrad, "radGrad");
    radGrad->setChecked(true);
    radGrad->setToolTip("Detail measured over the whole window and around every alignment point, in plain levels");
    radSharpness = new QRadioButton("Sharpness", this);
    Named(radSharpness, "radSharpness");
    radSharpness->setToolTip("The gradient measured against each frame's own light and noise: thin cloud and noise "
                             "do not rank the frames (also in the Advanced menu)");
    radMatch = new QRadioButton("Match", this);
    Named(radMatch, "radMatch");
    radMatch->setToolTip("Each frame compared with the recording's mean: blur and the seeing's local warping lower "
                         "it, light and noise do not (also in the Advanced menu)");
    // Must be filled before radLocalQuality is checked further down. Qt leaves buttons that belong
    // to a group out of the exclusion by parent, so at that point radGrad keeps its check; without
    // this group, checking radLocalQuality would clear it. The group adopts radGrad as its checked
    // button when it is added.
    auto* estimatorGroup = new QButtonGroup(this);
    for (QRadioButton* b : {radEdge, radGrad, radSharpness, radMatch})
        estimatorGroup->addButton(b);
    panelEdge = new QWidget(this);
    Named(panelEdge, "panelEdge");
    panelEdge->setToolTip("Disable the shadow side of the planet!");
    {
        // names and cells run in parallel and share the index of EdgeBoxes, so an entry moved in
        // one must move in the other. For example, k = 4 creates qR at row 1, column 2. The cells
        // go round a 3 by 3 grid row by row and leave out row 1, column 1, which the disc takes.
        static const char* const names[8] = {"qLB", "qB", "qRB", "qL", "qR", "qLO", "qO", "qRO"};
        static const int cells[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
        auto* l = new QGridLayout(panelEdge);
        l->setContentsMargins(0, 0, 0, 0);
        for (int k = 0; k < 8; ++k) {
            EdgeBoxes[k] = new QCheckBox(panelEdge);
            Named(EdgeBoxes[k], names[k]);
            // All eight start checked, so directions are excluded by clearing boxes, as the
            // panel's tooltip asks.
            EdgeBoxes[k]->setChecked(true);
            l->addWidget(EdgeBoxes[k], cells[k][0], cells[k][1], Qt::AlignCenter);
        }
        // The filled circle stands for the planet in the middle of the eight boxes. fromUtf8
        // expects the bytes of the literal to be UTF-8, so the compiler's execution character set
        // has to be UTF-8 as well.
        auto* disc = new QLabel(QString::fromUtf8("\u25CF"), panelEdge);
        disc->setAlignment(Qt::AlignCenter);
        l->addWidget(disc, 1, 1);
    }
    panelGradient = new QWidget(this);
    Named(panelGradient, "panelGradient");
    udGradient2 = new QSpinBox(panelGradient);
    Named(udGradient2, "udGradient2");
    // The start value is the lowest one allowed, 2, and lblGradientSize repeats it as text.
    udGradient2->setRange(2, 6);
    udGradient2->setValue(2);
    lblGradientSize = new QLabel("2", panelGradient);
    Named(lblGradientSize, "lblGradientSize");
    Label23 = new QLabel(panelGradient);
    Named(Label23, "Label23");
    {
        auto* l = new QGridLayout(panelGradient);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel("Noise Robust", panelGradient), 0, 0);
        l->addWidget(udGradient2, 0, 1);
        l->addWidget(lblGradientSize, 0, 2);
        l->addWidget(Label23, 1, 0, 1, 3);
    }
    radLocalQuality = new QRadioButton("Local     ( AP )", this);
    Named(radLocalQuality, "radLocalQuality");
    radLocalQuality->setToolTip("Quality is determined around each AP (every AP uses a different subset of frames!)");
    radGlobalQuality = new QRadioButton("Global    ( Frame )", this);
    Named(radGlobalQuality, "radGlobalQuality");
    radGlobalQuality->setToolTip(
        "Quality is determined for the entire frame (each AP uses the same subset of frames to stack)");
    radLocalQuality->setChecked(true);
    // Separates local and global from any other radio button in the box. Since radLocalQuality is
    // already checked when it is added, the group starts with a checked button.
    auto* localGroup = new QButtonGroup(this);
    localGroup->addButton(radLocalQuality);
    localGroup->addButton(radGlobalQuality);
    {
        auto* l = new QGridLayout(this);
        l->addWidget(radEdge, 0, 0);
        l->addWidget(radGrad, 0, 1);
        l->addWidget(radSharpness, 1, 0);
        l->addWidget(radMatch, 1, 1);
        l->addWidget(panelEdge, 2, 0, 1, 2);
        l->addWidget(panelGradient, 3, 0, 1, 2);
        l->addWidget(radLocalQuality, 4, 0);
        l->addWidget(radGlobalQuality, 4, 1);
    }
    // Matches the start choice, Gradient: panelGradient stays visible and panelEdge does not. A
    // hidden widget takes no room in a grid, so row 2 collapses. The two settings belong together;
    // a different default estimator needs a different panel shown here.
    panelEdge->setVisible(false);
}

// Offers the number of reference frames twice, as a slider and as an editable field, both starting
// at 200.
TReferencePanel::TReferencePanel(QWidget* parent) : QGroupBox("Reference Frame", parent)
{
    checkRestack = new QCheckBox("Last Stack is Reference", this);
    Named(checkRestack, "checkRestack");
    checkAutoReferenceSize = new QCheckBox("Auto size (quality based)", this);
    Named(checkAutoReferenceSize, "checkAutoReferenceSize");
    trackRefCount = new QSlider(Qt::Horizontal, this);
    Named(trackRefCount, "trackRefCount");
    // The range has to come before the value. A new QSlider runs from 0 to 99 and setValue clamps,
    // so setting 200 first would leave 99 while the field beside it still read 200.
    trackRefCount->setRange(MinimumReferenceCount, 1000);
    trackRefCount->setValue(200);
    trackRefCount->setToolTip("Or set the amount of frames manually");
    lblFrames = new QLabel("Frames", this);
    editRefCount = new QLineEdit("200", this);
    Named(editRefCount, "editRefCount");
    editRefCount->setMaximumWidth(60);
    {
        auto* l = new QGridLayout(this);
        l->addWidget(checkRestack, 0, 0, 1, 3);
        l->addWidget(checkAutoReferenceSize, 1, 0, 1, 3);
        l->addWidget(lblFrames, 2, 0);
        l->addWidget(trackRefCount, 2, 1);
        l->addWidget(editRefCount, 2, 2);
    }
}

// Collects the output format, up to four frame counts and four percentages, brightness and
// sharpening options, and the naming of the stacks. The count and percentage fields are kept in
// two arrays with a common index, which is also their column in the grid.
TStackOptionsPanel::TStackOptionsPanel(QWidget* parent) : QGroupBox("Stack Options", parent)
{
    radioTIF = new QRadioButton("TIF", this);
    Named(radioTIF, "radioTIF");
    radioTIF->setToolTip("Save output as 16-bit/channel TIF (uncompressed)");
    radioPNG = new QRadioButton("PNG", this);
    Named(radioPNG, "radioPNG");
    radioPNG->setToolTip("Save output as 16-bit/channel PNG (lossless)");
    radioFITS = new QRadioButton("FITS", this);
    Named(radioFITS, "radioFITS");
    radioFITS->setToolTip("Save output as FITS, with the frames' times, the frame count and the recording's camera in "
                          "its header");
    checkFitsFloat = new QCheckBox("Float", this);
    Named(checkFitsFloat, "checkFitsFloat");
    checkFitsFloat->setToolTip("FITS with 32-bit floating-point samples instead of 16-bit integers");
    // Floating-point samples apply to FITS alone and the box starts with TIF, so this starts
    // disabled. A change of the default format below has to change this line too.
    checkFitsFloat->setEnabled(false);
    radioTIF->setChecked(true);
    // These three are the only radio buttons in the box and would exclude each other anyway; the
    // explicit group keeps that true if another set of radio buttons is added.
    auto* formatGroup = new QButtonGroup(this);
    formatGroup->addButton(radioTIF);
    formatGroup->addButton(radioPNG);
    formatGroup->addButton(radioFITS);
    // Four parallel tables read with the same k: k = 1 makes tSaveF2 with 500 frames and tSaveP2
    // with 20 per cent.
    static const char* const frameNames[4] = {"tSaveF1", "tSaveF2", "tSaveF3", "tSaveF4"};
    static const char* const percentNames[4] = {"tSaveP1", "tSaveP2", "tSaveP3", "tSaveP4"};
    static const char* const frameTexts[4] = {"12345", "500", "1000", "0"};
    static const char* const percentTexts[4] = {"10", "20", "40", "80"};
    // One validator serves all eight fields and belongs to the panel, since setValidator does not
    // take ownership. It lets in digits only, so no sign, space or decimal point can be typed.
    // Empty text is acceptable, which lets a field be cleared, and the size is not limited: 250
    // passes as a percentage, and a long row of digits may not fit an int. Code that reads the
    // fields has to allow for both.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (int k = 0; k < 4; ++k) {
        // Qt's Tab order follows creation by default. Making both fields of a column in one pass
        // lets Tab go from a count to the percentage below it, then on to the next column.
        tSaveF[k] = new QLineEdit(frameTexts[k], this);
        Named(tSaveF[k], frameNames[k]);
        tSaveP[k] = new QLineEdit(percentTexts[k], this);
        Named(tSaveP[k], percentNames[k]);
        tSaveF[k]->setToolTip("A stack will be produced when this amount of frames were processed");
        tSaveP[k]->setToolTip("A stack will be produced when this % of frames has been processed");
        for (QLineEdit* e : {tSaveF[k], tSaveP[k]}) {
            e->setValidator(digits);
            e->setFixedWidth(56);
        }
    }
    checkNormBrightnessStack = new QCheckBox("Normalize Stack", this);
    Named(checkNormBrightnessStack, "checkNormBrightnessStack");
    checkNormBrightnessStack->setToolTip(
        "Normalize the brightness of the resulting stack (both dark and white points)");
    udStackBrightness2 = new QSpinBox(this);
    Named(udStackBrightness2, "udStackBrightness2");
    // The step of 5 governs the arrows only; a typed 72 is accepted. lblStackBright repeats the
    // start value as 70%.
    udStackBrightness2->setRange(5, 100);
    udStackBrightness2->setSingleStep(5);
    udStackBrightness2->setValue(70);
    lblStackBright = new QLabel("70%", this);
    Named(lblStackBright, "lblStackBright");
    checkOutputConvolved = new QCheckBox("Sharpened", this);
    Named(checkOutputConvolved, "checkOutputConvolved");
    checkOutputConvolved->setToolTip("Also save sharpened images (for previewing)");
    checkOutputConvolved->setChecked(true);
    lblBlendCaption = new QLabel("Blend RAW in for      %", this);
    lblBlendCaption->setToolTip("Blend in the Raw stack");
    udBlend2 = new QSpinBox(this);
    Named(udBlend2, "udBlend2");
    udBlend2->setToolTip("Blend in the Raw stack");
    // The spin box does not count in per cent: its start value of 10 stands beside a label that
    // reads 50. Code that uses the value has to convert it, and the label has to be changed along
    // with the default.
    udBlend2->setRange(0, 19);
    udBlend2->setValue(10);
    lblBlend = new QLabel("50", this);
    Named(lblBlend, "lblBlend");
    checkFolders = new QCheckBox("Save in Folders", this);
    Named(checkFolders, "checkFolders");
    checkFolders->setToolTip("Save output stacks in folders");
    editOutputPrefix = new QLineEdit(this);
    Named(editOutputPrefix, "editOutputPrefix");
    editOutputPrefix->setToolTip("Add a prefix to each stacks filename");
    editOutputPrefix->setPlaceholderText("Prefix");
    checkSimpleFilename = new QCheckBox("Simple Filename for RAW", this);
    Named(checkSimpleFilename, "checkSimpleFilename");
    checkSimpleFilename->setToolTip("Use prefix and input filename, but no metadata in output filename. Warning, may "
                                    "overwrite existing output (and no possibility for multiple stacks!)");
    editNamePattern = new QLineEdit(this);
    Named(editNamePattern, "editNamePattern");
    // A placeholder is only drawn, it is not the field's text. Until something is typed, text() is
    // empty, which by the tooltip means the usual names and not the example pattern.
    editNamePattern->setPlaceholderText("Name pattern, e.g. {time}-{name}_{set}");
    editNamePattern->setToolTip("Name stacks by a pattern of {time} (the frames' mean time as 2026-12-16-1940_7, for "
                                "derotation programs), {name}, {prefix}, {set}, {quality} and {drizzle}; empty for the "
                                "usual names");
    {
        auto* l = new QGridLayout(this);
        l->addWidget(radioTIF, 0, 0);
        l->addWidget(radioPNG, 0, 1);
        l->addWidget(radioFITS, 0, 2);
        l->addWidget(checkFitsFloat, 0, 3);
        l->addWidget(new QLabel("Number of frames to stack:", this), 1, 0, 1, 4);
        l->addWidget(new QLabel("Frame percentage to stack:", this), 3, 0, 1, 4);
        // Counts go in row 2 and percentages in row 4, under their captions in rows 1 and 3, with
        // k as the column.
        for (int k = 0; k < 4; ++k) {
            l->addWidget(tSaveF[k], 2, k);
            l->addWidget(tSaveP[k], 4, k);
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
        // Created last, so by default Tab reaches it after editNamePattern although it stands one
        // row higher. The check box beside it spans three columns to leave column 3 free for it.
        btnMoreOptions = new QPushButton("More file options", this);
        Named(btnMoreOptions, "btnMoreOptions");
        l->addWidget(btnMoreOptions, 9, 3);
        l->addWidget(editNamePattern, 10, 0, 1, 4);
    }
}

// The three drizzle choices are the only radio buttons in this box, so their common parent is
// enough to make them exclusive and no QButtonGroup is needed. Adding other radio buttons directly
// to the box would pull them into the same choice.
TAdvancedPanel::TAdvancedPanel(QWidget* parent) : QGroupBox("Advanced Settings", parent)
{
    checkRefineSuperPixel = new QCheckBox("HQ Refine", this);
    Named(checkRefineSuperPixel, "checkRefineSuperPixel");
    checkSubPixel = new QCheckBox("Sub-pixel Stacking", this);
    Named(checkSubPixel, "checkSubPixel");
    checkSubPixel->setToolTip("Add every frame at its exact sub-pixel shift instead of the nearest whole pixel");
    lblDrizzle = new QLabel("Drizzle", this);
    Named(lblDrizzle, "lblDrizzle");
    // Labels and radio buttons normally let their parent show through. With this flag they paint
    // their own palette background, so a colour set in the palette becomes visible; the three
    // buttons below get the same.
    lblDrizzle->setAutoFillBackground(true);
    checkDrizzleNone = new QRadioButton("Off", this);
    Named(checkDrizzleNone, "checkDrizzleNone");
    checkDrizzleNone->setToolTip("recommended");
    checkDrizzle = new QRadioButton("1.5 X", this);
    Named(checkDrizzle, "checkDrizzle");
    checkDrizzle->setToolTip("Only recommended for undersampled images (drizzle 3x, resize to 1.5x)");
    checkDrizzle3 = new QRadioButton("3.0 X", this);
    Named(checkDrizzle3, "checkDrizzle3");
    checkDrizzle3->setToolTip("Save original 300% drizzle file");
    checkDrizzleNone->setChecked(true);
    for (QRadioButton* b : {checkDrizzleNone, checkDrizzle, checkDrizzle3})
        b->setAutoFillBackground(true);
    checkResample = new QCheckBox("Resample Stack 200%", this);
    Named(checkResample, "checkResample");
    checkResample->setVisible(false);
    {
        auto* l = new QGridLayout(this);
        l->addWidget(checkRefineSuperPixel, 0, 0, 1, 2);
        l->addWidget(checkSubPixel, 0, 2, 1, 2);
        l->addWidget(lblDrizzle, 1, 0);
        l->addWidget(checkDrizzleNone, 1, 1);
        l->addWidget(checkDrizzle, 1, 2);
        l->addWidget(checkDrizzle3, 1, 3);
    }
}

// Shows the progress of a run: notes, one row for each of seven stages, two gauges, the quality
// graph, memory and threads. StageIcons, StageStates, StageLabels and StageTimes share one index,
// which is the stage number less one.
TInformationPanel::TInformationPanel(QWidget* parent) : QGroupBox("Information", parent)
{
    udThreadCount = new QSpinBox(this);
    Named(udThreadCount, "udThreadCount");
    // Keeps the upper limit at 1 or more even if the processor count comes back as zero: 8 gives 1
    // to 8, 0 gives 1 to 1. A new spin box holds 0, which the range lifts to 1, so the panel
    // starts at one thread.
    udThreadCount->setRange(1, std::max(ProcessorCount(), 1));
    lblThreads = new QLabel(this);
    Named(lblThreads, "lblThreads");
    lblThreads->setToolTip("Click to set optimal amount of threads");
    // A QLabel looks like plain text, so the hand cursor is the visible hint that it can be
    // clicked.
    lblThreads->setCursor(Qt::PointingHandCursor);
    btnCancel = new QPushButton("Cancel...", this);
    Named(btnCancel, "btnCancel");
    btnCancel->setEnabled(false);
    checkMonitorFolder = new QCheckBox("Monitor Folder", this);
    Named(checkMonitorFolder, "checkMonitorFolder");
    checkMonitorFolder->setVisible(false);
    ImageQuality = new QLabel(this);
    Named(ImageQuality, "ImageQuality");
    ImageQuality->setFixedSize(QualityGraphWidth, QualityGraphHeight);
    ImageQuality->setToolTip("After analysis, this graph shows the quality of the frames (green line is ordered)");
    ImageQuality->setVisible(false);
    {
        // Its place is kept while it is hidden, so that the fixed-size window does not grow when the
        // graph appears after an analysis.
        QSizePolicy policy = ImageQuality->sizePolicy();
        // sizePolicy() returns a copy, so the flag has no effect until the policy is set back on
        // the label.
        policy.setRetainSizeWhenHidden(true);
        ImageQuality->setSizePolicy(policy);
    }
    lblProgress_Notes = new QLabel("0 recordings open", this);
    Named(lblProgress_Notes, "lblProgress_Notes");
    lblNotes2 = new QLabel(this);
    Named(lblNotes2, "lblNotes2");
    // A problem names its recording with the whole path: it wraps instead of being cut off.
    lblNotes2->setWordWrap(true);
    lblMemory = new QLabel(this);
    Named(lblMemory, "lblMemory");
    lblMemory->setToolTip("Current memory usage of the program (it will never use more than what is available)");
    lblMemory2 = new QLabel(this);
    Named(lblMemory2, "lblMemory2");
    lblMemory2->setToolTip("Current memory usage of the program (it will try to not use more than what is available)");
    lblCores = new QLabel(this);
    Named(lblCores, "lblCores");
    gaugeFiles = new QProgressBar(this);
    Named(gaugeFiles, "gaugeFiles");
    Gauge2 = new QProgressBar(this);
    Named(Gauge2, "Gauge2");
    for (QProgressBar* g : {gaugeFiles, Gauge2}) {
        // An empty bar at rest. The maximum must not be 0 here: Qt draws a bar with the range 0 to
        // 0 as a moving busy indicator.
        g->setRange(0, 1);
        g->setValue(0);
        g->setTextVisible(false);
        g->setMaximumHeight(12);
    }
    // In stage order, because the loop below takes the name by the same index as the stage.
    static const char* const timeNames[7] = {
        "lblProgress_Surface_Time", "lblProgress_Buffer_Time", "lblProgress_Reference_Time", "lblProgress_Align_Time",
        "lblProgress_Stack_Time",   "lblProgress_MAP1_Time",   "lblProgress_MAP2_Time"};
    // Made without a parent, since the box can have only one top-level layout. Adding it to the
    // box's grid below hands over its ownership; the labels are already children of the box.
    auto* stages = new QGridLayout;
    // Stage numbers start at 1 and the arrays at 0: k = 0 is stage 1 with the icon im1, k = 6 is
    // stage 7 with im7.
    for (int k = 0; k < 7; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        StageIcons[idx] = new QLabel(this);
        StageIcons[idx]->setObjectName(QString("im%1").arg(k + 1));
        StageIcons[idx]->setFixedSize(16, 16);
        StageIcons[idx]->setPixmap(StageIconPixmap(TStageState::StageWaiting));
        // Records which state the icon shows. The two are separate, so whatever changes one has to
        // change the other.
        StageStates[idx] = TStageState::StageWaiting;
        StageLabels[idx] = new QLabel(StageLabel(static_cast<TStage>(k + 1)), this);
        StageTimes[idx] = new QLabel(this);
        Named(StageTimes[idx], timeNames[k]);
        // Keeps the column's width while the times are still empty, so the rows do not shift when
        // the first one appears.
        StageTimes[idx]->setMinimumWidth(70);
        stages->addWidget(StageIcons[idx], k, 0);
        stages->addWidget(StageLabels[idx], k, 1);
        stages->addWidget(StageTimes[idx], k, 2);
    }
    // Hidden rather than left out, so every index of StageTimes holds a valid label and loops over
    // the stages need no exception.
    StageTimes[6]->setVisible(false);  // "MAP Recombination" has no time label
    {
        auto* l = new QGridLayout(this);
        l->addWidget(lblProgress_Notes, 0, 0, 1, 2);
        l->addWidget(lblNotes2, 1, 0, 1, 2);
        l->addLayout(stages, 2, 0, 1, 2);
        l->addWidget(new QLabel("Files", this), 3, 0);
        l->addWidget(gaugeFiles, 3, 1);
        l->addWidget(new QLabel("Stage", this), 4, 0);
        l->addWidget(Gauge2, 4, 1);
        l->addWidget(btnCancel, 5, 0, 1, 2);
        l->addWidget(checkMonitorFolder, 6, 0, 1, 2);
        l->addWidget(ImageQuality, 7, 0, 1, 2);
        l->addWidget(lblMemory, 8, 0, 1, 2);
        l->addWidget(lblMemory2, 9, 0, 1, 2);
        auto* threads = new QHBoxLayout;
        threads->addWidget(udThreadCount);
        // The stretch gives the spare width to the label, so the spin box stays narrow.
        threads->addWidget(lblThreads, 1);
        l->addLayout(threads, 10, 0, 1, 2);
        l->addWidget(lblCores, 11, 0, 1, 2);
        // Row 12 is empty and takes all spare height, which keeps the rows above it together at
        // the top.
        l->setRowStretch(12, 1);
    }
}

}  // namespace ph::ui
