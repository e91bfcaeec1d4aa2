/*
 * Turns configured command lines into argument vectors and starts programs from them as
 * independent processes. AfterStackCommands splits each command with SplitCommand and appends the
 * file, which gives vectors in the form StartDetached takes. StartDetached learns through a pipe
 * whether the start worked, and does not wait for the program to end.
 */
#include "stacking/afterStack.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ph {

// Quotes may open or close inside a word and are dropped: a "b c"d gives the words a and b cd.
// There is no escape character, and an unclosed quote runs to the end of the command.
std::vector<std::string> SplitCommand(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : command) {
        if (c == '"') {
            quoted = !quoted;
            // Set even if no character follows, so that "" gives an empty word.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::vector<std::vector<std::string>> AfterStackCommands(const TOptions& options, const std::string& rawFile,
                                                         const std::string& sharpenedFile)
{
    std::vector<std::vector<std::string>> commands;
    auto add = [&](bool on, const std::string& command, const std::string& file) {
        std::vector<std::string> argv = SplitCommand(command);
        // A command of blanks alone splits into no words and is skipped here too.
        if (!on || argv.empty() || file.empty())
            return;
        argv.push_back(file);
        commands.push_back(std::move(argv));
    };
    add(options.AfterStackViewer, options.ViewerCommand, sharpenedFile.empty() ? rawFile : sharpenedFile);
    add(options.AfterStackEditor, options.EditorCommand, rawFile);
    add(options.AfterStackWavelet, options.WaveletCommand, rawFile);
    return commands;
}

bool StartDetached(const std::vector<std::string>& argv, std::string& error)
{
    if (argv.empty()) {
        error = "no program";
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    // A short-lived middle process starts the program and ends at once, so that the program is
    // not our child and leaves no zombie behind when it ends.
    int status[2];
    if (::pipe(status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        error = std::strerror(errno);
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (middle == 0) {
        ::close(status[0]);
        pid_t child = 0;
        // The error number is returned, not left in errno, so it can go through the pipe as it is.
        const int result = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ);
        const ssize_t written = ::write(status[1], &result, sizeof result);
        (void)written;
        ::_exit(0);
    }
    ::close(status[1]);
    int result = 0;
    // The parent's write end must be closed before this read, or a middle process that ended
    // without reporting would never show as end of file.
    const bool reported = ::read(status[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(status[0]);
    int ignored = 0;
    ::waitpid(middle, &ignored, 0);
    if (!reported || result != 0) {
        error = argv[0] + ": " + (reported ? std::strerror(result) : "could not be started");
        return false;
    }
    return true;
}

}  // namespace ph
