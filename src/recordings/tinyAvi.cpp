// The format-independent half of the recording reader: opening, ranges, colour choice, closing.
#include "recordings/tinyAvi.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "recordings/colourModes.h"
#include "recordings/errors.h"

namespace ph {

TTinyAvi::TTinyAvi(bool preferFastJpeg) : PreferFastJpeg(preferFastJpeg)
{
    // The read buffer is made at the first read, to the size the recording needs.
}

TTinyAvi::~TTinyAvi()
{
    CloseRecording();
}

void TTinyAvi::SetSerMultiplier(int value)
{
    SerMultiplier = std::max(0, value);
}

// The requested range is stored first, the format's own open function runs next, and the clamping
// comes last because it needs the file's FileFrameCount. A failed open leaves the range 0..0, with
// the reason in LastErrorText.
bool TTinyAvi::OpenRecording(const std::string& fileName, int firstFrame, int endFrame)
{
    if (IsOpenFlag)
        CloseRecording();
    FileSize = 0;
    LastErrorText.clear();

    // With an error code the file checks do not throw, so a path that cannot be examined ends up
    // as "file not found" too.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        LastErrorText = "file not found";
        RangeStart = RangeEnd = 0;
        return false;
    }
    FileSize = static_cast<std::int64_t>(std::filesystem::file_size(fileName, ec));
    SourceChannelsValue = -1;
    RangeStart = firstFrame;
    RangeEnd = endFrame;

    bool opened = false;
    if (LowerExtension(fileName) == ".ser")
        opened = OpenSer(fileName);
    else
        opened = OpenAvi(fileName);

    // The end is clamped before the start. In a file of 100 frames, 50..200 becomes 50..100, and
    // 150..200 becomes 100..100, which is empty.
    if (endFrame >= 0 && endFrame > FileFrameCount)
        RangeEnd = FileFrameCount;
    if (RangeStart < 0)
        RangeStart = 0;
    if (RangeEnd < RangeStart)
        RangeStart = RangeEnd;
    if (!IsOpenFlag)
        RangeStart = RangeEnd = 0;
    return opened;
}

// Call this after opening: until then the channel count is -1, and RGB would turn into grayscale.
void TTinyAvi::SetColorMode(int mode)
{
    if (mode == ColourModeAuto)
        return;
    // RGB needs three real channels: a mono source falls back to grayscale.
    ColorModeValue = mode == ColourModeRGB && SourceChannelsValue != 3 ? ColourModeGray : mode;
}

// Works in two stages on frame 0 of the open range. A mode that is already settled passes through
// both, is recorded as detected, and gives false because nothing was read.
bool TTinyAvi::DetectColorMode()
{
    ColorMeasureValue = -1.0;
    bool read = false;
    if (ColorModeValue == ColourModeUntestedColour) {
        YuvSampling = IsYuvRecording();
        if (YuvSampling)
            for (int k = 0; k < 3; ++k) {
                // Each extreme starts at the opposite end, so the first sample replaces both.
                YuvMinimum[k] = 255;
                YuvMaximum[k] = 0;
            }
        TImgWordRGB frame;
        bool ok = false;
        try {
            ok = FrameCount() > 0 && ReadRGBFrame(0, frame);
        } catch (const EPixelharvestError& e) {
            LastErrorText = e.what();
        }
        if (ok) {
            read = true;
            ColorMeasureValue = ColourMeasure(frame);
            ColorModeValue = ColorMeasureValue <= ColourMeasureThreshold ? ColourModeUntestedMono : ColourModeRGB;
        }
        // Sampling ends here even when the read threw. Y values of 16..235 mean studio range,
        // while a single 10 or 240 means full range. With no samples the starting values 255 and 0
        // pass the test, giving studio range.
        if (YuvSampling) {
            YuvSampling = false;
            StudioRange = YuvMinimum[0] >= 16 && YuvMaximum[0] <= 235;
        }
    }
    // Not an else branch: a colour source whose picture proved colourless arrives here from the
    // stage above.
    if (ColorModeValue == ColourModeUntestedMono) {
        TImgWord plane;
        bool ok = false;
        try {
            ok = FrameCount() > 0 && ReadMonoFrame(0, plane);
        } catch (const EPixelharvestError& e) {
            LastErrorText = e.what();
        }
        if (ok) {
            read = true;
            ColorModeValue = BayerPatternTest(plane, 0.05);
        }
    }
    // Kept apart from ColorModeValue, which SetColorMode may overwrite later.
    DetectedColorModeValue = ColorModeValue;
    return read;
}

bool TTinyAvi::CloseRecording()
{
    if (IsFolder)
        ClearFolders();
    IsFolder = false;
    FileFrameCount = 0;
    SerTimes = {};
    File.Close();
    Codec.Close();
    CodecPath = false;
    Avi = TAviLayout{};
    IsOpenFlag = false;
    return true;
}

std::string TTinyAvi::CodecName() const
{
    if (IsSer)
        return "SER";
    if (IsFolder) {
        const TImgFolder* folder = Folders.Folder(Folders.CurrentFolder());
        return folder ? folder->Kind : std::string();
    }
    return CodecPath ? Codec.CodecName() : Avi.FourCC;
}

int TTinyAvi::FrameCount() const
{
    if (!IsOpenFlag)
        return 0;
    return RangeEnd - RangeStart;
}

// The division drops a partly written last frame. With 80 whole frames in the file and the range
// 50..100, 80 - 50 = 30 are complete; a range starting at 90 gives -10, clamped to 0.
int TTinyAvi::CompleteFrameCount() const
{
    if (!IsOpenFlag || !IsSer || SerFrameSize <= 0)
        return FrameCount();
    const std::int64_t whole = std::max<std::int64_t>((File.Size() - SerHeaderSize) / SerFrameSize, 0);
    return static_cast<int>(std::clamp<std::int64_t>(whole - RangeStart, 0, FrameCount()));
}

bool TTinyAvi::ReadMonoFrame(int i, TImgWord& frame)
{
    if (!IsOpenFlag)
        return false;
    if (IsSer) {
        ReadSerFrame(i, frame);
        return true;
    }
    if (IsAvi) {
        ReadAviMono(i, frame);
        return true;
    }
    if (IsFolder) {
        // Folder reads take the image's index in the folder: frame 3 of a range starting at 10 is
        // image 13.
        ReadFolderImage(i + RangeStart, false, frame);
        return true;
    }
    return false;
}

bool TTinyAvi::ReadRGBFrame(int i, TImgWordRGB& frame)
{
    if (!IsOpenFlag || SourceChannelsValue != 3)
        return false;  // mono sources, Bayer mosaics included, have no colour read
    if (IsSer) {
        ReadSerRGB(i, frame);
        return true;
    }
    if (IsFolder)
        return ReadFolderImageRGB(i + RangeStart, frame);
    return IsAvi && ReadAviRGB(i, frame);
}

void TTinyAvi::EnsureReadBuffer(int rows, int columns, int bytesPerPixel)
{
    const std::int64_t need =
        (static_cast<std::int64_t>(rows) + 4) * (static_cast<std::int64_t>(columns) + 4) * bytesPerPixel;
    // A buffer between one and two times the need is kept with its old contents; otherwise it is
    // resized and zeroed, which may invalidate pointers into it. For 100 x 100 pixels of 2 bytes
    // the need is 104 * 104 * 2 = 21632 bytes.
    if (need > ReadBufferCapacity || ReadBufferCapacity > 2 * need) {
        ReadBufferCapacity = need;
        ReadBuffer.assign(static_cast<std::size_t>(need), 0);
    }
}

}  // namespace ph
