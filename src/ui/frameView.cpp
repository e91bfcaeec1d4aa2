/*
 * Draws one frame of the open recording, or a stack preview in its place, and turns mouse, key and
 * window events into calls on the view and the main window. DrawFrame has the controller render
 * the frame, keeps the gray, plain and overlay pictures, and hands the overlay to ShowImage, which
 * adds the details text and applies the zoom. Slider positions go through ShownFrame, so quality
 * order changes which frame is fetched while the slider stays put. Mouse positions are divided by
 * the zoom before the picture handlers get them. A non-null StackPreview takes precedence over
 * frames until EndStackPreview.
 */
#include "ui/frameView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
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
#include "ui/qtText.h"

namespace ph::ui {

QImage ToQImage(const TPicture& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return {};
    // The stride is given because the rows are packed: a picture 5 wide has rows of 15 bytes,
    // where QImage would otherwise assume 16.
    const QImage view(picture.Rgb().data(), picture.Width(), picture.Height(), 3 * picture.Width(),
                      QImage::Format_RGB888);
    // The view above only borrows the picture's bytes; the copy stays valid after the picture is
    // gone.
    return view.copy();
}

void TFrameView::ShowFrame(int index)
{
    if (index < FrameSlider->minimum() || index > FrameSlider->maximum())
        return;
    FrameSlider->setValue(index);
    // Cancels the delayed draw that the slider's handler may just have queued, since the frame is
    // drawn here at once.
    Timer1->stop();
    DrawFrame(false, false);
}

void TFrameView::ShowProcessedFrame(int index)
{
    if (index < FrameSlider->minimum() || index > FrameSlider->maximum())
        return;
    {
        // Only this draw: the slider's own handlers would draw again later, while the stages run.
        const QSignalBlocker sliderBlocker(FrameSlider);
        const QSignalBlocker numberBlocker(editFrameNumber);
        FrameSlider->setValue(index);
        editFrameNumber->setValue(index + 1);
    }
    // The blocked handler would have noted this position; without it, a later move back to the old
    // one would be taken for no change.
    LastPosition = index;
    DrawFrame(false, false, true);
}

void TFrameView::Redraw()
{
    // Passing the current setting changes no choice; it only brings the "Auto" caption and tooltip
    // up to date with the last analysis.
    ShowAPSizeChoice(Main.Options().APSizeAuto);
    DrawFrame(false, true);
}

void TFrameView::DrawFrame(bool anchorOnly, bool force, bool betweenStages)
{
    const TPipelineState& state = Main.State();
    const TOptions& options = Main.Options();
    const int frame = ShownFrame();
    // A call that arrives during a draw is dropped, not queued, so every way out below must reset
    // Drawing once it is set.
    if (Drawing)
        return;
    // Tested before the reader and the run, so a stack preview shows without an open recording and
    // also while the stages work.
    if (!StackPreview.isNull()) {
        ShowImage(StackPreview);
        return;
    }
    if (!state.Reader.IsOpen() || state.Frames.Count <= 0 || frame < 0 || frame >= state.Frames.Count) {
        Clear();
        return;
    }
    // During a run the stages own the frame records; the view shows what was drawn last.
    if (Main.Running() && !betweenStages)
        return;
    Drawing = true;
    QElapsedTimer clock;
    clock.start();
    // It belongs to the previous frame.
    PlainImage = QImage();
    ShowWindowSize();
    TViewRequest request;
    // The slider position and the frame number differ in quality order: with Order[0] = 37,
    // Position is 0 while frame is 37.
    request.Position = FrameSlider->value();
    request.Maximum = FrameSlider->maximum();
    request.Overlay = checkDrawRef->isChecked();
    request.AnchorOnly = anchorOnly;
    request.Details = checkShowDetails->isChecked();
    request.Reprepare = force;
    request.BetweenStages = betweenStages;
    TViewedFrame viewed = Main.Controller().RenderFrame(frame, options, request);
    if (!viewed.Shown) {
        // Clear also empties the label, so the problem text has to be set after it.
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
        // These words go into the overlay picture itself and therefore scale with the zoom, unlike
        // the details text.
        WriteText(painter, viewed.Anchor.Left + 2, viewed.Anchor.Top + 2, "image stabilization anchor", green, box);
        if (!anchorOnly)
            WriteText(painter, viewed.Anchor.Left + 2, viewed.Anchor.Top + 16, "(ctrl+click to set)", green, box);
    }
    if (state.Frames.AnalysisDone)
        Main.ShowQualityGraph();  // its marker follows the frame on show
    // Emptied first, so that with "Details" off ShowImage finds no lines left over from the
    // previous frame.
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
    // Only a completed draw gets here; the early returns leave the previous time standing.
    DrawMilliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double TFrameView::Zoom() const
{
    // In the order of the entries BuildFrameControls adds to comboZoom. The result is never zero,
    // so callers divide by it freely.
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
    // Lines stand 14 pixels apart, at 2, 16, 30 and 44; only the first, the description, turns red
    // on a warning.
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
    // Shown shares its pixels with the given picture until the painter writes; Qt then detaches
    // it, so OverlayPicture and StackPreview stay free of text.
    WriteDetails(Shown);
    const double zoom = Zoom();
    if (zoom == 1.0) {
        Image->setPixmap(QPixmap::fromImage(Shown));
        return;
    }
    // A side of 3 pixels at 25 % would truncate to 0, hence the minimum of 1.
    const QSize size(std::max(1, static_cast<int>(picture.width() * zoom)),
                     std::max(1, static_cast<int>(picture.height() * zoom)));
    // Scaled from the picture without text, or the words would appear twice. Shrinking is
    // smoothed; enlarging repeats pixels, so they stay distinct.
    QImage scaled =
        picture.scaled(size, Qt::IgnoreAspectRatio, zoom < 1 ? Qt::SmoothTransformation : Qt::FastTransformation);
    WriteDetails(scaled);
    Image->setPixmap(QPixmap::fromImage(scaled));
}

void TFrameView::ShowStackPreview(const QImage& picture, const QString& caption)
{
    // A stack shown for the first time (or another one) opens on its middle, where the object lies,
    // rather than on a corner of sky.
    const bool another = StackPreview.isNull() || StackPreview.size() != picture.size();
    StackPreview = picture;
    // The frame's details do not apply to the stack, and ShowImage would write them on it.
    Details.clear();
    ShowImage(picture);
    lblFrame->setText(caption);
    // A picture of the same size keeps the scroll position, so switching between before and after
    // does not jump.
    if (another)  // once the scroll area has taken the picture's size
        QTimer::singleShot(0, this, [this] {
            for (QScrollBar* bar : {ImageScroll->horizontalScrollBar(), ImageScroll->verticalScrollBar()})
                bar->setValue((bar->minimum() + bar->maximum()) / 2);
        });
}

void TFrameView::EndStackPreview()
{
    if (StackPreview.isNull())
        return;
    // Must be null before DrawFrame, which would otherwise show the preview again.
    StackPreview = QImage();
    lblFrame->clear();
    DrawFrame(false, false);
}

// Scroll positions count zoomed pixels, so they are divided by the zoom. At 50 %, a scroll of 100
// and a viewport 401 wide give x = 200 and a width of 802, cut to the picture where it ends
// sooner.
QRect TFrameView::VisiblePictureArea() const
{
    if (Shown.isNull())
        return {};
    const double zoom = Zoom();
    const QRect viewport = ImageScroll->viewport()->rect();
    const int x = static_cast<int>(ImageScroll->horizontalScrollBar()->value() / zoom);
    const int y = static_cast<int>(ImageScroll->verticalScrollBar()->value() / zoom);
    const QRect seen(x, y, static_cast<int>(std::ceil(viewport.width() / zoom)),
                     static_cast<int>(std::ceil(viewport.height() / zoom)));
    return seen.intersected(Shown.rect());
}

void TFrameView::FitToPicture()
{
    if (Shown.isNull())
        return;
    const QRect area = WorkArea();
    if (area.isEmpty())
        return;
    // The picture plus the scroll area's frame and the rows of controls below it.
    const QSize extra(width() - Image->parentWidget()->width() + 4, height() - Image->parentWidget()->height() + 4);
    // Grow right and down into the free screen only: the main window beside it stays in view.
    const QSize room(area.right() + 1 - x(), area.bottom() + 1 - y());
    const QSize picture = Shown.size() * Zoom();
    // The order matters: the wish is cut to the free room first, then raised to the present size,
    // so the window never shrinks here. Wanting 1400 with room for 1200, a window 900 wide becomes
    // 1200 and one 1300 wide stays as it is.
    resize((picture + extra).boundedTo(room).expandedTo(size()));
}

QRect TFrameView::WorkArea() const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return {};
    const int centre = frameGeometry().center().x();
    for (const QScreen* s : screens) {
        const QRect area = s->availableGeometry();
        // Only the horizontal position is compared, so of monitors stacked above each other the
        // first in the list is taken. QRect's right edge is inclusive, hence <=.
        if (centre >= area.left() && centre <= area.right())
            return area;
    }
    return screens.front()->availableGeometry();
}

void TFrameView::ToggleCornerPlace()
{
    if (PlaceBeforeCorner) {
        const QPoint back = *PlaceBeforeCorner;
        PlaceBeforeCorner.reset();
        move(back);
    } else {
        const QRect area = WorkArea();
        if (area.isEmpty())
            return;
        PlaceBeforeCorner = pos();
        // Set before the move, because moveEvent compares the new position with it and forgets the
        // old place when they differ.
        CornerPlace = area.topLeft();
        move(CornerPlace);
    }
    FitToPicture();
}

void TFrameView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!Main.Running() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFrameView::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // URLs that are not local files are left out.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    Main.HandleDrop(paths);
}

