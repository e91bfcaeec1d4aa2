// Folder monitoring: a recording is taken once its capture has finished, once only; older files,
// other kinds and deleted files are not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "driver/folderMonitor.h"
#include "support/testFiles.h"

namespace ph {
namespace {

namespace fs = std::filesystem;

void Append(const std::string& file, std::size_t bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
}

/// Moves a file's modification time by seconds (the scans compare times, not wall clocks).
void Touch(const std::string& file, int seconds)
{
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

TEST(FolderMonitor, TakesACaptureOnceItHasStoppedGrowingAndOnlyOnce)
{
    test::TTempDir dir;
    Append(dir.File("old.ser"), 100);  // written before monitoring started
    TFolderMonitor monitor;
    monitor.Start(dir.Path(), fs::last_write_time(dir.File("old.ser")));
    EXPECT_EQ(monitor.Scan(), 0);

    // A capture written in two pieces: seen growing, then unchanged in the next scan.
    Append(dir.File("Jupiter.SER"), 1000);
    Touch(dir.File("Jupiter.SER"), 1);
    Append(dir.File("notes.txt"), 10);
    Touch(dir.File("notes.txt"), 1);
    EXPECT_EQ(monitor.Scan(), 0);  // first sight
    Append(dir.File("Jupiter.SER"), 1000);
    Touch(dir.File("Jupiter.SER"), 2);
    EXPECT_EQ(monitor.Scan(), 0);  // still growing
    EXPECT_EQ(monitor.Scan(), 1);  // unchanged: the capture has finished
    EXPECT_EQ(monitor.Next(), dir.File("Jupiter.SER"));
    EXPECT_EQ(monitor.Next(), dir.File("Jupiter.SER")) << "it stays first until taken";
    monitor.Taken(dir.File("Jupiter.SER"));
    EXPECT_EQ(monitor.Next(), "");
    // Never again, even when written to later; the old file and the text file never.
    Append(dir.File("Jupiter.SER"), 10);
    Touch(dir.File("Jupiter.SER"), 5);
    Touch(dir.File("old.ser"), -5);
    monitor.Scan();
    EXPECT_EQ(monitor.Scan(), 0);

    // Two more: both queued in the order found; one deleted before its turn is dropped.
    Append(dir.File("a.avi"), 500);
    Append(dir.File("b.ser"), 500);
    Touch(dir.File("a.avi"), 3);
    Touch(dir.File("b.ser"), 3);
    monitor.Scan();
    EXPECT_EQ(monitor.Scan(), 2);
    fs::remove(dir.File("a.avi"));
    EXPECT_EQ(monitor.Next(), dir.File("b.ser"));
    EXPECT_EQ(monitor.Waiting(), 1);

    monitor.Stop();
    EXPECT_FALSE(monitor.Active());
    EXPECT_EQ(monitor.Scan(), 0);
}

}  // namespace
}  // namespace ph
