// The about window (the title fading in on black, closed by a click or a key) and the export
// window (its options only; exporting frames is not built yet).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace ph::ui {

class TMainWindow;

class TformAbout : public QDialog {
    Q_OBJECT
public:
    explicit TformAbout(TMainWindow& main);
    /// Disables the main window and fades in from full transparency.
    void Open();
    /// The fade: 7.65 of 255 per 20 ms tick, about 0.67 s to full opacity.
    void Timer1Timer();
    [[nodiscard]] double Opacity() const { return Accumulated / 255.0; }
    QLabel *Title, *Website;
    QTimer* Timer1;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish();
    TMainWindow& Main;
    double Accumulated = 0.0;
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
