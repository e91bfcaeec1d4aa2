// The main window: its option controls loaded from the options, connected, and their handlers.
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
#include "ui/finishingWindow.h"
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

// Loads the controls in three steps: first those with handling of their own, then those listed in
// OptionBindings, whose Follow functions refresh what hangs on the value, and last the thread
// count, which UpdateThreadDisplay also limits to the processors present.
void TMainWindow::LoadSettingsIntoControls()
{
    // Derotation is remembered with the experimental window's figures.
    TakeRememberedDerotation(Extras, CurrentOptions);
    // Everything below reads this copy, because setting a control can run code that writes
    // CurrentOptions. checkRestackClick, for one, stores AutoReferenceSize from a box that is
    // loaded only later, in the bindings loop. The loop sets that box from the copy, and its
    // Follow then stores the right value again.
    const TOptions o = CurrentOptions;
    ShowQualityMeasure();
    for (int k = 0; k < 8; ++k)
        QualityPanel->EdgeBoxes[k]->setChecked(o.EdgeSides[k]);
    StabilisationPanel->radioMaximumSize->setChecked(o.SurfaceExpand);
    StabilisationPanel->radioOptimalSize->setChecked(!o.SurfaceExpand);
    InfoPanel->udThreadCount->setValue(std::max(o.ThreadCount, 1));
    ReferencePanel->trackRefCount->setValue(o.ReferenceCount);
    // The text is taken from the slider, not from the option, so it shows the value after the
    // slider has limited it to its range.
    ReferencePanel->editRefCount->setText(QString::number(ReferencePanel->trackRefCount->value()));
    StabilisationPanel->checkDynamicThreshold->setChecked(o.CogDynamic);
    // One slider serves two thresholds with different ranges. The range is set before the value,
    // since a slider cuts a value to the range it has at that moment.
    if (o.CogDynamic) {
        StabilisationPanel->TrackBar1->setRange(2, 40);
        StabilisationPanel->TrackBar1->setValue(o.CogDynamicThreshold);
    } else {
        StabilisationPanel->TrackBar1->setRange(0, 255);
        StabilisationPanel->TrackBar1->setValue(o.CogThreshold);
    }
    StabilisationPanel->lblCog->setText(QString::number(StabilisationPanel->TrackBar1->value()));
    for (QWidget* w :
         {static_cast<QWidget*>(StabilisationPanel->TrackBar1), static_cast<QWidget*>(StabilisationPanel->lblCog),
          static_cast<QWidget*>(StabilisationPanel->lblCogInfo)})
        w->setVisible(!o.CogDynamic);
    // FITS follows from the output format itself, while TIF and PNG come from remembered ticks.
    // FITS goes before both, and TIF before PNG if both are remembered.
    const bool fits = o.OutputFormat == TOutputFormat::Fits || o.OutputFormat == TOutputFormat::FitsFloat;
    StackPanel->radioTIF->setChecked(!fits && Extras.TifChecked);
    StackPanel->radioPNG->setChecked(!fits && !Extras.TifChecked && Extras.PngChecked);
    StackPanel->radioFITS->setChecked(fits);
    StackPanel->checkFitsFloat->setChecked(o.OutputFormat == TOutputFormat::FitsFloat);
    StackPanel->checkFitsFloat->setEnabled(fits);
    StackPanel->editNamePattern->setText(Q(o.NamePattern));
    for (int k = 0; k < 4; ++k) {
        StackPanel->tSaveF[k]->setText(QString::number(o.StackFrames[k]));
        StackPanel->tSaveP[k]->setText(QString::number(o.StackPercents[k]));
    }
    // The handler is connected to clicked, which setChecked does not send, so it is called by
    // hand. Each start therefore begins without the last stack as reference.
    ReferencePanel->checkRestack->setChecked(false);
    checkRestackClick();
    Frames->udAPSize2->setValue(o.APSize);
    Frames->ShowAPSizeChoice(o.APSizeAuto);
    menuAlignColourPlanes->setChecked(o.AlignColourPlanes);
    Frames->udRefMinBright2->setValue(o.MinBright);
    Frames->checkMinBrightAuto->setChecked(o.MinBrightAuto);
    Frames->checkReplace->setChecked(o.ReplaceAPs);
    // The options that live in one control each: the control shows the value, and what else the
    // window shows for it follows.
    for (const TOptionBinding& b : OptionBindings()) {
        if (b.Check)
            b.Check->setChecked(o.*b.Flag);
        else
            b.Spin->setValue(o.*b.Value);
        // Called directly, because a control that already holds the value sends no signal and its
        // dependent labels would stay as they were.
        if (b.Follow)
            b.Follow();
    }
    UpdateThreadDisplay();
}

