// Writing a file so that a failure never leaves a half-written file under the final name: the
// writer fills a temporary file in the same folder, which is renamed into place when complete.
#pragma once

#include <string>

namespace ph {

/// A temporary name beside fileName, unique to this process.
std::string TemporaryName(const std::string& fileName);

/// Renames temporary to fileName when ok, else (or when the rename fails) removes it. The
/// temporary's bytes reach the disk before the rename and the folder's entry after it, so that a
/// power cut leaves the old file or the new one, never an empty or partial one. Returns
/// whether fileName now holds the complete file; error says why not. After a commit, temporaries of
/// fileName that processes killed while writing left behind are removed.
bool CommitTemporary(const std::string& temporary, const std::string& fileName, bool ok, std::string& error);

/// Writes bytes to fileName through a temporary (above); error names the file and why.
bool WriteWholeFile(const std::string& fileName, const std::string& bytes, std::string& error);

/// The message for a file whose temporary could not be created (the reason from errno).
std::string CannotCreateText(const std::string& fileName);

/// For fault injection in tests: called with the complete temporary just before it is renamed.
extern void (*BeforeCommitHook)(const std::string& temporary);
/// How a file's bytes are flushed to the disk (fsync; tests inject a failing one).
extern int (*SyncFileDescriptor)(int fd);

}  // namespace ph
