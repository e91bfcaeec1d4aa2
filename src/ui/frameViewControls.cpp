// The frame view: its controls built, laid out and connected, the window's size and offset
// controls, and which controls are enabled.
#include "ui/frameView.h"

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/surfaceStabilisation.h"
#include "driver/processRecordings.h"
#include "recordings/errors.h"
#include "stacking/alignmentPoints.h"
#include "stacking/turbulenceScale.h"
#include "ui/experimentalWindow.h"
#include "ui/mainWindow.h"
#include "ui/qtText.h"
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ph::ui {

namespace {

// Plain text, used as it is when nothing has been measured; ShowAPSizeChoice escapes it before
// putting it into HTML paragraphs.
QString AutoSizeToolTip()
{
    return "The size from the scale of the recording's own turbulence, measured by the analysis on a sample of its "
           "best frames (the size set beside it where it cannot be measured or the scale is not resolved)";
}

}  // namespace

// A top-level window without a parent, with a caption and a minimise button but no close button.
// The three Build methods must run before LayOut, which places the widgets they create.
TFrameView::TFrameView(TMainWindow& main)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      Main(main)
{
    setObjectName("FrameView");
    setWindowTitle("Frame View");
    setAcceptDrops(true);  // files dropped here are the main window's to open

    BuildFrameControls();
    BuildSizeControls();
    BuildPointControls();
    LayOut();
    // This and the next call set the first captions and choices from the state and options. They
    // come before ConnectHandlers, so setting the controls up runs none of the handlers that edit
    // options or redraw.
    RefreshViewingMode(false);
    ShowAPSizeChoice(Main.Options().APSizeAuto);
    ConnectHandlers();
    // Everything starts disabled until SetControlsEnabled or one of its parts is called with true.
    SetControlsEnabled(false);
}

/// The picture, the frame slider and playback, and what is drawn.
void TFrameView::BuildFrameControls()
{
    // Made without a parent; the scroll area takes ownership of it in LayOut.
    Image = new QLabel;
    Image->setObjectName("Image1");
    // Keeps picture pixel 0, 0 at label position 0, 0, which eventFilter relies on when it
    // converts mouse positions.
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Moves arrive with no button held as well, so ImageMove can follow the mouse between clicks.
    Image->setMouseTracking(true);
    Image->installEventFilter(this);

    // Frames, playback and what is drawn.
    lblFrame = new QLabel("Frames", this);
    lblFrame->setObjectName("lblFrame");
    lblFrame->setCursor(Qt::PointingHandCursor);
    lblFrame->installEventFilter(this);
    FrameSlider = new QSlider(Qt::Horizontal, this);
    FrameSlider->setObjectName("TrackBarFrames");
    // A single position until SetSliderMaximum gives the real range; the number box beside it runs
    // one higher, from 1.
    FrameSlider->setRange(0, 0);
    FrameSlider->setTickInterval(10);
    FrameSlider->setTickPosition(QSlider::TicksBelow);
    editFrameNumber = new QSpinBox(this);
    editFrameNumber->setObjectName("editFrameNr");
    editFrameNumber->setRange(1, 1);
    editFrameNumber->setToolTip("Manually enter a frame number (starts at 1!)");
    btnPlay = new QPushButton("Play", this);
    btnPlay->setObjectName("btnPlay");
    udFPS = new QSpinBox(this);
    udFPS->setObjectName("udFPS");
    udFPS->setRange(1, 200);
    udFPS->setValue(50);
    // Hidden, but still in use: btnPlayClick takes the playback interval from its value.
    udFPS->setVisible(false);
    lblFPS = new QLabel("50", this);
    lblFPS->setObjectName("lblFPS");
    lblFPS->setVisible(false);
    checkShowDetails = new QCheckBox("Details", this);
    checkShowDetails->setObjectName("checkShowDetails");
    checkShowDetails->setChecked(true);
    checkShowDetails->setToolTip("Show details of the frames in top left corner");
    checkDrawRef = new QCheckBox("Draw AP's", this);
    checkDrawRef->setObjectName("checkDrawRef");
    checkDrawRef->setChecked(true);
    checkDrawRef->setToolTip("Display alignment points");
    comboZoom = new QComboBox(this);
    comboZoom->setObjectName("comboZoom");
    // Zoom() looks the factor up by index, so this order and its table must change together.
    for (const char* z : {"25%", "50%", "100%", "200%"})
        comboZoom->addItem(z);
    comboZoom->setCurrentIndex(2);
    comboZoom->setToolTip("Zoom of the picture (points are placed in the window's own pixels)");

    // Restarted by each slider step while not playing, so a quick drag draws only the position it
    // rests on for 10 ms.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    // Does the same for the size sliders with 50 ms, and ends in a full Redraw because the window
    // has changed.
    RedrawCurrentTimerFast = new QTimer(this);
    RedrawCurrentTimerFast->setSingleShot(true);
    RedrawCurrentTimerFast->setInterval(50);
    timerPlayVideo = new QTimer(this);
    // Matches the 50 frames a second set in udFPS above; btnPlayClick sets it again at each start.
    timerPlayVideo->setInterval(20);
    // Runs out two seconds after the last key typed into a size field, then applies the typed
    // sizes.
    timerSize = new QTimer(this);
    timerSize->setSingleShot(true);
    timerSize->setInterval(2000);
}

/// The window's size and offset.
void TFrameView::BuildSizeControls()
{
    panelSize = new QWidget(this);
    panelSize->setObjectName("panelSize");
    trackWidth = new QSlider(Qt::Horizontal, panelSize);
    trackWidth->setObjectName("trackWidth");
    // The slider counts steps of 8 pixels: 12 to 300 stands for widths of 96 to 2400, and the
    // height slider's 6 to 250 for 48 to 2000.
    trackWidth->setRange(12, 300);
    trackWidth->setValue(50);
    trackHeight = new QSlider(Qt::Horizontal, panelSize);
    trackHeight->setObjectName("trackHeight");
    trackHeight->setRange(6, 250);
    trackHeight->setValue(50);
    for (QSlider* s : {trackWidth, trackHeight})
        s->setToolTip("Set the size of the output stack (smaller = faster)");
    lblW = new QLineEdit("200", panelSize);
    lblW->setObjectName("lblW");
    lblW->setToolTip("Set the Width of the image (update on exit or click)");
    lblH = new QLineEdit("200", panelSize);
    lblH->setObjectName("lblH");
    lblH->setToolTip("Set the Height of the image (update on exit or click)");
    for (QLineEdit* e : {lblW, lblH})
        e->setMaximumWidth(48);
    checkRememberSize = new QCheckBox("remember", panelSize);
    checkRememberSize->setObjectName("checkRememberSize");
    checkRememberSize->setToolTip("Set output size as default");
    // Set before ConnectHandlers, so restoring the box does not call SetRememberSize.
    checkRememberSize->setChecked(Main.SettingsExtras().RememberSize);
    Label24 = new QLabel("offset", panelSize);
    Label24->setObjectName("Label24");
    lblOffset = new QLabel("0, 0", panelSize);
    lblOffset->setObjectName("lblOffset");
    for (QLabel* l : {Label24, lblOffset}) {
        l->setToolTip("Click here to clear offset");
        l->setCursor(Qt::PointingHandCursor);
        // A label has no clicked signal; eventFilter catches the mouse release on either of the
        // two and clears the offset.
        l->installEventFilter(this);
    }
}

/// The alignment-point controls.
void TFrameView::BuildPointControls()
{
    lblAPCount = new QLabel("  0 APs", this);
    lblAPCount->setObjectName("lblNumAPs");
    btnClear = new QPushButton("Clear", this);
    btnClear->setObjectName("btnResetAP");
    checkCustomSize = new QCheckBox("Manual Draw", this);
    checkCustomSize->setObjectName("checkCustomSize");
    lblAPhelp = new QLabel("Click in image\nto add an\nalignment point", this);
    lblAPhelp->setObjectName("lblAPhelp");
    groupAPSize = new QGroupBox("AP Size", this);
    groupAPSize->setObjectName("groupAPSize");
    udAPSize2 = new QSpinBox(groupAPSize);
    udAPSize2->setObjectName("udAPSize2");
    udAPSize2->setRange(20, 400);
    udAPSize2->setSingleStep(5);
    udAPSize2->setValue(Main.Options().APSize);
    rad25 = new QRadioButton("25", groupAPSize);
    rad50 = new QRadioButton("50", groupAPSize);
    rad100 = new QRadioButton("100", groupAPSize);
    rad200 = new QRadioButton("200", groupAPSize);
    // Takes the mark when the size is none of the four offered. Radio buttons with one parent
    // exclude each other, so checking this hidden one clears all the visible ones.
    radCust = new QRadioButton(groupAPSize);
    radCust->setVisible(false);
    radAuto = new QRadioButton("Auto", groupAPSize);
    radAuto->setObjectName("radAuto");
    radAuto->setToolTip(AutoSizeToolTip());
    udAPSize2->setMaximumWidth(64);
    groupAutoAP = new QGroupBox("Auto AP", this);
    groupAutoAP->setObjectName("groupAutoAP");
    btnPlaceGrid = new QPushButton("Place APs in Grid", groupAutoAP);
    btnPlaceGrid->setObjectName("btnPlaceGrid");
    udRefMinBright2 = new QSpinBox(groupAutoAP);
    udRefMinBright2->setObjectName("udRefMinBright2");
    udRefMinBright2->setRange(0, 245);
    udRefMinBright2->setSingleStep(5);
    udRefMinBright2->setValue(Main.Options().MinBright);
    udRefMinBright2->setMaximumWidth(64);
    checkMinBrightAuto = new QCheckBox("auto", groupAutoAP);
    checkMinBrightAuto->setObjectName("checkMinBrightAuto");
    checkMinBrightAuto->setToolTip("Take a quarter of the object's own peak brightness as \"Min Bright\"");
    checkMinBrightAuto->setChecked(Main.Options().MinBrightAuto);
    // With "auto" on the threshold is not the user's to set, so its box is disabled from the
    // start.
    udRefMinBright2->setEnabled(!Main.Options().MinBrightAuto);
    checkReplace = new QCheckBox("Replace", groupAutoAP);
    checkReplace->setObjectName("checkReplace");
    checkReplace->setChecked(Main.Options().ReplaceAPs);
}

/// The picture, the frame row, then the size panel beside the alignment-point panel.
void TFrameView::LayOut()
{
    auto* frameRow = new QHBoxLayout;
    frameRow->addWidget(lblFrame);
    frameRow->addWidget(FrameSlider, 1);
    frameRow->addWidget(editFrameNumber);
    frameRow->addWidget(btnPlay);
    frameRow->addWidget(udFPS);
    frameRow->addWidget(lblFPS);
    {
        auto* l = new QGridLayout(panelSize);
        l->setContentsMargins(6, 4, 6, 4);
        l->setVerticalSpacing(2);
        l->addWidget(new QLabel("W", panelSize), 0, 0);
        l->addWidget(trackWidth, 0, 1);
        l->addWidget(lblW, 0, 2);
        l->addWidget(new QLabel("H", panelSize), 1, 0);
        l->addWidget(trackHeight, 1, 1);
        l->addWidget(lblH, 1, 2);
        auto* offset = new QHBoxLayout;
        offset->addWidget(checkRememberSize);
        offset->addStretch(1);
        offset->addWidget(Label24);
        offset->addSpacing(4);
        offset->addWidget(lblOffset);
        // Spans all three columns, as do the two rows below, so their contents do not widen the
        // columns of the sliders and number fields.
        l->addLayout(offset, 2, 0, 1, 3);
        auto* shown = new QHBoxLayout;
        shown->addWidget(checkShowDetails);
        shown->addWidget(checkDrawRef);
        l->addLayout(shown, 3, 0, 1, 3);
        auto* zoom = new QHBoxLayout;
        zoom->addWidget(new QLabel("zoom", panelSize));
        zoom->addWidget(comboZoom);
        zoom->addStretch(1);
        l->addLayout(zoom, 4, 0, 1, 3);
        l->setColumnStretch(1, 1);
    }
    {
        auto* l = new QGridLayout(groupAPSize);
        l->setContentsMargins(4, 2, 4, 2);
        l->addWidget(udAPSize2, 0, 0, 2, 1);
        l->addWidget(rad25, 0, 1);
        l->addWidget(rad50, 0, 2);
        l->addWidget(rad100, 1, 1);
        l->addWidget(rad200, 1, 2);
        l->addWidget(radAuto, 2, 0, 1, 3);
    }
    {
        auto* l = new QGridLayout(groupAutoAP);
        l->setContentsMargins(4, 2, 4, 2);
        l->addWidget(btnPlaceGrid, 0, 0, 1, 2);
        l->addWidget(checkReplace, 0, 2);
        l->addWidget(new QLabel("Min Bright", groupAutoAP), 1, 0);
        l->addWidget(udRefMinBright2, 1, 1);
        l->addWidget(checkMinBrightAuto, 1, 2);
    }
    auto* apColumn = new QGridLayout;
    apColumn->addWidget(lblAPCount, 0, 0);
    apColumn->addWidget(btnClear, 0, 1);
    apColumn->addWidget(checkCustomSize, 0, 2);
    apColumn->addWidget(groupAPSize, 1, 0, 1, 2);
    apColumn->addWidget(lblAPhelp, 1, 2);
    apColumn->addWidget(groupAutoAP, 2, 0, 1, 3);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(panelSize, 1);
    bottom->addLayout(apColumn);
    // Large surface windows scroll instead of stretching the window past the screen.
    auto* scroll = new QScrollArea(this);
    // Kept because VisiblePictureArea and ShowStackPreview read and set its scroll bars.
    ImageScroll = scroll;
    scroll->setWidget(Image);
    // The label fills the viewport when the picture is smaller and grows past it when the picture
    // is larger, which is when the scroll bars get a range.
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    // Only the picture has a stretch factor, so it takes the extra height when the window grows.
    layout->addWidget(scroll, 1);
    layout->addLayout(frameRow);
    layout->addLayout(bottom);
    Paint(panelSize, QColor(100, 140, 100));
}

/// Every control to its handler.
void TFrameView::ConnectHandlers()
{
    connect(FrameSlider, &QSlider::valueChanged, this, [this](int p) {
        // LastPosition is also set by ShowProcessedFrame and SetSliderMaximum, so a position they
        // have already accounted for starts no further draw.
        if (p == LastPosition)
            return;
        LastPosition = p;
        // The slider and the number box set each other, and the comparison on both sides ends the
        // exchange: slider 4 sets number 5, which finds the slider at 4 already.
        if (editFrameNumber->value() != p + 1)
            editFrameNumber->setValue(p + 1);
        // During playback its timer sets the pace, and waiting for Timer1 as well would only delay
        // the frame.
        if (Playing())
            DrawFrame(false, false);
        else
            Timer1->start();
    });
    connect(Timer1, &QTimer::timeout, this, [this] { DrawFrame(false, false); });
    connect(RedrawCurrentTimerFast, &QTimer::timeout, this, &TFrameView::Redraw);
    connect(editFrameNumber, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        if (FrameSlider->value() != v - 1)
            FrameSlider->setValue(v - 1);
    });
    connect(btnPlay, &QPushButton::clicked, this, &TFrameView::btnPlayClick);
    connect(udFPS, qOverload<int>(&QSpinBox::valueChanged), this, [this](int fps) {
        // Takes effect at once, also while playing.
        timerPlayVideo->setInterval(static_cast<int>(std::lround(1000.0 / fps)));
        lblFPS->setText(QString::number(fps));
    });
    connect(timerPlayVideo, &QTimer::timeout, this, [this] {
        // The timer keeps running but moves nothing while the slider is disabled.
        if (!FrameSlider->isEnabled())
            return;
        // Playback starts over after the last frame: with a maximum of 99 the slider goes 98, 99,
        // 0.
        FrameSlider->setValue(FrameSlider->value() >= FrameSlider->maximum() ? 0 : FrameSlider->value() + 1);
    });
    connect(checkShowDetails, &QCheckBox::toggled, this, &TFrameView::Redraw);
    connect(checkDrawRef, &QCheckBox::toggled, this, &TFrameView::Redraw);
    connect(comboZoom, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        Redraw();
        // After Redraw; FitToPicture measures the picture on show at the new zoom, and it only
        // enlarges the window.
        FitToPicture();
    });

    connect(trackWidth, &QSlider::valueChanged, this, &TFrameView::SizeSliderChanged);
    connect(trackHeight, &QSlider::valueChanged, this, &TFrameView::SizeSliderChanged);
    for (QLineEdit* e : {lblW, lblH}) {
        // textEdited comes from the user's typing only, so the texts written by ShowWindowSize and
        // SizeSliderChanged do not start the timer.
        connect(e, &QLineEdit::textEdited, this, [this] { timerSize->start(); });
        connect(e, &QLineEdit::editingFinished, this, [this, e] {
            bool ok = false;
            const int v = e->text().toInt(&ok);
            QSlider* slider = e == lblW ? trackWidth : trackHeight;
            if (ok)
                slider->setValue(v / 8);
            // The field is rewritten from the slider, which rounds and limits it: 405 becomes 50
            // steps and reads 400, 3000 stops at 300 steps and reads 2400 for the width. Text that
            // is not a number falls back to the present size.
            e->setText(QString::number(8 * slider->value()));
        });
    }
    connect(timerSize, &QTimer::timeout, this, &TFrameView::ApplyTypedSizes);
    connect(checkRememberSize, &QCheckBox::toggled, this, [this](bool on) { Main.SetRememberSize(on); });

    connect(udAPSize2, qOverload<int>(&QSpinBox::valueChanged), this, &TFrameView::APSizeChanged);
    // Each radio with the size it sets; ShowAPSizeChoice maps the same four sizes back to their
    // buttons.
    const std::pair<QRadioButton*, int> quick[] = {{rad25, 25}, {rad50, 50}, {rad100, 100}, {rad200, 200}};
    for (const auto& [radio, size] : quick)
        connect(radio, &QRadioButton::clicked, this, [this, size = size] {
            // The spin box signals only a changed value. When it already holds this size,
            // APSizeChanged does not run, and the call below is what switches "Auto" off.
            udAPSize2->setValue(size);
            ShowAPSizeChoice(false);
        });
    // clicked, unlike toggled, is not emitted by setChecked, so ShowAPSizeChoice can check a
    // button without calling itself again.
    connect(radAuto, &QRadioButton::clicked, this, [this] { ShowAPSizeChoice(true); });
    connect(checkCustomSize, &QCheckBox::toggled, this, [this](bool on) {
        groupAPSize->setVisible(!on);
        lblAPhelp->setText(on ? "Draw in image\nto add single\nalignment point"
                              : "Click in image\nto add an\nalignment point");
        // A first corner set under the old way of drawing must not be completed under the new one.
        WaitingForCorner = false;
    });
    connect(udRefMinBright2, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { Main.EditOptions().MinBright = v; });
    connect(checkMinBrightAuto, &QCheckBox::toggled, this, [this](bool on) {
        Main.EditOptions().MinBrightAuto = on;
        // btnPlaceGrid stands for the whole group here: switching "auto" off must not enable the
        // box while SetAPControlsEnabled has the point controls disabled.
        udRefMinBright2->setEnabled(on ? false : btnPlaceGrid->isEnabled());
    });
    connect(checkReplace, &QCheckBox::toggled, this, [this](bool on) { Main.EditOptions().ReplaceAPs = on; });
    connect(btnPlaceGrid, &QPushButton::clicked, this, &TFrameView::PlaceAPsInGridClick);
    connect(btnClear, &QPushButton::clicked, this, &TFrameView::ClearClick);
}

