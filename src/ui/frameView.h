// The frame view: the prepared window of one frame exactly as the stages will use it, with its
// overlays; browsing in recording or quality order, playback, enabling and disabling frames, the
// window size and offset, the surface anchor, the derotation angle and the alignment points by
// mouse. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "analysis/picture.h"
#include "driver/controller.h"

namespace ph::ui {

class TMainWindow;

/// An 8-bit RGB picture of the core as a Qt image (a deep copy).
QImage ToQImage(const TPicture& picture);

class TFrameView : public QWidget {
    Q_OBJECT
public:
    explicit TFrameView(TMainWindow& main);

    /// Shows the frame at slider position index and draws it at once; nothing when out of range.
    void ShowFrame(int index);
    /// The frame of the recording a run is processing, drawn when the driver asks between stages.
    void ShowProcessedFrame(int index);
    /// Redraws the frame on show with its overlays, its window prepared afresh (settings such as
    /// the mode, the derotation or the masters may have changed what it shows).
    void Redraw();
    /// Checks "Auto" (auto) or the radio of the set size, and captions "Auto" with the size chosen
    /// once the analysis has measured it.
    void ShowAPSizeChoice(bool automatic);
    /// Draws the frame on show; with anchorOnly the overlay stops after the surface anchor; force
    /// prepares its window afresh instead of taking the buffered one.
    void DrawFrame(bool anchorOnly, bool force, bool betweenStages = false);
    void SetFrameControlsEnabled(bool enabled);
    /// The alignment-point controls and the frame controls with the option controls.
    void SetControlsEnabled(bool enabled);
    void SetAPControlsEnabled(bool enabled);
    void SetSliderMaximum(int maximum);
    void SetAPCountLabel(const QString& text);
    /// "Place APs in Grid" on the picture on show.
    void PlaceAPsInGridClick();
    void ClearClick();
    /// Back to recording order (a fresh analysis is under way).
    void UseStandardOrder();
    /// The viewing mode: sorted by quality when an analysis is valid and (toggle is false or the
    /// order was the recording's), otherwise the recording's order; "Frames" shows which.
    void RefreshViewingMode(bool toggle);
    [[nodiscard]] bool SortedOrder() const { return Sorted; }
    /// The frame at the slider's position (through the quality order when sorted); -1 when none.
    [[nodiscard]] int ShownFrame() const;
    /// Space: the shown frame enabled or disabled.
    void ToggleShownFrame();
    /// Keys 1..9 in surface mode before stabilisation: the anchor's size.
    bool AnchorSizeKey(int digit);