bool TFrameView::event(QEvent* event)
{
    // Delivered where Qt draws the caption itself; under X11 the window manager keeps it.
    if (event->type() == QEvent::NonClientAreaMouseButtonDblClick) {
        ToggleCornerPlace();
        return true;
    }
    return QWidget::event(event);
}

void TFrameView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only double clicks on the window's background arrive here: the picture takes its own.
    if (event->button() == Qt::LeftButton)
        ToggleCornerPlace();
}

void TFrameView::moveEvent(QMoveEvent* event)
{
    // The user moved the window away from the corner: the next double click starts afresh.
    if (PlaceBeforeCorner && pos() != CornerPlace)
        PlaceBeforeCorner.reset();
    QWidget::moveEvent(event);
}

void TFrameView::btnPlayClick()
{
    if (Playing()) {
        timerPlayVideo->stop();
        btnPlay->setText("Play");
        return;
    }
    // 50 frames a second give 20 ms and 200 give 5 ms; the spin box starts at 1, so the division
    // is never by zero.
    timerPlayVideo->setInterval(static_cast<int>(std::lround(1000.0 / udFPS->value())));
    timerPlayVideo->start();
    btnPlay->setText("Stop");
}

void TFrameView::UseStandardOrder()
{
    Sorted = false;
    // With toggle false this turns sorting on whenever an analysis is valid, so recording order
    // results only once the old analysis has been invalidated.
    RefreshViewingMode(false);
}