// Each entry ties one control to one option through a member pointer, either a box with a bool or
// a spin box with an int; the unused pair is null. Follow, if given, runs after the option is
// stored. LoadSettingsIntoControls and ConnectHandlers both walk this table, so an option added
// here is loaded and connected without further code.
std::vector<TMainWindow::TOptionBinding> TMainWindow::OptionBindings()
{
    // Shared by the box and the spin box, so either one brings the label and the visibility up to
    // date. It reads CurrentOptions, which must hold the new value before it is called.
    const auto showBrightness = [this] {
        const bool on = CurrentOptions.NormalizeStack;
        StackPanel->lblStackBright->setText(QString::number(CurrentOptions.StackBrightness) + "%");
        StackPanel->udStackBrightness2->setVisible(on);
        StackPanel->lblStackBright->setVisible(on);
    };
    // The spin box counts in steps of five: a value of 6 is shown as 30. The three blend controls
    // are visible only while convolved output is on.
    const auto showBlend = [this] {
        StackPanel->lblBlend->setText(QString::number(5 * CurrentOptions.BlendSpin));
        for (QWidget* w : {static_cast<QWidget*>(StackPanel->udBlend2), static_cast<QWidget*>(StackPanel->lblBlend),
                           static_cast<QWidget*>(StackPanel->lblBlendCaption)})
            w->setVisible(CurrentOptions.OutputConvolved);
    };
    const auto showSimpleFilename = [this] {
        SetBackground(StackPanel->checkSimpleFilename,
                      CurrentOptions.SimpleFilename ? QColor(Qt::yellow) : palette().color(QPalette::Button));
    };
    // The order of an entry is box, spin box, flag, value, follow. Both loops test the box first
    // and use the spin box only where it is null, so an entry needs exactly one of the two.
    return {
        {StabilisationPanel->checkSurfaceAccuracy, nullptr, &TOptions::JumpyRecordings, nullptr, nullptr},
        {ReferencePanel->checkAutoReferenceSize, nullptr, &TOptions::AutoReferenceSize, nullptr,
         [this] { checkAutoReferenceSizeClick(); }},
        {nullptr, QualityPanel->udGradient2, nullptr, &TOptions::GradientScaleControl, [this] { udGradient2Change(); }},
        {StackPanel->checkNormBrightnessStack, nullptr, &TOptions::NormalizeStack, nullptr, showBrightness},
        {nullptr, StackPanel->udStackBrightness2, nullptr, &TOptions::StackBrightness, showBrightness},
        {StackPanel->checkOutputConvolved, nullptr, &TOptions::OutputConvolved, nullptr, showBlend},
        {nullptr, StackPanel->udBlend2, nullptr, &TOptions::BlendSpin, showBlend},
        {StackPanel->checkFolders, nullptr, &TOptions::SaveInFolders, nullptr, nullptr},
        {StackPanel->checkSimpleFilename, nullptr, &TOptions::SimpleFilename, nullptr, showSimpleFilename},
        {AdvancedPanel->checkRefineSuperPixel, nullptr, &TOptions::HQRefine, nullptr, nullptr},
        {AdvancedPanel->checkSubPixel, nullptr, &TOptions::SubPixelStacking, nullptr, nullptr},
        {AdvancedPanel->checkResample, nullptr, &TOptions::Resample200, nullptr, nullptr},
    };
}

