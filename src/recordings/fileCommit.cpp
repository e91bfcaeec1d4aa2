/*
 * Replaces a file in one step: the bytes go to a temporary beside it, are flushed, and take the
 * final name by a rename. CommitTemporary is the common end of every write; WriteWholeFile is the
 * ready-made path to it for bytes already in memory, while other writers can fill a file under
 * TemporaryName themselves and then commit it. The process id in the temporary's name ties the
 * steps together, since the sweep after a commit reads it back to find leftovers of dead
 * processes.
 */
#include "recordings/fileCommit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace ph {

void (*BeforeCommitHook)(const std::string& temporary) = nullptr;
int (*SyncFileDescriptor)(int fd) = ::fsync;

namespace {

/// Temporaries beside fileName left by processes that no longer run (killed while writing).
void RemoveStaleTemporaries(const std::string& fileName)
{
    const std::filesystem::path target(fileName);
    const std::string prefix = target.filename().string() + ".part";
    std::error_code ec;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must follow the prefix, as the rest is parsed as a number.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits at most keep the number within a 32-bit pid: 999999999 is below 2147483647.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // Signal 0 sends nothing and just tests for the process. ESRCH alone proves it gone; a
        // process of another user gives EPERM, and its file stays.
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code removeError;
            std::filesystem::remove(it->path(), removeError);
        }
    }
}

/// Flushes a file's bytes (or a folder's entries) to the disk; errno says why not.
bool SyncPath(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = SyncFileDescriptor(fd) == 0;
    // close may change errno, which the caller reads for its message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

}  // namespace

std::string TemporaryName(const std::string& fileName)
{
    return fileName + ".part" + std::to_string(::getpid());
}

bool CommitTemporary(const std::string& temporary, const std::string& fileName, bool ok, std::string& error)
{
    std::error_code ec;
    if (ok) {
        if (BeforeCommitHook)
            BeforeCommitHook(temporary);
        // Flushed before the rename, so the final name does not reach the disk ahead of the
        // contents.
        if (!SyncPath(temporary, false))
            ec = std::error_code(errno, std::generic_category());
        else
            std::filesystem::rename(temporary, fileName, ec);
        ok = !ec;
    }
    if (!ok) {
        // The message is built before the removal, which overwrites ec. An empty ec means the
        // writer itself reported failure through ok.
        error = "cannot write " + fileName + (ec ? ": " + ec.message() : std::string(" (disk full or not writable?)"));
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // The new entry reaches the disk too (a folder that cannot be flushed, as on some network
    // file systems, leaves it to the system).
    const std::filesystem::path target(fileName);
    (void)SyncPath(target.has_parent_path() ? target.parent_path().string() : std::string("."), true);
    RemoveStaleTemporaries(fileName);
    return true;
}

bool WriteWholeFile(const std::string& fileName, const std::string& bytes, std::string& error)
{
    const std::string temporary = TemporaryName(fileName);
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        error = CannotCreateText(fileName);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose writes out what is still buffered, so its result counts too; it stands first so that
    // the file is closed even after a short write.
    ok = std::fclose(out) == 0 && ok;
    return CommitTemporary(temporary, fileName, ok, error);
}

std::string CannotCreateText(const std::string& fileName)
{
    return "cannot write " + fileName + ": " + std::strerror(errno);
}

}  // namespace ph
