// The controller both front ends stand on: it turns paths into the queue, opens a recording for
// viewing, owns every reset of the run state and every rule that makes the analysis stale, edits
// the alignment points, renders a frame for viewing and starts and stops runs. The window and the
// command line read the state through it and only show and ask.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/frameRender.h"
#include "analysis/picture.h"
#include "driver/processRecordings.h"
#include "driver/startup.h"
#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// Shown instead of a picture when RGB is chosen for a recording without three channels.
inline constexpr const char* NotEnoughChannelsText =
    "The file does not have enough channels! Please select a different Color format.";

/// Paths sorted by what they are, each list in the order given.
struct TPathSorting {
    std::vector<std::string> Folders;     ///< folders: one recording of images each
    std::vector<std::string> Images;      ///< loose still images (a kind the image readers know)
    std::vector<std::string> Recordings;  ///< everything else: videos and SER files
};

/// Sorts paths into folders, loose images and recordings by what exists on disk and by name.
TPathSorting SortPaths(const std::vector<std::string>& paths);

/// What the queue became.
enum class TQueueKind {
    Nothing,       ///< nothing usable was given
    Recordings,    ///< OpenFiles lists the recordings (none when none could be made readable)
    ImageFolders,  ///< the reader lists one image folder per recording
    LooseImages,   ///< the reader lists one folder of the images given
};

struct TQueueOutcome {
    TQueueKind Kind = TQueueKind::Nothing;
    int Count = 0;                ///< recordings queued
    bool Cleared = false;         ///< the recording on show was closed (something usable was given)
    std::string RecordingFolder;  ///< the folder the stacks go beside (empty: unchanged)
    /// Paths that could not be taken, with the reason (a folder without images, an image of
    /// another kind than the first, a recording that conversion could not make readable).
    std::vector<std::pair<std::string, std::string>> Refused;
};

/// Turns a recording the reader cannot open into one it can (by conversion), or returns it as it
/// is; returns an empty name when the recording cannot be made readable (reason says why, or is
/// empty when the user cancelled).
using TPrepareRecording = std::function<std::string(const std::string& fileName, std::string& reason)>;

/// How a set of paths is read: which extensions are videos that need the codec path or a
/// conversion (lower case, without the dot), and how a recording is made readable.
struct TQueueRules {
    std::vector<std::string> ConvertedExtensions;
    TPrepareRecording Prepare;
};

/// What the state may have lost when a setting changes; the controller applies the rules.
enum class TChange {
    QualityMeasure,  ///< a setting of the quality measure: the analysis goes stale
    FrameImage,      ///< what a prepared window holds (colour, derotation, blurs, calibration):
                     ///< prepared windows go and the analysis goes stale
    FrameImageKept,  ///< what a prepared window holds, but the analysis stays valid
    SurfaceAnchor,   ///< the stabilisation anchor moved: stabilisation and analysis go stale
};

/// A frame rendered for viewing: what the frame view paints and writes over it.
struct TViewedFrame {
    bool Shown = false;         ///< false: nothing to show (see Problem)
    std::string Problem;        ///< a text shown instead of a picture, or empty
    bool Enabled = true;        ///< the frame takes part in the stack
    TPicture Gray;              ///< the gray picture of the window ("Place APs in Grid" reads it)
    TPicture Plain;             ///< the picture without overlay (in colour for colour recordings)
    TPicture Overlay;           ///< the picture with the alignment overlay when asked for
    bool AnchorLabels = false;  ///< the surface anchor's labels belong on the overlay
    TRect Anchor;               ///< the anchor square the labels go beside
    bool HasDetails = false;
    TFrameDetails Details;  ///< the details lines (when asked for)
};

/// What the frame view asks to see.
struct TViewRequest {
    int Position = 0;            ///< the slider position (details)
    int Maximum = 0;             ///< the slider maximum (details)
    bool Overlay = true;         ///< "Draw APs": the alignment overlay
    bool AnchorOnly = false;     ///< only the surface anchor of the overlay
    bool Details = false;        ///< the details lines
    bool Reprepare = false;      ///< prepare the frame again even when it is buffered
    bool BetweenStages = false;  ///< the driver asks during a run, between stages (no job runs)
};

/// The controller. It owns the run state; front ends read it through State() and change it only
/// through the controller's calls.
class TController {
public:
    TController() = default;
    TController(const TController&) = delete;
    TController& operator=(const TController&) = delete;

    [[nodiscard]] const TPipelineState& State() const { return PipelineState; }
    /// The state for the stages and core helpers that take it whole (start-up, memory ticks,
    /// master frames); front ends hand it on and never write it themselves.
    [[nodiscard]] TPipelineState& Core() { return PipelineState; }

    // --- program lifetime
    /// Start-up with the settings' buffering mode, reference count and SER multiplier.
    void StartUp(const TProgramFolders& folders, const TSwitches& switches, int bufferingMode, const TOptions& options);
    void ShutDown();
    void WriteLog(const std::string& line);

