/*
 * Carries out commands on one shared pipeline state: queueing recordings or images, opening the
 * first for viewing, changing the window and the alignment points, rendering a frame and starting
 * runs. The queue has two homes, video files in OpenFiles and image folders in the reader, and
 * ImageFoldersListed tells which one counts. Paths are queued first, then SelectFirstRecording
 * names the current recording and OpenForViewing opens it. Changes that make earlier results stale
 * clear the analysis or stabilisation flags, release buffered frames, or both.
 */
#include "driver/controller.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <filesystem>

#include "analysis/frameAccess.h"
#include "analysis/qualityGraph.h"
#include "analysis/surfaceStabilisation.h"
#include "recordings/calibration.h"
#include "recordings/errors.h"
#include "recordings/imageFiles.h"
#include "run/memory.h"
#include "stacking/alignmentPoints.h"
#include "stacking/masterFrame.h"
#include "stacking/turbulenceScale.h"

namespace ph {

namespace {

/// The extension in lower case, without the dot.
std::string Extension(const std::filesystem::path& path)
{
    const std::string e = LowerExtension(path.string());
    return e.empty() ? e : e.substr(1);
}

std::string Absolute(const std::string& path)
{
    // The path is tidied by its text alone: /data/a/../b.ser becomes /data/b.ser without a look at
    // the disk. If the working folder can't be found, the path comes back as given.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

bool IsFolder(const std::string& path)
{
    // The error_code form makes an unreadable or missing path count as "no folder" instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

/// A video by name: with no list of converted extensions anything that is no image (the codec path
/// tries it); with one, only AVI, SER and the listed extensions.
bool IsVideoName(const std::filesystem::path& path, const TQueueRules& rules)
{
    if (rules.ConvertedExtensions.empty())
        return ImageKind(path.filename().string()).empty();
    const std::string e = Extension(path);
    return e == "avi" || e == "ser" ||
        std::find(rules.ConvertedExtensions.begin(), rules.ConvertedExtensions.end(), e) !=
        rules.ConvertedExtensions.end();
}

}  // namespace

TPathSorting SortPaths(const std::vector<std::string>& paths)
{
    // The folder test comes first, so a folder named like an image is still a folder. A path that
    // does not exist is sorted by its name alone. Each group keeps the order of the input.
    TPathSorting sorting;
    for (const auto& p : paths) {
        if (IsFolder(p))
            sorting.Folders.push_back(p);
        else if (!ImageKind(std::filesystem::path(p).filename().string()).empty())
            sorting.Images.push_back(p);
        else
            sorting.Recordings.push_back(p);
    }
    return sorting;
}

// ---------------------------------------------------------------------------------------------
// Program lifetime

void TController::StartUp(const TProgramFolders& folders, const TSwitches& switches, int bufferingMode,
                          const TOptions& options)
{
    TPipelineState& s = PipelineState;
    s.OpenFiles = TOpenFiles{};
    s.Processing = false;
    s.BufferingMode = bufferingMode;
    s.ReferenceCount = options.ReferenceCount;
    s.Reader.SetSerMultiplier(options.SerMultiplier);
    // The ph:: is needed: inside this class the plain name would find the member function, not the
    // free one. The same holds for the other calls written this way.
    ph::StartUp(s, folders, switches);
}

void TController::ShutDown()
{
    ph::ShutDown(PipelineState);
}

void TController::WriteLog(const std::string& line)
{
    PipelineState.Log.WriteLog(line);
}

// ---------------------------------------------------------------------------------------------
// The queue

TQueueOutcome TController::QueueRecordings(const std::vector<std::string>& files, const TOptions& options,
                                           const TQueueRules& rules)
{
    // The recording on show is closed before its queue is replaced, even if every new file is then
    // refused.
    CloseRecording(options);
    TOpenFiles& queue = PipelineState.OpenFiles;
    queue = TOpenFiles{};
    // There is one slot for each path given. Count, not the size of Items, tells how many are
    // queued, since refused and repeated files take none.
    queue.Items.resize(files.size());
    TQueueOutcome outcome;
    outcome.Kind = TQueueKind::Recordings;
    outcome.Cleared = true;
    std::string previous;
    for (const auto& f : files) {
        std::string reason;
        const std::string absolute = Absolute(f);
        // Prepare may return another name to be queued in place of the file; an empty name refuses
        // it, with the reason filled in.
        const std::string name = rules.Prepare ? rules.Prepare(absolute, reason) : absolute;
        if (name.empty()) {
            outcome.Refused.emplace_back(f, reason);
            continue;
        }
        // Only neighbours are compared: a, a, b, a is queued as a, b, a. The comparison uses
        // prepared names, so two files that lead to the same recording are queued once when they
        // follow each other.
        if (name != previous)
            AddOpenFile(queue, name, options.EditMinFrame, options.EditMaxFrame);
        previous = name;
    }
    outcome.Count = queue.Count;
    if (queue.Count > 0) {
        outcome.RecordingFolder = std::filesystem::path(queue.Items[0].FileName).parent_path().string();
    }
    return outcome;
}

TQueueOutcome TController::QueuePaths(const std::vector<std::string>& paths, const TOptions& options,
                                      const TQueueRules& rules)
{
    // The paths are taken in one pass, and their order matters. A video followed by a loose image
    // queues the video; the image followed by the video queues the image. A folder that the reader
    // accepts wins over videos given before or after it.
    TTinyAvi& reader = PipelineState.Reader;
    TQueueOutcome outcome;
    std::vector<std::string> videos;
    bool listStarted = false, looseStarted = false, videoSeen = false, imagesValid = false, foldersGiven = false;
    // The recording on show closes, and the reader's list of images starts afresh, once this set
    // of paths gives images of its own.
    const auto startList = [&] {
        // Cleared also serves as the guard that closes the recording just once, however often a
        // list is started.
        if (!outcome.Cleared)
            CloseRecording(options);
        outcome.Cleared = true;
        reader.ClearFolders();
        listStarted = true;
    };
    for (const auto& path : paths) {
        const std::filesystem::path absolute(Absolute(path));
        if (IsFolder(path)) {
            // Every folder is one recording of its images.
            if (!listStarted || !foldersGiven) {
                // This block runs for the first folder given, and that folder's parent becomes the
                // recording folder. Later folders only join the list.
                if (!listStarted)
                    startList();
                outcome.RecordingFolder = absolute.parent_path().string();
            }
            // A refused folder does not end the pass; the remaining paths are still tried.
            if (!reader.AddFolder(absolute.string()))
                outcome.Refused.emplace_back(path, reader.LastError());
            imagesValid = reader.FolderCount() > 0;
            foldersGiven = true;
            continue;
        }
        std::error_code ec;
        if (!IsFile(path) && std::filesystem::exists(path, ec))
            continue;  // neither a folder nor a file; a missing recording is reported when its turn comes
        // Once the reader holds images, every later file takes this branch, and a video among them
        // is passed over.
        if (imagesValid || !IsVideoName(absolute, rules)) {
            // Loose images of one folder form one recording; a video before them wins.
            if (videoSeen || ImageKind(absolute.filename().string()).empty())
                continue;
            if (!looseStarted) {
                startList();
                reader.StartFileList(absolute.parent_path().string());
                outcome.RecordingFolder = absolute.parent_path().string();
                looseStarted = true;
            }
            if (!reader.AddImageFile(absolute.filename().string()))
                outcome.Refused.emplace_back(path, "not of the kind of the first image");
            imagesValid = reader.FolderCount() > 0;
            continue;
        }
        videoSeen = true;
        videos.push_back(absolute.string());
    }
    // Nothing usable was found. The outcome still carries the refusals, and its Cleared flag tells
    // whether the old recording was closed on the way.
    if (!imagesValid && !videoSeen)
        return outcome;
    if (!imagesValid) {
        TQueueOutcome recordings = QueueRecordings(videos, options, rules);
        // Folders and images refused in this pass go ahead of the videos that QueueRecordings
        // refused.
        recordings.Refused.insert(recordings.Refused.begin(), outcome.Refused.begin(), outcome.Refused.end());
        return recordings;
    }
    // The file queue is emptied because the reader's list takes its place; both filled at once
    // would describe two different queues.
    PipelineState.OpenFiles = TOpenFiles{};
    // A given folder /data/moon has already set the recording folder to /data. The loose image
    // /data/moon/1.png has set it to /data/moon, which the step below turns into /data as well.
    outcome.Kind = foldersGiven ? TQueueKind::ImageFolders : TQueueKind::LooseImages;
    outcome.Count = reader.FolderCount();
    // Stacks go beside the folders given, or beside the folder of the loose images.
    if (!foldersGiven)
        outcome.RecordingFolder = std::filesystem::path(outcome.RecordingFolder).parent_path().string();
    return outcome;
}

bool TController::SkipFirstRecording()
{
    TOpenFiles& queue = PipelineState.OpenFiles;
    // The last remaining recording is not skipped, so the queue never becomes empty here.
    if (ImageFoldersListed() || queue.Count < 2)
        return false;
    queue.Items.erase(queue.Items.begin());
    queue.Items.emplace_back();  // the capacity stays
    --queue.Count;
    return true;
}

bool TController::ImageFoldersListed() const
{
    return PipelineState.Reader.IsImageSequence() && PipelineState.Reader.FolderCount() > 0;
}

// ---------------------------------------------------------------------------------------------
// Opening and resets

void TController::ResetRecording()
{
    TPipelineState& s = PipelineState;
    // The buffers are released while Count and Info still describe the frames, and the records are
    // cleared afterwards. The alignment points themselves are left alone.
    ReleaseAlignmentPointBuffers(s.Frames);
    ReleaseAllFrames(s, true, -1);
    s.Frames.Count = 0;
    s.Frames.EnabledCount = 0;
    s.Frames.Enabled.clear();
    s.Frames.Order.clear();
    s.Frames.Info.clear();
    s.Frames.AnalysisDone = false;
    s.Frames.StabilisationDone = false;
}

void TController::CloseRecording(const TOptions& options)
{
    ResetRecording();
    PipelineState.Reader.CloseRecording();
    // In surface mode the points go with the recording. Otherwise they stay, and OpenForViewing
    // decides whether they fit the next one.
    if (options.SurfaceMode)
        PipelineState.Frames.APCount = 0;
}

int TController::SelectFirstRecording()
{
    TPipelineState& s = PipelineState;
    ResetRecording();
    // Image folders stay listed in the reader: the first one is shown, the run queues them all.
    if (ImageFoldersListed()) {
        s.CurrentFileName = s.Reader.FolderName(0) + "[IM]";
        return s.Reader.FolderCount();
    }
    s.Reader.CloseRecording();
    // An empty queue gives an empty name, which OpenForViewing then turns down because it is no
    // file.
    s.CurrentFileName = s.OpenFiles.Count > 0 ? s.OpenFiles.Items[0].FileName : std::string();
    return s.OpenFiles.Count;
}

int TController::OpenForViewing(const TOptions& options)
{
    TPipelineState& s = PipelineState;
    // Set to 0 first, so that each early return below leaves no frames and RenderFrame shows
    // nothing.
    s.Frames.Count = 0;
    const bool folders = ImageFoldersListed();
    if (!folders && !IsFile(s.CurrentFileName))
        return 0;
    // A file that the reader already has open is used again as it is; image folders are selected
    // afresh each time.
    const bool open = !folders && s.Reader.IsOpen() && s.Reader.RecordingFileName() == s.CurrentFileName;
    // A negative first frame is raised to 0; the last frame is handed on unchanged.
    if (!open &&
        !(folders ? s.Reader.SelectFolder(0)
                  : s.Reader.OpenRecording(s.CurrentFileName, std::max(0, options.EditMinFrame), options.EditMaxFrame)))
        return 0;
    const int frames = s.Reader.FrameCount();
    ReleaseAlignmentPointBuffers(s.Frames);
    s.Reader.SetColorMode(options.ChosenColorMode);
    s.Frames.Count = frames;
    EnableAllFrames(s.Frames, frames);
    // With 99 chosen, the reader's detected mode is used. Otherwise the reader is asked for its
    // mode, which can differ from the choice when it had to fall back.
    s.Frames.ColourMode = options.ChosenColorMode == 99 ? s.Reader.DetectedColorMode() : s.Reader.ColorMode();
    // Points placed on another recording stay only where they mean the same: a recording of the
    // same frame size and colour mode.
    const TPointsOrigin origin{s.Reader.FrameWidth(), s.Reader.FrameHeight(), s.Frames.ColourMode};
    if (!(origin == PointsOrigin))
        ClearAlignmentPoints(s.Frames);
    PointsOrigin = origin;
    ResetAnalysis(s.Frames, frames);
    s.Frames.FirstFrame = 0;
    // The range includes both ends: 500 frames give 0 to 499.
    s.Frames.LastFrame = frames - 1;
    return frames;
}

void TController::TakeWindow(const TOptions& options, bool resetOffset)
{
    if (resetOffset)
        PipelineState.Window.OffsetX = PipelineState.Window.OffsetY = 0;
    ResizeKeepingPoints(options);
}

void TController::ResizeKeepingPoints(const TOptions& options)
{
    TPipelineState& s = PipelineState;
    // The old size must be saved before the next call overwrites it; the shift of the points is
    // worked out from the difference.
    const int oldWidth = s.Window.WindowWidth, oldHeight = s.Window.WindowHeight;
    TakeWindowFromOptions(s.Window, options);
    if (s.Frames.APCount == 0 || (s.Window.WindowWidth == oldWidth && s.Window.WindowHeight == oldHeight))
        return;
    // Widening the window from 400 to 500 gives dx = 50, so a point whose left edge was at 100
    // moves to 150. In surface mode there is no shift, only the fit at the end.
    if (!options.SurfaceMode && oldWidth > 0 && oldHeight > 0) {
        // The planet stays at the window's centre: the points keep their place on it.
        const int dx = (s.Window.WindowWidth - oldWidth) / 2, dy = (s.Window.WindowHeight - oldHeight) / 2;
        ReleaseAlignmentPointBuffers(s.Frames);
        // Alignment points are numbered from 1 to APCount, not from 0.
        for (int i = 1; i <= s.Frames.APCount; ++i) {
            TRect& r = s.Frames.AP(i).Rect;
            r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
        }
    }
    FitAlignmentPointsToWindow(s.Frames, s.Window, options.SurfaceMode);
}

void TController::ModeChanged(const TOptions& options)
{
    TPipelineState& s = PipelineState;
    s.Frames.AnalysisDone = false;
    s.Frames.StabilisationDone = false;
    if (options.SurfaceMode) {
        s.Window.OffsetX = s.Window.OffsetY = 0;
        if (s.Reader.IsOpen())
            TakeWindowFromOptions(s.Window, options);
    }
    // Points are dropped on a change in either direction, since the two modes place and fit them
    // differently.
    ClearAlignmentPoints(s.Frames);
}

void TController::ColourModeChosen(int mode)
{
    TPipelineState& s = PipelineState;
    // The mode in use follows the choice at once; the reader applies it (and its fall-backs) when
    // it next opens the recording.
    if (s.Reader.IsOpen())
        s.Frames.ColourMode = mode == 99 ? s.Reader.DetectedColorMode() : mode;
    // The buffered frames were prepared in the former mode. The analysis flag is not touched here.
    ReleaseAllFrames(s, true, -1);
}

void TController::Changed(TChange change)
{
    TPipelineState& s = PipelineState;
    // Each kind of change discards only what depends on it: the analysis, the buffered frames,
    // both, or the stabilisation together with the analysis.
    switch (change) {
    case TChange::QualityMeasure:
        s.Frames.AnalysisDone = false;
        break;
    case TChange::FrameImage:
        s.Frames.AnalysisDone = false;
        ReleaseAllFrames(s, true, -1);
        break;
    case TChange::FrameImageKept:
        ReleaseAllFrames(s, true, -1);
        break;
    case TChange::SurfaceAnchor:
        s.Frames.StabilisationDone = false;
        s.Frames.AnalysisDone = false;
        break;
    }
}

void TController::SurfaceSizeChanged(const TOptions& options)
{
    TPipelineState& s = PipelineState;
    // Without a finished stabilisation there are no measured extremes to size the window from, so
    // the new setting has nothing to act on yet.
    if (!options.SurfaceMode || !s.Frames.StabilisationDone || !s.Reader.IsOpen())
        return;
    const int width = s.Reader.FrameWidth(), height = s.Reader.FrameHeight();
    const int oldWidth = s.Window.WindowWidth, oldHeight = s.Window.WindowHeight;
    ApplySurfaceExtremes(s.Frames, s.Window, options, width, height);
    MeasureHalfShown(s.Frames, s.Window, width, height);
    // The copy is taken after the window has its new size, so that both agree.
    s.SurfaceWindow = s.Window;
    // The window grows or shrinks about its centre.
    const int dx = (s.Window.WindowWidth - oldWidth) / 2, dy = (s.Window.WindowHeight - oldHeight) / 2;
    ReleaseAlignmentPointBuffers(s.Frames);
    for (int i = 1; i <= s.Frames.APCount; ++i) {
        TRect& r = s.Frames.AP(i).Rect;
        r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    }
    // The points are moved first, then fitted to the new window, and only then pruned, so that
    // pruning judges them at their final places.
    FitAlignmentPointsToWindow(s.Frames, s.Window, true);
    PruneAlignmentPoints(s.Frames, s.Window, true, false);
    s.Frames.AnalysisDone = false;
    ReleaseAllFrames(s, true, -1);
}

bool TController::LoadMaster(bool flat, const std::string& fileName, std::string& error)
{
    TPipelineState& s = PipelineState;
    // A failed load returns before Changed, so the analysis and the buffered frames stay valid.
    if (!ph::LoadMaster(s.Calibration, flat, fileName, s.Reader, error))
        return false;
    Changed(TChange::FrameImage);  // prepared windows were made without this master
    return true;
}

bool TController::CreateMasterFrame(TPipelineView& view, const std::string& fileName, std::string& error)
{
    return ph::CreateMasterFrame(PipelineState, view, fileName, true, true, error);
}

void TController::ClearCalibration()
{
    ph::ClearCalibration(PipelineState.Calibration);
    // Prepared windows still contain the effect of the masters just removed, so they go too.
    Changed(TChange::FrameImage);
}

void TController::SetReferenceCount(int count)
{
    PipelineState.ReferenceCount = count;
}

void TController::SetReferenceCountMaximum(int maximum)
{
    PipelineState.ReferenceCountMaximum = maximum;
}

void TController::SetBufferingMode(TPipelineView& view, int mode)
{
    ph::SetBufferingMode(PipelineState, view, mode);
}

void TController::MemoryTick(TPipelineView& view)
{
    MemoryTimerTick(PipelineState, view);
}

void TController::SetMonitorFolderChecked(bool on)
{
    PipelineState.MonitorFolderChecked = on;
}

// ---------------------------------------------------------------------------------------------
// The window on the frames

void TController::ResizeWindow(const TOptions& options)
{
    TPipelineState& s = PipelineState;
    s.Frames.AnalysisDone = false;
    ResizeKeepingPoints(options);
    // Not redundant: ResizeKeepingPoints returns early when there are no points or the size is
    // unchanged, and then has not done this fit.
    FitAlignmentPointsToWindow(s.Frames, s.Window, options.SurfaceMode);  // also the frame alignment area
}

void TController::DragWindow(int x0, int y0, int x1, int y1)
{
    TFrameWindow& w = PipelineState.Window;
    // The offset runs against the drag: pulling from x 100 to x 130 lowers OffsetX by 30, so the
    // picture follows the pointer.
    w.OffsetX += x0 - x1;
    w.OffsetY += y0 - y1;
    PipelineState.Frames.AnalysisDone = false;
}

void TController::CentreWindow()
{
    PipelineState.Window.OffsetX = PipelineState.Window.OffsetY = 0;
    PipelineState.Frames.AnalysisDone = false;
}

void TController::ToggleFrame(int frame)
{
    TFrames& frames = PipelineState.Frames;
    // Enabled is empty while no recording is open, so its size is the limit to check, and other
    // numbers are ignored.
    if (frame < 0 || static_cast<std::size_t>(frame) >= frames.Enabled.size())
        return;
    auto& enabled = frames.Enabled[frame];
    enabled = enabled ? 0 : 1;
    // EnabledCount must change together with the flag, or it would no longer match the list.
    frames.EnabledCount += enabled ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// Alignment points

bool TController::AddPoint(const TOptions& options, int x, int y, bool pinned, bool clampToEdge)
{
    TPipelineState& s = PipelineState;
    return AddAlignmentPoint(s.Frames, s.Window, options.SurfaceMode, x, y, pinned, clampToEdge,
                             PointSizeInUse(s.Frames, options));
}

bool TController::AddCustomPoint(int ax, int ay, int bx, int by)
{
    return AddCustomAlignmentPoint(PipelineState.Frames, PipelineState.Window, ax, ay, bx, by);
}

bool TController::RemoveNearestPoint(int x, int y)
{
    return RemoveNearestAlignmentPoint(PipelineState.Frames, x, y);
}

void TController::ClearPoints()
{
    ClearAlignmentPoints(PipelineState.Frames);
}

std::string TController::PlacePointsInGrid(const TOptions& options, const TPicture& gray)
{
    TPipelineState& s = PipelineState;
    // An empty text means that there is nothing to warn about. Otherwise the same text is both
    // logged, indented, and returned to the caller.
    const std::string warning = GridPlacementWarning(PlaceAPsInGridReported(s.Frames, s.Window, options, gray));
    if (!warning.empty())
        s.Log.WriteLog("  " + warning);
    return warning;
}

// ---------------------------------------------------------------------------------------------
// Viewing

TViewedFrame TController::RenderFrame(int frame, const TOptions& options, const TViewRequest& request)
{
    TPipelineState& s = PipelineState;
    TViewedFrame viewed;
    // During a run the stages own the frame records.
    if ((s.Processing && !request.BetweenStages) || !s.Reader.IsOpen() || s.Frames.Count <= 0 || frame < 0 ||
        frame >= s.Frames.Count)
        return viewed;
    // Colour mode 1 needs three source channels; the caller gets the reason in Problem instead of
    // a picture.
    if (s.Frames.ColourMode == 1 && s.Reader.SourceChannels() != 3) {
        viewed.Problem = NotEnoughChannelsText;
        return viewed;
    }
    // The buffered frame is dropped before PrepareFrame, so that it is prepared again with the
    // current settings.
    if (request.Reprepare)
        ReleaseFrame(s, frame, true);
    // Before an analysis the frame's quality is measured for its details; afterwards the analysis's
    // figures (and its marks of rejected frames) stay as they are.
    if (!PrepareFrame(s, options, frame, !s.Frames.AnalysisDone, false))
        return viewed;
    const TFrames& frames = s.Frames;
    const auto index = static_cast<std::size_t>(frame);
    viewed.Shown = true;
    viewed.Enabled = index < frames.Enabled.size() && frames.Enabled[index];
    const TFrameInformation& info = frames.Info[index];
    std::string description;
    viewed.Gray = RenderFrameWindow(info, s.Window, frames.ColourMode, &description);
    bool warning = false;
    if (frames.ColourMode == 1) {
        // A colour recording is shown in colour; the points are still placed on the gray picture.
        TImgWordRGB colour;
        try {
            if (s.Reader.ReadRGBFrame(frame, colour)) {
                // The colour picture is read anew from the recording, so the calibration has to be
                // applied here separately from the prepared gray frame.
                CalibrateRGB(s.Calibration, colour);
                viewed.Plain = RenderColourWindow(colour, info, s.Window);
            }
        } catch (const EPixelharvestError&) {
            // the gray picture stays
        }
        // The asterisk marks YUV recordings that are not in studio range, and only these set the
        // warning.
        description = !s.Reader.IsYuvRecording() ? "rgb" : s.Reader.IsStudioRange() ? "yuv" : "yuv *";
        warning = description == "yuv *";
    }
    // This covers the other colour modes as well as a colour frame that could not be read: both
    // show the gray picture.
    if (viewed.Plain.Width() <= 0)
        viewed.Plain = viewed.Gray;
    // The overlay is drawn on a copy, so Plain stays free of points and marks.
    viewed.Overlay = viewed.Plain;
    if (request.Overlay) {
        DrawAlignmentOverlay(viewed.Overlay, frames, s.Window, options, request.AnchorOnly);
        // The anchor is labelled only until the stabilisation is done.
        if (options.SurfaceMode && !frames.StabilisationDone) {
            viewed.AnchorLabels = true;
            viewed.Anchor = AnchorSquare(s.Window, options);
        }
    }
    if (request.Details) {
        std::string marker;
        if (s.Reader.DecodedByCodecLibrary())
            marker = " (" + s.Reader.CodecName() + ", vfw)";
        else if (s.Reader.IsAviRecording())
            marker = " (" + s.Reader.CodecName() + ", ai)";
        // A ranking needs a finished analysis. In buffering mode 0 with edge quality or variable
        // transparency switched on, the frame counts as unranked even then.
        const bool ranked =
            frames.AnalysisDone && !(s.BufferingMode == 0 && (options.EdgeQuality || options.VariableTransparency));
        viewed.HasDetails = true;
        viewed.Details = FrameDetails(frames, frame, request.Position, request.Maximum, ranked, description, marker);
        viewed.Details.Warning = warning;
    }
    // Frames the buffer does not keep go again.
    if (s.BufferingMode == 0)
        ReleaseFrame(s, frame, true);
    return viewed;
}

TPicture TController::QualityGraph(int width, int height, int position, bool sortedMode)
{
    return UpdateQualityGraph(PipelineState.Frames, width, height, position, sortedMode);
}

// ---------------------------------------------------------------------------------------------
// Runs

TRunResult TController::Analyse(const TOptions& options, TPipelineView& view, bool stackAsked)
{
    return AnalyseFirstRecording(PipelineState, options, view, stackAsked);
}

TRunResult TController::Stack(const TOptions& options, TPipelineView& view)
{
    return StackQueue(PipelineState, options, view);
}

void TController::Cancel()
{
    CancelRun(PipelineState);
}

void TController::RecoverFromHalt(int bufferingMode)
{
    // With Processing false, RenderFrame answers ordinary requests again. The buffering mode comes
    // from the caller, which replaces whatever the halted run left in the state.
    PipelineState.Processing = false;
    PipelineState.PipelineIdle = true;
    PipelineState.BufferingMode = bufferingMode;
}

}  // namespace ph
