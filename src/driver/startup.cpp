/*
 * Turns the command line, the environment and the executable's location into plain start values,
 * and sets up and tears down the shared run state. ParseSwitches and LocateProgramFolders come
 * first, because StartUp takes both results: the settings folder to find the dead-pixel list, the
 * debug folder to open the log. ShutDown writes its closing lines to that log before it empties
 * the state.
 */
#include "driver/startup.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "driver/version.h"
#include "run/pipelineState.h"

namespace ph {

namespace {

std::string TrimLower(const std::string& text)
{
    auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    // base() turns the reverse search into the position just past the last non-space. For blank
    // text first is the end and last the beginning, so the test below gives an empty string.
    auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
    return AsciiLower(first < last ? std::string(first, last) : std::string());
}

/// "/name" or "--name" to "name"; anything else to "".
std::string SwitchName(const std::string& arg)
{
    const std::string s = TrimLower(arg);
    if (s.rfind("--", 0) == 0)
        return s.substr(2);
    if (s.rfind('/', 0) == 0)
        return s.substr(1);
    return {};
}

bool ParseNonNegative(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12a" fails, and an overflow fails through ec. The digit
    // test rejects "-0", which would pass as value 0.
    return ec == std::errc() && ptr == text.data() + text.size() && value >= 0 &&
        std::isdigit(static_cast<unsigned char>(text[0]));
}

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

TSwitches ParseSwitches(const std::vector<std::string>& args)
{
    TSwitches result;
    for (const auto& arg : args) {
        const std::string name = SwitchName(arg);
        if (name == "monitoring") {
            result.MonitoringAllowed = true;
            // Monitoring also lowers the priority, so order matters: "/monitoring
            // /priority_normal" ends at Normal, the reverse order at Idle.
            result.Priority = TProcessPriority::Idle;
        } else if (name == "priority_normal") {
            result.Priority = TProcessPriority::Normal;
        } else if (name == "priority_below") {
            result.Priority = TProcessPriority::BelowNormal;
        } else if (name == "priority_idle") {
            result.Priority = TProcessPriority::Idle;
        } else if (name == "priority_above") {
            result.Priority = TProcessPriority::AboveNormal;
        }
    }
    return result;
}

bool IsSwitch(const std::string& arg)
{
    // Keep these names in step with ParseSwitches: main opens every argument refused here as a
    // recording. An absolute path such as "/data/a.ser" becomes "data/a.ser", matches no name and
    // stays a file.
    const std::string name = SwitchName(arg);
    return name == "monitoring" || name == "priority_normal" || name == "priority_below" || name == "priority_idle" ||
        name == "priority_above";
}

int NiceValue(TProcessPriority priority)
{
    // A higher nice value yields more to other processes; 19 is the weakest.
    switch (priority) {
    case TProcessPriority::Idle:
        return 19;
    case TProcessPriority::BelowNormal:
        return 5;
    case TProcessPriority::Normal:
        return 0;
    case TProcessPriority::AboveNormal:
        return -5;
    }
    return 0;
}

void ApplyProcessPriority(TProcessPriority priority)
{
    // Raising the priority needs privileges; a refusal leaves the priority as it was.
    (void)::setpriority(PRIO_PROCESS, 0, NiceValue(priority));
}

std::string FileVersion()
{
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", PH_VERSION_MAJOR, PH_VERSION_MINOR, PH_VERSION_PATCH,
                  PH_VERSION_TWEAK);
    return text;
}

std::string ProgramTitle()
{
    return "Pixelharvest! -- ALPHA VERSION -- " + FileVersion();
}

TProgramFolders LocateProgramFolders(const std::string& programFolder, const char* xdgConfigHome,
                                     const char* xdgStateHome, const char* home)
{
    TProgramFolders folders;
    folders.ProgramFolder = WithSlash(programFolder);
    // An empty folder means the location is unknown; without the first test, the "/" that
    // WithSlash makes of it could not be told from a real folder.
    if (!programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0) {
        folders.SettingsFolder = folders.ProgramFolder;
        folders.DebugFolder = folders.ProgramFolder + "debug_data/";
        return folders;
    }
    // Unset and empty variables count the same. With only HOME=/home/u set, the settings go to
    // /home/u/.config/pixelharvest/.
    const std::string homeFolder = home && *home ? home : "/tmp";
    const std::string config = xdgConfigHome && *xdgConfigHome ? xdgConfigHome : homeFolder + "/.config";
    const std::string state = xdgStateHome && *xdgStateHome ? xdgStateHome : homeFolder + "/.local/state";
    folders.SettingsFolder = WithSlash(config) + "pixelharvest/";
    folders.DebugFolder = WithSlash(state) + "pixelharvest/debug_data/";
    return folders;
}

TProgramFolders LocateProgramFolders()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed link read gives an empty folder, which rules out the portable layout.
    const std::string programFolder = ec ? std::string() : exe.parent_path().string();
    return LocateProgramFolders(programFolder, std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_STATE_HOME"),
                                std::getenv("HOME"));
}

std::vector<TDeadPixel> ParseDeadPixels(const std::string& text)
{
    std::vector<TDeadPixel> pixels;
    std::istringstream in(text);
    std::string line;
    bool active = false;
    while (std::getline(in, line)) {
        line = TrimLower(line);
        if (!active) {
            // The marker line itself is never parsed as a position. Trimming has already removed a
            // carriage return, so Windows line ends work too.
            active = line == "usethis";
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos || space == 0)
            continue;
        TDeadPixel p;
        // "12 34" gives (12, 34). "12  34" and "12 34 5" are skipped, because the part after the
        // first space must be a number and nothing else.
        if (!ParseNonNegative(line.substr(0, space), p.X) || !ParseNonNegative(line.substr(space + 1), p.Y))
            continue;
        if (pixels.size() >= MaxDeadPixels)
            break;
        pixels.push_back(p);
    }
    return pixels;
}

std::vector<TDeadPixel> ReadDeadPixels(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return {};
    return ParseDeadPixels(text.str());
}

void StartUp(TPipelineState& state, const TProgramFolders& folders, const TSwitches& switches)
{
    state.OpenFiles = {};
    state.Frames.Count = 0;
    state.Frames.APCount = 0;
    state.DeadPixels = ReadDeadPixels(folders.SettingsFolder + "deadPixels.txt");
    state.Processing = false;
    state.MonitoringAllowed = switches.MonitoringAllowed;
    state.Title = ProgramTitle();
    state.DebugFolder = folders.DebugFolder;
    std::error_code ec;
    // Must precede Log.Open, whose file lies in this folder; the error code keeps a failure from
    // throwing.
    std::filesystem::create_directories(folders.DebugFolder, ec);
    state.Log.Open(folders.DebugFolder + "log.txt");
    state.Log.WriteLog(LogTimeStamp() + ": " + state.Title + " started");
}

void ShutDown(TPipelineState& state)
{
    // Uses the title that StartUp stored, and must come before the log is closed.
    state.Log.WriteLog(LogTimeStamp() + ": " + state.Title + " closed");
    state.Log.WriteLog("Goodbye!");
    state.Log.WriteLog("");
    state.Log.Close();
    state.Processing = false;
    (void)state.Reader.CloseRecording();
    state.Frames = TFrames{};
    state.OpenFiles = {};
}

}  // namespace ph
