#include "recordings/largeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a folder" : std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

void TLargeFile::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

std::int64_t TLargeFile::Size() const
{
    struct stat st {};
    if (Fd < 0 || ::fstat(Fd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TLargeFile::ReadAt(std::int64_t position, void* buffer, std::size_t count) const
{
    if (Fd < 0 || position < 0)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(Fd, out + done, count - done, static_cast<off_t>(position) + static_cast<off_t>(done));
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
