#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/log.h"
#include "support/testFiles.h"

namespace ph {
namespace {

std::string ReadAll(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Log, LinesAreAppendedAndAnUnfinishedLastLineIsEndedFirst)
{
    test::TTempDir dir;
    const std::string file = dir.File("log.txt");
    test::WriteBytes(file, {'c', 'u', 't'});  // an earlier process killed in the middle of a line
    std::vector<std::string> seen;
    {
        TLog log;
        log.Listener = [&](const std::string& line) { seen.push_back(line); };
        ASSERT_TRUE(log.Open(file));
        log.WriteLog("one");
        log.WriteLog("two");
    }
    EXPECT_EQ(ReadAll(file), "cut\none\ntwo\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    {
        TLog log;
        ASSERT_TRUE(log.Open(file));  // a whole last line gets nothing added
        log.WriteLog("three");
    }
    EXPECT_EQ(ReadAll(file), "cut\none\ntwo\nthree\n");

    TLog off;
    EXPECT_FALSE(off.Open(dir.File("no such folder/log.txt")));
    off.WriteLog("lost");  // a log that cannot be opened is silently off
    EXPECT_FALSE(off.Enabled());
}

TEST(Log, ALineTheDiskTakesOnlyInPartIsCutOffAgain)
{
    test::TTempDir dir;
    const std::string file = dir.File("log.txt");
    // In a child process: the file may grow by 10 more bytes only, as on a full disk.
    const pid_t pid = ::fork();
    if (pid == 0) {
        TLog log;
        if (!log.Open(file))
            ::_exit(2);
        log.WriteLog("first");
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        log.WriteLog(std::string(100, 'x'));
        log.WriteLog("ok");  // fits
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(file), "first\nok\n");
}

}  // namespace
}  // namespace ph
