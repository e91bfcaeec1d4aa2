// Converting a video our reader cannot read into an uncompressed AVI with the FFmpeg program.
// FFmpeg is started with an argument vector (never through a shell), writes under a temporary name
// beside the target, and only a finished conversion is renamed into place.
#pragma once

#include <QString>
#include <QWidget>

namespace ph::ui {

/// FFmpeg next to the program (programFolder), else the first one on PATH; empty when neither.
QString FindFFmpeg(const QString& programFolder);

/// The arguments for converting source into target: raw video, no audio, AVI container.
QStringList FFmpegArguments(const QString& source, const QString& target);

enum class TConversionResult {
    Converted,
    Failed,
    Cancelled
};

/// Runs ffmpeg on source, writing target; shows a progress dialog over parent (frames converted so
/// far, "Cancel") after half a second and keeps the windows responsive. A conversion counts only
/// when target ends up larger than 1024 bytes. error receives the reason when it fails.
TConversionResult ConvertWithFFmpeg(const QString& ffmpeg, const QString& source, const QString& target,
                                    QWidget* parent, QString& error);

}  // namespace ph::ui
