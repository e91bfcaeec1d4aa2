// After-stack actions: a finished stack handed to the programs the user chose (an image viewer, an
// image editor, a wavelet tool). Programs are started with an argument vector, never through a
// shell, and not waited for; a program that cannot be started changes nothing about the stack.
#pragma once

#include <string>
#include <vector>

#include "run/options.h"

namespace ph {

/// A configured command as words: split at blanks, double quotes group words with blanks.
[[nodiscard]] std::vector<std::string> SplitCommand(const std::string& command);

/// The argument vectors to start for a written stack: the viewer gets the sharpened copy when one
/// was written (else the RAW file), the editor and the wavelet tool the RAW file; each vector is
/// the command's words followed by the file. Unchecked actions and empty commands give nothing.
[[nodiscard]] std::vector<std::vector<std::string>>
AfterStackCommands(const TOptions& options, const std::string& rawFile, const std::string& sharpenedFile);

/// Starts a program without waiting (and without leaving a zombie process). False with a reason
/// when it could not be started.
bool StartDetached(const std::vector<std::string>& argv, std::string& error);

}  // namespace ph
