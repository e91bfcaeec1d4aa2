#include "recordings/fileCommit.h"

#include <filesystem>
#include <unistd.h>

namespace ph {

std::string TemporaryName(const std::string& fileName)
{
    return fileName + ".part" + std::to_string(::getpid());
}

bool CommitTemporary(const std::string& temporary, const std::string& fileName, bool ok, std::string& error)
{
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temporary, fileName, ec);
        ok = !ec;
    }
    if (!ok) {
        error = "cannot write " + fileName + (ec ? ": " + ec.message() : std::string(" (disk full or not writable?)"));
        std::filesystem::remove(temporary, ec);
    }
    return ok;
}

}  // namespace ph
