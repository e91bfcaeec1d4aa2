// The plain-text run log "log.txt" in the debug folder: one line per event, no time stamps except
// on the start and close lines. A log that cannot be opened is silently off.
//
// The log is appended to, not rewritten, so it cannot go through a temporary and a rename; instead
// every line goes to the file in one write, and a line the disk takes only in part is cut off
// again, so that a killed process or a full disk leaves whole lines only.
#pragma once

#include <functional>
#include <string>

namespace ph {

class TLog {
public:
    TLog() = default;
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    /// Opens fileName for appending (created when missing). Returns whether logging is now on. A
    /// last line left unfinished by an earlier process is ended first.
    bool Open(const std::string& fileName);
    void Close();
    [[nodiscard]] bool Enabled() const { return File >= 0; }

    /// Writes text and a line end when the log is on; a write error loses the whole line silently.
    /// The listener, when set, sees every line whether or not the file is open.
    void WriteLog(const std::string& text);

    /// Called with every line written (the command line echoes them). Main thread only.
    std::function<void(const std::string&)> Listener;

private:
    int File = -1;
};

/// The local date and time in the user's short date and long time format.
std::string LogTimeStamp();

}  // namespace ph
