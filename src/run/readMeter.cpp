/*
 * Turns the differences between two sets of kernel counters into a sentence about a run's reading.
 * A caller takes one snapshot before the run and one after it, and ReadingText compares them, the
 * earlier one first. A counter that could not be had stays at -1, and the text tests for that, so
 * a missing source shortens or changes the sentence instead of stopping it.
 */
#include "run/readMeter.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "run/memory.h"

namespace ph {

TReadSnapshot TakeReadSnapshot(const std::string& file)
{
    TReadSnapshot s;
    s.Time = std::chrono::steady_clock::now();
    s.FromDisk = SystemFileValue("/proc/self/io", "read_bytes: %lld");
    struct stat st { };
    // The process's own count is already in s, so this return, like the later one, gives up only
    // the device's two figures.
    if (file.empty() || ::stat(file.c_str(), &st) != 0)
        return s;
    const unsigned wantMajor = major(st.st_dev), wantMinor = minor(st.st_dev);
    std::FILE* f = std::fopen("/proc/diskstats", "r");
    if (!f)
        return s;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned maj = 0, min = 0;
        char name[64];
        unsigned long long reads = 0, merged = 0, sectors = 0, readMs = 0, writes = 0, wmerged = 0, wsectors = 0,
                           writeMs = 0, inFlight = 0, busyMs = 0;
        // A line counts only when all 13 fields were read: two device numbers, the name and ten
        // counters. Further fields that newer kernels append are ignored.
        if (std::sscanf(line, "%u %u %63s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &maj, &min, name, &reads,
                        &merged, &sectors, &readMs, &writes, &wmerged, &wsectors, &writeMs, &inFlight, &busyMs) == 13 &&
            maj == wantMajor && min == wantMinor) {
            // The kernel counts sectors of 512 bytes here, whatever the device's real sector size.
            s.DiskBytes = static_cast<std::int64_t>(sectors) * 512;
            s.DiskBusyMs = static_cast<std::int64_t>(busyMs);
            break;
        }
    }
    std::fclose(f);
    return s;
}

std::string ByteSizeText(double bytes)
{
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // Steps of 1000, not 1024: 5.9e9 is divided three times and prints as "5.90 GB". The unit
    // stops at TB, the last entry of the table.
    while (u < 4 && bytes >= 1000.0) {
        bytes /= 1000.0;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  u == 0            ? "%.0f %s"
                      : bytes < 10  ? "%.2f %s"
                      : bytes < 100 ? "%.1f %s"
                                    : "%.0f %s",
                  bytes, units[u]);
    return text;
}

std::int64_t DiskBytesRead(const TReadSnapshot& from, const TReadSnapshot& to)
{
    // An unknown later counter is -1 and fails the second test too; equal counters give 0, which
    // is a known amount.
    return from.FromDisk >= 0 && to.FromDisk >= from.FromDisk ? to.FromDisk - from.FromDisk : -1;
}

std::string ReadingText(const TReadSnapshot& from, const TReadSnapshot& to, std::int64_t recordingBytes)
{
    const double seconds = std::chrono::duration<double>(to.Time - from.Time).count();
    char text[160];
    std::string result;
    const auto read = static_cast<double>(DiskBytesRead(from, to));
    if (read >= 0) {
        result = read < 1e6 ? "nothing from the disk (the recording was in the page cache)"
                            : ByteSizeText(read) + " from the disk";
        if (read >= 1e6 && recordingBytes > 0) {
            std::snprintf(text, sizeof text, " (%.2f x the recording's ", read / static_cast<double>(recordingBytes));
            result += text + ByteSizeText(static_cast<double>(recordingBytes)) + ")";
        }
    } else {
        result = "an unknown amount from the disk";
    }
    std::snprintf(text, sizeof text, " in %.1f s", seconds);
    result += text;
    // The device's rate, where this run's reading was a real part of its work.
    if (read >= 1e6 && from.DiskBusyMs >= 0 && to.DiskBusyMs > from.DiskBusyMs && to.DiskBytes > from.DiskBytes &&
        seconds > 0) {
        // Above zero by the strict test on DiskBusyMs, so it can divide. For example, 18.6 GB in
        // 14.7 busy seconds gives 1.27 GB/s.
        const double busy = (to.DiskBusyMs - from.DiskBusyMs) / 1e3;
        result += "; the disk gave " + ByteSizeText(static_cast<double>(to.DiskBytes - from.DiskBytes) / busy) + "/s";
        std::snprintf(text, sizeof text, " while busy (busy %.0f %% of the time)",
                      100.0 * std::min(busy / seconds, 1.0));
        result += text;
    }
    if (recordingBytes > 0 && seconds > 0)
        result +=
            "; the run went through " + ByteSizeText(static_cast<double>(recordingBytes) / seconds) + "/s of recording";
    return result;
}

}  // namespace ph
