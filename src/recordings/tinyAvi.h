// The recording reader: one open recording at a time, frames delivered as 16-bit planes.
//
// Not thread-safe: worker threads read only while holding the frame lock; the read buffer is shared
// by all reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/imageRecords.h"
#include "recordings/largeFile.h"
#include "recordings/serFormat.h"

namespace ph {

class TTinyAvi {
public:
    /// preferFastJpeg: try the fast JPEG decoder first for MJPG recordings.
    explicit TTinyAvi(bool preferFastJpeg = true);
    ~TTinyAvi();
    TTinyAvi(const TTinyAvi&) = delete;
    TTinyAvi& operator=(const TTinyAvi&) = delete;

    /// SER scale forced by the settings; 0 (or less) = automatic.
    void SetSerMultiplier(int value);

    /// Opens a recording with the file frame range [firstFrame, endFrame); an endFrame beyond the
    /// file means "to the end", one below firstFrame gives an empty range. Returns false when the file is missing or unreadable; the
    /// reader shows nothing itself, LastError() says why.
    [[nodiscard]] bool OpenRecording(const std::string& fileName, int firstFrame, int endFrame);
    /// Applies the user's colour choice: 99 keeps the mode, 1 on a mono source gives 0.
    void SetColorMode(int mode);
    bool CloseRecording();

    [[nodiscard]] int FrameCount() const;
    [[nodiscard]] int FrameWidth() const { return Width; }
    [[nodiscard]] int FrameHeight() const { return Height; }
    [[nodiscard]] int ColorMode() const { return ColorModeValue; }
    [[nodiscard]] int DetectedColorMode() const { return DetectedColorModeValue; }
    [[nodiscard]] int SourceChannels() const { return SourceChannelsValue; }
    [[nodiscard]] std::string RecordingFileName() const { return FileName; }
    [[nodiscard]] bool IsOpen() const { return IsOpenFlag; }
    [[nodiscard]] bool IsSerRecording() const { return IsSer; }
    [[nodiscard]] bool IsAviRecording() const { return IsAvi; }
    [[nodiscard]] bool IsImageSequence() const { return IsFolder; }
    [[nodiscard]] std::int64_t OpenedFileSize() const { return FileSize; }
    [[nodiscard]] int RangeStartFrame() const { return RangeStart; }
    [[nodiscard]] int FileFrames() const { return FileFrameCount; }
    [[nodiscard]] const TSerHeader& SerHeaderFields() const { return SerFields; }
    [[nodiscard]] const TSerHeaderExtension& SerInfo() const { return SerInfoValue; }
    /// Left shift in effect for SER samples (after the first read when the scale is automatic).
    [[nodiscard]] int SerShiftInEffect() const { return SerShift; }
    /// Why the last OpenRecording failed; empty after a success.
    [[nodiscard]] const std::string& LastError() const { return LastErrorText; }

    /// Frame i of the open range (0 <= i < FrameCount()) as one plane, sized by the reader.
    /// Throws EPixelharvestError for a frame outside the file, a frame the file is too short for,
    /// an unsupported depth or colour id, or an I/O error.
    [[nodiscard]] bool ReadMonoFrame(int i, TImgWord& frame);
    /// Frame i in colour; a SER recording has no colour read and returns false.
    [[nodiscard]] bool ReadRGBFrame(int i, TImgWordRGB& frame);

private:
    bool OpenSer(const std::string& fileName);
    void ReadSerFrame(int i, TImgWord& frame);
    void EnsureReadBuffer(int rows, int columns, int bytesPerPixel);

    bool PreferFastJpeg = true;
    int RangeStart = 0;
    int RangeEnd = 0;
    int ColorModeValue = 0;
    int DetectedColorModeValue = 0;
    int SourceChannelsValue = -1;
    TLargeFile File;
    std::int64_t FileSize = 0;
    bool IsOpenFlag = false;
    bool IsAvi = false;
    bool IsSer = false;
    bool IsFolder = false;
    std::string FileName;
    std::vector<std::uint8_t> ReadBuffer;
    std::int64_t ReadBufferCapacity = 1050000;
    std::int64_t BytesRead = 0;
    int FileFrameCount = 0;
    bool SerSwapBytes = false;
    int Width = 0;
    int Height = 0;
    std::int64_t SerFrameSize = 0;  ///< bytes per SER frame
    int SerMultiplier = 0;
    int SerAutoMultiplier = 0;
    int SerShift = 0;
    TSerHeader SerFields;
    TSerHeaderExtension SerInfoValue;
    std::string LastErrorText;
};

}  // namespace ph
