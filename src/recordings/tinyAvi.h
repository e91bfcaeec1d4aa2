// The recording reader: one open recording at a time, frames delivered as 16-bit planes.
//
// Not thread-safe: worker threads read only while holding the frame lock; the read buffer is shared
// by all reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/aviFormat.h"
#include "recordings/captureTimes.h"
#include "recordings/codecReader.h"
#include "recordings/fitsFiles.h"
#include "recordings/imageFolders.h"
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
    /// file means "to the end", one below firstFrame gives an empty range. Returns false when the file is missing or
    /// unreadable; the reader shows nothing itself, LastError() says why.
    [[nodiscard]] bool OpenRecording(const std::string& fileName, int firstFrame, int endFrame);
    /// Applies the user's colour choice: 99 keeps the mode, 1 on a mono source gives 0.
    void SetColorMode(int mode);
    /// Decides the colour mode of an open AVI from its frame 0: a colour source with a coloured
    /// picture becomes RGB, anything else is tested for a Bayer mosaic. Samples the Y range of a
    /// YUV source (studio or full range). False when no test frame could be read.
    bool DetectColorMode();
    bool CloseRecording();

    // --- image sequences: folders of still images, or loose image files, one file per frame ---
    /// Forgets every listed folder and the FITS scale.
    void ClearFolders();
    /// Lists folder path (its accepted images); false when it holds none. The reader becomes an
    /// image-sequence reader whatever it held.
    bool AddFolder(const std::string& path);
    /// Starts a list of loose image files in folder path; AddImageFile adds them one by one.
    void StartFileList(const std::string& path);
    bool AddImageFile(const std::string& name);
    [[nodiscard]] int FolderCount() const { return Folders.FolderCount(); }
    [[nodiscard]] int FolderFileCount(int i) const { return Folders.FolderFileCount(i); }
    [[nodiscard]] std::string FolderName(int i) const { return Folders.FolderName(i); }
    [[nodiscard]] const TImgList& ImageFolders() const { return Folders; }
    /// Makes folder i the recording: reads its first image (which fixes the frame size every other
    /// image must have) and decides the colour mode. False with LastError when it cannot.
    bool SelectFolder(int i);
    /// The selected folder's path without the trailing '/' (empty when none is selected).
    [[nodiscard]] std::string CurrentFolderPath() const;
    /// The scale of FITS frames (found on the first FITS frame read after ClearFolders).
    [[nodiscard]] const TFitsScale& FitsScaleInUse() const { return FitsScale; }
    /// Reads a FITS master frame at the open recording's size with the scale in use.
    [[nodiscard]] bool ReadFitsMaster(const std::string& fileName, TImgWord& plane, std::string& error);

    [[nodiscard]] int FrameCount() const;
    /// The frames of the open range that the file holds whole: fewer than FrameCount for a SER file
    /// that ends before the last frame its header promises; FrameCount for the other kinds.
    [[nodiscard]] int CompleteFrameCount() const;
    [[nodiscard]] int FrameWidth() const { return Width; }
    [[nodiscard]] int FrameHeight() const { return Height; }
    [[nodiscard]] int ColorMode() const { return ColorModeValue; }
    [[nodiscard]] int DetectedColorMode() const { return DetectedColorModeValue; }
    [[nodiscard]] int SourceChannels() const { return SourceChannelsValue; }
    /// The colour measure of frame 0 found by DetectColorMode (-1 when not measured).
    [[nodiscard]] double ColorMeasure() const { return ColorMeasureValue; }
    [[nodiscard]] bool IsYuvRecording() const { return IsOpenFlag && IsAvi && !CodecPath && Avi.IsYuv; }
    /// YUV samples are converted in studio range (Y 16..235); false for full range.
    [[nodiscard]] bool IsStudioRange() const { return StudioRange; }
    /// A 16-bit SER whose samples are read in the byte order opposite to its header's flag, because
    /// frame 0 read the flag's way is implausible and the other way is not.
    [[nodiscard]] bool SerByteOrderCorrected() const { return SerOrderCorrected; }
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
    /// The frame times of the open SER file as its trailer gives them (empty Ticks for other
    /// recordings, or when the file has none that can be used).
    [[nodiscard]] const TCaptureTimes& CaptureTimes() const { return SerTimes; }
    /// The UTC time of frame i of the open range, in ticks; 0 when it has none. SER: from the
    /// trailer; a FITS sequence: each image's DATE-OBS (its header is read at the first ask).
    [[nodiscard]] std::int64_t FrameTime(int i) const;
    /// The recording's frames carry times (a SER trailer that can be used, a FITS sequence whose
    /// first image has a DATE-OBS).
    [[nodiscard]] bool HasFrameTimes() const;
    /// The SER header's UTC date of the recording in ticks, 0 when it is not set or cannot be right.
    [[nodiscard]] std::int64_t HeaderTime() const;
    /// Left shift in effect for SER samples (after the first read when the scale is automatic).
    [[nodiscard]] int SerShiftInEffect() const { return SerShift; }
    /// The codec name: the AVI FourCC ("Y800", "MJPG"), the codec library's name, or "SER".
    [[nodiscard]] std::string CodecName() const;
    /// The recording was decoded by the codec library rather than read by our own parser.
    [[nodiscard]] bool DecodedByCodecLibrary() const { return CodecPath; }
    /// What the AVI parser found (empty unless an AVI is open through our own parser).
    [[nodiscard]] const TAviLayout& AviLayout() const { return Avi; }
    /// Why the last OpenRecording failed; empty after a success.
    [[nodiscard]] const std::string& LastError() const { return LastErrorText; }

    /// Frame i of the open range (0 <= i < FrameCount()) as one plane, sized by the reader.
    /// Throws EPixelharvestError for a frame outside the file, a frame the file is too short for,
    /// an unsupported depth or colour id, or an I/O error.
    [[nodiscard]] bool ReadMonoFrame(int i, TImgWord& frame);
    /// Frame i in colour; false for a mono source (SER mono and Bayer recordings, 8-bit AVIs).
    [[nodiscard]] bool ReadRGBFrame(int i, TImgWordRGB& frame);

    /// What reading frame i of a SER takes outside the lock that guards the reader: the file, held
    /// open while the read lasts, where the frame lies and how its samples become one plane.
    struct TSerFrameSource {
        TLargeFile::THold File;
        std::int64_t Offset = 0;
        std::int64_t Bytes = 0;
        int Width = 0, Height = 0, Channels = 1, Depth = 8, Shift = 0;
        bool Swap = false, Bgr = false;
        std::string FileName;
        std::int64_t FileFrame = 0;
    };
    /// Fills source for frame i of an open SER whose sample scale is settled (after its first read)
    /// and which holds the whole frame; false, touching nothing, otherwise: ReadMonoFrame then reads
    /// it (and gives the reason when it cannot).
    [[nodiscard]] bool SerFrameSource(int i, TSerFrameSource& source) const;
    /// The frame source describes as ReadMonoFrame gives it, read through buffer (the caller's,
    /// reused); needs no lock shared with the reader. Throws EPixelharvestError on an I/O error or a
    /// file cut short since.
    static void ReadSerFrameFrom(const TSerFrameSource& source, std::vector<std::uint8_t>& buffer, TImgWord& frame);
    /// The first half of ReadSerFrameFrom: the frame's bytes into buffer. Throws as it does.
    static void ReadSerBytesFrom(const TSerFrameSource& source, std::vector<std::uint8_t>& buffer);
    /// The second half: the plane of the bytes ReadSerBytesFrom read.
    static void SerPlaneFrom(const TSerFrameSource& source, const std::vector<std::uint8_t>& bytes, TImgWord& frame);
    /// n samples of row y from column x of a mono frame's bytes (one sample per pixel) as the plane
    /// holds them plus 1, full scale kept: a window's samples, where 0 marks a place without data.
    /// The same as the plane's row through a window's cut, without the plane.
    static void SerRowPlusOne(const TSerFrameSource& source, const std::uint8_t* bytes, int y, int x, int n,
                              std::uint16_t* out);

