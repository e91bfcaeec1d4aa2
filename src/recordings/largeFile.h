// Read-only access to files of any size: 64-bit positions and one pread per block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ph {

class TLargeFile {
    struct TState;

public:
    TLargeFile() = default;
    ~TLargeFile() = default;
    TLargeFile(const TLargeFile&) = delete;
    TLargeFile& operator=(const TLargeFile&) = delete;

    /// Opens fileName for reading (others may read and write it meanwhile). On failure returns false
    /// and fills error with the system's reason.
    [[nodiscard]] bool Open(const std::string& fileName, std::string& error);
    void Close();
    [[nodiscard]] bool IsOpen() const { return State != nullptr; }
    /// Size in bytes as the file system reports it now.
    [[nodiscard]] std::int64_t Size() const;
    /// Reads up to count bytes at position; returns the number of bytes that arrived (fewer at the
    /// end of the file), or -1 on an I/O error. Reads moving forward ask the system to fetch the
    /// next tens of megabytes ahead, so that a recording not yet cached streams at disk speed.
    [[nodiscard]] std::int64_t ReadAt(std::int64_t position, void* buffer, std::size_t count) const;

    /// A hold on the open file that keeps it open as long as the hold lasts, even when the owner
    /// closes it or opens another meanwhile: reads through it need no lock shared with the owner.
    class THold {
    public:
        [[nodiscard]] bool IsOpen() const { return State != nullptr; }
        /// As the owner's ReadAt.
        [[nodiscard]] std::int64_t ReadAt(std::int64_t position, void* buffer, std::size_t count) const;

    private:
        friend class TLargeFile;
        std::shared_ptr<const TState> State;
    };
    [[nodiscard]] THold Hold() const;

private:
    std::shared_ptr<TState> State;
};

}  // namespace ph