// Makes the window's lasting connections. Handlers on toggled or valueChanged also run when code
// sets the control, while those on clicked, triggered or textEdited are meant for the user's own
// actions. Changing one kind to the other changes what happens while settings are loaded.
void TMainWindow::ConnectHandlers()
{
    for (const TOptionBinding& b : OptionBindings()) {
        // The lambdas take a copy of the entry, because the table is a temporary that is gone when
        // this loop ends. The option is stored before Follow runs, as Follow reads it.
        if (b.Check)
            connect(b.Check, &QCheckBox::toggled, this, [this, b](bool on) {
                CurrentOptions.*b.Flag = on;
                if (b.Follow)
                    b.Follow();
            });
        else
            connect(b.Spin, qOverload<int>(&QSpinBox::valueChanged), this, [this, b](int v) {
                CurrentOptions.*b.Value = v;
                if (b.Follow)
                    b.Follow();
            });
    }
    connect(btnOpenFiles, &QPushButton::clicked, this, &TMainWindow::btnOpenFilesClick);
    connect(btnAnalyze, &QPushButton::clicked, this, &TMainWindow::btnAnalyzeClick);
    connect(btnProcess, &QPushButton::clicked, this, &TMainWindow::btnProcessClick);
    connect(InfoPanel->btnCancel, &QPushButton::clicked, this, &TMainWindow::btnCancelClick);
    connect(InfoPanel->checkMonitorFolder, &QCheckBox::toggled, this, &TMainWindow::checkMonitorFolderClick);
    // One button of the planet and surface pair is enough: it toggles on both changes, and
    // checkPlanetClick reads its state for itself.
    connect(StabilisationPanel->checkSurface, &QRadioButton::toggled, this, [this](bool) { checkPlanetClick(); });
    // Connected to clicked on purpose. checkDynamicThresholdClick puts the slider back to a
    // starting value, which would overwrite the stored threshold if loading the settings ran it
    // too.
    connect(StabilisationPanel->checkDynamicThreshold, &QCheckBox::clicked, this,
            &TMainWindow::checkDynamicThresholdClick);
    // The value goes to whichever threshold is in use, so CogDynamic must be right before the
    // slider's range or value is changed.
    connect(StabilisationPanel->TrackBar1, &QSlider::valueChanged, this, [this](int v) {
        (CurrentOptions.CogDynamic ? CurrentOptions.CogDynamicThreshold : CurrentOptions.CogThreshold) = v;
        StabilisationPanel->lblCog->setText(QString::number(v));
        if (Frames && !Running())
            Frames->Redraw();
    });
    // Being toggled off means the optimal size was chosen, so the other button needs no
    // connection. The choice is stored at once, but the open recording is reworked only in surface
    // mode, with the window shown and no run going on.
    connect(StabilisationPanel->radioMaximumSize, &QRadioButton::toggled, this, [this](bool on) {
        CurrentOptions.SurfaceExpand = on;
        if (Shown && CurrentOptions.SurfaceMode && !Running()) {
            Control.SurfaceSizeChanged(CurrentOptions);
            Frames->UseStandardOrder();
            Frames->Redraw();
            UpdateStackButton();
        }
    });
    const std::pair<QRadioButton*, TQualityMeasure> measures[] = {
        {QualityPanel->radEdge, TQualityMeasure::Edge},
        {QualityPanel->radGrad, TQualityMeasure::Gradient},
        {QualityPanel->radSharpness, TQualityMeasure::Sharpness},
        {QualityPanel->radMatch, TQualityMeasure::Match}};
    // Switching sends one signal for the button left and one for the button taken; only the latter
    // chooses a measure. The capture is written measure = measure because C++17 does not let a
    // lambda capture a structured binding by name.
    for (const auto& [radio, measure] : measures)
        connect(radio, &QRadioButton::toggled, this, [this, measure = measure](bool on) {
            if (on)
                QualityMeasureChosen(measure);
        });
    for (int k = 0; k < 8; ++k)
        connect(QualityPanel->EdgeBoxes[k], &QCheckBox::toggled, this, [this, k](bool on) {
            // Each box switches one of the eight sides of the edge measure and shows its state in
            // green or red. Since the measure itself changes, the quality setting counts as
            // changed.
            CurrentOptions.EdgeSides[k] = on;
            SetBackground(QualityPanel->EdgeBoxes[k], on ? QColor(Qt::green) : QColor(Qt::red));
            QualitySettingChanged();
        });
    // Local and global quality are one flag, set as the opposite of the global button.
    connect(QualityPanel->radGlobalQuality, &QRadioButton::toggled, this,
            [this](bool global) { CurrentOptions.LocalQuality = !global; });
    connect(ReferencePanel->checkRestack, &QCheckBox::clicked, this, &TMainWindow::checkRestackClick);
    // The slider is the master of the reference count: the text field sets the slider, and this
    // handler passes the value on to the text, the options and the control.
    connect(ReferencePanel->trackRefCount, &QSlider::valueChanged, this, [this](int v) {
        ReferencePanel->editRefCount->setText(QString::number(v));
        CurrentOptions.ReferenceCount = v;
        Control.SetReferenceCount(v);
    });
    connect(ReferencePanel->editRefCount, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const int v = ReferencePanel->editRefCount->text().trimmed().toInt(&ok);
        // Text that is no number is dropped. In either case the field is then rewritten from the
        // slider, so a number outside the range is replaced by the limit that the slider kept.
        if (ok)
            ReferencePanel->trackRefCount->setValue(v);
        ReferencePanel->editRefCount->setText(QString::number(ReferencePanel->trackRefCount->value()));
    });
    connect(ReferencePanel->editRefCount, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        // While the user types, small numbers wait until editing is finished, as they may be the
        // start of a longer one. Typing 1500 leaves the slider alone at 1 and 15, then moves it at
        // 150 and 1500. The slider's rewriting of the text cannot come back here, because setText
        // does not send textEdited.
        if (ok && v > 100)
            ReferencePanel->trackRefCount->setValue(v);
    });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             StackPanel->radioTIF, StackPanel->radioPNG, StackPanel->radioFITS, StackPanel->checkFitsFloat})
        connect(b, &QAbstractButton::toggled, this, [this](bool) { OutputFormatChange(); });
    connect(StackPanel->editNamePattern, &QLineEdit::editingFinished, this, &TMainWindow::editNamePatternExit);
    for (int k = 0; k < 4; ++k) {
        QLineEdit* f = StackPanel->tSaveF[k];
        QLineEdit* p = StackPanel->tSaveP[k];
        // The second argument does two jobs: it is the largest value of the row, and a value of
        // 100 tells ValidateStackField that the field holds a percentage. True refuses a number
        // that the row already has.
        connect(f, &QLineEdit::editingFinished, this, [this, f] { ValidateStackField(f, 99999, true); });
        connect(p, &QLineEdit::editingFinished, this, [this, p] { ValidateStackField(p, 100, true); });
    }
    connect(StackPanel->editOutputPrefix, &QLineEdit::textChanged, this,
            [this](const QString& t) { CurrentOptions.OutputPrefix = S(t); });
    // All three buttons call the same handler, which reads their state anew, so it does not matter
    // which signal comes first.
    for (QRadioButton* b : {AdvancedPanel->checkDrizzleNone, AdvancedPanel->checkDrizzle, AdvancedPanel->checkDrizzle3})
        connect(b, &QRadioButton::toggled, this, [this] { checkDrizzleClick(); });
    connect(InfoPanel->udThreadCount, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int) { UpdateThreadDisplay(); });

    connect(menuSaveStackAs, &QAction::triggered, this, &TMainWindow::SaveStackAs);
    connect(menuExit, &QAction::triggered, this, &QWidget::close);
    connect(Disable1, &QAction::triggered, this, &TMainWindow::ClearCalibrationClick);
    connect(StackPanel->btnMoreOptions, &QPushButton::clicked, this, [this] {
        TFormAfterStack& window = AfterStackWindow();
        // The button opens and closes the window in turn. FormShow runs before the window appears.
        if (window.isVisible()) {
            window.hide();
            return;
        }
        window.FormShow();
        window.show();
    });
    connect(menuFinishing, &QAction::triggered, this, [this] {
        TFinishingWindow& window = FinishingWindow();
        window.show();
        window.raise();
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
    connect(menuLoadKernel, &QAction::triggered, this, &TMainWindow::LoadKernelClick);
    connect(menuSaveKernel, &QAction::triggered, this, &TMainWindow::SaveKernelClick);
    // The numbers are the buffering modes that UpdateModeSummary names: 0 is off, 1 is on and 2 is
    // automatic.
    connect(menuBufferingOff, &QAction::triggered, this, [this] { BufferingItemClick(0); });
    connect(menuBufferingOn, &QAction::triggered, this, [this] { BufferingItemClick(1); });
    connect(menuBufferingAuto, &QAction::triggered, this, [this] { BufferingItemClick(2); });
    // Menu item k stands for ColourModes[k], so the two arrays must keep the same order.
    for (int k = 0; k < 7; ++k)
        connect(ColourItems[k], &QAction::triggered, this, [this, k] { ColourItemClick(ColourModes[k]); });
    connect(menuAlignColourPlanes, &QAction::toggled, this, [this](bool on) { CurrentOptions.AlignColourPlanes = on; });
    // This option also counts as a change of the quality setting, unlike its neighbours, which
    // only store their flag.
    connect(menuVariableTransparency, &QAction::toggled, this, [this](bool on) {
        CurrentOptions.VariableTransparency = on;
        QualitySettingChanged();
    });
    connect(menuDetectArtifacts, &QAction::toggled, this, [this](bool on) { CurrentOptions.DetectArtifacts = on; });
    // The menu's two measures are two of the quality group's four: ticking one chooses it,
    // unticking it goes back to the plain gradient.
    for (const auto& [item, measure] : {std::pair{menuSharpnessQuality, TQualityMeasure::Sharpness},
                                        std::pair{menuMatchQuality, TQualityMeasure::Match}})
        connect(item, &QAction::toggled, this, [this, measure = measure](bool on) {
            // Unticking falls back to the gradient only if the item's measure is still the one in
            // use. When another measure has already replaced it, the new choice stands.
            if (on)
                QualityMeasureChosen(measure);
            else if (QualityMeasureOf(CurrentOptions) == measure)
                QualityMeasureChosen(TQualityMeasure::Gradient);
        });
    // Resampling has two choices here: ticked gives Lanczos3, unticked gives CatmullRom.
    connect(menuLanczosResampling, &QAction::toggled, this,
            [this](bool on) { CurrentOptions.Resampling = on ? TResampling::Lanczos3 : TResampling::CatmullRom; });
    connect(menuCheckVersion, &QAction::triggered, this, [this] { ShowMessage("Not yet implemented"); });
    connect(menuAbout, &QAction::triggered, this, [this] { AboutWindow().Open(); });
    connect(menuExport, &QAction::triggered, this, [this] { ExportWindow().show(); });
}

// ---------------------------------------------------------------------------------------------
// Handlers of the option controls

void TMainWindow::checkPlanetClick()
{
    // The button can toggle before the frame view has been created; nothing is done then.
    if (!Frames)
        return;
    // A reference into the state, so the count and StabilisationDone read further down are those
    // left by ModeChanged.
    const TFrames& frames = State().Frames;
    CurrentOptions.SurfaceMode = StabilisationPanel->checkSurface->isChecked();
    // A surface recording starts with no anchor and with a window as large as the frame allows.
    // Without an open reader there is no frame size to take, so the window stays as it is.
    if (CurrentOptions.SurfaceMode) {
        CurrentOptions.AnchorX = CurrentOptions.AnchorY = 0;
        if (State().Reader.IsOpen())
            UseWholeFrame();
    }
    // The mode, anchor and window are in the options before this call, which gets them as they now
    // stand. The layout, the order of frames and the drawing come after it, since they show the
    // state it leaves.
    Control.ModeChanged(CurrentOptions);
    Frames->UseStandardOrder();
    ApplyModeLayout();
    Frames->SetAPControlsEnabled(!Running() && frames.Count > 0 &&
                                 (!CurrentOptions.SurfaceMode || frames.StabilisationDone));
    Frames->RefreshViewingMode(false);  // a valid analysis shows the frames by quality
    ShowQualityGraph();
    Frames->Redraw();
    UpdateStackButton();
    UpdateModeSummary();  // a master that did not fit the frames is no longer listed
}

// Shows and hides what belongs to one kind of recording only. It reads the enabled state of other
// controls, so SetControlsEnabled calls it after setting them.
void TMainWindow::ApplyModeLayout()
{
    const bool planet = !CurrentOptions.SurfaceMode;
    const bool dynamic = StabilisationPanel->checkDynamicThreshold->isChecked();
    for (QWidget* w :
         {static_cast<QWidget*>(StabilisationPanel->TrackBar1), static_cast<QWidget*>(StabilisationPanel->lblCog),
          static_cast<QWidget*>(StabilisationPanel->lblCogInfo)})
        w->setVisible(planet && !dynamic);
    StabilisationPanel->checkDynamicThreshold->setVisible(planet);
    StackPanel->checkNormBrightnessStack->setVisible(planet);
    // The brightness figures need both a planet and the ticked normalising box, so they are not
    // shown for surfaces even if the box is still ticked.
    StackPanel->udStackBrightness2->setVisible(planet && StackPanel->checkNormBrightnessStack->isChecked());
    StackPanel->lblStackBright->setVisible(planet && StackPanel->checkNormBrightnessStack->isChecked());
    menuVariableTransparency->setEnabled(planet);
    // Surface recordings have no limb: the edge measure gives way to the gradient.
    if (!planet && QualityMeasureOf(CurrentOptions) == TQualityMeasure::Edge)
        QualityMeasureChosen(TQualityMeasure::Gradient);
    // The open button and the gradient button tell whether the controls are enabled at present.
    // Without them a change of mode could enable the edge button while the rest is disabled.
    QualityPanel->radEdge->setEnabled(planet && btnOpenFiles->isEnabled() && QualityPanel->radGrad->isEnabled());
    // The first stage has a place in the list for surface recordings only, so its icon, label and
    // time are hidden together for planets.
    InfoPanel->StageIcons[0]->setVisible(!planet);
    InfoPanel->StageLabels[0]->setVisible(!planet);
    InfoPanel->StageTimes[0]->setVisible(!planet);
    StabilisationPanel->panelSurfaceSize->setVisible(!planet);
    ShowQualityMeasure();
}

// The one way by which the radio buttons, the menu items and the change of mode choose a measure.
// The buttons are brought into line each time, but the results are marked as changed only if the
// measure is a different one, so choosing the same again costs nothing.
void TMainWindow::QualityMeasureChosen(TQualityMeasure measure)
{
    const bool changed = QualityMeasureOf(CurrentOptions) != measure;
    SetQualityMeasure(CurrentOptions, measure);
    ShowQualityMeasure();
    if (changed)
        QualitySettingChanged();
}

// Shows the measure in the two places that offer it, the radio buttons and the menu, without
// choosing it again.
void TMainWindow::ShowQualityMeasure()
{
    const TQualityMeasure measure = QualityMeasureOf(CurrentOptions);
    const std::pair<QAbstractButton*, TQualityMeasure> radios[] = {
        {QualityPanel->radEdge, TQualityMeasure::Edge},
        {QualityPanel->radGrad, TQualityMeasure::Gradient},
        {QualityPanel->radSharpness, TQualityMeasure::Sharpness},
        {QualityPanel->radMatch, TQualityMeasure::Match}};
    for (const auto& [radio, m] : radios)
        if (m == measure) {
            // Blocks the button being ticked, whose toggled signal would call QualityMeasureChosen
            // again. The button that goes off in exchange may still send its signal, but the
            // handler ignores anything that is not a tick.
            const QSignalBlocker quiet(radio);
            radio->setChecked(true);
        }
    for (const auto& [item, m] : {std::pair{menuSharpnessQuality, TQualityMeasure::Sharpness},
                                  std::pair{menuMatchQuality, TQualityMeasure::Match}}) {
        // Both items are set, so the one that no longer applies loses its tick. The blocker keeps
        // that from being taken as the user going back to the gradient.
        const QSignalBlocker quiet(item);
        item->setChecked(m == measure);
    }
    // The three measures other than the edge share the gradient's panel.
    const bool edge = measure == TQualityMeasure::Edge;
    QualityPanel->panelEdge->setVisible(edge);
    QualityPanel->panelGradient->setVisible(!edge);
}

// Runs on the user's click and starts the chosen kind of threshold from a fixed value: 5 for the
// dynamic one, 20 for the plain one.
void TMainWindow::checkDynamicThresholdClick()
{
    const bool dynamic = StabilisationPanel->checkDynamicThreshold->isChecked();
    // Stored before the slider is touched. Its handler picks the option to write by this flag, and
    // setting the range alone can already change the value.
    CurrentOptions.CogDynamic = dynamic;
    if (dynamic) {
        StabilisationPanel->TrackBar1->setRange(2, 20);
        StabilisationPanel->TrackBar1->setValue(5);
    } else {
        StabilisationPanel->TrackBar1->setRange(0, 255);
        StabilisationPanel->TrackBar1->setValue(20);
    }
    StabilisationPanel->lblCog->setText(QString::number(StabilisationPanel->TrackBar1->value()));
    for (QWidget* w :
         {static_cast<QWidget*>(StabilisationPanel->TrackBar1), static_cast<QWidget*>(StabilisationPanel->lblCog),
          static_cast<QWidget*>(StabilisationPanel->lblCogInfo)})
        w->setVisible(!dynamic);
}

// Takes the value from the spin box rather than an argument, so it can also be called when only
// the colour mode has changed and the note beside the box needs new text.
void TMainWindow::udGradient2Change()
{
    const int value = QualityPanel->udGradient2->value();
    CurrentOptions.GradientScaleControl = value;
    QualityPanel->lblGradientSize->setText(QString::number(value));
    // With no recording open there is no colour mode to ask for, and the note is written for mode
    // 0.
    const int mode = State().Frames.Count > 0 ? State().Frames.ColourMode : 0;
    QualityPanel->Label23->setText(Q(GradientScaleNote(value, mode)));
    QualitySettingChanged();
}

// Tells the control that quality results no longer match the settings, then puts the frames back
// in their standard order, since an order by quality would belong to the old measure.
void TMainWindow::QualitySettingChanged()
{
    Control.Changed(TChange::QualityMeasure);
    if (Frames)
        Frames->UseStandardOrder();
}

// The tick is accepted only if there is a last stack that can serve as reference; otherwise it is
// taken back. The option is stored from the box after that test, and the count's controls follow.
void TMainWindow::checkRestackClick()
{
    if (ReferencePanel->checkRestack->isChecked()) {
        // Only the answer matters here: the image is a local that is dropped on return.
        TImageStack unused;
        if (!LastStackAsReference(State(), unused, false))
            ReferencePanel->checkRestack->setChecked(false);
    }
    CurrentOptions.LastStackIsReference = ReferencePanel->checkRestack->isChecked();
    checkAutoReferenceSizeClick();
}

// The controls have three states. With the last stack as reference, both the count and the
// automatic box are hidden. With the automatic size, only the box is shown. With neither, the box
// and the manual count are shown.
void TMainWindow::checkAutoReferenceSizeClick()
{
    CurrentOptions.AutoReferenceSize = ReferencePanel->checkAutoReferenceSize->isChecked();
    const bool manual =
        !ReferencePanel->checkRestack->isChecked() && !ReferencePanel->checkAutoReferenceSize->isChecked();
    ReferencePanel->trackRefCount->setVisible(manual);
    ReferencePanel->editRefCount->setVisible(manual);
    ReferencePanel->lblFrames->setVisible(manual);
    ReferencePanel->checkAutoReferenceSize->setVisible(!ReferencePanel->checkRestack->isChecked());
}

// The chosen mode and the mode the frames end up with are kept apart: ChosenColorMode holds the
// user's choice, while the controls at the end go by the ColourMode found in the state after the
// control has dealt with it.
void TMainWindow::ColourItemClick(int mode)
{
    CurrentOptions.ChosenColorMode = mode;
    const TPipelineState& s = State();
    Control.ColourModeChosen(mode);
    // Ticks the menu item of the mode, if it has one. setChecked does not send triggered, so this
    // does not run the handler again.
    const auto it = std::find(ColourModes.begin(), ColourModes.end(), mode);
    if (it != ColourModes.end())
        ColourItems[it - ColourModes.begin()]->setChecked(true);
    Frames->Redraw();
    udGradient2Change();
    const int colour = s.Frames.Count > 0 ? s.Frames.ColourMode : 0;
    // The open button serves as the sign that the controls are enabled, so choosing a colour while
    // they are off does not enable this box by itself.
    AdvancedPanel->checkRefineSuperPixel->setEnabled(btnOpenFiles->isEnabled() && (colour == 0 || colour == 1));
}

// The control gets the mode first, because the summary reads it from the state and not from
// AppliedBufferingMode.
void TMainWindow::BufferingItemClick(int mode)
{
    AppliedBufferingMode = mode;
    Control.SetBufferingMode(PipelineView, mode);
    UpdateModeSummary();
}

// Checks one field, writes back the number that counts, and then reads the options for both rows
// from the fields. Zero stands for an unused set, shown in red; anything that is not a number
// becomes zero.
void TMainWindow::ValidateStackField(QLineEdit* field, int maximum, bool refuseRepeat)
{
    bool ok = false;
    // Read as a 64-bit number so that an entry too large for an int, such as 5000000000, still
    // reaches the limit instead of failing as no number.
    const qlonglong value = field->text().trimmed().toLongLong(&ok);
    int clamped = ok ? (maximum == 100 ? ClampStackPercent(value) : ClampStackFrames(value)) : 0;
    // A set that repeats another of its row would only write the same stack again.
    const auto& row = maximum == 100 ? StackPanel->tSaveP : StackPanel->tSaveF;
    // Zeros are exempt, since several sets may be unused at once. With percentages 10, 20, 0 and
    // 0, typing 20 into the third field finds the second one and turns the third back to 0.
    if (refuseRepeat && clamped != 0)
        for (QLineEdit* other : row)
            if (other != field && other->text().trimmed() == QString::number(clamped))
                clamped = 0;
    field->setText(QString::number(clamped));
    SetBackground(field, clamped != 0 ? PaleGreen : PaleRed);
    // All eight values are taken over, not just the one checked, so the options agree with what
    // both rows show.
    for (int k = 0; k < 4; ++k) {
        bool okF = false, okP = false;
        const int f = StackPanel->tSaveF[k]->text().toInt(&okF);
        const int p = StackPanel->tSaveP[k]->text().toInt(&okP);
        CurrentOptions.StackFrames[k] = okF ? ClampStackFrames(f) : 0;
        CurrentOptions.StackPercents[k] = okP ? ClampStackPercent(p) : 0;
    }
}

// Passes each of the eight fields through the same check, so text still being edited is brought
// into the options as well.
void TMainWindow::ValidateStackFields()
{
    for (int k = 0; k < 4; ++k) {
        ValidateStackField(StackPanel->tSaveF[k], 99999);
        ValidateStackField(StackPanel->tSaveP[k], 100);
    }
}

// Switches the recording's controls together. The thread count, the menus and the open button are
// included only if secondary is set or a run is in progress. ShowNoRecording passes false for it,
// so that a new recording can still be opened from the emptied window.
void TMainWindow::SetControlsEnabled(bool enabled, bool secondary)
{
    const bool planet = !CurrentOptions.SurfaceMode;
    for (QWidget* w : std::initializer_list<QWidget*>{StabilisationPanel->radioMaximumSize,
                                                      StabilisationPanel->radioOptimalSize,
                                                      StabilisationPanel->panelSurfaceSize,
                                                      QualityPanel->panelEdge,
                                                      StackPanel->checkNormBrightnessStack,
                                                      StackPanel->udStackBrightness2,
                                                      StabilisationPanel->checkSurfaceAccuracy,
                                                      StabilisationPanel->checkSurface,
                                                      StabilisationPanel->checkPlanet,
                                                      StabilisationPanel->checkDynamicThreshold,
                                                      StabilisationPanel->TrackBar1,
                                                      StabilisationPanel->lblCog,
                                                      StabilisationPanel->lblCogInfo,
                                                      QualityPanel->radGrad,
                                                      QualityPanel->radSharpness,
                                                      QualityPanel->radMatch,
                                                      QualityPanel->radLocalQuality,
                                                      QualityPanel->radGlobalQuality,
                                                      QualityPanel->udGradient2,
                                                      QualityPanel->lblGradientSize,
                                                      ReferencePanel->trackRefCount,
                                                      ReferencePanel->checkRestack,
                                                      ReferencePanel->checkAutoReferenceSize,
                                                      ReferencePanel->editRefCount,
                                                      StackPanel->radioTIF,
                                                      StackPanel->radioPNG,
                                                      StackPanel->radioFITS,
                                                      StackPanel->checkSimpleFilename,
                                                      StackPanel->checkOutputConvolved,
                                                      StackPanel->editNamePattern,
                                                      StackPanel->udBlend2,
                                                      StackPanel->lblBlend,
                                                      StackPanel->checkFolders,
                                                      StackPanel->editOutputPrefix,
                                                      AdvancedPanel->lblDrizzle,
                                                      AdvancedPanel->checkDrizzleNone,
                                                      AdvancedPanel->checkDrizzle,
                                                      AdvancedPanel->checkDrizzle3,
                                                      AdvancedPanel->checkSubPixel,
                                                      StackPanel->btnMoreOptions})
        w->setEnabled(enabled);
    // Only FITS has a floating point form, so this box needs its radio button ticked as well.
    StackPanel->checkFitsFloat->setEnabled(enabled && StackPanel->radioFITS->isChecked());
    for (QLineEdit* e : StackPanel->tSaveF)
        e->setEnabled(enabled);
    for (QLineEdit* e : StackPanel->tSaveP)
        e->setEnabled(enabled);
    QualityPanel->radEdge->setEnabled(enabled && planet);
    const TFrames& frames = State().Frames;
    // Analysing takes at least three frames. This comes before UpdateStackButton, which looks at
    // whether the analyse button is enabled.
    btnAnalyze->setEnabled(enabled && frames.Count > 2);
    if (secondary || State().Processing) {
        InfoPanel->udThreadCount->setEnabled(enabled);
        InfoPanel->lblThreads->setEnabled(enabled);
        for (QMenu* m : {menuFile, menuMemory, menuColor, menuAdvanced, menuCalibration, menuHelp})
            m->menuAction()->setEnabled(enabled);
        btnOpenFiles->setEnabled(enabled);
    }
    const int colour = frames.Count > 0 ? frames.ColourMode : 0;
    AdvancedPanel->checkRefineSuperPixel->setEnabled(enabled && (colour == 0 || colour == 1));
    if (Frames) {
        Frames->SetControlsEnabled(enabled && frames.Count > 0);
        // In surface mode points can be placed only after stabilisation, so their controls are
        // switched off again after the general call.
        if (enabled && CurrentOptions.SurfaceMode && !frames.StabilisationDone)
            Frames->SetAPControlsEnabled(false);
    }
    // Runs after the loop, because the layout reads the gradient button's state and may switch the
    // edge button accordingly.
    if (enabled)
        ApplyModeLayout();
    UpdateStackButton();
    if (!enabled)
        btnProcess->setEnabled(false);
    // Painted at once rather than at the next turn of the event loop, as a caller may go straight
    // on to long work, as CreateMasterFrameClick does.
    repaint();
}

// Stacking needs an idle program, an enabled analyse button, enough enabled frames and at least
// one alignment point. Whatever changes one of these must call this again, since nothing here
// watches for it.
void TMainWindow::UpdateStackButton()
{
    const TFrames& frames = State().Frames;
    btnProcess->setEnabled(!Running() && btnAnalyze->isEnabled() && frames.EnabledCount >= MinimumStackFrames &&
                           frames.APCount > 0);
}

// Stores 0, 1 or 2 from the three buttons. It goes by their present state and not by the signal,
// so being called for both the button left and the button taken does no harm.
void TMainWindow::checkDrizzleClick()
{
    CurrentOptions.Drizzle = AdvancedPanel->checkDrizzle->isChecked() ? 1
        : AdvancedPanel->checkDrizzle3->isChecked()                   ? 2
                                                                      : 0;
    // The label and the chosen button turn yellow while drizzle is on.
    auto paint = [](QWidget* w, bool yellow) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, yellow ? QColor(255, 255, 0) : QApplication::palette().color(QPalette::Window));
        w->setPalette(p);
    };
    paint(AdvancedPanel->lblDrizzle, CurrentOptions.Drizzle > 0);
    paint(AdvancedPanel->checkDrizzle, CurrentOptions.Drizzle == 1);
    paint(AdvancedPanel->checkDrizzle3, CurrentOptions.Drizzle == 2);
    // This button is not highlighted; it is given the application's own colour.
    paint(AdvancedPanel->checkDrizzleNone, false);
}