void TFrameView::ShowWindowSize()
{
    const TFrameWindow& window = Main.State().Window;
    // The sliders are set to show the window, not to change it; without the flag SizeSliderChanged
    // would resize the window to the slider's rounded value.
    SyncingSize = true;
    // Rounded down to whole steps: a window 404 wide puts the slider at 50, while the field below
    // still shows 404.
    trackWidth->setValue(window.WindowWidth / 8);
    trackHeight->setValue(window.WindowHeight / 8);
    SyncingSize = false;
    // A field with the focus may hold a half-typed number, which a redraw must not overwrite.
    if (!lblW->hasFocus())
        lblW->setText(QString::number(window.WindowWidth));
    if (!lblH->hasFocus())
        lblH->setText(QString::number(window.WindowHeight));
    // Shown with the sign reversed: a window offset of -12, 5 reads "12, -5".
    ShowOffset(-window.OffsetX, -window.OffsetY);
    SetSizeControlsEnabled();
}

void TFrameView::ShowOffset(int x, int y)
{
    lblOffset->setText(QString("%1, %2").arg(x).arg(y));
}

void TFrameView::SizeSliderChanged()
{
    if (SyncingSize)
        return;
    const TPipelineState& state = Main.State();
    TOptions& options = Main.EditOptions();
    // Nothing to do only when the options and the window itself agree with the sliders. The window
    // is compared too because it can have another size than the options say, for instance after
    // stabilisation.
    if (trackWidth->value() == options.TrackWidth && trackHeight->value() == options.TrackHeight &&
        state.Window.WindowWidth == 8 * options.TrackWidth && state.Window.WindowHeight == 8 * options.TrackHeight)
        return;
    options.TrackWidth = trackWidth->value();
    options.TrackHeight = trackHeight->value();
    // Noted before the resize, because the choice below concerns the points of the old window.
    const bool hadPoints = state.Frames.APCount > 0;
    Main.Controller().ResizeWindow(options);
    RefreshViewingMode(false);
    WaitingForCorner = false;
    // state is a reference, so this reads the size after ResizeWindow.
    lblW->setText(QString::number(state.Window.WindowWidth));
    lblH->setText(QString::number(state.Window.WindowHeight));
    // A grid covers the new window as it covered the old one: placed again on the frame as the
    // new window shows it.
    if (hadPoints && GridPlaced && !Main.Running() && state.Reader.IsOpen()) {
        // The order matters: the old points go first, then Redraw prepares the gray picture of the
        // new window, and only then can the grid be placed on it.
        Main.Controller().ClearPoints();
        Redraw();
        PlaceAPsInGridClick();
    }
    UpdateAPCount();
    Main.UpdateStackButton();
    Main.ShowQualityGraph();
    // Delayed, so that dragging a slider redraws once it pauses rather than at each step.
    if (!Main.Running())
        RedrawCurrentTimerFast->start();
}