void TFrameView::RefreshViewingMode(bool toggle)
{
    const TFrames& frames = Main.State().Frames;
    const bool valid = frames.AnalysisDone && !frames.Order.empty();
    // Without a valid analysis the order is the recording's. With one, toggle false means sorted
    // and toggle true flips the present order.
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
    // A position beyond the end of the quality order falls through to the frame of the same
    // number.
    if (Sorted && static_cast<std::size_t>(p) < frames.Order.size())
        return frames.Order[p];
    return p;
}

bool TFrameView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblFrame && event->type() == QEvent::MouseButtonRelease) {
        RefreshViewingMode(true);
        // The slider has not moved, but its position may now stand for another frame.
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
            // At 200 %, label position 301 is picture pixel 150. This holds because the label
            // keeps the picture in its top-left corner.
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
        case QEvent::MouseButtonDblClick:
            return true;  // a second click on the picture is not the window's double click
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
    // The cursor announces the offset drag, which exists in planet mode only.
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
    // StackPreview is left alone; only ShowStackPreview and EndStackPreview change it.
    Shown = PlainImage = OverlayPicture = QImage();
    Details.clear();
    Current = PlainPicture = TPicture();
    // A drag or a half-drawn point refers to the picture just removed.
    DragActive = WaitingForCorner = false;
    Image->clear();
}

}  // namespace ph::ui