// Builds the line of active modes from the options and the state. With buffering off, derotation
// and vertical blur on, it begins "no buffering, rotation, v blur", and the calibration's text is
// added at the end.
void TMainWindow::UpdateModeSummary()
{
    const TCalibration& calibration = State().Calibration;
    const TOptions& o = CurrentOptions;
    QString summary = State().BufferingMode == 2 ? "auto buffering"
        : State().BufferingMode != 0             ? "buffering"
                                                 : "no buffering";
    if (o.DerotationActive)
        summary += ", rotation";
    if (o.SigmaClipping)
        summary += ", sigma clipping";
    if (o.VerticalBlur)
        summary += ", v blur";
    if (o.HorizontalBlur)
        summary += ", h blur";
    InfoPanel->lblCores->setText(summary + QString::fromStdString(CalibrationSummary(calibration)));
    // A width above zero shows that a master is loaded; clearing is offered if there is a dark or
    // a flat.
    Disable1->setEnabled(calibration.Dark.Image.Width > 0 || calibration.Flat.Image.Width > 0);
}

// The window is made at the first call and owned by this one, so later calls return the same
// window with its contents. The four functions after it work in the same way.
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

TFinishingWindow& TMainWindow::FinishingWindow()
{
    if (!Finishing)
        Finishing = std::make_unique<TFinishingWindow>(*this);
    return *Finishing;
}

