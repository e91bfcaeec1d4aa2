// The plain-text run log "log.txt" in the debug folder: one line per event, no time stamps except
// on the start and close lines. A log that cannot be opened is silently off.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ph {

class TLog {
public:
    TLog() = default;
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    /// Opens fileName for appending (created when missing). Returns whether logging is now on.
    bool Open(const std::string& fileName);
    void Close();
    [[nodiscard]] bool Enabled() const { return File != nullptr; }

    /// Writes text and a line end when the log is on; a write error loses the line silently.
    /// The listener, when set, sees every line whether or not the file is open.
    void WriteLog(const std::string& text);

    /// Called with every line written (the command line echoes them). Main thread only.
    std::function<void(const std::string&)> Listener;

private:
    std::FILE* File = nullptr;
};

/// The local date and time in the user's short date and long time format.
std::string LogTimeStamp();

}  // namespace ph
