// What a run has read from the disk, and how fast the disk under the recording delivered it: the
// process's counters in /proc/self/io and the device's in /proc/diskstats.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ph {

/// The counters at one moment; -1 where the system does not say.
struct TReadSnapshot {
    std::chrono::steady_clock::time_point Time;
    std::int64_t FromDisk = -1;    ///< bytes this process caused to be read from storage
    std::int64_t DiskBytes = -1;   ///< bytes the device read (for every process)
    std::int64_t DiskBusyMs = -1;  ///< milliseconds the device spent with reads or writes under way
};

/// The counters now, the device's for the one that holds file (none where file lies on no block
/// device the system lists, such as a network or memory file system).
TReadSnapshot TakeReadSnapshot(const std::string& file);

/// "18.6 GB from the disk (3.15 x the recording's 5.90 GB) in 25.3 s; the disk gave 1.27 GB/s while
/// busy (busy 58 % of the time); the run went through 233 MB/s of recording": what was read between
/// the two snapshots of a run over recordingBytes of frames. Only the parts the counters allow; the
/// disk's rate only where the run read a megabyte or more.
std::string ReadingText(const TReadSnapshot& from, const TReadSnapshot& to, std::int64_t recordingBytes);

/// Bytes the process read from the disk between the two snapshots; -1 when unknown.
std::int64_t DiskBytesRead(const TReadSnapshot& from, const TReadSnapshot& to);

/// Bytes in the largest of B, KB, MB, GB that keeps the number at least 1, to three figures.
std::string ByteSizeText(double bytes);

}  // namespace ph