TFormAfterStack& TMainWindow::AfterStackWindow()
{
    if (!AfterStack)
        AfterStack = std::make_unique<TFormAfterStack>(*this);
    return *AfterStack;
}

// The three switches and their commands are stored together, so a command is kept even while its
// switch is off.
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

// The flag is written twice: CurrentOptions is what the program works with now, and Extras is what
// LoadSettingsIntoControls takes it back from.
void TMainWindow::SetDerotationActive(bool on)
{
    CurrentOptions.DerotationActive = on;
    Extras.AltAzActive = on;
    UpdateModeSummary();
}

// Stores the figures of the derotation. The switch and the two frame limits go into the options
// and the remembered settings alike, while the angles and the duration are put into Extras only.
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
    // The frames return to their standard order before the redraw, so that the new rotation is
    // shown on that order.
    Frames->UseStandardOrder();
    UpdateModeSummary();
    Frames->Redraw();
}

// The caller decides by invalidate how far the change reaches; the two kinds of change are told
// apart by the control. The picture is drawn again in both cases, after the control has been told.
void TMainWindow::SetBlurs(bool vertical, double verticalSigma, bool horizontal, double horizontalSigma,
                           double brightness, bool invalidate)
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

// This alters how quality is measured, so it is announced as a change of the measure.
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

