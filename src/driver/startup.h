// Start-up and shutdown of the core: the command-line switches, process priority, title and
// version, the settings and debug folders, the dead-pixel list and the log's start and close lines.
#pragma once

#include <string>
#include <vector>

#include "run/deadPixels.h"

namespace ph {

struct TPipelineState;

enum class TProcessPriority {
    Idle,
    BelowNormal,
    Normal,
    AboveNormal
};

/// What the command-line switches asked for.
struct TSwitches {
    bool MonitoringAllowed = false;
    TProcessPriority Priority = TProcessPriority::BelowNormal;
};

/// Trims and lower-cases every argument and applies "/monitoring" and "/priority_*" (also written
/// with "--" in place of "/"); later switches override the priority of earlier ones; anything else
/// is ignored.
TSwitches ParseSwitches(const std::vector<std::string>& args);
/// True when arg is one of the switches above.
bool IsSwitch(const std::string& arg);

/// The nice value a priority class maps to.
int NiceValue(TProcessPriority priority);
/// Sets the process priority; a change the system refuses is ignored.
void ApplyProcessPriority(TProcessPriority priority);

/// The program's version, "%d.%d.%d.%d".
std::string FileVersion();
/// "Pixelharvest! -- ALPHA VERSION -- " + FileVersion().
std::string ProgramTitle();

/// Where the program keeps its files.
struct TProgramFolders {
    std::string ProgramFolder;   ///< folder of the running executable, with a trailing '/'
    std::string SettingsFolder;  ///< Pixelharvest.ini and deadPixels.txt, trailing '/'
    std::string DebugFolder;     ///< log.txt and lastReferenceFrame.tif, trailing '/'
};

/// The program's folder when it is writable (portable use); otherwise $XDG_CONFIG_HOME/pixelharvest/
/// for the settings and $XDG_STATE_HOME/pixelharvest/debug_data/ for the debug folder.
TProgramFolders LocateProgramFolders();
/// The same rule for a given program folder and environment (for tests).
TProgramFolders LocateProgramFolders(const std::string& programFolder, const char* xdgConfigHome,
                                     const char* xdgStateHome, const char* home);

/// Parses the text of "deadPixels.txt": lines are trimmed and lower-cased; everything up to a line
/// "usethis" is ignored; after it, every line of two non-negative integers separated by its first
/// space adds (x, y). At most MaxDeadPixels positions; further lines are ignored.
std::vector<TDeadPixel> ParseDeadPixels(const std::string& text);
/// Reads and parses the file; a missing or unreadable file gives an empty list.
std::vector<TDeadPixel> ReadDeadPixels(const std::string& fileName);

/// The core's part of program start: dead pixels, the debug folder, the log and its start line.
/// folders.DebugFolder is created when missing; every failure here is non-essential.
void StartUp(TPipelineState& state, const TProgramFolders& folders, const TSwitches& switches);
/// The core's part of shutdown: the close lines, the log closed, Processing cleared.
void ShutDown(TPipelineState& state);

}  // namespace ph
