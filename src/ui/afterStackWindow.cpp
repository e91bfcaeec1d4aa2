/*
 * Three check boxes, each beside a command field, form a view of options that the main window
 * holds. FormShow copies those options into the widgets. After that, a toggled box or a finished
 * edit runs Changed, which hands all six values back to the main window together. Because a store
 * takes in the whole window, the fields have to be filled before a change by the user can be
 * passed on, and filling them must not itself count as a change.
 */
#include "ui/afterStackWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/mainWindow.h"

namespace ph::ui {

TFormAfterStack::TFormAfterStack(TMainWindow& main) : QDialog(&main, Qt::Tool | Qt::WindowStaysOnTopHint), Main(main)
{
    setWindowTitle("What to do after Stacking?");
    auto* group = new QGroupBox("Send the Stack to... (EXPERIMENTAL!)", this);
    checkPreviewStack = new QCheckBox("Open in image viewer", group);
    checkPreviewStack->setToolTip("The sharpened copy (or the RAW stack) opens in the command's program; xdg-open "
                                  "uses the desktop's default image viewer");
    checkPhotoshop = new QCheckBox("Open in image editor (advanced editing)", group);
    checkPhotoshop->setToolTip("The RAW stack is opened with the command, for example gimp; nothing happens "
                               "while the command is empty");
    checkRegistax = new QCheckBox("Open in wavelet tool (for wavelet editing)", group);
    checkRegistax->setToolTip("The RAW stack is opened with the command of your wavelet sharpening program; "
                              "nothing happens while the command is empty");
    editViewer = new QLineEdit(group);
    editEditor = new QLineEdit(group);
    editWavelet = new QLineEdit(group);
    for (QLineEdit* e : {editViewer, editEditor, editWavelet}) {
        e->setPlaceholderText("command");
        e->setMinimumWidth(260);  // room for a command with its arguments
    }
    auto* l = new QGridLayout(group);
    l->addWidget(checkPreviewStack, 0, 0);
    l->addWidget(editViewer, 0, 1);
    l->addWidget(checkPhotoshop, 1, 0);
    l->addWidget(editEditor, 1, 1);
    l->addWidget(checkRegistax, 2, 0);
    l->addWidget(editWavelet, 2, 1);
    l->addWidget(new QLabel("Each program is started with the stack's file as its last argument.", group), 3, 0, 1, 2);
    (new QVBoxLayout(this))->addWidget(group);
    // The toggled signal also fires when code calls setChecked with a new state, not just on a
    // click, which is why FormShow silences the boxes.
    for (QCheckBox* c : {checkPreviewStack, checkPhotoshop, checkRegistax})
        connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
    // The editingFinished signal comes with Enter or loss of focus, so a command is not stored at
    // every keystroke.
    for (QLineEdit* e : {editViewer, editEditor, editWavelet})
        connect(e, &QLineEdit::editingFinished, this, [this] { Changed(); });
}

void TFormAfterStack::FormShow()
{
    const TOptions& o = Main.Options();
    // Blocking the dialog silences the dialog's own signals, not those of its children, hence the
    // separate block on each check box below.
    const bool blocked = blockSignals(true);
    for (QCheckBox* c : {checkPreviewStack, checkPhotoshop, checkRegistax})
        c->blockSignals(true);
    // If this first call emitted toggled, Changed would send the boxes and fields not yet filled
    // to the main window as if the user had chosen them.
    checkPreviewStack->setChecked(o.AfterStackViewer);
    checkPhotoshop->setChecked(o.AfterStackEditor);
    checkRegistax->setChecked(o.AfterStackWavelet);
    // The fields need no block: setText does not emit editingFinished.
    editViewer->setText(QString::fromStdString(o.ViewerCommand));
    editEditor->setText(QString::fromStdString(o.EditorCommand));
    editWavelet->setText(QString::fromStdString(o.WaveletCommand));
    for (QCheckBox* c : {checkPreviewStack, checkPhotoshop, checkRegistax})
        c->blockSignals(false);
    blockSignals(blocked);
}

void TFormAfterStack::Changed()
{
    // Trimming turns a command of nothing but spaces into an empty one.
    Main.SetAfterStack(checkPreviewStack->isChecked(), checkPhotoshop->isChecked(), checkRegistax->isChecked(),
                       editViewer->text().trimmed().toStdString(), editEditor->text().trimmed().toStdString(),
                       editWavelet->text().trimmed().toStdString());
}

}  // namespace ph::ui