// Serves both the dark and the flat menu item; flat says which master is loaded. A cancelled
// dialog gives an empty name and loads nothing.
void TMainWindow::LoadMasterClick(bool flat)
{
    if (Running())
        return;
    // A handler, when set, answers in place of the dialog, so the rest of the path runs without a
    // window waiting for the user.
    const QString file = MasterDialogHandler
        ? MasterDialogHandler()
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
    // Outside the branches, so the list of masters and the clear item match the state whether
    // loading worked, failed or was cancelled.
    UpdateModeSummary();
}

namespace {

constexpr const char* KernelFilter = "Photoshop Custom Filter (.acf) (*.acf)";

// Compares only the last suffix and ignores case: "Soft.ACF" and "a.b.acf" are kernels,
// "soft.acf.txt" is not.
bool IsKernelFile(const QString& name)
{
    return QFileInfo(name).suffix().compare("acf", Qt::CaseInsensitive) == 0;
}

}  // namespace

// The result is reported in the status bar rather than in a message box.
void TMainWindow::LoadKernelClick()
{
    if (Running())
        return;
    const QString name = KernelDialogHandler
        ? KernelDialogHandler(false)
        : QFileDialog::getOpenFileName(this, "Load Sharpening Kernel", Q(Extras.KernelFolder), KernelFilter);
    // The dialog's filter does not bind a handler or a typed name, so the ending is tested here
    // too.
    if (name.isEmpty() || !IsKernelFile(name))
        return;
    // The folder is remembered even if the file cannot be read, so the next dialog opens there
    // again. The default kernel changes only after a kernel has been loaded.
    Extras.KernelFolder = S(QFileInfo(name).absolutePath());
    if (LoadKernelFile(S(name), CurrentOptions)) {
        StatusPanels[1]->setText(QFileInfo(name).fileName() + " 5x5 convolution matrix loaded!");
        Extras.DefaultKernel = S(name);
    } else {
        StatusPanels[1]->setText("Error loading 5x5 convolution matrix " + name);
    }
}