    // --- the queue
    /// Recordings given one by one (the open dialog, a monitored folder): each made readable by
    /// rules.Prepare, a recording prepared to the same name as the one before it queued once.
    TQueueOutcome QueueRecordings(const std::vector<std::string>& files, const TOptions& options,
                                  const TQueueRules& rules);
    /// A mixed set of paths (a drop on the window, the command line's files). Folders become one
    /// recording each; loose images of one folder one recording, unless a video came first; images
    /// after a video are left out; with no images or folders the videos are queued.
    TQueueOutcome QueuePaths(const std::vector<std::string>& paths, const TOptions& options, const TQueueRules& rules);
    /// Takes the first queued recording out of the queue (not image folders); false when no other
    /// recording is queued.
    bool SkipFirstRecording();
    /// True when the reader lists image folders (the run queues one recording per folder).
    [[nodiscard]] bool ImageFoldersListed() const;

    // --- opening and resets
    /// Closes the recording and forgets its frames, analysis and stabilisation (and in surface
    /// mode its points); the queue stays.
    void CloseRecording(const TOptions& options);
    /// Makes the first queued recording the current one (not yet opened): its name, its frame
    /// records and analysis reset. Returns the number of recordings queued.
    int SelectFirstRecording();
    /// Opens the current recording for viewing and resets its frame records, analysis and window;
    /// the alignment points stay only when the recording before had the same frame size and colour
    /// mode. Returns the number of frames; 0 when it cannot be opened (the reader's LastError says why;
    /// the recording is then closed).
    int OpenForViewing(const TOptions& options);
    /// The frame window from the options (resetOffset: centred again); points as in ResizeWindow.
    void TakeWindow(const TOptions& options, bool resetOffset);
    /// Planet or surface mode was chosen: analysis and stabilisation stale, points gone, and in
    /// surface mode the window centred.
    void ModeChanged(const TOptions& options);
    /// A colour mode was chosen (99: detected): the mode in use follows, prepared windows go.
    void ColourModeChosen(int mode);
    /// "Expand" or "Crop" chosen after surface stabilisation: the window follows from the stored
    /// drift again; the points keep their place on the surface (those the window no longer holds
    /// go) and the analysis is stale.
    void SurfaceSizeChanged(const TOptions& options);
    /// Applies the rule for a change (see TChange).
    void Changed(TChange change);
    [[nodiscard]] bool LoadMaster(bool flat, const std::string& fileName, std::string& error);
    /// "Create Master Frame": the mean of the recording's frames (dark subtracted when loaded).
    [[nodiscard]] bool CreateMasterFrame(TPipelineView& view, const std::string& fileName, std::string& error);
    void ClearCalibration();
    void SetReferenceCount(int count);
    void SetReferenceCountMaximum(int maximum);
    void SetBufferingMode(TPipelineView& view, int mode);
    void SetMonitorFolderChecked(bool on);
    /// The memory timer's tick: the memory labels, and the buffers released when memory runs short.
    void MemoryTick(TPipelineView& view);

    // --- the window on the frames
    /// Resizes the window to the options' size; in planet mode the points keep their place on the
    /// planet (which stays at the window's centre); those the window no longer holds go.
    void ResizeWindow(const TOptions& options);
    /// Moves the window by the drag from (x0, y0) to (x1, y1) on the shown picture.
    void DragWindow(int x0, int y0, int x1, int y1);
    void CentreWindow();
    /// The user's mark of a frame (taken or left out of the stacks).
    void ToggleFrame(int frame);

    // --- alignment points
    bool AddPoint(const TOptions& options, int x, int y, bool pinned, bool clampToEdge);
    bool AddCustomPoint(int ax, int ay, int bx, int by);
    bool RemoveNearestPoint(int x, int y);
    void ClearPoints();
    /// "Place APs in Grid" on the gray picture of the frame on show; the warning (or empty).
    std::string PlacePointsInGrid(const TOptions& options, const TPicture& gray);

    // --- viewing
    /// Renders frame for viewing. Before an analysis the frame's quality is measured for the
    /// details; afterwards the analysis's figures stay. During a run nothing is rendered, except
    /// when the driver asks between stages.
    TViewedFrame RenderFrame(int frame, const TOptions& options, const TViewRequest& request);

    /// The quality graph, width x height, with the marker at the slider position. When no frame has
    /// a usable quality it says so, and the analysis is no longer valid.
    TPicture QualityGraph(int width, int height, int position, bool sortedMode);

    // --- runs
    /// "2) Analyse": the first recording analysed and ranked (stackAsked: as the first step of a
    /// stack).
    TRunResult Analyse(const TOptions& options, TPipelineView& view, bool stackAsked = false);
    /// "3) Stack": every queued recording stacked.
    TRunResult Stack(const TOptions& options, TPipelineView& view);
    /// Stops the running stage at its next poll.
    void Cancel();
    /// After a halted run: the state idle again with the buffering mode the user chose.
    void RecoverFromHalt(int bufferingMode);
    [[nodiscard]] bool Processing() const { return PipelineState.Processing; }

private:
    /// The recording group: frame records, analysis and stabilisation flags, prepared windows.
    void ResetRecording();
    /// The window from the options; in planet mode the points keep their place on the planet
    /// (which stays at the window's centre), and those the window no longer holds go.
    void ResizeKeepingPoints(const TOptions& options);
    TPipelineState PipelineState;
    /// The recording the alignment points were placed on: frame size and colour mode.
    struct TPointsOrigin {
        int Width = 0, Height = 0, ColourMode = -1;
        bool operator==(const TPointsOrigin&) const = default;
    };
    TPointsOrigin PointsOrigin;
};

}  // namespace ph
