// "What to do after Stacking?": the programs every finished stack is handed to — the desktop's image
// viewer, an image editor and a wavelet tool, each started with the stack's file (no shell).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

namespace ph::ui {

class TMainWindow;

class TFormAfterStack : public QDialog {
    Q_OBJECT
public:
    explicit TFormAfterStack(TMainWindow& main);
    /// The check boxes and commands from the options.
    void FormShow();

    QCheckBox *checkPreviewStack, *checkPhotoshop, *checkRegistax;
    QLineEdit *editViewer, *editEditor, *editWavelet;

private:
    void Changed();
    TMainWindow& Main;
};

}  // namespace ph::ui