void TFrameView::ApplyTypedSizes()
{
    for (QLineEdit* e : {lblW, lblH}) {
        bool ok = false;
        const int v = e->text().toInt(&ok);
        // Numbers up to 80 are taken for the beginning of a longer one: on the way to 400, "4" and
        // "40" leave the window alone. A smaller size, such as a height of 64, is applied when
        // editing finishes. Shifting by 3 divides by 8, so 405 gives 50 steps.
        if (ok && v > 80)
            (e == lblW ? trackWidth : trackHeight)->setValue(v >> 3);
    }
}

void TFrameView::ClearOffsetClick()
{
    // Surface mode has no user offset to clear, and during a run the window belongs to the stages.
    if (Main.Running() || !Main.State().Reader.IsOpen() || Main.Options().SurfaceMode)
        return;
    Main.Controller().CentreWindow();
    RefreshViewingMode(false);
    // A drag in progress started from the offset that has just been cleared.
    DragActive = false;
    ShowOffset(0, 0);
    Main.ShowQualityGraph();
    Redraw();
}

void TFrameView::APSizeChanged(int size)
{
    // A size typed or picked is a size chosen: the automatic one gives way to it.
    const bool typed = Main.Options().APSize != size;
    Main.EditOptions().APSize = size;
    ShowAPSizeChoice(Main.Options().APSizeAuto && !typed);
}

