// The frame view's mouse and key tools: points, the custom rectangle, the window drag, the surface
// anchor, derotation angles and the frames' marks.
#include "ui/frameView.h"

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/surfaceStabilisation.h"
#include "driver/processRecordings.h"
#include "recordings/errors.h"
#include "stacking/alignmentPoints.h"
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

// Space in the frame view ends up here. A negative ShownFrame means no frame is on show, and the
// marks must not change under a running analysis or stack, so both cases return before the
// controller is touched.
void TFrameView::ToggleShownFrame()
{
    const int f = ShownFrame();
    if (Main.Running() || f < 0)
        return;
    Main.Controller().ToggleFrame(f);
    Main.UpdateStackButton();
    Redraw();
}

// The return value tells the key handler whether the digit was used: false lets the key travel on
// to the focused widget. A digit without an anchor size gives divisor 0, and the size is fixed
// once stabilisation is done.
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

// std::clamp is undefined when its upper bound lies below its lower one, so an area turned inside
// out is reduced to its left or top edge by the std::max.
QPoint TFrameView::Clamped(int x, int y) const
{
    const TPipelineState& state = Main.State();
    const TRect area = ValidArea(state.Frames, state.Window, Main.Options().SurfaceMode, 0);
    return {std::clamp(x, area.Left, std::max(area.Left, area.Right)),
            std::clamp(y, area.Top, std::max(area.Top, area.Bottom))};
}

// Stores the anchor as an offset from the window's centre in quarter scale, so a click at w / 2
// gives about 0. With w = 640, divisor 8 and no Shift the margin is 80 + 53 = 133; a click at x =
// 50 moves to 133 and is stored as 33 - 80 = -47.
void TFrameView::SetAnchor(const QPoint& point, bool shift)
{
    const TPipelineState& state = Main.State();
    TOptions& options = Main.EditOptions();
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;
    const int divisor = std::max(options.AnchorDivisor, 1);
    auto place = [&](int v, int side) {
        const int m = side / divisor + (shift ? 2 : side / 12);
        // When the two margins meet, as with divisor 1, no valid range is left and the anchor goes
        // to the middle; this also keeps std::clamp from getting reversed bounds.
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

// Takes two calls: the first stores a point, the second measures the line from it. A second point
// without a first is ignored, and the first stays stored, so the second can be set again.
void TFrameView::DerotationPoint(const QPoint& point, bool second)
{
    if (!second) {
        DerotationFirst = point;
        return;
    }
    if (!DerotationFirst)
        return;
    // The stored angle is in hundredths of a degree, so 1250 counts as 12.5. While derotation is
    // active the new measurement is taken relative to it; otherwise it starts from 0.
    const double first = Main.Options().DerotationActive ? Main.Options().DerotationFirst / 100.0 : 0.0;
    // With dx before dy, atan2 measures from the downward vertical: a line straight down changes
    // nothing, and one pointing right subtracts 90 degrees.
    const double angle =
        first - std::atan2(point.x() - DerotationFirst->x(), point.y() - DerotationFirst->y()) * 180.0 / M_PI;
    TExperimentalWindow& experimental = Main.ExperimentalWindow();
    // Must come before the fields are filled, because FormShow would overwrite them with the
    // stored values.
    if (!experimental.isVisible())
        experimental.FormShow();  // its figures from the stored values
    experimental.checkActive->setChecked(true);
    const QString text = QString::number(angle, 'f', 2);
    experimental.rot_first->setText(text);
    experimental.rot_last->setText(text);
    experimental.btnApplyRotationClick();
}

// The order of the tests decides what a click means: Alt alone, then Ctrl with the left button,
// then the plain buttons. Branches that change no points return early; the others fall through to
// the shared refresh at the end.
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
    // Ctrl with the left button is used up here even outside surface mode, so it cannot place a
    // point by accident.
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
        GridPlaced = false;
        Main.SetNotes("Done! Reference Rectangle Set");
    } else if (button == Qt::LeftButton && shift && !o.SurfaceMode) {
        // Shift-drag moves the window over the frame.
        DragActive = true;
        DragStart = point;
        return;
    } else if (button == Qt::LeftButton && pointsAllowed) {
        // The first click only remembers a corner; the branch for WaitingForCorner above completes
        // the rectangle on the next one.
        if (checkCustomSize->isChecked()) {
            WaitingForCorner = true;
            Corner = point;
            Main.SetNotes("Click Bottom Right");
            return;
        }
        control.AddPoint(o, x, y, shift, !alt);
        GridPlaced = false;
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
        // The figure shown is the whole shift including the window's present offset: dx = 50 with
        // OffsetX = 20 shows 30, and the yellow cross below is drawn 30 right of the white one.
        ShowOffset(dx - window.OffsetX, dy - window.OffsetY);
        // Converted once and kept, so that each further mouse move only has to draw it.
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
        // Drawing on this copy detaches it from OverlayPicture, so the next move starts without
        // the old rectangle.
        QImage band = OverlayPicture;
        QPainter painter(&band);
        painter.setPen(Qt::white);
        const int right = std::min(x, w - 21), bottom = std::min(y, h - 21);
        // Sorting the corners lets the rectangle be drawn up or to the left of the first click as
        // well.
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
    // state refers to the live pipeline state, so these offsets are the ones left by DragWindow
    // just above.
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

// Leaving the image completes what was begun, at the last position seen inside: a waiting
// rectangle gets its second corner through ImageClick, which clamps it, and a drag is finished as
// if the button had been released.
void TFrameView::ImageLeave()
{
    Image->unsetCursor();
    if (WaitingForCorner)
        ImageClick(LastMouse.x(), LastMouse.y(), Qt::LeftButton, Qt::NoModifier);
    else if (DragActive)
        FinishDrag(LastMouse.x(), LastMouse.y());
}

void TFrameView::PlaceAPsInGridClick()
{
    if (Main.Running() || Main.State().Frames.Count <= 0)
        return;
    // The grid is laid on the picture in Current, so one has to be drawn first; if the redraw
    // yields none, the existing points stay as they are.
    if (Current.Width() <= 0)
        Redraw();  // nothing drawn yet
    if (Current.Width() <= 0)
        return;
    WaitingForCorner = false;
    const std::string warning = Main.Controller().PlacePointsInGrid(Main.Options(), Current);
    // Taken from the resulting count, since a grid that yields no points does not count as placed.
    GridPlaced = Main.State().Frames.APCount > 0;
    Main.SetNotes2(QString::fromStdString(warning));
    Redraw();
    Main.UpdateStackButton();
}

void TFrameView::ClearClick()
{
    if (Main.Running())
        return;
    Main.Controller().ClearPoints();
    GridPlaced = false;
    // Also drops a rectangle that has only its first corner, so the next click starts afresh.
    WaitingForCorner = false;
    Redraw();
    Main.UpdateStackButton();
}

}  // namespace ph::ui