// Writes the kernel as the options hold it now. The true given to the handler marks a save, where
// LoadKernelClick passes false.
void TMainWindow::SaveKernelClick()
{
    if (Running())
        return;
    const QString folder = Q(Extras.KernelFolder);
    const QString name = KernelDialogHandler
        ? KernelDialogHandler(true)
        : QFileDialog::getSaveFileName(this, "Save Sharpening Kernel", QDir(folder).filePath("Kernel.acf"),
                                       KernelFilter);
    if (name.isEmpty() || !IsKernelFile(name))
        return;
    std::string error;
    if (SaveKernelFile(S(name), ReadKernel(CurrentOptions), error)) {
        StatusPanels[1]->setText(QFileInfo(name).fileName() + " 5x5 convolution matrix saved!");
        // Both the default kernel and the folder are remembered only after the file was written,
        // so a failed save leaves the earlier ones in place.
        Extras.DefaultKernel = S(name);
        Extras.KernelFolder = S(QFileInfo(name).absolutePath());
    } else {
        StatusPanels[1]->setText("Error saving 5x5 convolution matrix to " + QFileInfo(name).fileName() + "...!");
        Control.WriteLog("  " + error);
    }
}

void TMainWindow::ClearCalibrationClick()
{
    if (Running())
        return;
    Control.ClearCalibration();
    // The flat's menu item may carry other text while a flat is loaded, so its caption is put
    // back.
    Flat1->setText("Load Flat");
    Frames->Redraw();
    UpdateModeSummary();
}