void TFrameView::ShowAPSizeChoice(bool automatic)
{
    // This sets the option as well as the display, so a caller that only wants a refresh must pass
    // the present value, as Redraw does.
    Main.EditOptions().APSizeAuto = automatic;
    const int size = Main.Options().APSize;
    const TTurbulenceScale& t = Main.State().Frames.Turbulence;
    // The measured size appears only while "Auto" is chosen; the tooltip reports the last
    // measurement in either case.
    radAuto->setText(automatic && t.Measured ? QString("Auto (%1)").arg(t.Size) : QString("Auto"));
    // What the last analysis measured, as the log says it: whether the size came from the scale or
    // the scale was not resolved and the set size stayed.
    // As paragraphs, which the tooltip wraps: the measured line alone is wider than most screens.
    radAuto->setToolTip(t.Measured ? "<p>" + AutoSizeToolTip().toHtmlEscaped() + "</p><p>Last analysis: " +
                                Q(TurbulenceScaleText(t, Main.Options())).toHtmlEscaped() + "</p>"
                                   : AutoSizeToolTip());
    // A size such as 75 matches no button and falls to the hidden radCust, which leaves none of
    // the visible ones checked.
    QRadioButton* chosen = automatic ? radAuto
        : size == 25                 ? rad25
        : size == 50                 ? rad50
        : size == 100                ? rad100
        : size == 200                ? rad200
                                     : radCust;
    chosen->setChecked(true);
}

