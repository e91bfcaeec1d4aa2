// The run state: everything the driver and the stages share, owned by the application and passed
// by reference. Tests build their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recordings/calibration.h"
#include "recordings/largeBlocks.h"
#include "recordings/tinyAvi.h"
#include "run/contrastStore.h"
#include "run/deadPixels.h"
#include "run/frames.h"
#include "run/kernel.h"
#include "run/log.h"
#include "run/memory.h"
#include "run/processHelpers.h"
#include "run/stackFacts.h"
#include "run/stackLimits.h"

namespace ph {

/// One queued recording.
struct TOpenFile {
    std::string FileName;  ///< full path; in image-folder mode the folder name followed by "[IM]"
    std::int32_t FirstFrame = 0;
    std::int32_t LastFrame = 0;  ///< clamped to the recording's last frame when processed
};

/// The queue. Items.size() is a capacity that whoever fills the queue sets beforehand.
struct TOpenFiles {
    std::int32_t Count = 0;
    std::vector<TOpenFile> Items;
};

/// Stores an entry at Items[Count] and increments Count. Returns false (and stores nothing) when
/// the capacity set beforehand is exhausted.
bool AddOpenFile(TOpenFiles& openFiles, const std::string& fileName, int firstFrame, int lastFrame);

/// The match estimator's weights (analysis/matchQuality.h): the band-passed mean window of a
/// sample of the recording, band-passed again, on the windows' grid or, for a Bayer mosaic, on
/// its 2 x 2 cells. Empty until the analysis makes it.
/// A plane of the match estimator's (a window's worth of cells), in the image planes' memory: one
/// fault per huge page on first touch instead of one per 4 KiB.
template <typename T> using TMatchPlane = std::vector<T, TPlaneAllocator<T>>;

struct TMatchKernel {
    int WindowWidth = 0;  ///< the window it was made for, recording pixels
    int WindowHeight = 0;
    int Bin = 1;  ///< pixels per side of one weight
    int Width = 0;
    int Height = 0;
    TMatchPlane<float> Weights;  ///< Height x Width
    double Norm = 0.0;           ///< the mean window's own score, which a frame's score is taken against
    int Frames = 0;              ///< windows the mean holds
};

/// The run state, grouped by how long each part lives. The controller and the driver reset each
/// group as one: the recording's group when another recording is shown, the analysis's flags when
/// a setting makes it stale, the run's group when a run starts (ResetRunState).
struct TPipelineState {
    // --- program: from start-up to shutdown
    TLog Log;
    std::vector<TDeadPixel> DeadPixels;
    std::string Title;
    std::string DebugFolder;         ///< with a trailing '/'
    bool MonitoringAllowed = false;  ///< started with "/monitoring"
    bool MonitorFolderChecked = false;
    /// How memory is measured; empty means the system's own figures (tests give their own).
    std::function<TMemoryStatus()> MemoryQuery;
    /// 0 no buffering, 1 keep prepared frame windows, 2 automatic (memory.h); during a run the
    /// driver turns 2 into 0 or 1 for each recording.
    int BufferingMode = 1;
    int ReferenceCount = 200;  ///< frames that build the reference image
    /// The master dark and flat applied to every frame read (while active).
    TCalibration Calibration;
    // Locks shared by the stages and their jobs.
    std::mutex FrameLock;              ///< work queues, every reader access, frame records being prepared
    std::mutex ProgressLock;           ///< increments of StageProgress
    std::mutex MiscLock;               ///< folder-monitoring list, low-memory check of the stacking jobs
    std::mutex RecordLock;             ///< fields of frame records that jobs compare across frames
    TMainThreadCalls MainThreadCalls;  ///< calls the pool hands to the main thread
    TThreadWorkQueuePerFrame FrameQueue;
    TThreadWorkQueuePerAP APQueue;
    TThreadWorkQueuePerFrameAp PairQueue;

    // --- recording: the queue and the recording on show or being processed
    TOpenFiles OpenFiles;
    TTinyAvi Reader;
    std::string CurrentFileName;
    /// The frame records with the analysis's results and flags (AnalysisDone, StabilisationDone),
    /// and the alignment points.
    TFrames Frames;
    TFrameWindow Window;
    int ReferenceCountMaximum = 1000;  ///< the reference slider's maximum for this recording

    // --- analysis: what the analysis and the surface stabilisation found for this recording
    /// Gradient-energy maps of frames whose windows were released (TFrameInformation::ContrastStored).
    TContrastStore ContrastStore;
    TMatchKernel MatchKernel;    ///< what the match estimator weighs each window's pixels by
    TImgWord SurfaceReference;   ///< frame 0's binned image, the surface anchor's reference
    TFrameWindow SurfaceWindow;  ///< the window surface stabilisation chose for this recording

    // --- run: from "2) Analyse" or "3) Stack" to its end (ResetRunState)
    /// Cancel flag: true during a run; written only by the main thread, read by every job.
    std::atomic<bool> Processing{false};
    bool PipelineIdle = true;
    int CurrentIndex = 0;
    TStackLimits StackLimits;                  ///< frame limits of the stack sets for this recording
    TKernel Kernel;                            ///< the sharpening kernel read at the start of the run
    std::vector<std::string> WrittenFiles;     ///< stack files written by the current run
    int FailedWrites = 0;                      ///< stack sets whose files could not be written in this run
    std::string LastFailure;                   ///< what halted the last run, for the front end
    int StackScale = 1;                        ///< output scale of the stacks (drizzle 1.5 or 3 later)
    std::atomic<bool> LowMemory{false};        ///< memory ran short while processing this recording
    std::atomic<bool> BuffersReleased{false};  ///< buffered windows were released since last cleared
    /// Colour stacking's frame cache over the run: requests answered from it and frames read into it.
    std::int64_t ColourCacheHits = 0;
    std::int64_t ColourCacheLoads = 0;
    int ColourCachePeakSlots = 0;  ///< the most colour frames held at once
    TImageStack LastStack;         ///< the last stack made (kept after the run for "Save Stack As")
    TStackFacts LastStackFacts;    ///< what LastStack records about itself (times, frames, source)

    // --- stage scratch: set by a stage for its jobs
    std::atomic<int> StageProgress{0};
    /// The surface pass registers its frames in queue order: this is the queue position whose
    /// registration may run now. A frame's search starts from the frames registered before it, so
    /// the order keeps the result independent of which thread finished first.
    std::atomic<int> SurfaceTurn{0};
    /// The reference of the surface pass is made (its frames may measure match scores ahead).
    std::atomic<bool> SurfaceReferenceReady{false};
    bool WasCached = false;  ///< the last PrepareFrame on the main thread used the buffer
};

/// The run's group at the start of a run: no files written, no failure, the colour cache's
/// figures and the memory flags cleared.
void ResetRunState(TPipelineState& state);

}  // namespace ph
