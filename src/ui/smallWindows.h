// The about window (the title and a planet fading in on black, flickering as through turbulence,
// with the acknowledgements scrolling past; closed by a click or a key) and the export
// window (its options only; exporting frames is not built yet).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <random>

namespace ph::ui {

class TMainWindow;

class TformAbout : public QDialog {
    Q_OBJECT
public:
    explicit TformAbout(TMainWindow& main);
    /// Seeds the flicker's random draws, disables the main window and the frame view, centres
    /// the window on the screen and fades it in from full transparency.
    void Open();
    /// The fade: 7.65 of 255 per 20 ms tick, about 0.67 s to full opacity; at full opacity the
    /// position is remembered and the flicker (Timer2) starts.
    void Timer1Timer();
    /// One flicker tick with a random draw of 0..19 (see Timer2Tick).
    void Timer2Timer();
    /// One flicker tick: draw 0 shows the torn picture; any other draw shows the soft picture
    /// at opacity 220 when the torn one was up, else the sharp picture at full opacity.
    void Timer2Tick(int draw);
    /// Three seconds after showing: the flicker on, the window back at its remembered place.
    void Timer3Timer();
    void ScrollTimerTick();
    [[nodiscard]] double Opacity() const { return Alpha / 255.0; }
    QLabel *Title, *Website, *Picture1, *Picture2, *Picture3, *Credits;
    QWidget* CreditsView;
    QTimer *Timer1, *Timer2, *Timer3, *ScrollTimer;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildScrollingList();
    void SetAlpha(int alpha);
    void Finish();
    TMainWindow& Main;
    std::mt19937 Random;
    double Accumulated = 0.0;
    int Alpha = 0;
    bool AlternateShown = false;
    QPoint Remembered;
};

class TformExport : public QDialog {
    Q_OBJECT
public:
    explicit TformExport(TMainWindow& main);
    QPushButton* btnExport;

private:
    TMainWindow& Main;
};

}  // namespace ph::ui
