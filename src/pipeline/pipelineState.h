// The run state: everything the driver and the stages share, owned by the application and passed
// by reference. Tests build their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/frames.h"
#include "pipeline/log.h"
#include "pipeline/startup.h"
#include "recordings/tinyAvi.h"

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

struct TPipelineState {
    TOpenFiles OpenFiles;
    TFrames Frames;
    TFrameWindow Window;
    TTinyAvi Reader;
    TLog Log;

    /// Cancel flag: true during a run; written only by the main thread, read by every job.
    std::atomic<bool> Processing{false};
    bool PipelineIdle = true;
    int CurrentIndex = 0;
    std::string CurrentFileName;

    int BufferingMode = 0;            ///< memory usage menu choice
    bool LowMemory = false;           ///< memory ran short while processing this recording
    bool BuffersReleasedThisRun = false;

    bool MonitoringAllowed = false;   ///< started with "/monitoring"
    bool MonitorFolderChecked = false;
    std::vector<TDeadPixel> DeadPixels;
    std::string Title;
    std::string DebugFolder;          ///< with a trailing '/'
    std::string LastFailure;          ///< what halted the last run, for the front end
};

}  // namespace ph
