// Writing a file so that a failure never leaves a half-written file under the final name: the
// writer fills a temporary file in the same folder, which is renamed into place when complete.
#pragma once

#include <string>

namespace ph {

/// A temporary name beside fileName, unique to this process.
std::string TemporaryName(const std::string& fileName);

/// Renames temporary to fileName when ok, else (or when the rename fails) removes it. Returns
/// whether fileName now holds the complete file; error says why not.
bool CommitTemporary(const std::string& temporary, const std::string& fileName, bool ok, std::string& error);

}  // namespace ph
