// The "1) Open" dialog: several existing video files, the filter built from the FFmpeg list, and a
// side pane with the SER header of the file under the cursor.
#pragma once

#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>

namespace ph::ui {

/// The pane's lines for file: the SER header as the command line's "info" prints it; empty for a
/// file that is not a SER; one line with the reason for a SER that cannot be opened.
QStringList SerPreviewLines(const QString& file);

class TOpenDialog : public QFileDialog {
    Q_OBJECT
public:
    TOpenDialog(QWidget* parent, const QString& folder, const QString& filter);

    /// Fills the pane for file (the dialog calls it when the current file changes).
    void ShowSerInformation(const QString& file);

    QLabel* lblSerInfo;
    QPlainTextEdit* SerInfo;
};

}  // namespace ph::ui
