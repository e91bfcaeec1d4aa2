// The main window's panels: each group of controls as a small class that builds its controls and
// lays them out. The window connects them to the options and the controller.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <array>

#include "run/pipelineView.h"

namespace ph::ui {

inline constexpr int QualityGraphWidth = 265;
inline constexpr int QualityGraphHeight = 120;

/// "Image Stabilization": planet or surface, the background threshold, the surface stack size.
class TStabilisationPanel : public QGroupBox {
public:
    explicit TStabilisationPanel(QWidget* parent);
    QRadioButton *checkSurface, *checkPlanet;
    QCheckBox* checkDynamicThreshold;
    QSlider* TrackBar1;
    QLabel *lblCog, *lblCogInfo;
    QWidget* panelSurfaceSize;
    QCheckBox* checkSurfaceAccuracy;
    QRadioButton *radioMaximumSize, *radioOptimalSize;
};

/// "Quality Estimator": the measure (edge, gradient, sharpness or match), the edge sides, the
/// noise robustness, local or global.
class TQualityPanel : public QGroupBox {
public:
    explicit TQualityPanel(QWidget* parent);
    QRadioButton *radEdge, *radGrad, *radSharpness, *radMatch;
    QWidget *panelEdge, *panelGradient;
    std::array<QCheckBox*, 8> EdgeBoxes{};  ///< qLB, qB, qRB, qL, qR, qLO, qO, qRO
    QSpinBox* udGradient2;
    QLabel *lblGradientSize, *Label23;
    QRadioButton *radLocalQuality, *radGlobalQuality;
};

/// "Reference Frame": the last stack as reference, automatic or manual frame count.
class TReferencePanel : public QGroupBox {
public:
    explicit TReferencePanel(QWidget* parent);
    QCheckBox *checkRestack, *checkAutoReferenceSize;
    QSlider* trackRefCount;
    QLabel* lblFrames;
    QLineEdit* editRefCount;
};

/// "Stack Options": the format, the eight stack-set fields, brightness, sharpened copy and names.
class TStackOptionsPanel : public QGroupBox {
public:
    explicit TStackOptionsPanel(QWidget* parent);
    QRadioButton *radioTIF, *radioPNG, *radioFITS;
    QCheckBox* checkFitsFloat;
    QLineEdit* editNamePattern;
    std::array<QLineEdit*, 4> tSaveF{};
    std::array<QLineEdit*, 4> tSaveP{};
    QCheckBox* checkNormBrightnessStack;
    QSpinBox* udStackBrightness2;
    QLabel* lblStackBright;
    QCheckBox* checkOutputConvolved;
    QSpinBox* udBlend2;
    QLabel *lblBlend, *lblBlendCaption;
    QCheckBox *checkFolders, *checkSimpleFilename;
    QLineEdit* editOutputPrefix;
    QPushButton* btnMoreOptions;  ///< "More file options"
};

/// "Advanced Settings": HQ refine, sub-pixel stacking and drizzle.
class TAdvancedPanel : public QGroupBox {
public:
    explicit TAdvancedPanel(QWidget* parent);
    QCheckBox* checkRefineSuperPixel;
    QCheckBox* checkSubPixel;  ///< "Sub-pixel Stacking"
    QLabel* lblDrizzle;
    QRadioButton *checkDrizzleNone, *checkDrizzle, *checkDrizzle3;
    QCheckBox* checkResample;  ///< "Resample Stack 200%", not shown
};

/// "Information": notes, the stages with their icons and times, the gauges, cancel, monitoring,
/// the quality graph, memory and threads.
class TInformationPanel : public QGroupBox {
public:
    explicit TInformationPanel(QWidget* parent);
    QSpinBox* udThreadCount;
    QLabel* lblThreads;
    QPushButton* btnCancel;
    QCheckBox* checkMonitorFolder;
    QLabel* ImageQuality;
    QLabel *lblProgress_Notes, *lblNotes2, *lblMemory, *lblMemory2, *lblCores;
    std::array<QLabel*, 7> StageIcons{};       ///< im1..im7
    std::array<TStageState, 7> StageStates{};  ///< what each icon shows
    std::array<QLabel*, 7> StageLabels{};
    std::array<QLabel*, 7> StageTimes{};  ///< the last one (MAP Recombination) stays hidden
    QProgressBar *gaugeFiles, *Gauge2;
};

}  // namespace ph::ui
