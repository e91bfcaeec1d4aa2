#include "ui/openDialog.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <limits>

#include "recordings/serFormat.h"
#include "recordings/tinyAvi.h"
#include "ui/mainWindow.h"

namespace ph::ui {

QStringList SerPreviewLines(const QString& file)
{
    if (QFileInfo(file).suffix().toLower() != "ser" || !QFileInfo(file).isFile())
        return {};
    // A reader of its own: the recording on show stays open.
    TTinyAvi reader;
    if (!reader.OpenRecording(file.toStdString(), 0, std::numeric_limits<int>::max())) {
        const std::string reason = reader.LastError();
        return {"cannot be read" + (reason.empty() ? QString() : ": " + QString::fromStdString(reason))};
    }
    QStringList lines;
    // Missing frames first, where they are seen before the file is chosen.
    if (reader.CompleteFrameCount() < reader.FrameCount())
        lines << QString("%1 of %2 frames complete").arg(reader.CompleteFrameCount()).arg(reader.FrameCount());
    for (const std::string& line : SerInformationLines(reader.SerHeaderFields(), reader.SerInfo()))
        lines << QString::fromStdString(line);
    reader.CloseRecording();
    return lines;
}

TOpenDialog::TOpenDialog(QWidget* parent, const QString& folder, const QString& filter)
    : QFileDialog(parent, OpenDialogTitle, folder, filter)
{
    // Qt's own dialog: the platform's has no room for a side pane.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    auto* pane = new QWidget(this);
    lblSerInfo = new QLabel("SER extended information", pane);
    SerInfo = new QPlainTextEdit(pane);
    SerInfo->setObjectName("SerInfo");
    SerInfo->setReadOnly(true);
    SerInfo->setMinimumWidth(220);
    auto* l = new QVBoxLayout(pane);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(lblSerInfo);
    l->addWidget(SerInfo, 1);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(this, &QFileDialog::currentChanged, this, &TOpenDialog::ShowSerInformation);
    // A file selected by typing its name is not "current"; the selection counts as well.
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
        if (view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
                const QStringList chosen = selectedFiles();
                if (chosen.size() == 1)
                    ShowSerInformation(chosen.front());
            });
    resize(860, 480);
}

void TOpenDialog::ShowSerInformation(const QString& file)
{
    SerInfo->setPlainText(SerPreviewLines(file).join('\n'));
}

}  // namespace ph::ui
