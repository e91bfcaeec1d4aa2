// Image sequences: a folder's images as the frames of a recording, read when a frame is asked for.
#include <filesystem>

#include "recordings/colourModes.h"
#include "recordings/errors.h"
#include "recordings/imageFiles.h"
#include "recordings/tinyAvi.h"

namespace ph {

// Drops the listed folders, the cached frame times and the FITS scale together, since times and
// scale were taken from those folders' images.
void TTinyAvi::ClearFolders()
{
    SourceChannelsValue = -1;
    Folders.Clear();
    FolderTimes.clear();
    FitsScale = TFitsScale{};
    FitsScale.Multiplier = 0.0;  // until a FITS frame sets the scale
    // Only an image sequence loses its open state here; a video that is open stays open.
    if (IsFolder)
        IsOpenFlag = false;
}

// Turns the reader over to image sequences. Called again while it already is one, it closes
// nothing, so folders can be added one after another.
void TTinyAvi::BecomeImageSequence()
{
    if (!IsFolder)
        CloseRecording();  // a video file open before is closed; listed folders stay
    IsAvi = IsSer = CodecPath = false;
    IsFolder = true;
    SourceChannelsValue = -1;
}

bool TTinyAvi::AddFolder(const std::string& path)
{
    BecomeImageSequence();
    std::string error;
    const bool kept = Folders.AddFolder(path, error);
    // An empty error means the folder was looked through without finding an image; otherwise the
    // text from Folders says more.
    if (!kept)
        LastErrorText = error.empty() ? path + ": no FITS, TIF, JPEG, PNG or BMP image in the folder" : error;
    // Depends on the total of all folders, so a refused folder does not close a sequence that
    // already has files.
    IsOpenFlag = Folders.TotalFiles() > 0;
    return kept;
}

void TTinyAvi::StartFileList(const std::string& path)
{
    BecomeImageSequence();
    Folders.StartFileList(path);
}

bool TTinyAvi::AddImageFile(const std::string& name)
{
    const bool taken = Folders.AddImageFile(name);
    IsOpenFlag = Folders.TotalFiles() > 0;
    return taken;
}

std::string TTinyAvi::CurrentFolderPath() const
{
    const TImgFolder* folder = Folders.Folder(Folders.CurrentFolder());
    if (!folder)
        return {};
    std::string path = folder->Path;
    // Stops at one character, so the root folder stays "/" instead of becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Makes folder i the recording. Image 0 is read at once because it sets the frame size and the
// colour mode; a failure there returns false with the reason in LastErrorText.
bool TTinyAvi::SelectFolder(int i)
{
    LastErrorText.clear();
    const TImgFolder* folder = Folders.Folder(i);
    if (!IsFolder || !folder) {
        LastErrorText = "no image folder " + std::to_string(i);
        return false;
    }
    // Must come before the read below: FolderImageFile and ReadFolderImage look their files up in
    // the current folder.
    Folders.SetCurrentFolder(i);
    // The times are kept by frame number, so those of the previous folder would pass for this
    // one's if both hold equally many files.
    FolderTimes.clear();
    Width = Height = 0;
    FileName = CurrentFolderPath();
    RangeStart = 0;
    RangeEnd = FileFrameCount = folder->FileCount;
    IsOpenFlag = true;
    TImgWord first;
    try {
        ReadFolderImage(0, true, first);
    } catch (const EPixelharvestError& e) {
        LastErrorText = e.what();
        return false;
    }
    // The colour test runs for images of untested colour; a FITS folder is grayscale already and
    // reads no test frame, which must not make its selection fail.
    DetectColorMode();
    return true;
}

// Gives the DATE-OBS time of frame k, or 0 when there is none. Each header is read at most once
// while the cache stands: an entry of 0 means not looked up yet, -1 means looked up without a
// usable time.
std::int64_t TTinyAvi::FolderFrameTime(int k) const
{
    const TImgFolder* folder = Folders.Folder(Folders.CurrentFolder());
    if (!folder || (folder->Kind != "fit" && folder->Kind != "fts") || k < 0 || k >= folder->FileCount)
        return 0;
    if (FolderTimes.size() != static_cast<std::size_t>(folder->FileCount))
        FolderTimes.assign(folder->FileCount, 0);
    std::int64_t& time = FolderTimes[k];
    if (time == 0) {
        // Marked before the read, so a header that fails or throws is not read again at the next
        // call.
        time = -1;
        TFitsHeader header;
        std::string error;
        try {
            if (ReadFitsHeader(FolderImageFile(k), header, error)) {
                const std::int64_t t = ParseIsoTime(header.DateObs);
                time = PlausibleTime(t, NowTicks()) ? t : -1;
            }
        } catch (const EPixelharvestError&) {
            // an image the reader refuses has no time either
        }
    }
    return time > 0 ? time : 0;
}

std::string TTinyAvi::FolderImageFile(int k) const
{
    const TImgFolder* folder = Folders.Folder(Folders.CurrentFolder());
    if (!folder)
        throw EPixelharvestError("no image folder is selected");
    if (k < 0 || k >= folder->FileCount)
        throw EPixelharvestError("Cannot find frame " + std::to_string(k));
    // Joined without a separator, so Path has to end in one; CurrentFolderPath, which strips it,
    // would not do here.
    return folder->Path + folder->Files[k];
}

// Reads image k as one gray plane. With first set, the image defines Width, Height and the colour
// mode; without it, the image has to match that size.
void TTinyAvi::ReadFolderImage(int k, bool first, TImgWord& frame)
{
    const std::string file = FolderImageFile(k);
    // FolderImageFile has thrown already if no folder is selected, so the pointer is not null
    // here.
    const std::string& kind = Folders.Folder(Folders.CurrentFolder())->Kind;
    std::string error;
    if (kind == "fit" || kind == "fts") {
        if (!std::filesystem::exists(file))
            throw EPixelharvestError("File not found " + file);
        // A size of 0 accepts any image, which the first one needs; later ones are held to Width
        // and Height. The first FITS frame read while the scale is unknown also sets FitsScale for
        // those after it.
        if (!ReadFits(file, frame, first ? 0 : Width, first ? 0 : Height, false, FitsScale, error))
            throw EPixelharvestError(error);
        if (first) {
            // FITS sequences are grayscale (a raw mosaic is chosen in the colour menu).
            Width = frame.Width;
            Height = frame.Height;
            ColorModeValue = DetectedColorModeValue = ColourModeGray;
            SourceChannelsValue = 1;
        }
        return;
    }
    int channels = 0;
    if (!ReadImageFile(file, FolderPicture, channels, error))
        throw EPixelharvestError(error);
    if (first) {
        Width = FolderPicture.Width;
        Height = FolderPicture.Height;
        SourceChannelsValue = channels;
        // Provisional modes: DetectColorMode, called next in SelectFolder, works from them.
        ColorModeValue = DetectedColorModeValue = channels == 3 ? ColourModeUntestedColour : ColourModeUntestedMono;
    } else if (FolderPicture.Width != Width || FolderPicture.Height != Height) {
        // One image of another size is one unreadable frame; the rest of the folder is still read.
        throw EPixelharvestError("Image width/height inconsistent! " + file + " is " +
                                 std::to_string(FolderPicture.Width) + " x " + std::to_string(FolderPicture.Height) +
                                 ", the folder's first image " + std::to_string(Width) + " x " +
                                 std::to_string(Height));
    }
    if (channels == 3)
        GrayOf(FolderPicture, frame);
    else
        CopyImage(FolderPicture.G, frame);
}

// Reads image k in colour straight into frame. FITS is not among the kinds ReadImageFile reads, so
// a FITS folder throws here. Every failure is an exception; a return is always true.
bool TTinyAvi::ReadFolderImageRGB(int k, TImgWordRGB& frame)
{
    const std::string file = FolderImageFile(k);
    std::string error;
    int channels = 0;
    if (!ReadImageFile(file, frame, channels, error))
        throw EPixelharvestError(error);
    if (frame.Width != Width || frame.Height != Height)
        throw EPixelharvestError("Image width/height inconsistent! " + file + " is " + std::to_string(frame.Width) +
                                 " x " + std::to_string(frame.Height) + ", the folder's first image " +
                                 std::to_string(Width) + " x " + std::to_string(Height));
    return true;
}

bool TTinyAvi::ReadFitsMaster(const std::string& fileName, TImgWord& plane, std::string& error)
{
    // The scale is used as it stands, so a master gets the same multiplier as the frames and
    // leaves FitsScale unchanged. While a recording is open the master must have its frame size.
    return ReadFits(fileName, plane, IsOpenFlag ? Width : 0, IsOpenFlag ? Height : 0, true, FitsScale, error);
}

}  // namespace ph
