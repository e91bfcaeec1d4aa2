/*
 * Runs the FFmpeg program as a child process and waits for it in short slices, so the windows keep
 * repainting and Cancel is noticed. Output goes to a ".part" file that takes the target's name
 * after the exit state and size have been checked; the failure and cancel paths after the start
 * remove it.
 */
#include "ui/ffmpegConversion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>

namespace ph::ui {

QString FindFFmpeg(const QString& programFolder)
{
    // Both names are tried on any platform. isFile matters because a folder called "ffmpeg" can
    // count as executable too.
    for (const char* name : {"ffmpeg", "ffmpeg.exe"}) {
        const QFileInfo local(QDir(programFolder).filePath(name));
        if (local.isFile() && local.isExecutable())
            return local.absoluteFilePath();
    }
    return QStandardPaths::findExecutable("ffmpeg");
}

// The container is named with -f because the caller passes a name ending in ".part", from which
// FFmpeg could not tell the format.
QStringList FFmpegArguments(const QString& source, const QString& target)
{
    // -nostdin: never wait for an answer on a terminal; -y: the temporary file is ours to replace.
    return {"-nostdin", "-y", "-i", source, "-vcodec", "rawvideo", "-an", "-f", "avi", target};
}

TConversionResult ConvertWithFFmpeg(const QString& ffmpeg, const QString& source, const QString& target,
                                    QWidget* parent, QString& error)
{
    const QString partial = target + ".part";
    QProcess process;
    // FFmpeg reports progress and errors on standard error; merged, both arrive through readAll.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ffmpeg, FFmpegArguments(source, partial));
    if (!process.waitForStarted(10000)) {
        error = "FFmpeg could not be started: " + process.errorString();
        return TConversionResult::Failed;
    }
    QProgressDialog progress("Converting " + QFileInfo(source).fileName() + " with FFmpeg...", "Cancel", 0, 0, parent);
    progress.setWindowTitle("FFmpeg");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const QRegularExpression frameCount(R"(frame=\s*(\d+))");
    QString lastLine;
    bool cancelled = false;
    // waitForFinished also returns false for a process that has already ended, so the state check
    // is what keeps this loop from running on.
    while (!process.waitForFinished(50)) {
        if (process.state() == QProcess::NotRunning)
            break;
        const QString output = QString::fromLocal8Bit(process.readAll());
        if (!output.isEmpty()) {
            QRegularExpressionMatch last;
            // One read may hold several reports; with "frame= 10" and "frame= 25" the label shows
            // 25.
            for (auto it = frameCount.globalMatch(output); it.hasNext();)
                last = it.next();
            if (last.hasMatch())
                progress.setLabelText("Converting " + QFileInfo(source).fileName() + " with FFmpeg: frame " +
                                      last.captured(1));
            lastLine = output.trimmed().section('\n', -1).trimmed();
        }
        progress.setValue(0);  // lets the dialog appear after its delay
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (progress.wasCanceled()) {
            cancelled = true;
            process.kill();
            process.waitForFinished(5000);
            break;
        }
    }
    // Output that came after the loop's last read, often the line that explains a failure.
    const QString rest = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (!rest.isEmpty())
        lastLine = rest.section('\n', -1).trimmed();
    progress.reset();
    // The exit code means something only after a normal exit. A missing file has size 0 and so
    // fails the size test as well.
    const bool ok = !cancelled && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
        QFileInfo(partial).size() > 1024;
    if (!ok) {
        QFile::remove(partial);  // never leave a half-written conversion behind
        if (cancelled)
            return TConversionResult::Cancelled;
        error = "FFmpeg could not convert " + QFileInfo(source).fileName() +
            (lastLine.isEmpty() ? QString() : ": " + lastLine);
        return TConversionResult::Failed;
    }
    // QFile::rename refuses to overwrite, so an existing target has to go first, and it goes only
    // once its replacement is complete.
    QFile::remove(target);  // an earlier attempt that left 1024 bytes or less
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        error = "The conversion could not be renamed to " + target;
        return TConversionResult::Failed;
    }
    return TConversionResult::Converted;
}

}  // namespace ph::ui