private:
    bool OpenSer(const std::string& fileName);
    bool OpenAvi(const std::string& fileName);
    /// Marks the AVI open and runs the colour test; false (closed) when a colour source's frame 0
    /// cannot be read.
    bool OpenedAvi(bool mono);
    /// Reads file frame f's chunk into ReadBuffer; returns its data size. Throws when it cannot.
    std::int64_t ReadAviChunk(std::int64_t f);
    /// The decoded picture of an MJPG or codec-library frame as B, G, R triples in Picture.
    void DecodeFrame(std::int64_t f);
    void ReadAviMono(int i, TImgWord& frame);
    bool ReadAviRGB(int i, TImgWordRGB& frame);
    /// Reads file frame (i + range start) of a SER into ReadBuffer after the checks; fixes the
    /// automatic scale on the first read. Returns the number of samples.
    std::size_t ReadSerSamples(int i);
    /// Raw sample k of the frame in ReadBuffer, in the byte order in effect.
    [[nodiscard]] std::uint32_t SerSample(std::size_t k) const;
    void ReadSerFrame(int i, TImgWord& frame);
    void ReadSerRGB(int i, TImgWordRGB& frame);
    /// The reader turns into an image-sequence reader (closing a video file it had open).
    void BecomeImageSequence();
    /// Image k of the selected folder; first fixes the frame size and the channels.
    void ReadFolderImage(int k, bool first, TImgWord& frame);
    bool ReadFolderImageRGB(int k, TImgWordRGB& frame);
    /// The file of image k of the selected folder; throws when there is none.
    std::string FolderImageFile(int k) const;
    /// For 16-bit SER: reads frame 0 both ways and keeps the byte order whose picture is smooth.
    void CheckSerByteOrder();
    /// Reads and checks the time-stamp trailer after the last frame of the open SER.
    void ReadSerTimes();
    /// DATE-OBS of image k of the selected folder when it is a FITS folder, else 0.
    [[nodiscard]] std::int64_t FolderFrameTime(int k) const;
    void EnsureReadBuffer(int rows, int columns, int bytesPerPixel);

    bool PreferFastJpeg = true;
    int RangeStart = 0;
    int RangeEnd = 0;
    int ColorModeValue = 0;
    int DetectedColorModeValue = 0;
    int SourceChannelsValue = -1;
    double ColorMeasureValue = -1.0;
    bool StudioRange = true;
    bool YuvSampling = false;
    int YuvMinimum[3] = {255, 255, 255};  ///< Y, U, V seen while sampling
    int YuvMaximum[3] = {0, 0, 0};
    bool SerOrderCorrected = false;
    TLargeFile File;
    std::int64_t FileSize = 0;
    bool IsOpenFlag = false;
    bool IsAvi = false;
    bool IsSer = false;
    bool IsFolder = false;
    std::string FileName;
    std::vector<std::uint8_t> ReadBuffer;
    std::int64_t ReadBufferCapacity = 0;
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
    TCaptureTimes SerTimes;
    /// DATE-OBS of each image of the selected FITS folder: 0 not read yet, -1 none.
    mutable std::vector<std::int64_t> FolderTimes;
    std::string LastErrorText;
    TAviLayout Avi;
    TCodecReader Codec;
    bool CodecPath = false;
    std::vector<std::uint8_t> Picture;  ///< decoded frame, B, G, R
    TImgList Folders;
    TFitsScale FitsScale;
    TImgWordRGB FolderPicture;  ///< an image file as read, before it becomes a mono frame
};

}  // namespace ph
