#include "ui/frameView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "recordings/errors.h"
#include "stacking/alignmentPoints.h"
#include "ui/mainWindow.h"

namespace ph::ui {

QImage ToQImage(const TPicture& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return {};
    const QImage view(picture.Rgb().data(), picture.Width(), picture.Height(), 3 * picture.Width(),
                      QImage::Format_RGB888);
    return view.copy();
}

TFrameView::TFrameView(TMainWindow& main) : QWidget(nullptr, Qt::Window), Main(main)
{
    setObjectName("FrameView");
    setWindowTitle("Frame View");

    Image = new QLabel;
    Image->setObjectName("ImageFrame");
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    FrameSlider = new QSlider(Qt::Horizontal, this);
    FrameSlider->setObjectName("trackFrame");
    FrameSlider->setRange(0, 0);
    editFrameNumber = new QSpinBox(this);
    editFrameNumber->setObjectName("editFrameNumber");
    editFrameNumber->setRange(0, 0);

    btnPlaceGrid = new QPushButton("Place APs in Grid", this);
    btnPlaceGrid->setObjectName("btnPlaceGrid");
    btnClear = new QPushButton("Clear", this);
    btnClear->setObjectName("btnClear");
    udAPSize2 = new QSpinBox(this);
    udAPSize2->setObjectName("udAPSize2");
    udAPSize2->setRange(20, 400);
    udAPSize2->setValue(main.Options().APSize);
    udRefMinBright2 = new QSpinBox(this);
    udRefMinBright2->setObjectName("udRefMinBright2");
    udRefMinBright2->setRange(0, 245);
    udRefMinBright2->setValue(main.Options().MinBright);
    checkMinBrightAuto = new QCheckBox("auto", this);
    checkMinBrightAuto->setObjectName("checkMinBrightAuto");
    checkMinBrightAuto->setToolTip("Take a quarter of the object's own peak brightness as \"Min Bright\"");
    checkMinBrightAuto->setChecked(main.Options().MinBrightAuto);
    udRefMinBright2->setEnabled(!main.Options().MinBrightAuto);
    checkReplace = new QCheckBox("Replace", this);
    checkReplace->setObjectName("checkReplace");
    checkReplace->setChecked(main.Options().ReplaceAPs);
    lblAPCount = new QLabel("  0 APs", this);
    lblAPCount->setObjectName("lblAPCount");

    lblFrame = new QLabel("Frames", this);
    lblFrame->setObjectName("lblFrame");
    lblFrame->setCursor(Qt::PointingHandCursor);
    lblFrame->installEventFilter(this);
    Image->installEventFilter(this);
    auto* frameRow = new QHBoxLayout;
    frameRow->addWidget(lblFrame);
    frameRow->addWidget(FrameSlider, 1);
    frameRow->addWidget(editFrameNumber);
    auto* apRow = new QHBoxLayout;
    apRow->addWidget(new QLabel("AP Size", this));
    apRow->addWidget(udAPSize2);
    apRow->addWidget(new QLabel("Min Bright", this));
    apRow->addWidget(udRefMinBright2);
    apRow->addWidget(checkMinBrightAuto);
    apRow->addWidget(checkReplace);
    apRow->addStretch(1);
    auto* gridRow = new QHBoxLayout;
    gridRow->addWidget(btnPlaceGrid);
    gridRow->addWidget(btnClear);
    gridRow->addWidget(lblAPCount);
    gridRow->addStretch(1);
    // Large surface windows scroll instead of stretching the window past the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(Image);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(frameRow);
    layout->addLayout(apRow);
    layout->addLayout(gridRow);

    RefreshViewingMode(false);
    connect(FrameSlider, &QSlider::valueChanged, this, [this](int v) {
        if (editFrameNumber->value() != v)
            editFrameNumber->setValue(v);
        Redraw();
        if (!Main.Running())
            Main.ShowQualityGraph();  // its marker follows the frame on show
    });
    connect(editFrameNumber, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        if (FrameSlider->value() != v)
            FrameSlider->setValue(v);
    });
    connect(udAPSize2, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { Main.EditOptions().APSize = v; });
    connect(udRefMinBright2, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { Main.EditOptions().MinBright = v; });
    connect(checkMinBrightAuto, &QCheckBox::toggled, this, [this](bool on) {
        Main.EditOptions().MinBrightAuto = on;
        udRefMinBright2->setEnabled(on ? false : btnPlaceGrid->isEnabled());
    });
    connect(checkReplace, &QCheckBox::toggled, this, [this](bool on) { Main.EditOptions().ReplaceAPs = on; });
    connect(btnPlaceGrid, &QPushButton::clicked, this, &TFrameView::PlaceAPsInGridClick);
    connect(btnClear, &QPushButton::clicked, this, &TFrameView::ClearClick);
    SetControlsEnabled(false);
}

void TFrameView::ShowFrame(int index)
{
    if (index < FrameSlider->minimum() || index > FrameSlider->maximum())
        return;
    if (FrameSlider->value() != index)
        FrameSlider->setValue(index);  // redraws through the slider
    else
        Redraw();
}

