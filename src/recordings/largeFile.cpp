#include "recordings/largeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ph {

TLargeFile::~TLargeFile()
{
    Close();
}

bool TLargeFile::Open(const std::string& fileName, std::string& error)
{
    Close();
    Fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st { };
    if (::fstat(Fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a folder" : std::strerror(errno);
        Close();
        return false;
    }
    // Recordings are read front to back: a larger read-ahead window.
    ::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    AnnouncedEnd = 0;
    return true;
}

void TLargeFile::ReadAhead(std::int64_t position, std::size_t count) const
{
    constexpr std::int64_t Ahead = 64 << 20, Step = 16 << 20;
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    const std::int64_t announced = AnnouncedEnd.load(std::memory_order_relaxed);
    if (end + Step <= announced)
        return;
    const std::int64_t from = std::max(announced, position);
    AnnouncedEnd.store(end + Ahead, std::memory_order_relaxed);
    ::posix_fadvise(Fd, static_cast<off_t>(from), static_cast<off_t>(end + Ahead - from), POSIX_FADV_WILLNEED);
}

void TLargeFile::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

std::int64_t TLargeFile::Size() const
{
    struct stat st { };
    if (Fd < 0 || ::fstat(Fd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TLargeFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) const
{
    if (Fd < 0 || position < 0)
        return -1;
    // No file reaches this far: a position from a damaged index that does reads as the end of the
    // file (and leaves the read-ahead arithmetic below any overflow).
    constexpr std::int64_t Farthest = std::numeric_limits<std::int64_t>::max() / 4;
    if (position > Farthest || count > static_cast<std::size_t>(Farthest))
        return 0;
    ReadAhead(position, count);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(Fd, out + done, count - done, static_cast<off_t>(position) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace ph
