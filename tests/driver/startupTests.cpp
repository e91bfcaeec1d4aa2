/*
 * Exercises what the driver does around a run: parsing switches, reading the dead-pixel list,
 * choosing the program folders and framing the log. The parsing tests pass literal input and
 * compare results. The session test works on real files in a temporary folder, where
 * LocateProgramFolders supplies the paths, StartUp fills a TPipelineState from them and ShutDown
 * finishes the log. The last test uses paths that cannot be created, to show that a run without a
 * log still starts and ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/startup.h"
#include "run/pipelineState.h"
#include "support/testFiles.h"

namespace ph {
namespace {

// Yields an empty string when the file cannot be opened, so a missing log shows up below as a
// wrong line count.
std::string ReadText(const std::string& file)
{
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Switches, AreTrimmedCaseFreeAndTheLastPriorityWins)
{
    // Monitoring also sets the priority to Idle, so order matters: "/priority_above" followed by
    // "/monitoring" ends at Idle, the reverse order at AboveNormal. A word without a slash or
    // dashes, an unknown priority and a file name all leave the BelowNormal default in place.
    struct {
        std::vector<std::string> Args;
        bool Monitoring;
        TProcessPriority Priority;
    } cases[] = {
        {{}, false, TProcessPriority::BelowNormal},
        {{" /MONITORING "}, true, TProcessPriority::Idle},
        {{"/monitoring", "/priority_above"}, true, TProcessPriority::AboveNormal},
        {{"/priority_above", "/monitoring"}, true, TProcessPriority::Idle},
        {{"--priority_normal"}, false, TProcessPriority::Normal},
        {{"/priority_idle", "--Priority_Below"}, false, TProcessPriority::BelowNormal},
        {{"monitoring", "/priority_fast", "file.ser"}, false, TProcessPriority::BelowNormal},
    };
    for (const auto& c : cases) {
        const TSwitches s = ParseSwitches(c.Args);
        EXPECT_EQ(s.MonitoringAllowed, c.Monitoring) << ::testing::PrintToString(c.Args);
        EXPECT_EQ(s.Priority, c.Priority) << ::testing::PrintToString(c.Args);
    }
    EXPECT_TRUE(IsSwitch("--monitoring"));
    EXPECT_FALSE(IsSwitch("--output-dir"));
    // A higher nice value means less processor time, so the values must fall as the priority
    // rises.
    EXPECT_GT(NiceValue(TProcessPriority::Idle), NiceValue(TProcessPriority::BelowNormal));
    EXPECT_GT(NiceValue(TProcessPriority::BelowNormal), NiceValue(TProcessPriority::Normal));
    EXPECT_GT(NiceValue(TProcessPriority::Normal), NiceValue(TProcessPriority::AboveNormal));
}

TEST(DeadPixels, OnlyPairsAfterUseThisCount)
{
    // "12 34" comes before the marker, "x 5" is no pair of numbers and "-1 3" is negative, which
    // leaves only 10 20.
    EXPECT_EQ(ParseDeadPixels("12 34\nusethis\n10 20\nx 5\n-1 3\n"), (std::vector<TDeadPixel>{{10, 20}}));
    // The marker may have blanks, mixed case and a carriage return around it. A pair split by two
    // spaces and a line of three numbers are both dropped.
    EXPECT_EQ(ParseDeadPixels("  UseThis  \r\n 7 8 \r\n 9  10\n1 2 3\n\n"), (std::vector<TDeadPixel>{{7, 8}}));
    EXPECT_TRUE(ParseDeadPixels("1 2\n3 4\n").empty());
    std::string many = "usethis\n";
    for (int i = 0; i < 1500; ++i)
        many += std::to_string(i) + " 1\n";
    // Of the 1500 pairs the first ones are kept: the last X is 999, not 1499.
    const auto pixels = ParseDeadPixels(many);
    ASSERT_EQ(pixels.size(), MaxDeadPixels);
    EXPECT_EQ(pixels.back().X, 999);
    EXPECT_TRUE(ReadDeadPixels("/nonexistent/deadPixels.txt").empty());
}

TEST(Title, CarriesTheFourPartVersion)
{
    EXPECT_EQ(ProgramTitle(), "Pixelharvest! -- ALPHA VERSION -- " + FileVersion());
    int parts = 0;
    std::istringstream in(FileVersion());
    for (std::string part; std::getline(in, part, '.');)
        ++parts;
    EXPECT_EQ(parts, 4);
}

TEST(ProgramFolders, PortableWhenWritableOtherwiseXdg)
{
    test::TTempDir dir;
    // The temporary folder is writable, so it wins even though both XDG folders are given.
    const TProgramFolders portable = LocateProgramFolders(dir.Path(), "/cfg", "/state", "/home/u");
    EXPECT_EQ(portable.SettingsFolder, dir.Path() + "/");
    EXPECT_EQ(portable.DebugFolder, dir.Path() + "/debug_data/");

    const TProgramFolders xdg = LocateProgramFolders("/nonexistent/bin", "/cfg", "/state", "/home/u");
    EXPECT_EQ(xdg.SettingsFolder, "/cfg/pixelharvest/");
    EXPECT_EQ(xdg.DebugFolder, "/state/pixelharvest/debug_data/");

    // With no config folder given, the settings path is built from the home folder instead.
    const TProgramFolders home = LocateProgramFolders("/nonexistent/bin", nullptr, "", "/home/u");
    EXPECT_EQ(home.SettingsFolder, "/home/u/.config/pixelharvest/");
    EXPECT_EQ(home.DebugFolder, "/home/u/.local/state/pixelharvest/debug_data/");
}

TEST(StartUpAndShutDown, WriteTheLogFrameAndReadDeadPixels)
{
    test::TTempDir dir;
    const TProgramFolders folders = LocateProgramFolders(dir.Path(), nullptr, nullptr, nullptr);
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before StartUp reads it.
        std::ofstream(dir.File("deadPixels.txt")) << "usethis\n3 4\n";
    }
    const std::string log = dir.File("debug_data/log.txt");
    for (int run = 0; run < 2; ++run) {
        // A fresh state for each run means that only the file on disk links the two sessions.
        TPipelineState state;
        StartUp(state, folders, TSwitches{true, TProcessPriority::Idle});
        EXPECT_TRUE(state.Log.Enabled());
        EXPECT_TRUE(state.MonitoringAllowed);
        EXPECT_EQ(state.DeadPixels, (std::vector<TDeadPixel>{{3, 4}}));
        state.Log.WriteLog("Processing started");
        ShutDown(state);
    }
    // Two sessions appended one after the other.
    std::istringstream lines(ReadText(log));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // Each session leaves five lines, the last one blank. This has to be an ASSERT because the
    // loop below indexes up to all[9].
    ASSERT_EQ(all.size(), 10u);
    const std::string title = ProgramTitle();
    for (int run = 0; run < 2; ++run) {
        const auto& started = all[static_cast<std::size_t>(5 * run)];
        EXPECT_TRUE(started.ends_with(": " + title + " started")) << started;
        EXPECT_EQ(all[static_cast<std::size_t>(5 * run + 1)], "Processing started");
        const auto& closed = all[static_cast<std::size_t>(5 * run + 2)];
        EXPECT_TRUE(closed.ends_with(": " + title + " closed")) << closed;
        EXPECT_EQ(all[static_cast<std::size_t>(5 * run + 3)], "Goodbye!");
        EXPECT_EQ(all[static_cast<std::size_t>(5 * run + 4)], "");
    }
}

TEST(Log, UnopenableLogIsSilentlyOff)
{
    TLog log;
    std::vector<std::string> seen;
    log.Listener = [&](const std::string& l) { seen.push_back(l); };
    // /dev/null is a device, so no folder can be made beneath it, whatever rights the test runs
    // with.
    EXPECT_FALSE(log.Open("/dev/null/not-a-folder/log.txt"));
    EXPECT_FALSE(log.Enabled());
    // The listener still receives the line although no file is open.
    log.WriteLog("still fine");
    EXPECT_EQ(seen, (std::vector<std::string>{"still fine"}));

    // A program folder where the debug folder cannot be made: start-up goes on without a log.
    TPipelineState state;
    TProgramFolders folders;
    folders.SettingsFolder = "/dev/null/";
    folders.DebugFolder = "/dev/null/debug_data/";
    StartUp(state, folders, TSwitches{});
    EXPECT_FALSE(state.Log.Enabled());
    EXPECT_TRUE(state.DeadPixels.empty());
    ShutDown(state);
}

}  // namespace
}  // namespace ph