void TFrameView::SetFrameControlsEnabled(bool enabled)
{
    FrameSlider->setEnabled(enabled);
    editFrameNumber->setEnabled(enabled);
    btnPlay->setEnabled(enabled && FrameSlider->maximum() > 0);  // nothing to play through one frame
    // btnPlayClick toggles, so it is called only while playing; otherwise disabling the controls
    // would start playback.
    if (!enabled && Playing())
        btnPlayClick();
}

void TFrameView::SetControlsEnabled(bool enabled)
{
    // First, because SetSizeControlsEnabled takes the slider's enabled state as its sign that the
    // frame controls are on.
    SetFrameControlsEnabled(enabled);
    SetAPControlsEnabled(enabled);
    SetSizeControlsEnabled();
}

void TFrameView::SetSizeControlsEnabled()
{
    // The size comes from stabilisation in surface mode.
    const bool sizes = FrameSlider->isEnabled() && !Main.Options().SurfaceMode && Main.State().Frames.Count > 0;
    // The casts give the list a single element type, which the braces need in order to be looped
    // over.
    for (QWidget* w :
         {static_cast<QWidget*>(trackWidth), static_cast<QWidget*>(trackHeight), static_cast<QWidget*>(lblW),
          static_cast<QWidget*>(lblH), static_cast<QWidget*>(checkRememberSize)})
        w->setEnabled(sizes);
}

