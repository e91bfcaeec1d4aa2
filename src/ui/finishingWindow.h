// "Finishing": deconvolution and wavelet sharpening of a stack, previewed live in the frame view
// (the visible part first, then the whole), before and after at a click, presets saved to and
// loaded from a small text file, and "Finish Stacks" to write a finished copy of every stack the
// last run wrote. Its settings are kept from one session to the next in "finishing.txt" (a preset)
// beside the settings file.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <array>
#include <functional>
#include <memory>

#include "driver/finishPreview.h"

namespace ph::ui {

class TMainWindow;

class TFinishingWindow : public QDialog {
    Q_OBJECT
public:
    explicit TFinishingWindow(TMainWindow& main);
    ~TFinishingWindow() override;

    /// Reads a stack file for the preview and shows it; false (with a message) when it cannot.
    bool OpenStack(const QString& fileName);
    /// The first raw stack the last run wrote, when there is one and none is open yet.
    void TakeRunStack();
    [[nodiscard]] TFinishSettings Settings() const;
    /// The controls from settings (one preview follows).
    void SetSettings(const TFinishSettings& settings);
    bool LoadPreset(const QString& fileName);
    bool SavePreset(const QString& fileName);
    /// Writes the finished copy of the open stack (the whole image, finished afresh).
    bool SaveFinished(const QString& fileName);
    /// "Finish Stacks": the settings applied to every raw stack the last run wrote, each written as
    /// "_finished" beside it. Returns the number written.
    int FinishRunStacks();

    /// The stack's picture and the finished one as shown (after the whole has arrived).
    [[nodiscard]] const QImage& RawPicture() const { return Raw; }
    [[nodiscard]] const QImage& FinishedPicture() const { return Finished; }
    /// True once the whole finished stack of the latest change is on show.
    [[nodiscard]] bool WholeShown() const { return Whole; }
    /// Milliseconds from the latest change to its first picture and to the whole (0 until then).
    [[nodiscard]] double FirstMilliseconds() const { return FirstMs; }
    [[nodiscard]] double WholeMilliseconds() const { return WholeMs; }

    /// The file dialogs, replaceable by tests: (title, save) -> file name (empty: cancelled).
    std::function<QString(const QString& title, bool save)> FileDialogHandler;

    QComboBox *comboDeconvolution, *comboPsf;
    QDoubleSpinBox *spinSigma, *spinAiryRadius, *spinObstruction, *spinRegularisation;
    QSpinBox* spinIterations;
    std::array<QDoubleSpinBox*, WaveletLayerCount> spinGain{}, spinDenoise{};
    QCheckBox *checkHold, *checkShowFinished;
    QPushButton *btnOpenStack, *btnLoadPreset, *btnSavePreset, *btnSaveFinished, *btnFinishStacks;
    QLabel *lblStack, *lblPsf, *lblStatus;

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Changed();
    void Take(const TPreviewResult& result);
    void ShowPicture();
    QString AskFile(const QString& title, bool save);
    /// "finishing.txt" beside the settings file: the window's settings from one session to the next.
    [[nodiscard]] std::string RememberedFile() const;
    TMainWindow& Main;
    std::unique_ptr<TFinishPreview> Preview;
    QString StackFile;
    QImage Raw, Finished;
    int Latest = 0;
    bool Whole = false;
    bool Filling = false;  ///< the controls are being set from settings: no preview per control
    double FirstMs = 0, WholeMs = 0;
};

}  // namespace ph::ui
