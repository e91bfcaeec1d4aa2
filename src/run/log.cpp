#include "run/log.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ph {

TLog::~TLog()
{
    Close();
}

namespace {

/// Appends bytes in one write (again after a signal). When the file took only part of them (a full
/// disk, a size limit), the part is cut off again as long as nobody appended after it.
bool AppendWhole(int file, const std::string& bytes)
{
    struct stat before { };
    if (::fstat(file, &before) != 0)
        return false;
    ssize_t written = 0;
    do {
        written = ::write(file, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(bytes.size()))
        return true;
    struct stat after { };
    if (written > 0 && ::fstat(file, &after) == 0 && after.st_size == before.st_size + written)
        (void)::ftruncate(file, before.st_size);
    return false;
}

}  // namespace

bool TLog::Open(const std::string& fileName)
{
    Close();
    File = ::open(fileName.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (File < 0)
        return false;
    // A process killed in the middle of a line (or a power cut) may have left it unfinished: the
    // next line starts on a line of its own.
    struct stat status { };
    char last = '\n';
    if (::fstat(File, &status) == 0 && status.st_size > 0 && ::pread(File, &last, 1, status.st_size - 1) == 1 &&
        last != '\n')
        AppendWhole(File, "\n");
    return true;
}

void TLog::Close()
{
    if (File >= 0)
        ::close(File);
    File = -1;
}

void TLog::WriteLog(const std::string& text)
{
    if (Listener)
        Listener(text);
    if (File < 0)
        return;
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    AppendWhole(File, line);
}

std::string LogTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    if (std::strftime(text, sizeof text, "%x %X", &local) == 0)
        return {};
    return text;
}

}  // namespace ph
