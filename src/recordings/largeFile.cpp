#include "recordings/largeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ph {

/// The open file: closed when the owner and every hold have let it go.
struct TLargeFile::TState {
    int Fd = -1;
    /// The ends of the range last announced to the system, and where the last read began.
    mutable std::atomic<std::int64_t> AnnouncedStart{0};
    mutable std::atomic<std::int64_t> AnnouncedEnd{0};
    mutable std::atomic<std::int64_t> LastPosition{0};
    /// Which way the reads go, -8 (backward) to 8 (forward): one step for each read. Workers reading
    /// neighbouring frames arrive a little out of turn; the trend holds its way through that.
    mutable std::atomic<int> Trend{8};
    /// The recent distance between the starts of successive reads, in sixteenths of a read's length:
    /// about 16 where every frame is read, a hundred where one frame in six is.
    mutable std::atomic<int> Spacing{16};

    explicit TState(int fd) : Fd(fd) { }
    ~TState() { ::close(Fd); }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    /// Asks the system to fetch the span the reads head for: the next tens of megabytes after a read
    /// moving forward, the ones before it for a read moving backward (the system's own read-ahead
    /// only follows forward reads). A span is announced again once the reads come within Step of
    /// its far end; an announcement the reads have left far behind (a new pass) counts as none.
    /// Reads that lie farther apart than twice their length on the whole (the best frames of a
    /// recording, here and there) announce just what they read, so that the system does not take
    /// them for a sequence to read ahead of: the read-ahead would bring in every frame between them.
    /// Small reads (headers, an index, an AVI chunk's head between its frames) neither count nor ask.
    void ReadAhead(std::int64_t position, std::size_t count) const
    {
        constexpr std::int64_t Ahead = 64 << 20, Step = 16 << 20;
        if (count < (64 << 10))
            return;
        const std::int64_t end = position + static_cast<std::int64_t>(count);
        const std::int64_t last = LastPosition.exchange(position, std::memory_order_relaxed);
        const int trend = std::clamp(Trend.load(std::memory_order_relaxed) + (position < last ? -1 : 1), -8, 8);
        Trend.store(trend, std::memory_order_relaxed);
        const bool backward = trend < 0;
        const auto length = static_cast<std::int64_t>(count);
        const auto apart = static_cast<int>(std::min<std::int64_t>(16 * std::abs(position - last) / length, 256));
        const int spacing = (7 * Spacing.load(std::memory_order_relaxed) + apart) / 8;
        Spacing.store(spacing, std::memory_order_relaxed);
        if (spacing > 32) {
            ::posix_fadvise(Fd, static_cast<off_t>(position), static_cast<off_t>(count), POSIX_FADV_WILLNEED);
            return;
        }
        const std::int64_t start = AnnouncedStart.load(std::memory_order_relaxed);
        const std::int64_t announced = AnnouncedEnd.load(std::memory_order_relaxed);
        if (backward) {
            if (start <= position - Step && start >= position - Ahead - Step)
                return;
            const std::int64_t from = std::max<std::int64_t>(0, position - Ahead);
            AnnouncedStart.store(from, std::memory_order_relaxed);
            AnnouncedEnd.store(end, std::memory_order_relaxed);
            ::posix_fadvise(Fd, static_cast<off_t>(from), static_cast<off_t>(end - from), POSIX_FADV_WILLNEED);
            return;
        }
        if (end + Step <= announced && announced <= end + Ahead + Step)
            return;
        const std::int64_t from = announced > position && announced <= end + Ahead ? announced : position;
        AnnouncedStart.store(position, std::memory_order_relaxed);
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