void TFrameView::SetAPControlsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(btnPlaceGrid), static_cast<QWidget*>(btnClear),
                       static_cast<QWidget*>(udAPSize2), static_cast<QWidget*>(udRefMinBright2),
                       static_cast<QWidget*>(checkReplace), static_cast<QWidget*>(checkMinBrightAuto),
                       static_cast<QWidget*>(checkCustomSize), static_cast<QWidget*>(groupAPSize)})
        w->setEnabled(enabled);
    // The loop has just enabled the threshold box with the others; automatic brightness takes it
    // back.
    if (checkMinBrightAuto->isChecked())
        udRefMinBright2->setEnabled(false);
}

// The maximum is the last slider position, not a count: 99 gives positions 0 to 99 and numbers 1
// to 100. A negative one means no frames, which leaves the controls a single position and hides
// the picture.
void TFrameView::SetSliderMaximum(int maximum)
{
    FrameSlider->setRange(0, std::max(maximum, 0));
    editFrameNumber->setRange(1, std::max(maximum, 0) + 1);
    btnPlay->setEnabled(FrameSlider->isEnabled() && maximum > 0);
    if (maximum <= 0 && Playing())
        btnPlayClick();
    // A shorter range may have moved the slider; recording where it stands keeps the next
    // comparison in its handler right.
    LastPosition = FrameSlider->value();
    Image->setVisible(maximum >= 0);
}

void TFrameView::SetAPCountLabel(const QString& text)
{
    // Stands until UpdateAPCount writes the count over it, which DrawFrame does for each frame it
    // draws.
    lblAPCount->setText(text);
}

void TFrameView::UpdateAPCount()
{
    lblAPCount->setText(QString("  %1 APs").arg(Main.State().Frames.APCount));
}

}  // namespace ph::ui