void TFrameView::Redraw()
{
    TPipelineState& state = Main.State();
    const int frame = ShownFrame();
    if (!state.Reader.IsOpen() || state.Frames.Count <= 0 || frame < 0 || frame >= state.Frames.Count) {
        Clear();
        return;
    }
    // During a run the stages own the frame records; the view shows what was drawn last.
    if (Main.Running())
        return;
    if (state.Frames.ColourMode == 1 && state.Reader.SourceChannels() != 3) {
        Clear();
        Image->setText(QString::fromUtf8(NotEnoughChannelsText));
        return;
    }
    if (!PrepareFrame(state, Main.Options(), frame, false, false)) {
        Clear();
        return;
    }
    const TFrameInformation& info = state.Frames.Info[static_cast<std::size_t>(frame)];
    Current = RenderFrameWindow(info, state.Window, state.Frames.ColourMode);
    TPicture overlay = Current;
    if (state.Frames.ColourMode == 1) {
        // A colour recording is shown in colour; the points are still placed on the gray picture.
        TImgWordRGB colour;
        try {
            if (state.Reader.ReadRGBFrame(frame, colour)) {
                CalibrateRGB(state.Calibration, colour);
                overlay = RenderColourWindow(colour, info, state.Window);
            }
        } catch (const EPixelharvestError&) {
            // the gray picture stays
        }
    }
    DrawAlignmentOverlay(overlay, state.Frames, state.Window, Main.Options());
    Shown = ToQImage(overlay);
    Image->setPixmap(QPixmap::fromImage(Shown));
    UpdateAPCount();
}

void TFrameView::FitToPicture()
{
    if (Shown.isNull())
        return;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The picture plus the scroll area's frame and the two rows of controls below it.
    const QSize extra(width() - Image->parentWidget()->width() + 4, height() - Image->parentWidget()->height() + 4);
    // Grow right and down into the free screen only: the main window beside it stays in view.
    const QSize room(area.right() + 1 - x(), area.bottom() + 1 - y());
    resize((Shown.size() + extra).boundedTo(room).expandedTo(size()));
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
        return frames.Order[static_cast<std::size_t>(p)];
    return p;
}

void TFrameView::ToggleShownFrame()
{
    TFrames& frames = Main.State().Frames;
    const int f = ShownFrame();
    if (Main.Running() || f < 0 || static_cast<std::size_t>(f) >= frames.Enabled.size())
        return;
    auto& enabled = frames.Enabled[static_cast<std::size_t>(f)];
    enabled = enabled ? 0 : 1;
    frames.EnabledCount += enabled ? 1 : -1;
    // Maroon behind a disabled frame, money green behind an enabled one.
    Image->parentWidget()->setStyleSheet(enabled ? "background: rgb(192, 220, 192)" : "background: rgb(128, 0, 0)");
    Main.UpdateStackButton();
    Redraw();
}

void TFrameView::ImageClick(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    TPipelineState& state = Main.State();
    const TOptions& o = Main.Options();
    if (Main.Running() || !state.Reader.IsOpen() || state.Frames.Count <= 0)
        return;
    if (o.SurfaceMode && !state.Frames.StabilisationDone)
        return;  // points are placed once the surface is stabilised
    if (button == Qt::RightButton) {
        RemoveNearestAlignmentPoint(state.Frames, x, y);
    } else if (button == Qt::LeftButton && !(modifiers & Qt::ControlModifier) &&
               (o.SurfaceMode || !(modifiers & Qt::ShiftModifier))) {
        // Shift pins the point in surface mode (in planet mode Shift-drag moves the window).
        AddAlignmentPoint(state.Frames, state.Window, o.SurfaceMode, x, y, (modifiers & Qt::ShiftModifier) != 0,
                          !(modifiers & Qt::AltModifier), o.APSize);
    } else {
        return;
    }
    Main.UpdateStackButton();
    Redraw();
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
    if (watched == Image && event->type() == QEvent::MouseButtonPress && !Shown.isNull()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        ImageClick(static_cast<int>(mouse->position().x()), static_cast<int>(mouse->position().y()), mouse->button(),
                   mouse->modifiers());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString TFrameView::PictureText() const
{
    return Image->text();
}

void TFrameView::Clear()
{
    Shown = QImage();
    Current = TPicture();
    Image->clear();
}

void TFrameView::SetFrameControlsEnabled(bool enabled)
{
    FrameSlider->setEnabled(enabled);
    editFrameNumber->setEnabled(enabled);
}

void TFrameView::SetControlsEnabled(bool enabled)
{
    SetFrameControlsEnabled(enabled);
    SetAPControlsEnabled(enabled);
}

void TFrameView::SetAPControlsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(btnPlaceGrid), static_cast<QWidget*>(btnClear),
                       static_cast<QWidget*>(udAPSize2), static_cast<QWidget*>(udRefMinBright2),
                       static_cast<QWidget*>(checkReplace), static_cast<QWidget*>(checkMinBrightAuto)})
        w->setEnabled(enabled);
    if (checkMinBrightAuto->isChecked())
        udRefMinBright2->setEnabled(false);
}

void TFrameView::SetSliderMaximum(int maximum)
{
    FrameSlider->setRange(0, std::max(maximum, 0));
    editFrameNumber->setRange(0, std::max(maximum, 0));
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
    TPipelineState& state = Main.State();
    if (Main.Running() || state.Frames.Count <= 0)
        return;
    if (Current.Width() <= 0)
        Redraw();  // nothing drawn yet
    if (Current.Width() <= 0)
        return;
    const TGridPlacement placement = PlaceAPsInGridReported(state.Frames, state.Window, Main.Options(), Current);
    const std::string warning = GridPlacementWarning(placement);
    if (!warning.empty())
        state.Log.WriteLog("  " + warning);
    Main.SetNotes2(QString::fromStdString(warning));
    Redraw();
    Main.UpdateStackButton();
}

void TFrameView::ClearClick()
{
    if (Main.Running())
        return;
    ClearAlignmentPoints(Main.State().Frames);
    Redraw();
    Main.UpdateStackButton();
}

}  // namespace ph::ui
