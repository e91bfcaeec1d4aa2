// The "Experimental Features" tool window: field-rotation correction (derotation) for alt-az
// mounts, directional blurs before analysis and alignment, and sigma clipping while stacking.
// Derotation is remembered in the settings file; the blurs and clipping are not (the window says so).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

namespace ph::ui {

class TMainWindow;

class TExperimentalWindow : public QDialog {
    Q_OBJECT
public:
    explicit TExperimentalWindow(TMainWindow& main);

    /// The four figures and "Enable Derotation" from the stored values; the rotations stay.
    void FormShow();
    /// Any change of latitude, altitude, azimuth or duration: the last frame's rotation from the
    /// field-rotation rate; an entry that is not a number leaves it as it is.
    void obs_latChange();
    void btnApplyRotationClick();

    QLineEdit *obs_lat, *obj_alt, *obj_az, *rec_dur, *rot_first, *rot_last;
    QCheckBox *checkActive, *checkVerticalBlur, *checkHorizontalBlur, *checkOnlyHorizontalQuality, *checkSigma;
    QPushButton* btnApplyRotation;
    QSpinBox *udVerticalBlur, *udHorizontalBlur, *udBlurMultiplier;
    QLabel *lblVerticalBlur, *lblHorizontalBlur, *lblBlurMultiplier;
    QPlainTextEdit* Note;

private:
    /// The six figures, each checked against its range and coloured; false when any is out of
    /// range or no number.
    bool ReadFields(double& latitude, double& altitude, double& azimuth, double& duration, double& first, double& last);
    void BlurChanged(bool invalidate);
    TMainWindow& Main;
};

}  // namespace ph::ui
