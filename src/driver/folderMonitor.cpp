/*
 * Turns repeated listings of one folder into a queue of finished recordings. Scan compares each
 * candidate with what the previous scan recorded and queues the unchanged ones; Next shows the
 * front of the queue and Taken removes it. A new file therefore needs at least two scans before
 * Next can return it. The methods here share the maps and the queue under one lock.
 */
#include "driver/folderMonitor.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace ph {

void TFolderMonitor::Start(const std::string& folder, TTime reference)
{
    std::lock_guard guard(Lock);
    Folder = folder;
    Reference = reference;
    // Processed is kept, so restarting on the same folder does not queue earlier recordings again.
    Growing.clear();
    Queue.clear();
}

void TFolderMonitor::Stop()
{
    std::lock_guard guard(Lock);
    Folder.clear();
    Growing.clear();
    Queue.clear();
}

int TFolderMonitor::Scan()
{
    std::lock_guard guard(Lock);
    if (Folder.empty())
        return 0;
    std::error_code ec;
    std::map<std::string, TSeen> now;
    // In name order, so that recordings finished in the same scan are stacked in capture order.
    std::vector<std::filesystem::directory_entry> entries;
    // A listing error ends the loop without throwing; entries read before it are still handled.
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
        const auto* it = &entry;
        std::error_code fileError;
        if (!it->is_regular_file(fileError))
            continue;
        const std::string name = AsciiLower(it->path().filename().string());
        const std::string extension = AsciiLower(it->path().extension().string());
        if (extension.find(".ser") == std::string::npos && extension.find(".avi") == std::string::npos)
            continue;
        const std::string key = AsciiLower((std::filesystem::path(Folder) / name).string());
        if (Processed.count(key))
            continue;
        const TSeen seen{it->file_size(fileError), it->last_write_time(fileError)};
        if (fileError || seen.Modified <= Reference)
            continue;
        // Taken when this scan sees what the last one saw: the capture program has finished it.
        const auto before = Growing.find(key);
        // Sizes 100, 200, 200 in three scans, with the time also unchanged in the last two, queue
        // the file on the third. An empty file stays a candidate.
        if (before != Growing.end() && before->second.Size == seen.Size && before->second.Modified == seen.Modified &&
            seen.Size > 0) {
            // The queue keeps the path's own case, unlike the key, because it is used to open the
            // file.
            Queue.push_back(it->path().string());
            Processed.insert(key);
        } else {
            now[key] = seen;
        }
    }
    // Replacing the whole map also forgets candidates that have vanished.
    Growing = std::move(now);
    return static_cast<int>(Queue.size());
}

std::string TFolderMonitor::Next()
{
    std::lock_guard guard(Lock);
    while (!Queue.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(Queue.front(), ec))
            return Queue.front();
        Queue.pop_front();  // deleted before its turn
    }
    return {};
}

void TFolderMonitor::Taken(const std::string& path)
{
    std::lock_guard guard(Lock);
    // The match is exact, so pass the string as Next returned it; an unknown path changes nothing.
    const auto it = std::find(Queue.begin(), Queue.end(), path);
    if (it != Queue.end())
        Queue.erase(it);
}

int TFolderMonitor::Waiting() const
{
    std::lock_guard guard(Lock);
    // Files deleted while queued still count until Next reaches them.
    return static_cast<int>(Queue.size());
}

}  // namespace ph
