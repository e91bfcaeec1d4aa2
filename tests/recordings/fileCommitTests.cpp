// Every writer of the program's outputs (stacks and master frames as TIF, PNG pictures, the settings
// file, kernels, the command line's CSV and JSON) goes through a temporary beside the target: a
// folder that cannot be written, a target that is a folder, a full disk and a process killed while
// writing each leave the old file or the new one, never a part of one.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recordings/fileCommit.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "run/settingsFile.h"
#include "stacking/kernelFiles.h"
#include "support/testFiles.h"

namespace ph {
namespace {

/// One writer: writes version 1 or 2 of its kind of file (large enough to fill a small disk).
struct TWriter {
    const char* Name;
    std::function<bool(const std::string& file, int version, std::string& error)> Write;
};

std::vector<TWriter> Writers()
{
    auto plane = [](int version) {
        TImgWord p;
        p.Width = 160;
        p.Height = 120;
        p.Data.Resize(160, 120);
        p.Data.Fill(static_cast<std::uint16_t>(1000 * version));
        return p;
    };
    return {
        {"TIF stack", [=](const std::string& f, int v, std::string& e) { return WriteTiff16(f, plane(v), e); }},
        {"PNG picture", [=](const std::string& f, int v, std::string& e) { return WritePng16(f, plane(v), e); }},
        {"settings file",
         [](const std::string& f, int v, std::string& e) {
             TIniFile ini;
             for (int k = 0; k < 2000; ++k)
                 ini.WriteInteger("Settings", "Key" + std::to_string(k), v);
             return WriteIniFile(f, ini, e);
         }},
        {"kernel",
         [](const std::string& f, int v, std::string& e) {
             TKernel kernel;
             kernel.Divisor = v;
             return SaveKernelFile(f, kernel, e);
         }},
        {"CSV table",
         [](const std::string& f, int v, std::string& e) {
             return WriteWholeFile(f, std::string(40000, char('0' + v)), e);
         }},
    };
}

std::string Bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

/// A small tmpfs mounted for the test (only as root); unmounted at the end.
class TSmallDisk {
public:
    TSmallDisk(const std::string& folder, unsigned long flags, const char* options) : Folder(folder)
    {
        std::filesystem::create_directories(folder);
        Mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
    }
    ~TSmallDisk()
    {
        if (Mounted)
            ::umount2(Folder.c_str(), MNT_DETACH);
    }
    bool Mounted = false;

private:
    std::string Folder;
};

TEST(FileCommit, AFolderInTheWayIsReportedAndLeftAlone)
{
    for (const TWriter& w : Writers()) {
        test::TTempDir dir;
        const std::string target = dir.File("out");
        std::filesystem::create_directory(target);
        std::string error;
        EXPECT_FALSE(w.Write(target, 1, error)) << w.Name;
        EXPECT_NE(error.find(target), std::string::npos) << w.Name << ": " << error;
        EXPECT_TRUE(std::filesystem::is_directory(target)) << w.Name;
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out"}) << w.Name;
    }
}

TEST(FileCommit, AReadOnlyFolderOrAFullDiskLeavesNothingBehind)
{
    test::TTempDir dir;
    TSmallDisk readOnly(dir.File("ro"), MS_RDONLY, "size=64k");
    TSmallDisk full(dir.File("full"), 0, "size=32k");
    if (!readOnly.Mounted || !full.Mounted)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Fill the small disk to the last block.
    {
        std::ofstream filler(dir.File("full/filler"), std::ios::binary);
        const std::string block(4096, 'x');
        for (int k = 0; k < 64 && filler; ++k)
            filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush();
    }
    for (const TWriter& w : Writers()) {
        for (const char* folder : {"ro", "full"}) {
            const std::string target = dir.File(std::string(folder) + "/out");
            std::string error;
            EXPECT_FALSE(w.Write(target, 1, error)) << w.Name << " in " << folder;
            EXPECT_NE(error.find(target), std::string::npos) << w.Name << ": " << error;
            EXPECT_FALSE(std::filesystem::exists(target)) << w.Name << " in " << folder;
        }
        EXPECT_EQ(Entries(dir.File("full")), std::vector<std::string>{"filler"}) << w.Name;
    }
}

TEST(FileCommit, ADiskThatCannotFlushTheBytesFailsTheWriteAndKeepsTheOldFile)
{
    // A write counts as done only when its bytes are on the disk: when the flush before the rename
    // fails (an I/O error, a network file system gone), the old file stays and no temporary is left.
    int flushes = 0;
    static int* counter = nullptr;
    counter = &flushes;
    for (const TWriter& w : Writers()) {
        test::TTempDir dir;
        const std::string target = dir.File("out");
        std::string error;
        SyncFileDescriptor = [](int fd) {
            ++*counter;
            return ::fsync(fd);
        };
        ASSERT_TRUE(w.Write(target, 1, error)) << w.Name << ": " << error;
        EXPECT_GE(flushes, 2) << w.Name << ": the file before its rename, the folder after it";
        const std::string first = Bytes(target);
        SyncFileDescriptor = [](int) {
            errno = EIO;
            return -1;
        };
        EXPECT_FALSE(w.Write(target, 2, error)) << w.Name;
        SyncFileDescriptor = ::fsync;
        EXPECT_NE(error.find(target), std::string::npos) << w.Name << ": " << error;
        EXPECT_EQ(Bytes(target), first) << w.Name;
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out"}) << w.Name;
        flushes = 0;
    }
}

TEST(FileCommit, AProcessKilledWhileWritingLeavesTheOldFileAndTheNextWriteCleansUp)
{
    for (const TWriter& w : Writers()) {
        test::TTempDir dir;
        const std::string target = dir.File("out");
        std::string error;
        ASSERT_TRUE(w.Write(dir.File("version2"), 2, error)) << w.Name << ": " << error;
        ASSERT_TRUE(w.Write(target, 1, error)) << w.Name << ": " << error;
        const std::string old = Bytes(target);

        // The new version is written whole, then the process dies before it is renamed into place.
        const pid_t child = ::fork();
        if (child == 0) {
            BeforeCommitHook = [](const std::string&) { ::raise(SIGKILL); };
            std::string childError;
            (void)w.Write(target, 2, childError);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << w.Name;
        EXPECT_EQ(Bytes(target), old) << w.Name;
        EXPECT_TRUE(std::filesystem::exists(target + ".part" + std::to_string(child))) << w.Name;

        ASSERT_TRUE(w.Write(target, 2, error)) << w.Name << ": " << error;
        EXPECT_EQ(Bytes(target), Bytes(dir.File("version2"))) << w.Name;
        EXPECT_EQ(Entries(dir.Path()).size(), 2u) << w.Name << ": the dead process's temporary is gone";
    }
}

}  // namespace
}  // namespace ph