// Makes a master from the open recording, which must hold at least one frame. The order is test,
// ask, lock the controls, work, unlock.
void TMainWindow::CreateMasterFrameClick()
{
    const TPipelineState& s = State();
    if (Running() || !s.Reader.IsOpen() || s.Reader.FrameCount() < 1)
        return;
    // Said before the user chooses a file for a master that would not be made.
    if (const std::string mismatch = MasterDarkMismatch(s); !mismatch.empty()) {
        ShowMessage(Q(mismatch));
        return;
    }
    const QString folder = QString::fromStdString(Extras.RecordingFolder);
    const QString name = SaveDialogHandler
        ? SaveDialogHandler(folder, "master.tif")
        : QFileDialog::getSaveFileName(this, "Save Master Frame", QDir(folder).filePath("master.tif"), "TIF (*.tif)");
    if (name.isEmpty())
        return;
    // The second argument takes in the menus and the open button, so no other recording can be
    // opened during the work. The call afterwards must pass true as well, or they would stay
    // disabled.
    SetControlsEnabled(false, true);
    // Set for just as long as the work lasts, and cleared before the controls are enabled again,
    // because the stack button's state depends on whether something is running.
    RunActive = true;
    std::string error;
    // The dialog asked before replacing an existing file.
    const bool written = Control.CreateMasterFrame(PipelineView, name.toStdString(), error);
    RunActive = false;
    SetControlsEnabled(true, true);
    // Cancelling is the user's own act and needs no message; the control reports it by this exact
    // word.
    if (!written && error != "cancelled")
        ShowMessage(QString::fromStdString(error));
}

// Limits the thread count and shows it. With 8 processors, a spin box at 12 gives a ThreadCount of
// 8 and the text "multi-core: 8 / 8"; the spin box itself is not changed here.
void TMainWindow::UpdateThreadDisplay()
{
    // At least one, so that the limits of the clamp on the next line stay in order even if no
    // processor count is available.
    const int processors = std::max(ProcessorCount(), 1);
    const int count = std::clamp(InfoPanel->udThreadCount->value(), 1, processors);
    CurrentOptions.ThreadCount = count;
    InfoPanel->lblThreads->setText(QString("multi-core: %1 / %2").arg(count).arg(processors));
    UpdateModeSummary();
}

// Sets all seven stages back to waiting as well as writing the count, so it belongs to opening or
// closing recordings and not to a run in progress.
void TMainWindow::ShowRecordingsOpen(int n)
{
    for (int k = 1; k <= 7; ++k)
        SetStageIcon(static_cast<TStage>(k), TStageState::StageWaiting);
    InfoPanel->lblProgress_Notes->setText(n >= 2       ? QString("%1 recordings open").arg(n)
                                              : n == 1 ? QString("1 recording open")
                                                       : QString("0 recordings open"));
}

// Messages pass through here so that a handler can take them; without one, the box holds the
// caller until the user closes it.
void TMainWindow::ShowMessage(const QString& text)
{
    if (MessageHandler)
        MessageHandler(text);
    else
        QMessageBox::information(this, ProgramCaption, text);
}

}  // namespace ph::ui
