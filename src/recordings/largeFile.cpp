#include "recordings/largeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ph {

/// The open file: closed when the owner and every hold have let it go.
struct TLargeFile::TState {
    int Fd = -1;
    /// The end of the range already announced to the system.
    mutable std::atomic<std::int64_t> AnnouncedEnd{0};

    explicit TState(int fd) : Fd(fd) { }
    ~TState() { ::close(Fd); }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    void ReadAhead(std::int64_t position, std::size_t count) const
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

    std::int64_t ReadAt(std::int64_t position, void* buffer, std::size_t count) const
    {
        if (position < 0)
            return -1;
        // No file reaches this far: a position from a damaged index that does reads as the end of
        // the file (and leaves the read-ahead arithmetic below any overflow).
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
};

bool TLargeFile::Open(const std::string& fileName, std::string& error)
{
    Close();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto state = std::make_shared<TState>(fd);
    struct stat st { };
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a folder" : std::strerror(errno);
        return false;
    }
    // Recordings are read front to back: a larger read-ahead window.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    State = std::move(state);
    return true;
}

void TLargeFile::Close()
{
    State.reset();
}

std::int64_t TLargeFile::Size() const
{
    struct stat st { };
    if (!State || ::fstat(State->Fd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TLargeFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) const
{
    return State ? State->ReadAt(position, buffer, count) : -1;
}

TLargeFile::THold TLargeFile::Hold() const
{
    THold hold;
    hold.State = State;
    return hold;
}

std::int64_t TLargeFile::THold::ReadAt(std::int64_t position, void* buffer, std::size_t count) const
{
    return State ? State->ReadAt(position, buffer, count) : -1;
}

}  // namespace ph
