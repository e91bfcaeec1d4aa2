// The settings file "Pixelharvest.ini": sections of key=value lines, read case-insensitively. It is
// the store of the options struct; keys it does not know are kept when the file is written back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run/options.h"

namespace ph {

/// An initialisation file in memory: sections and keys in file order, matched without regard to
/// case. Every line of the file is kept as it was (comments, blank lines, lines before the first
/// section, keys nobody reads), so that writing it back changes only the values written.
class TIniFile {
public:
    /// Parses text; lines that are neither sections nor key=value are kept, but not read.
    void Parse(const std::string& text);
    [[nodiscard]] std::string Text() const;

    [[nodiscard]] bool Has(const std::string& section, const std::string& key) const;
    [[nodiscard]] std::string ReadString(const std::string& section, const std::string& key,
                                         const std::string& fallback) const;
    [[nodiscard]] int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    /// Any integer other than 0 is true.
    [[nodiscard]] bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    /// Accepts a decimal point or a decimal comma, whatever the locale.
    [[nodiscard]] double ReadFloat(const std::string& section, const std::string& key, double fallback) const;

    /// Replaces the key's value where it stands, or adds the key after the last key of its section
    /// (a new section goes at the end of the file).
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void WriteFloat(const std::string& section, const std::string& key, double value);

private:
    /// One line of the file: a key and its value, or any other line kept as it is (Key empty).
    struct TLine {
        std::string Text;  ///< the line as written
        std::string Key;   ///< the key as the file spells it; empty for other lines
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::string Header;  ///< the section line as written
        std::vector<TLine> Lines;
    };
    const std::string* Find(const std::string& section, const std::string& key) const;
    std::vector<TLine> Preamble;  ///< the lines before the first section
    std::vector<TSection> Sections;
};

/// Settings that live outside the options struct: window places, folders and the state the
/// desktop program restores. The command line keeps them as read and writes them back.
struct TSettingsExtras {
    int BufferingMode = 2;               ///< 0 off, 1 on, 2 automatic
    std::string DefaultKernel;           ///< kernel file loaded at start-up; may be empty
    std::string DefaultKernelReference;  ///< kept only to be written back
    bool PngChecked = true;              ///< "PNG" checked (both formats may be unchecked)
    bool TifChecked = true;

    /// Window places, screen pixels; PositionUnset where the file has none (the frame view's
    /// default depends on the main window's width).
    static constexpr int PositionUnset = -2147483647;
    int MainLeft = 0, MainTop = 0;
    int FrameLeft = PositionUnset, FrameTop = PositionUnset;
    bool RememberSize = false;  ///< the frame view's "remember" box
    int MaxWidth = 2400;        ///< largest frame-window width, pixels (multiple of 8)
    int MaxHeight = 2000;
    bool StartExpand = true;      ///< "Expand" applied when the first recording is opened
    std::string RecordingFolder;  ///< where the open dialog starts; may be empty
    std::string KernelFolder;     ///< where the kernel dialog starts; may be empty
    std::string FFmpegFiles = "mov mpg mpeg mkv mp4 wmv avi mts";  ///< extensions converted with FFmpeg
    bool AltAzActive = false;  ///< field-rotation correction and its figures (degrees, seconds)
    double ObjectAltitude = 45.0, ObjectAzimuth = 0.0, ObserverLatitude = 31.0, RecordingDuration = 60.0;
    int RotationFirstFrame = 0, RotationLastFrame = 0;
};

/// Reads every key in its order into options (and extras), with the file's defaults for missing
/// or unreadable values; processors bounds the thread count.
void LoadSettings(const TIniFile& ini, TOptions& options, TSettingsExtras& extras, int processors);
/// Writes every key from options (and extras) in the file's order; other keys stay as they are.
void SaveSettings(TIniFile& ini, const TOptions& options, const TSettingsExtras& extras);

/// The derotation remembered with the experimental window's figures ([AltAz] Active,
/// RotationFirstFrame, RotationLastFrame) into the options, as both programs start with it.
void TakeRememberedDerotation(const TSettingsExtras& extras, TOptions& options);

/// Reads a settings file; a missing or unreadable file gives an empty one.
TIniFile ReadIniFile(const std::string& fileName);
/// Writes it under a temporary name and renames it into place.
bool WriteIniFile(const std::string& fileName, const TIniFile& ini, std::string& error);

}  // namespace ph
