#include "ui/frameView.h"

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

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/surfaceStabilisation.h"
#include "driver/processRecordings.h"
#include "recordings/errors.h"
#include "stacking/alignmentPoints.h"
#include "ui/experimentalWindow.h"
#include "ui/mainWindow.h"

namespace ph::ui {

namespace {

const QColor MoneyGreen(192, 220, 192);
const QColor Maroon(128, 0, 0);

void Paint(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

/// Writes text at (x, y) (its top-left) over a box of the background colour.
void WriteText(QPainter& painter, int x, int y, const QString& text, const QColor& colour, const QColor& background)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const QRect box(x, y, metrics.horizontalAdvance(text) + 2, metrics.height());
    painter.fillRect(box, background);
    painter.setPen(colour);
    painter.drawText(box.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

QImage ToQImage(const TPicture& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return {};
    const QImage view(picture.Rgb().data(), picture.Width(), picture.Height(), 3 * picture.Width(),
                      QImage::Format_RGB888);
    return view.copy();
}

TFrameView::TFrameView(TMainWindow& main)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      Main(main)
{
    setObjectName("FrameView");
    setWindowTitle("Frame View");

    BuildFrameControls();
    BuildSizeControls();
    BuildPointControls();
    LayOut();
    RefreshViewingMode(false);
    APSizeChanged(udAPSize2->value());
    ConnectHandlers();
    SetControlsEnabled(false);
}

/// The picture, the frame slider and playback, and what is drawn.
void TFrameView::BuildFrameControls()
{
    Image = new QLabel;
    Image->setObjectName("Image1");
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image->setMouseTracking(true);
    Image->installEventFilter(this);

    // Frames, playback and what is drawn.
    lblFrame = new QLabel("Frames", this);
    lblFrame->setObjectName("lblFrame");
    lblFrame->setCursor(Qt::PointingHandCursor);
    lblFrame->installEventFilter(this);
    FrameSlider = new QSlider(Qt::Horizontal, this);
    FrameSlider->setObjectName("TrackBarFrames");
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
    for (const char* z : {"25%", "50%", "100%", "200%"})
        comboZoom->addItem(z);
    comboZoom->setCurrentIndex(2);
    comboZoom->setToolTip("Zoom of the picture (points are placed in the window's own pixels)");

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(10);
    RedrawCurrentTimerFast = new QTimer(this);
    RedrawCurrentTimerFast->setSingleShot(true);
    RedrawCurrentTimerFast->setInterval(50);
    timerPlayVideo = new QTimer(this);
    timerPlayVideo->setInterval(20);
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
    checkRememberSize->setChecked(Main.SettingsExtras().RememberSize);
    Label24 = new QLabel("offset", panelSize);
    Label24->setObjectName("Label24");
    lblOffset = new QLabel("0, 0", panelSize);
    lblOffset->setObjectName("lblOffset");
    for (QLabel* l : {Label24, lblOffset}) {
        l->setToolTip("Click here to clear offset");
        l->setCursor(Qt::PointingHandCursor);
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
    radCust = new QRadioButton(groupAPSize);
    radCust->setVisible(false);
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
    scroll->setWidget(Image);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(frameRow);
    layout->addLayout(bottom);
    Paint(panelSize, QColor(100, 140, 100));
}

/// Every control to its handler.
void TFrameView::ConnectHandlers()
{
    connect(FrameSlider, &QSlider::valueChanged, this, [this](int p) {
        if (p == LastPosition)
            return;
        LastPosition = p;
        if (editFrameNumber->value() != p + 1)
            editFrameNumber->setValue(p + 1);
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
        timerPlayVideo->setInterval(static_cast<int>(std::lround(1000.0 / fps)));
        lblFPS->setText(QString::number(fps));
    });
    connect(timerPlayVideo, &QTimer::timeout, this, [this] {
        if (!FrameSlider->isEnabled())
            return;
        FrameSlider->setValue(FrameSlider->value() >= FrameSlider->maximum() ? 0 : FrameSlider->value() + 1);
    });
    connect(checkShowDetails, &QCheckBox::toggled, this, &TFrameView::Redraw);
    connect(checkDrawRef, &QCheckBox::toggled, this, &TFrameView::Redraw);
    connect(comboZoom, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        Redraw();
        FitToPicture();
    });

    connect(trackWidth, &QSlider::valueChanged, this, &TFrameView::SizeSliderChanged);
    connect(trackHeight, &QSlider::valueChanged, this, &TFrameView::SizeSliderChanged);
    for (QLineEdit* e : {lblW, lblH}) {
        connect(e, &QLineEdit::textEdited, this, [this] { timerSize->start(); });
        connect(e, &QLineEdit::editingFinished, this, [this, e] {
            bool ok = false;
            const int v = e->text().toInt(&ok);
            QSlider* slider = e == lblW ? trackWidth : trackHeight;
            if (ok)
                slider->setValue(v / 8);
            e->setText(QString::number(8 * slider->value()));
        });
    }
    connect(timerSize, &QTimer::timeout, this, &TFrameView::ApplyTypedSizes);
    connect(checkRememberSize, &QCheckBox::toggled, this, [this](bool on) { Main.SetRememberSize(on); });

    connect(udAPSize2, qOverload<int>(&QSpinBox::valueChanged), this, &TFrameView::APSizeChanged);
    const std::pair<QRadioButton*, int> quick[] = {{rad25, 25}, {rad50, 50}, {rad100, 100}, {rad200, 200}};
    for (const auto& [radio, size] : quick)
        connect(radio, &QRadioButton::clicked, this, [this, size = size] { udAPSize2->setValue(size); });
    connect(checkCustomSize, &QCheckBox::toggled, this, [this](bool on) {
        groupAPSize->setVisible(!on);
        lblAPhelp->setText(on ? "Draw in image\nto add single\nalignment point"
                              : "Click in image\nto add an\nalignment point");
        WaitingForCorner = false;
    });
    connect(udRefMinBright2, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { Main.EditOptions().MinBright = v; });
    connect(checkMinBrightAuto, &QCheckBox::toggled, this, [this](bool on) {
        Main.EditOptions().MinBrightAuto = on;
        udRefMinBright2->setEnabled(on ? false : btnPlaceGrid->isEnabled());
    });
    connect(checkReplace, &QCheckBox::toggled, this, [this](bool on) { Main.EditOptions().ReplaceAPs = on; });
    connect(btnPlaceGrid, &QPushButton::clicked, this, &TFrameView::PlaceAPsInGridClick);
    connect(btnClear, &QPushButton::clicked, this, &TFrameView::ClearClick);
}

void TFrameView::ShowFrame(int index)
{
    if (index < FrameSlider->minimum() || index > FrameSlider->maximum())
        return;
    FrameSlider->setValue(index);
    Timer1->stop();
    DrawFrame(false, false);
}

void TFrameView::Redraw()
{
    DrawFrame(false, true);
}

void TFrameView::DrawFrame(bool anchorOnly, bool force)
{
    const TPipelineState& state = Main.State();
    const TOptions& options = Main.Options();
    const int frame = ShownFrame();
    if (Drawing)
        return;
    if (!state.Reader.IsOpen() || state.Frames.Count <= 0 || frame < 0 || frame >= state.Frames.Count) {
        Clear();
        return;
    }
    // During a run the stages own the frame records; the view shows what was drawn last.
    if (Main.Running())
        return;
    Drawing = true;
    QElapsedTimer clock;
    clock.start();
    PlainImage = QImage();
    ShowWindowSize();
    TViewRequest request;
    request.Position = FrameSlider->value();
    request.Maximum = FrameSlider->maximum();
    request.Overlay = checkDrawRef->isChecked();
    request.AnchorOnly = anchorOnly;
    request.Details = checkShowDetails->isChecked();
    request.Reprepare = force;
    TViewedFrame viewed = Main.Controller().RenderFrame(frame, options, request);
    if (!viewed.Shown) {
        Clear();
        if (!viewed.Problem.empty())
            Image->setText(QString::fromStdString(viewed.Problem));
        Drawing = false;
        return;
    }
    Paint(panelSize, viewed.Enabled ? MoneyGreen : Maroon);
    Current = std::move(viewed.Gray);
    PlainPicture = std::move(viewed.Plain);  // turned into a Qt image only when a drag shows it
    OverlayPicture = ToQImage(viewed.Overlay);
    if (viewed.AnchorLabels) {
        QFont font("Arial");
        font.setPixelSize(11);
        QPainter painter(&OverlayPicture);
        painter.setFont(font);
        // On a dark box, so that the words stand out on bright surfaces as well.
        const QColor green(0, 200, 50), box(0, 0, 0);
        WriteText(painter, viewed.Anchor.Left + 2, viewed.Anchor.Top + 2, "image stabilization anchor", green, box);
        if (!anchorOnly)
            WriteText(painter, viewed.Anchor.Left + 2, viewed.Anchor.Top + 16, "(ctrl+click to set)", green, box);
    }
    if (state.Frames.AnalysisDone)
        Main.ShowQualityGraph();  // its marker follows the frame on show
    Details = {};
    if (viewed.HasDetails) {
        const TFrameDetails& d = viewed.Details;
        Details = {QString::fromStdString(d.Description), QString::fromStdString(d.FrameLine),
                   QString::fromStdString(d.QualityLine), QString::fromStdString(d.BrightnessLine)};
        DetailsWarning = d.Warning;
        DetailsBackground = viewed.Enabled ? QColor(Qt::black) : Maroon;
    }
    ShowImage(OverlayPicture);
    UpdateAPCount();
    Drawing = false;
    DrawMilliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double TFrameView::Zoom() const
{
    static const double zooms[] = {0.25, 0.5, 1.0, 2.0};
    const int k = comboZoom->currentIndex();
    return k >= 0 && k < 4 ? zooms[k] : 1.0;
}

void TFrameView::WriteDetails(QImage& picture) const
{
    if (Details.isEmpty())
        return;
    QPainter painter(&picture);
    QFont font("Arial");
    font.setPixelSize(11);
    painter.setFont(font);
    const QColor silver(192, 192, 192);
    for (int k = 0; k < Details.size(); ++k)
        WriteText(painter, 4, 2 + 14 * k, Details[k], k == 0 && DetailsWarning ? QColor(Qt::red) : silver,
                  DetailsBackground);
}

void TFrameView::ShowImage(const QImage& picture)
{
    if (picture.isNull()) {
        Shown = QImage();
        Image->clear();
        return;
    }
    // The text is written at the size it is seen: on the picture at 100 %, on the scaled copy otherwise.
    Shown = picture;
    WriteDetails(Shown);
    const double zoom = Zoom();
    if (zoom == 1.0) {
        Image->setPixmap(QPixmap::fromImage(Shown));
        return;
    }
    const QSize size(std::max(1, static_cast<int>(picture.width() * zoom)),
                     std::max(1, static_cast<int>(picture.height() * zoom)));
    QImage scaled =
        picture.scaled(size, Qt::IgnoreAspectRatio, zoom < 1 ? Qt::SmoothTransformation : Qt::FastTransformation);
    WriteDetails(scaled);
    Image->setPixmap(QPixmap::fromImage(scaled));
}

void TFrameView::FitToPicture()
{
    if (Shown.isNull())
        return;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The picture plus the scroll area's frame and the rows of controls below it.
    const QSize extra(width() - Image->parentWidget()->width() + 4, height() - Image->parentWidget()->height() + 4);
    // Grow right and down into the free screen only: the main window beside it stays in view.
    const QSize room(area.right() + 1 - x(), area.bottom() + 1 - y());
    const QSize picture = Shown.size() * Zoom();
    resize((picture + extra).boundedTo(room).expandedTo(size()));
}

void TFrameView::ShowWindowSize()
{
    const TFrameWindow& window = Main.State().Window;
    SyncingSize = true;
    trackWidth->setValue(window.WindowWidth / 8);
    trackHeight->setValue(window.WindowHeight / 8);
    SyncingSize = false;
    if (!lblW->hasFocus())
        lblW->setText(QString::number(window.WindowWidth));
    if (!lblH->hasFocus())
        lblH->setText(QString::number(window.WindowHeight));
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
    if (trackWidth->value() == options.TrackWidth && trackHeight->value() == options.TrackHeight &&
        state.Window.WindowWidth == 8 * options.TrackWidth && state.Window.WindowHeight == 8 * options.TrackHeight)
        return;
    options.TrackWidth = trackWidth->value();
    options.TrackHeight = trackHeight->value();
    Main.Controller().ResizeWindow(options);
    RefreshViewingMode(false);
    WaitingForCorner = false;
    lblW->setText(QString::number(state.Window.WindowWidth));
    lblH->setText(QString::number(state.Window.WindowHeight));
    Main.UpdateStackButton();
    Main.ShowQualityGraph();
    if (!Main.Running())
        RedrawCurrentTimerFast->start();
}

void TFrameView::ApplyTypedSizes()
{
    for (QLineEdit* e : {lblW, lblH}) {
        bool ok = false;
        const int v = e->text().toInt(&ok);
        if (ok && v > 80)
            (e == lblW ? trackWidth : trackHeight)->setValue(v >> 3);
    }
}

void TFrameView::ClearOffsetClick()
{
    if (Main.Running() || !Main.State().Reader.IsOpen() || Main.Options().SurfaceMode)
        return;
    Main.Controller().CentreWindow();
    RefreshViewingMode(false);
    DragActive = false;
    ShowOffset(0, 0);
    Main.ShowQualityGraph();
    Redraw();
}

void TFrameView::btnPlayClick()
{
    if (Playing()) {
        timerPlayVideo->stop();
        btnPlay->setText("Play");
        return;
    }
    timerPlayVideo->setInterval(static_cast<int>(std::lround(1000.0 / udFPS->value())));
    timerPlayVideo->start();
    btnPlay->setText("Stop");
}

void TFrameView::APSizeChanged(int size)
{
    Main.EditOptions().APSize = size;
    QRadioButton* chosen = size == 25 ? rad25
        : size == 50                  ? rad50
        : size == 100                 ? rad100
        : size == 200                 ? rad200
                                      : radCust;
    chosen->setChecked(true);
}

void TFrameView::UseStandardOrder()
{
    Sorted = false;
    RefreshViewingMode(false);
}

void TFrameView::RefreshViewingMode(bool toggle)
{
    const TFrames& frames = Main.State().Frames;
    const bool valid = frames.AnalysisDone && !frames.Order.empty();
    Sorted = valid && (!toggle || !Sorted);
    const QString hint = Sorted ? "The frames are now sorted by quality" : "Standard frame order";
    lblFrame->setStyleSheet(Sorted ? "color: green" : "color: black");
    lblFrame->setToolTip(hint + (valid ? " (click to switch viewing mode)" : ""));
    FrameSlider->setToolTip(hint);
}

int TFrameView::ShownFrame() const
{
    const TFrames& frames = Main.State().Frames;
    const int p = FrameSlider->value();
    if (p < 0 || p >= frames.Count)
        return -1;
    if (Sorted && static_cast<std::size_t>(p) < frames.Order.size())
        return frames.Order[p];
    return p;
}

void TFrameView::ToggleShownFrame()
{
    const int f = ShownFrame();
    if (Main.Running() || f < 0)
        return;
    Main.Controller().ToggleFrame(f);
    Main.UpdateStackButton();
    Redraw();
}

bool TFrameView::AnchorSizeKey(int digit)
{
    const TPipelineState& state = Main.State();
    const int divisor = AnchorDivisorForKey(digit);
    if (divisor == 0 || Main.Running() || !Main.Options().SurfaceMode || state.Frames.StabilisationDone ||
        !state.Reader.IsOpen())
        return false;
    Main.EditOptions().AnchorDivisor = divisor;
    RedrawCurrentTimerFast->start();
    return true;
}

QPoint TFrameView::Clamped(int x, int y) const
{
    const TPipelineState& state = Main.State();
    const TRect area = ValidArea(state.Frames, state.Window, Main.Options().SurfaceMode, 0);
    return {std::clamp(x, area.Left, std::max(area.Left, area.Right)),
            std::clamp(y, area.Top, std::max(area.Top, area.Bottom))};
}

void TFrameView::SetAnchor(const QPoint& point, bool shift)
{
    const TPipelineState& state = Main.State();
    TOptions& options = Main.EditOptions();
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;
    const int divisor = std::max(options.AnchorDivisor, 1);
    auto place = [&](int v, int side) {
        const int m = side / divisor + (shift ? 2 : side / 12);
        return m <= side - m ? std::clamp(v, m, side - m) : side / 2;
    };
    Main.Controller().Changed(TChange::SurfaceAnchor);
    options.AnchorX = place(point.x(), w) / 4 - w / 8;
    options.AnchorY = place(point.y(), h) / 4 - h / 8;
    RefreshViewingMode(false);
    SetAPControlsEnabled(false);
    Main.ShowQualityGraph();
    Main.UpdateStackButton();
    Main.UpdateModeSummary();
    Redraw();
}

void TFrameView::DerotationPoint(const QPoint& point, bool second)
{
    if (!second) {
        DerotationFirst = point;
        return;
    }
    if (!DerotationFirst)
        return;
    const double first = Main.Options().DerotationActive ? Main.Options().DerotationFirst / 100.0 : 0.0;
    const double angle =
        first - std::atan2(point.x() - DerotationFirst->x(), point.y() - DerotationFirst->y()) * 180.0 / M_PI;
    TExperimentalWindow& experimental = Main.ExperimentalWindow();
    if (!experimental.isVisible())
        experimental.FormShow();  // its figures from the stored values
    experimental.checkActive->setChecked(true);
    const QString text = QString::number(angle, 'f', 2);
    experimental.rot_first->setText(text);
    experimental.rot_last->setText(text);
    experimental.btnApplyRotationClick();
}

void TFrameView::ImageClick(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const TPipelineState& state = Main.State();
    TController& control = Main.Controller();
    const TOptions& o = Main.Options();
    if (Main.Running() || !state.Reader.IsOpen() || state.Frames.Count <= 0)
        return;
    const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier,
               alt = modifiers & Qt::AltModifier;
    const QPoint point = Clamped(x, y);
    LastMouse = QPoint(x, y);
    if (alt && !ctrl && !shift && (button == Qt::LeftButton || button == Qt::RightButton)) {
        DerotationPoint(point, button == Qt::RightButton);
        return;
    }
    if (ctrl && button == Qt::LeftButton) {
        if (o.SurfaceMode)
            SetAnchor(point, shift);
        return;
    }
    const bool pointsAllowed = !o.SurfaceMode || state.Frames.StabilisationDone;
    if (button == Qt::RightButton) {
        if (!pointsAllowed)
            return;
        control.RemoveNearestPoint(point.x(), point.y());
    } else if (button == Qt::LeftButton && WaitingForCorner) {
        if (shift)
            return;
        WaitingForCorner = false;
        control.AddCustomPoint(Corner.x(), Corner.y(), point.x(), point.y());
        Main.SetNotes("Done! Reference Rectangle Set");
    } else if (button == Qt::LeftButton && shift && !o.SurfaceMode) {
        // Shift-drag moves the window over the frame.
        DragActive = true;
        DragStart = point;
        return;
    } else if (button == Qt::LeftButton && pointsAllowed) {
        if (checkCustomSize->isChecked()) {
            WaitingForCorner = true;
            Corner = point;
            Main.SetNotes("Click Bottom Right");
            return;
        }
        control.AddPoint(o, x, y, shift, !alt);
    } else {
        return;
    }
    Main.UpdateStackButton();
    Redraw();
}

void TFrameView::ImageMove(int x, int y)
{
    LastMouse = QPoint(x, y);
    const TFrameWindow& window = Main.State().Window;
    const int w = window.WindowWidth, h = window.WindowHeight;
    if (DragActive) {
        const int dx = x - DragStart.x(), dy = y - DragStart.y();
        ShowOffset(dx - window.OffsetX, dy - window.OffsetY);
        if (PlainImage.isNull())
            PlainImage = ToQImage(PlainPicture);
        QImage moved(PlainImage.size(), QImage::Format_RGB888);
        moved.fill(QColor(128, 128, 128));
        QPainter painter(&moved);
        painter.drawImage(dx, dy, PlainImage);
        painter.setPen(Qt::white);
        painter.drawLine(w / 2 - 6, h / 2, w / 2 + 6, h / 2);
        painter.drawLine(w / 2, h / 2 - 6, w / 2, h / 2 + 6);
        const int cx = w / 2 + dx - window.OffsetX, cy = h / 2 + dy - window.OffsetY;
        painter.setPen(Qt::yellow);
        painter.drawLine(cx - 4, cy, cx + 4, cy);
        painter.drawLine(cx, cy - 4, cx, cy + 4);
        painter.end();
        ShowImage(moved);
    } else if (WaitingForCorner && !OverlayPicture.isNull()) {
        QImage band = OverlayPicture;
        QPainter painter(&band);
        painter.setPen(Qt::white);
        const int right = std::min(x, w - 21), bottom = std::min(y, h - 21);
        const int l = std::min(Corner.x(), right), t = std::min(Corner.y(), bottom);
        const int r = std::max(Corner.x(), right), b = std::max(Corner.y(), bottom);
        painter.drawLine(l, t, r, t);
        painter.drawLine(r, t, r, b);
        painter.drawLine(r, b, l, b);
        painter.drawLine(l, b, l, t);
        painter.end();
        ShowImage(band);
    }
}

void TFrameView::FinishDrag(int x, int y)
{
    const TPipelineState& state = Main.State();
    DragActive = false;
    Main.Controller().DragWindow(DragStart.x(), DragStart.y(), x, y);
    ShowOffset(-state.Window.OffsetX, -state.Window.OffsetY);
    RefreshViewingMode(false);
    Main.ShowQualityGraph();
    Redraw();
}

void TFrameView::ImageRelease(int x, int y, Qt::MouseButton button)
{
    if (button == Qt::LeftButton && DragActive)
        FinishDrag(x, y);
}

void TFrameView::ImageLeave()
{
    Image->unsetCursor();
    if (WaitingForCorner)
        ImageClick(LastMouse.x(), LastMouse.y(), Qt::LeftButton, Qt::NoModifier);
    else if (DragActive)
        FinishDrag(LastMouse.x(), LastMouse.y());
}

bool TFrameView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblFrame && event->type() == QEvent::MouseButtonRelease) {
        RefreshViewingMode(true);
        Redraw();
        if (!Main.Running())
            Main.ShowQualityGraph();  // the graph draws the order on show
        return true;
    }
    if ((watched == lblOffset || watched == Label24) && event->type() == QEvent::MouseButtonRelease) {
        ClearOffsetClick();
        return true;
    }
    if (watched == Image && !Shown.isNull()) {
        const double zoom = Zoom();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const int x = static_cast<int>(mouse->position().x() / zoom),
                      y = static_cast<int>(mouse->position().y() / zoom);
            if (event->type() == QEvent::MouseButtonPress)
                ImageClick(x, y, mouse->button(), mouse->modifiers());
            else if (event->type() == QEvent::MouseButtonRelease)
                ImageRelease(x, y, mouse->button());
            else
                ImageMove(x, y);
            return true;
        }
        case QEvent::Leave:
            ImageLeave();
            break;
        case QEvent::Enter:
            if (udAPSize2->isVisible() && udAPSize2->isEnabled() && !Main.Running())
                udAPSize2->setFocus();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrameView::closeEvent(QCloseEvent* event)
{
    // The frame view lives as long as the main window.
    if (AllowClose)
        event->accept();
    else
        event->ignore();
}

void TFrameView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift && !Main.Options().SurfaceMode)
        Image->setCursor(Qt::SizeAllCursor);
    QWidget::keyPressEvent(event);
}

void TFrameView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        Image->unsetCursor();
    QWidget::keyReleaseEvent(event);
}

QString TFrameView::PictureText() const
{
    return Image->text();
}

void TFrameView::Clear()
{
    Shown = PlainImage = OverlayPicture = QImage();
    Details.clear();
    Current = PlainPicture = TPicture();
    DragActive = WaitingForCorner = false;
    Image->clear();
}

void TFrameView::SetFrameControlsEnabled(bool enabled)
{
    FrameSlider->setEnabled(enabled);
    editFrameNumber->setEnabled(enabled);
    btnPlay->setEnabled(enabled && FrameSlider->maximum() > 0);  // nothing to play through one frame
    if (!enabled && Playing())
        btnPlayClick();
}

void TFrameView::SetControlsEnabled(bool enabled)
{
    SetFrameControlsEnabled(enabled);
    SetAPControlsEnabled(enabled);
    SetSizeControlsEnabled();
}

void TFrameView::SetSizeControlsEnabled()
{
    // The size comes from stabilisation in surface mode.
    const bool sizes = FrameSlider->isEnabled() && !Main.Options().SurfaceMode && Main.State().Frames.Count > 0;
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
    if (checkMinBrightAuto->isChecked())
        udRefMinBright2->setEnabled(false);
}

void TFrameView::SetSliderMaximum(int maximum)
{
    FrameSlider->setRange(0, std::max(maximum, 0));
    editFrameNumber->setRange(1, std::max(maximum, 0) + 1);
    btnPlay->setEnabled(FrameSlider->isEnabled() && maximum > 0);
    if (maximum <= 0 && Playing())
        btnPlayClick();
    LastPosition = FrameSlider->value();
    Image->setVisible(maximum >= 0);
}

void TFrameView::SetAPCountLabel(const QString& text)
{
    lblAPCount->setText(text);
}

void TFrameView::UpdateAPCount()
{
    lblAPCount->setText(QString("  %1 APs").arg(Main.State().Frames.APCount));
}

void TFrameView::PlaceAPsInGridClick()
{
    if (Main.Running() || Main.State().Frames.Count <= 0)
        return;
    if (Current.Width() <= 0)
        Redraw();  // nothing drawn yet
    if (Current.Width() <= 0)
        return;
    WaitingForCorner = false;
    const std::string warning = Main.Controller().PlacePointsInGrid(Main.Options(), Current);
    Main.SetNotes2(QString::fromStdString(warning));
    Redraw();
    Main.UpdateStackButton();
}

void TFrameView::ClearClick()
{
    if (Main.Running())
        return;
    Main.Controller().ClearPoints();
    WaitingForCorner = false;
    Redraw();
    Main.UpdateStackButton();
}

}  // namespace ph::ui
