// The frame view: the prepared window of one frame with its alignment points, the frame slider,
// and the alignment-point controls ("Place APs in Grid", "Clear", "AP Size", "Min Bright",
// "Replace"). Main thread only.
#pragma once

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

#include "analysis/picture.h"

namespace ph::ui {

class TMainWindow;

/// Shown instead of a picture when RGB is chosen for a recording without three channels.
inline constexpr const char* NotEnoughChannelsText =
    "The file does not have enough channels! Please select a different Color format.";

/// An 8-bit RGB picture of the core as a Qt image (a deep copy).
QImage ToQImage(const TPicture& picture);

class TFrameView : public QWidget {
    Q_OBJECT
public:
    explicit TFrameView(TMainWindow& main);

    /// Shows frame index of the recording (slider and picture); nothing when there are no frames.
    void ShowFrame(int index);
    /// Redraws the frame on show with its alignment points.
    void Redraw();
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
    /// A click on the picture at window position (x, y): left adds an alignment point (pinned with
    /// Shift), right removes the nearest one.
    void ImageClick(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void Clear();
    /// Grows the window to show the whole picture where the screen allows, keeping it on screen.
    void FitToPicture();
    const QImage& Picture() const { return Shown; }
    /// The text shown instead of a picture (empty while a picture is shown).
    QString PictureText() const;
    int Position() const { return FrameSlider->value(); }

    QSlider* FrameSlider;
    QSpinBox *editFrameNumber, *udAPSize2, *udRefMinBright2;
    QPushButton *btnPlaceGrid, *btnClear;
    QCheckBox *checkReplace, *checkMinBrightAuto;
    QLabel *lblAPCount, *Image, *lblFrame;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateAPCount();
    bool Sorted = false;
    TMainWindow& Main;
    QImage Shown;
    TPicture Current;
};

}  // namespace ph::ui