    // The mouse on the picture, in picture pixels.
    /// A press: derotation points (Alt), the anchor (Ctrl, surface), an alignment point or the
    /// first corner of a drawn one (left), removing the nearest point (right), the offset drag
    /// (Shift, planet).
    void ImageClick(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void ImageMove(int x, int y);
    void ImageRelease(int x, int y, Qt::MouseButton button);
    void ImageLeave();

    /// "Play" / "Stop".
    void btnPlayClick();
    [[nodiscard]] bool Playing() const { return timerPlayVideo->isActive(); }
    /// The typed sizes (also after two seconds without a key): values above 80 set the sliders.
    void ApplyTypedSizes();
    /// A click on "offset": the user offset back to 0, 0.
    void ClearOffsetClick();
    /// The size controls from the window the stages use (a mode switch or stabilisation sets it).
    void ShowWindowSize();

    void Clear();
    /// The count label from the state ("  N APs").
    void UpdateAPCount();
    /// Grows the window to show the whole picture where the screen allows, keeping it on screen.
    void FitToPicture();
    /// A double click on the caption (or on the window's own background, where the window
    /// manager keeps the caption to itself): to the top-left corner of the work area, the old
    /// place remembered, and back again; both fit the window to the picture.
    void ToggleCornerPlace();
    [[nodiscard]] bool AtCorner() const { return PlaceBeforeCorner.has_value(); }
    /// The picture on show, at 100 %.
    const QImage& Picture() const { return Shown; }
    /// The text shown instead of a picture (empty while a picture is shown).
    QString PictureText() const;
    int Position() const { return FrameSlider->value(); }
    /// Milliseconds the last DrawFrame took (prepare, render, overlay, text, display).
    double LastDrawMilliseconds() const { return DrawMilliseconds; }

    /// Shows picture (a stack and its finishing, from the "Finishing" window) in place of the frame
    /// until EndStackPreview; redraws keep it. The caption says what it is.
    void ShowStackPreview(const QImage& picture, const QString& caption);
    /// Back to the frame.
    void EndStackPreview();
    [[nodiscard]] bool ShowingStackPreview() const { return !StackPreview.isNull(); }
    /// The part of the picture on show that the view shows, in picture pixels (all of it when the
    /// picture fits).
    [[nodiscard]] QRect VisiblePictureArea() const;

    /// Set by the main window when the program closes; the user cannot close this window.
    bool AllowClose = false;

    QSlider *FrameSlider, *trackWidth, *trackHeight;
    QSpinBox *editFrameNumber, *udAPSize2, *udRefMinBright2, *udFPS;
    QPushButton *btnPlaceGrid, *btnClear, *btnPlay;
    QCheckBox *checkReplace, *checkMinBrightAuto, *checkShowDetails, *checkDrawRef, *checkRememberSize,
        *checkCustomSize;
    QLineEdit *lblW, *lblH;
    QLabel *lblAPCount, *Image, *lblFrame, *lblFPS, *Label24, *lblOffset, *lblAPhelp;
    QRadioButton *rad25, *rad50, *rad100, *rad200, *radCust;
    QRadioButton* radAuto;  ///< "Auto": the size from the recording's turbulence, shown with the size chosen
    QGroupBox *groupAPSize, *groupAutoAP;
    QWidget* panelSize;
    QComboBox* comboZoom;
    QTimer *Timer1, *RedrawCurrentTimerFast, *timerPlayVideo, *timerSize;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    /// Files and folders dropped on the frame view are opened as if dropped on the main window.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    /// The work area of the monitor that holds the window's horizontal centre (the first
    /// monitor when none does).
    [[nodiscard]] QRect WorkArea() const;
    void BuildFrameControls();
    void BuildSizeControls();
    void BuildPointControls();
    void LayOut();
    void ConnectHandlers();
    void SizeSliderChanged();
    void SetSizeControlsEnabled();
    void ShowOffset(int x, int y);
    /// Shows picture (overlay, no text) with the details text at the zoom chosen.
    void ShowImage(const QImage& picture);
    void WriteDetails(QImage& picture) const;
    /// (x, y) clamped into the area where points may lie.
    QPoint Clamped(int x, int y) const;
    void SetAnchor(const QPoint& point, bool shift);
    void DerotationPoint(const QPoint& point, bool second);
    void FinishDrag(int x, int y);
    void APSizeChanged(int size);

    [[nodiscard]] double Zoom() const;

    bool Sorted = false;
    bool GridPlaced = false;  ///< the points are a grid (placed again when the window changes size)
    bool Drawing = false;
    bool SyncingSize = false;
    int LastPosition = -1;
    double DrawMilliseconds = 0;
    // The offset drag (Shift + left in planet mode) and the custom point being drawn.
    bool DragActive = false;
    QPoint DragStart;
    bool WaitingForCorner = false;
    QPoint Corner;
    QPoint LastMouse;
    std::optional<QPoint> DerotationFirst;
    // Where the window stood before a double click sent it to the corner, and the corner itself.
    std::optional<QPoint> PlaceBeforeCorner;
    QPoint CornerPlace;
    TMainWindow& Main;
    QImage Shown;           ///< the picture with overlay and details
    TPicture PlainPicture;  ///< the frame alone
    QImage PlainImage;      ///< the same for the offset drag, made when a drag starts
    QImage OverlayPicture;  ///< the frame with its overlay, no text
    TPicture Current;       ///< the gray picture grid placement reads
    QStringList Details;    ///< the details text of the frame on show (empty: "Details" off)
    bool DetailsWarning = false;
    QColor DetailsBackground;
    QImage StackPreview;  ///< shown instead of the frame while not null
    QScrollArea* ImageScroll = nullptr;
};

}  // namespace ph::ui
