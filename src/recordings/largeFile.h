// Read-only access to files of any size: 64-bit positions and one pread per block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ph {

class TLargeFile {
public:
    TLargeFile() = default;
    ~TLargeFile();
    TLargeFile(const TLargeFile&) = delete;
    TLargeFile& operator=(const TLargeFile&) = delete;

    /// Opens fileName for reading (others may read and write it meanwhile). On failure returns false
    /// and fills error with the system's reason.
    [[nodiscard]] bool Open(const std::string& fileName, std::string& error);
    void Close();
    [[nodiscard]] bool IsOpen() const { return Fd >= 0; }
    /// Size in bytes as the file system reports it now.
    [[nodiscard]] std::int64_t Size() const;
    /// Reads up to count bytes at position; returns the number of bytes that arrived (fewer at the
    /// end of the file), or -1 on an I/O error. Reads moving forward ask the system to fetch the
    /// next tens of megabytes ahead, so that a recording not yet cached streams at disk speed.
    [[nodiscard]] std::int64_t ReadAt(std::int64_t position, void* buffer, std::size_t count) const;

private:
    void ReadAhead(std::int64_t position, std::size_t count) const;

    int Fd = -1;
    /// The end of the range already announced to the system (reads are serialised by the caller).
    mutable std::atomic<std::int64_t> AnnouncedEnd{0};
};

}  // namespace ph
