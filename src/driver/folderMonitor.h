// Folder monitoring: the recordings a capture program writes into a folder while the observer
// records, found by scanning the folder and handed out one by one to be stacked, each at most once.
//
// A file is taken only once it has stopped growing: its size and modification time must be the
// same in two scans in a row (a capture program may still be writing it; a half-written recording
// must never be stacked). Files not newer than the reference time are never taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ph {

class TFolderMonitor {
public:
    using TTime = std::filesystem::file_time_type;

    /// Watches folder for SER and AVI files modified after reference.
    void Start(const std::string& folder, TTime reference);
    void Stop();
    [[nodiscard]] bool Active() const { return !Folder.empty(); }
    [[nodiscard]] const std::string& WatchedFolder() const { return Folder; }

    /// One scan of the folder: files that stopped growing since the last scan join the queue.
    /// Returns the number of files waiting.
    int Scan();
    /// The oldest waiting file that still exists (a file deleted meanwhile is dropped), leaving it
    /// first in the queue until Taken; empty when none waits.
    [[nodiscard]] std::string Next();
    /// The file Next gave has been opened: remove it from the queue.
    void Taken(const std::string& path);
    [[nodiscard]] int Waiting() const;

private:
    struct TSeen {
        std::uintmax_t Size = 0;
        TTime Modified{};
    };
    mutable std::mutex Lock;
    std::string Folder;
    TTime Reference{};
    std::map<std::string, TSeen> Growing;  ///< candidates seen once, by lower-cased full path
    std::deque<std::string> Queue;         ///< stopped growing, not yet stacked
    std::set<std::string> Processed;       ///< every path ever queued (lower case): never again
};

}  // namespace ph
