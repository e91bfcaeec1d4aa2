// Runs the command-line program as a user would and checks what it prints and returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "recordings/pngFiles.h"
#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "support/imageWriters.h"
#include "support/testFiles.h"

namespace ph {
namespace {

// A run that could not be started through the pipe and a run ended by a signal both leave Status
// at -1. No real exit code (0 to 255) can equal it, so a crash never passes for the status a test
// expects.
struct TCliResult {
    int Status = -1;
    std::string Output;  ///< stdout and stderr together
};

/// fileSizeLimit (bytes, when not negative) is the largest file the program may write, as on a
/// full disk: a longer write fails with EFBIG instead of ending the process.
TCliResult RunCli(const std::vector<std::string>& args, long fileSizeLimit = -1,
                  const std::string& programFile = PH_CLI_PATH)
{
    // When no pipe can be had, the default result with Status -1 goes back, so the caller's status
    // check fails and its message prints an empty output.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    // A plain fork and exec hands the arguments over as a vector with no shell in between, so
    // names with spaces such as "fits frames" and the prefix " m " arrive unchanged. It also
    // leaves room to prepare the child before the program starts.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        // This runs in the child between fork and exec, so the test process keeps its own limits.
        // The size limit and the ignored SIGXFSZ both survive execv; a signal handler would not.
        // With the default action the first oversized write would kill the program before it could
        // report anything.
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        // The pointers lead into program and copy, so neither may change between here and execv.
        // The copy is needed because execv wants writable char pointers and args is const.
        std::vector<char*> argv;
        std::string program = programFile;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        // execv finds the end of the arguments by this null pointer. It returns only on failure,
        // and then _exit(127) ends the child without running the test program's exit handlers or
        // flushing its inherited buffers a second time. A program that is missing therefore shows
        // up as status 127.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    TCliResult result;
    char buffer[4096];
    // The output is read to its end before waitpid. In the other order a child that prints more
    // than the pipe holds would block on its write while the parent waits for it, and neither
    // would go on. End of file comes because the parent has closed its own copy of the write end
    // first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.Output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a child ended by a signal is mapped
    // to -1 here.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// The options of a small generated sample (mono, 16-bit, the generator's planet).
samplegen::TSampleOptions Sample(int width, int height, int frames)
{
    // Just the size and the frame count are set; the rest keeps the generator's defaults. Tests
    // that need more change the returned options, such as Target, Seed or BitDepth, before they
    // write the sample.
    samplegen::TSampleOptions o;
    o.Width = width;
    o.Height = height;
    o.Frames = frames;
    return o;
}

// The tests of this suite share one folder with one generated recording of 4 frames, 96 x 64.
// Files a test writes there stay for the tests after it, so a new test should pick names of its
// own and leave sample.ser as it is.
class TCliFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pointer is static because suite set-up runs once, before any fixture object exists.
        // The generator's output also supplies truth_object.tif, which the finishing test uses as
        // its stack.
        Dir = new test::TTempDir;
        std::string error;
        ASSERT_TRUE(samplegen::WriteSample(Sample(96, 64, 4), Dir->Path(), false, nullptr, error)) << error;
    }
    static void TearDownTestSuite() { delete Dir; }
    static test::TTempDir* Dir;
};
test::TTempDir* TCliFixture::Dir = nullptr;

TEST_F(TCliFixture, InfoShowsTheHeaderLines)
{
    const TCliResult r = RunCli({"info", Dir->File("sample.ser")});
    EXPECT_EQ(r.Status, 0) << r.Output;
    // The expected texts carry their line end, so a value is compared to its last character:
    // "frames: 4\n" is not found in "frames: 40\n".
    for (const char* line : {"SER extended information\n", "dimensions: 96 x 64\n", "frames: 4\n",
                             "pixel depth: 12 bit/pixel\n", "temp: 21.50 C\n", "colour mode: Grayscale (0)\n"})
        EXPECT_NE(r.Output.find(line), std::string::npos) << line << " missing from\n" << r.Output;
}

TEST_F(TCliFixture, StackRunsThePipelineAndPrintsTheLogLines)
{
    // The same recording is stacked twice in a row, first quietly and then with the log. The quiet
    // run is judged by its status alone; the lines are looked for in the second one, which must do
    // the work again although stacks from the first may lie there.
    const TCliResult r = RunCli({"stack", "--quiet", Dir->File("sample.ser")});
    EXPECT_EQ(r.Status, 0) << r.Output;
    const TCliResult loud = RunCli({"stack", Dir->File("sample.ser"), "/priority_idle"});
    EXPECT_EQ(loud.Status, 0) << loud.Output;
    for (const std::string& line : std::vector<std::string>{
             "Processing started", "  1/1 file " + Dir->File("sample.ser") + ", frames: 4", "Reference Image...",
             "Image Alignment...", "  1/1 finished processing file", "Processing completed", "Done!"})
        EXPECT_NE(loud.Output.find(line + "\n"), std::string::npos) << line << " missing from\n" << loud.Output;
    // The recording was stacked a moment ago, yet this run must not pass over it on that account.
    EXPECT_EQ(loud.Output.find("skipped processing"), std::string::npos);
    // One "written:" line per file on disk, the headline once, after the last of them.
    std::size_t writtenLines = 0, lastWritten = 0;
    // Each hit is followed to its line end: "written: " is 9 characters long, so the path starts
    // at at + 9 and is end - at - 9 long. The ++at steps off the current hit, without which find
    // would return the same position for ever. lastWritten ends up at the last such line.
    for (std::size_t at = 0; (at = loud.Output.find("written: ", at)) != std::string::npos; ++at) {
        const std::size_t end = loud.Output.find('\n', at);
        EXPECT_TRUE(std::filesystem::exists(loud.Output.substr(at + 9, end - at - 9)))
            << loud.Output.substr(at, end - at);
        ++writtenLines;
        lastWritten = at;
    }
    EXPECT_GT(writtenLines, 0u) << loud.Output;
    // The position of the headline is compared with that of the last written line, which proves
    // the order. The second search starts one character further on, so a repeated headline
    // anywhere behind the first is caught.
    const std::size_t done = loud.Output.find("Done!\n");
    EXPECT_GT(done, lastWritten) << loud.Output;
    EXPECT_EQ(loud.Output.find("Done!\n", done + 1), std::string::npos) << "Done! twice:\n" << loud.Output;
    EXPECT_NE(loud.Output.find("MAP Recombination"), std::string::npos) << "the last stage has its time";
    EXPECT_NE(loud.Output.find("alignment points placed in a grid (object peak "), std::string::npos) << loud.Output;

    // Points from a list instead of the grid; a list that is not one is refused.
    {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before the program reads them. The first list mixes a comment, a point with a
        // size and a point without one, and must count as 2 points.
        std::ofstream(Dir->File("aps.txt")) << "# x y size\n200 200 40\n150 190\n";
        std::ofstream(Dir->File("bad.txt")) << "200 abc\n";
    }
    const TCliResult listed = RunCli({"stack", "--aps", Dir->File("aps.txt"), Dir->File("sample.ser")});
    EXPECT_EQ(listed.Status, 0) << listed.Output;
    EXPECT_NE(listed.Output.find("2 alignment points loaded"), std::string::npos) << listed.Output;
    // The word "abc" stands where a number belongs. The list is refused as a usage error, status
    // 2, and the message has to name the line so that a user can find it in a long list.
    const TCliResult bad = RunCli({"stack", "--aps", Dir->File("bad.txt"), Dir->File("sample.ser")});
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Output.find("line 1"), std::string::npos) << bad.Output;
}

TEST_F(TCliFixture, BadInputGivesClearErrorsAndNonZeroStatus)
{
    // Fifty bytes of value 1 cannot begin with the SER signature, so this file fails on its first
    // bytes, while the next one gets past the header and fails on its frames.
    test::WriteBytes(Dir->File("broken.ser"), std::vector<std::uint8_t>(50, 1));
    {
        // A header that promises frames the file does not hold: not one frame can be read.
        const auto head = EncodeSerHeader(test::MakeSerHeader(96, 64, 16, 5));
        // One frame of 96 x 64 samples at 16 bits takes 12288 bytes. Only 100 bytes follow the
        // header, so even the first of the 5 promised frames is incomplete.
        std::vector<std::uint8_t> bytes(head.begin(), head.end());
        bytes.resize(bytes.size() + 100);
        test::WriteBytes(Dir->File("frameless.ser"), bytes);
    }
    // In this table status 1 goes with a file or folder that cannot be used, status 2 with a
    // command line that is wrong in itself, and 0 with the help text. Scripts can tell the two
    // failures apart by these codes, so a new row should keep to the split.
    struct {
        std::vector<std::string> Args;
        int Status;
        const char* Text;
    } cases[] = {
        {{"info", Dir->File("broken.ser")}, 1, "not a SER recording: it does not start with LUCAM-RECORDER"},
        {{"info", Dir->File("none.ser")}, 1, "file not found"},
        {{"info", Dir->File("frameless.ser")}, 1, "no frame of the recording can be read"},
        {{"stack", Dir->File("broken.ser")}, 1, "cannot open"},
        {{"stack", Dir->File("none.ser")}, 1, "the file does not exist"},
        {{"stack", "-h"}, 0, "Usage: pixelharvest-cli stack [OPTIONS] [FILE...]"},
        {{"stack", "-x", Dir->File("sample.ser")}, 2, "not expected: -x"},
        {{"stack", "--threads", "zero", Dir->File("sample.ser")},
         2,
         "--threads: needs a whole number from 1 to 1024, not 'zero'"},
        {{"stack", "--output-dir", Dir->File("nowhere"), Dir->File("sample.ser")}, 2, "--output-dir: no such folder"},
        {{"analyse", Dir->File("sample.ser"), Dir->File("sample.ser")}, 2, "analyse takes one recording"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"make-sample", Dir->Path()}, 1, "already exists"},
    };
    // Text is searched as a part of the combined output, so a message may say more than the row
    // quotes. The make-sample row needs the sample the suite set-up has already written to the
    // folder.
    for (const auto& c : cases) {
        const TCliResult r = RunCli(c.Args);
        EXPECT_EQ(r.Status, c.Status) << ::testing::PrintToString(c.Args) << "\n" << r.Output;
        EXPECT_NE(r.Output.find(c.Text), std::string::npos) << ::testing::PrintToString(c.Args) << "\n" << r.Output;
    }
}

TEST_F(TCliFixture, FinishWritesACopyBesideTheStackAndRefusesWhatItCannotDo)
{
    const std::string stack = Dir->File("truth_object.tif"), out = Dir->File("finished.tif");
    {
        std::ofstream(Dir->File("junk_preset.txt")) << "sharpness = 3\n";
    }
    // This run also prepares what follows: finished.tif must exist for the refusal to overwrite
    // it, f.json is parsed below and preset.txt is read back at the end. That is why its status is
    // asserted and not merely expected.
    const TCliResult done = RunCli({"finish", stack, "-o", out, "--psf", "gauss:1.2", "--layers", "1.5,1.2", "--report",
                                    Dir->File("f.json"), "--save-preset", Dir->File("preset.txt")});
    ASSERT_EQ(done.Status, 0) << done.Output;
    EXPECT_TRUE(std::filesystem::exists(out));
    const auto report = nlohmann::json::parse(std::ifstream(Dir->File("f.json")));
    // The width was given as 1.2 and comes back as 1.20, so the report writes the PSF with two
    // decimals.
    EXPECT_EQ(report["psf_used"], "gauss:1.20");
    EXPECT_EQ(report["settings"]["layers"][0], 1.5);
    // The output file already exists in these finish rows, and the rows with a bad option still
    // expect status 2, so options are judged before the existing file is. The --force row shows a
    // limit of that switch: it may replace an older copy but not the input stack.
    struct {
        std::vector<std::string> Args;
        int Status;
        const char* Text;
    } cases[] = {
        {{"finish", stack, "-o", out}, 1, "exists already; it is replaced only when asked to"},
        {{"finish", stack, "-o", stack, "--force"}, 1, "would replace the stack itself"},
        {{"finish", stack}, 2, "--output is required"},
        {{"finish", stack, "-o", out, "--psf", "gauss:abc"}, 2, "the PSF is auto, gauss:SIGMA"},
        {{"finish", stack, "-o", out, "--psf", "airy:50"}, 2, "the Airy radius must lie from 0.3 to 30, not 50"},
        {{"finish", stack, "-o", out, "--layers", "1,2,3,4,5,6,7"}, 2, "takes up to 6 numbers"},
        {{"finish", stack, "-o", out, "--denoise", "1,-1"}, 2, "each layer's value must lie from 0 to 10, not -1"},
        {{"finish", stack, "-o", out, "--deconv", "blind"}, 2, "takes rl, wiener or none, not 'blind'"},
        {{"finish", stack, "-o", out, "--preset", Dir->File("junk_preset.txt")}, 2, "line 1: unknown setting"},
        {{"stack", "--finish", Dir->File("none.txt"), Dir->File("sample.ser")}, 2, "no such file"},
        {{"stack", "--finish", Dir->File("junk_preset.txt"), Dir->File("sample.ser")},
         2,
         "the finishing preset cannot be used"},
    };
    // Rows share the finished copy and the junk preset, and none of them is expected to write
    // anything. A refusal that wrote its file after all would go unnoticed here, as only status
    // and message are compared.
    for (const auto& c : cases) {
        const TCliResult r = RunCli(c.Args);
        EXPECT_EQ(r.Status, c.Status) << ::testing::PrintToString(c.Args) << "\n" << r.Output;
        EXPECT_NE(r.Output.find(c.Text), std::string::npos) << ::testing::PrintToString(c.Args) << "\n" << r.Output;
    }
    // The preset written reads back: the same copy again, now replacing the first when asked.
    EXPECT_EQ(RunCli({"finish", stack, "-o", out, "--force", "--preset", Dir->File("preset.txt")}).Status, 0);
}

TEST_F(TCliFixture, TheCodecModuleIsLoadedFromBesideTheProgramOnlyWhenAFileNeedsIt)
{
    // A file no reader of our own takes goes to the codec module; a copy of the program in a
    // folder without the module still reads SER recordings and says why it cannot try the codecs.
    test::WriteBytes(Dir->File("clip.mkv"), std::vector<std::uint8_t>(3000, 0x5A));
    // The installed program finds its module, so the failure has to come from the codec library,
    // which cannot make sense of 3000 equal bytes. The copied program below must give a different
    // reason for the same file.
    const TCliResult installed = RunCli({"info", Dir->File("clip.mkv")});
    EXPECT_EQ(installed.Status, 1) << installed.Output;
    EXPECT_NE(installed.Output.find("the codec library cannot open the file"), std::string::npos) << installed.Output;

    // The copy sits in a bin folder of its own because the module is looked for in ../lib relative
    // to the program. With "lone" as the parent that path leads to a lib folder nobody creates,
    // and not to one beside the other test files.
    const std::filesystem::path lone = std::filesystem::path(Dir->Path()) / "lone" / "bin";
    std::filesystem::create_directories(lone);
    std::filesystem::copy_file(PH_CLI_PATH, lone / "pixelharvest-cli");
    const std::string program = (lone / "pixelharvest-cli").string();
    // The recording must open without the module, which shows that the program does not need it in
    // order to start. The -1 means no file size limit and is there to reach the third parameter.
    const TCliResult ser = RunCli({"info", Dir->File("sample.ser")}, -1, program);
    EXPECT_EQ(ser.Status, 0) << ser.Output;
    const TCliResult clip = RunCli({"info", Dir->File("clip.mkv")}, -1, program);
    EXPECT_EQ(clip.Status, 1);
    EXPECT_NE(clip.Output.find("the codec library cannot be used: it is not installed ("), std::string::npos)
        << clip.Output;
    EXPECT_NE(clip.Output.find("lone/bin/../lib/pixelharvest/libpixelharvest_codec.so"), std::string::npos)
        << clip.Output;
}

TEST_F(TCliFixture, FoldersOfImagesAndMasterFrames)
{
    // The sample's frames as a folder of FITS files: info tells the kind and the scale; stack writes
    // beside the folder.
    const std::string folder = Dir->File("fits frames");
    // The folder name holds a space on purpose: it must stay one argument on the command line and
    // appear whole in the names of the stacks.
    test::WriteFramesAsImages(Dir->File("sample.ser"), folder, "fit");
    const TCliResult info = RunCli({"info", folder});
    EXPECT_EQ(info.Status, 0) << info.Output;
    for (const char* line : {"image folder fits frames\n", "kind: fit\n", "frame count: 4\n", "frame size: 96 x 64\n"})
        EXPECT_NE(info.Output.find(line), std::string::npos) << line << " missing from\n" << info.Output;
    const TCliResult stacked = RunCli({"stack", "--quiet", "--no-folders", folder});
    EXPECT_EQ(stacked.Status, 0) << stacked.Output;
    // rfind with position 0 tests for a prefix, and the comparison adds 1 for each match. Only the
    // parent folder itself is listed, not its subfolders, so the count of 1 also proves that the
    // stack lies beside the image folder and not inside it.
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir->Path()))
        written += entry.path().filename().string().rfind("fits frames_PX_p50_m3_ap", 0) == 0;
    EXPECT_EQ(written, 1) << stacked.Output;

    // A master dark from the recording, never replaced unasked, then used; a master that cannot
    // be read stops the command before it starts.
    const std::string master = Dir->File("master dark.tif");
    // Three runs with the same target: the first creates the file, the second must refuse because
    // it is there, and the third may replace it thanks to --force. Their order is what gives the
    // second and third their meaning.
    EXPECT_EQ(RunCli({"make-master", Dir->File("sample.ser"), master}).Status, 0);
    const TCliResult again = RunCli({"make-master", Dir->File("sample.ser"), master});
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Output.find("already exists"), std::string::npos) << again.Output;
    EXPECT_EQ(RunCli({"make-master", "--force", Dir->File("sample.ser"), master}).Status, 0);
    // (the mean of a planet recording is no dark: a constant bias stands in for one)
    TImgWord bias;
    // The bias has the 96 x 64 size of the sample's frames, and each pixel holds 300.
    SetImageSize(bias, 96, 64);
    bias.Data.Fill(300);
    std::string error;
    ASSERT_TRUE(WriteTiff16(Dir->File("bias.tif"), bias, error)) << error;
    const TCliResult dark =
        RunCli({"stack", "--quiet", "--prefix", "dark", "--dark", Dir->File("bias.tif"), Dir->File("sample.ser")});
    EXPECT_EQ(dark.Status, 0) << dark.Output;
    // Three faults are refused with status 2: a flat that does not exist, a flat of 64 bytes that
    // is no image, and a folder given together with a recording. The message tells them apart, so
    // both are checked.
    const TCliResult missing = RunCli({"stack", "--flat", Dir->File("nothing.tif"), Dir->File("sample.ser")});
    EXPECT_EQ(missing.Status, 2);
    EXPECT_NE(missing.Output.find("--flat: no such file"), std::string::npos) << missing.Output;
    test::WriteBytes(Dir->File("junk.tif"), std::vector<std::uint8_t>(64, 7));
    const TCliResult junk = RunCli({"stack", "--flat", Dir->File("junk.tif"), Dir->File("sample.ser")});
    EXPECT_EQ(junk.Status, 2);
    EXPECT_NE(junk.Output.find("cannot load the master flat"), std::string::npos) << junk.Output;
    const TCliResult mixed = RunCli({"stack", folder, Dir->File("sample.ser")});
    EXPECT_EQ(mixed.Status, 2);
    EXPECT_NE(mixed.Output.find("not both"), std::string::npos) << mixed.Output;
}

TEST(CliWindow, AWindowThatCutsThePlanetIsReportedAndFitMakesOneThatHoldsIt)
{
    test::TTempDir dir;
    // The frame is 480 x 320, large enough for a window to hold the whole planet, while the 160 x
    // 96 window of the first run cuts it.
    samplegen::TSampleOptions o = Sample(480, 320, 10);
    o.Target = "saturn";
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(o, dir.Path(), false, nullptr, error)) << error;
    // Cutting the object earns a warning but no failure: the status stays 0 and the analysis is
    // completed. A script has to read the output to notice it.
    const TCliResult cut = RunCli({"analyse", "--window", "160x96", dir.File("sample.ser")});
    EXPECT_EQ(cut.Status, 0) << cut.Output;
    EXPECT_NE(cut.Output.find("warning: the object reaches the edge of the 160 x 96 window"), std::string::npos)
        << cut.Output;
    // The warning must be gone here, so the window chosen by "fit" is measured against the same
    // rule that complained about the fixed one. The near miss "fits" is refused as an option value
    // and not taken for "fit".
    const TCliResult fit = RunCli({"analyse", "--window", "fit", dir.File("sample.ser")});
    EXPECT_EQ(fit.Status, 0) << fit.Output;
    EXPECT_NE(fit.Output.find("fits the object"), std::string::npos) << fit.Output;
    EXPECT_EQ(fit.Output.find("warning: the object reaches"), std::string::npos) << fit.Output;
    EXPECT_EQ(RunCli({"analyse", "--window", "fits", dir.File("sample.ser")}).Status, 2);
}

TEST(CliBatch, TwoParallelJobsShareAListWithoutCollidingOutputs)
{
    // The shell's own lookup decides whether the tool is there; a non-zero result skips the test
    // instead of failing it on a machine without the tool.
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    test::TTempDir dir;
    // Four recordings, two of them named alike in different folders.
    const std::vector<std::string> files = {"night1/jupiter.ser", "night2/jupiter.ser", "night2/saturn.ser",
                                            "mars.ser"};
    // The list opens with a comment and an empty line, both of which must be passed over without
    // being taken for file names.
    std::ofstream list(dir.File("list.txt"));
    list << "# tonight\n\n";
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::filesystem::path path = dir.File(files[k]);
        std::filesystem::create_directories(path.parent_path());
        // The generator writes its recording under the fixed name sample.ser. It is renamed before
        // the next round, otherwise the second recording in night2 would overwrite the first.
        // Seeds 50 to 53 make the four recordings differ.
        samplegen::TSampleOptions o = Sample(96, 64, 6);
        o.Seed = 50 + k;
        std::string error;
        ASSERT_TRUE(samplegen::WriteSample(o, path.parent_path().string(), true, nullptr, error)) << error;
        std::filesystem::rename(path.parent_path() / "sample.ser", path);
        list << files[k] << "\n";  // relative to the list's folder
    }
    list << files[0] << "\n";  // listed twice: stacked once
    // Closing flushes the list to disk; the two jobs started below read it from there.
    list.close();
    std::filesystem::create_directories(dir.File("out"));
    // parallel replaces {} by 1 and 2, so the two jobs get the slots 1/2 and 2/2 and run at the
    // same time. The cd makes the list, the output folder and the log relative to the temporary
    // folder.
    const std::string command = "cd '" + dir.Path() + "' && parallel -j2 '" + std::string(PH_CLI_PATH) +
        "' stack --from-list list.txt --jobs-slot {}/2 --output-dir out --no-folders --quiet "
        "::: 1 2 > parallel.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The order of a directory listing is unspecified, so the names are sorted before they are
    // compared by position. Five list entries give 4 stacks, because the repeated one counts once.
    std::vector<std::string> stacks;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("out")))
        stacks.push_back(e.path().filename().string());
    std::sort(stacks.begin(), stacks.end());
    ASSERT_EQ(stacks.size(), 4u) << ::testing::PrintToString(stacks);
    // Only the two recordings that share a name take their folder into the stack's name:
    // night1_jupiter_ and night2_jupiter_. saturn.ser also lies in night2 but is unique, so it
    // keeps its short name. Both jobs must come to the same decision although each stacks just its
    // share.
    EXPECT_EQ(stacks[0].rfind("mars_", 0), 0u) << stacks[0];
    EXPECT_EQ(stacks[1].rfind("night1_jupiter_", 0), 0u) << stacks[1];
    EXPECT_EQ(stacks[2].rfind("night2_jupiter_", 0), 0u) << stacks[2];
    EXPECT_EQ(stacks[3].rfind("saturn_", 0), 0u) << stacks[3];

    // Slot 3 of 2 lies outside the range, and a list that does not exist cannot be read; both are
    // usage errors.
    EXPECT_EQ(RunCli({"stack", "--from-list", dir.File("list.txt"), "--jobs-slot", "3/2"}).Status, 2);
    EXPECT_EQ(RunCli({"stack", "--from-list", dir.File("missing.txt")}).Status, 2);
}

TEST_F(TCliFixture, WatchStacksEachCaptureOnceWhenItIsComplete)
{
    // A capture simulation: two recordings written into a watched folder in pieces, one after the
    // other. Each is stacked exactly once, after its last piece.
    const std::string folder = Dir->File("watched");
    std::filesystem::create_directories(folder);
    // The finished sample is held in memory so that it can be written again piece by piece, as a
    // capture program would do it.
    std::ifstream in(Dir->File("sample.ser"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // RunCli returns when its program has ended, but the watch goes on until it is interrupted.
    // The child is therefore started by hand here, and the test goes on while it runs.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        // args owns the strings and argv points into them, so args must not grow or change once
        // argv is filled.
        std::string program = PH_CLI_PATH;
        std::vector<std::string> args{program, "watch", folder, "--poll", "1", "--quiet", "--no-folders"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // With --no-folders the stacks land in the watched folder itself, beside the recordings. The
    // name is matched up to _PX_p50, since the rest depends on the run. "first.ser" does not
    // match, so the recording is not mistaken for its stack.
    auto stacked = [&](const std::string& name) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().rfind(name + "_PX_p50", 0) == 0)
                return true;
        return false;
    };
    // The wait is bounded: 300 rounds of 50 ms make about 15 seconds, after which one last look
    // decides. It returns early as soon as the stack appears, so a fast machine does not pay for a
    // slow one.
    auto waitFor = [&](const std::string& name) {
        for (int k = 0; k < 300 && !stacked(name); ++k)
            ::usleep(50000);
        return stacked(name);
    };
    ::usleep(300000);
    for (const char* name : {"first", "second"}) {
        // Written in eight pieces, a piece every 0.1 s: every scan (each second) sees it grow.
        const std::string file = folder + "/" + name + ".ser";
        // The + 1 rounds up so that eight pieces cover the file: 1000 bytes would give pieces of
        // 126, seven of them reaching 882 and the eighth writing the remaining 118. The min below
        // keeps that last piece within the data.
        const std::size_t piece = bytes.size() / 8 + 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // Opening in append mode and closing after each piece makes the growth visible to the
            // other process at once. Data left in the stream's buffer would not count towards the
            // file size the watcher sees.
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
            out.close();
            EXPECT_FALSE(stacked(name)) << "a recording still being written was stacked";
            ::usleep(100000);
        }
        // The second recording is begun after the first has been stacked or the wait has run out,
        // so the watcher also has to notice a file that appears after it has already done some
        // work.
        EXPECT_TRUE(waitFor(name)) << name << " was not stacked";
    }
    ::usleep(600000);
    ::kill(pid, SIGINT);
    std::string output;
    char buffer[4096];
    // The output is collected after SIGINT has been sent, and the loop ends when the watcher exits
    // and its end of the pipe closes. Reading earlier would block the test between pieces whenever
    // the watcher had nothing to say.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Interrupting is the normal way to end a watch, so the status is 0. A stack run that is
    // interrupted ends with 130 instead, as the Ctrl-C test checks.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    for (const char* name : {"first", "second"}) {
        const std::string line = "stacking " + folder + "/" + name + ".ser\n";
        // The first search proves that the recording was stacked; the second starts one character
        // behind that hit and must find nothing.
        const auto at = output.find(line);
        EXPECT_NE(at, std::string::npos) << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "stacked twice:\n" << output;
    }
    EXPECT_NE(output.find("stopped watching"), std::string::npos) << output;
}

TEST_F(TCliFixture, AnalyseWritesTheTableAndTheGraph)
{
    const TCliResult r = RunCli({"analyse", "--quiet", "--window", "96x64", "--csv", Dir->File("q.csv"), "--graph",
                                 Dir->File("q.png"), Dir->File("sample.ser")});
    ASSERT_EQ(r.Status, 0) << r.Output;
    TImgWordRGB graph;
    int channels = 0;
    std::string error;
    ASSERT_TRUE(ReadPng(Dir->File("q.png"), graph, channels, error)) << error;
    EXPECT_EQ(graph.Width, 480);
    EXPECT_EQ(graph.Height, 200);
    EXPECT_EQ(channels, 3);
    std::ifstream csv(Dir->File("q.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);)
        lines.push_back(line);
    // One heading and one row for each of the 4 frames. The heading is compared in full because
    // scripts pick columns by its names and order, as the FITS test in this file does by position.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "frame,quality,quality_percent,rank,centre_x,centre_y,duplicate,artifact,enabled,unreadable");
    // The table begins with frame 0, which shows that frames are counted from zero; at least the
    // first row is therefore not the best-ranked frame by rule.
    EXPECT_EQ(lines[1].rfind("0,", 0), 0u);

    // Without --csv the table goes to standard output.
    const TCliResult printed = RunCli({"analyse", "--quiet", "--estimator", "edge", Dir->File("sample.ser")});
    EXPECT_EQ(printed.Status, 0) << printed.Output;
    EXPECT_NE(printed.Output.find("frame,quality,"), std::string::npos);

    const TCliResult bad = RunCli({"analyse", "--estimator", "sharpest", Dir->File("sample.ser")});
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Output.find("--estimator: takes gradient, sharpness, match or edge, not 'sharpest'"),
              std::string::npos);
    // One good side does not save the list: "top" is accepted, "nowhere" is not, and the whole
    // command is refused.
    const TCliResult sides = RunCli({"analyse", "--edge-sides", "top,nowhere", Dir->File("sample.ser")});
    EXPECT_EQ(sides.Status, 2);
}

// With 4 frames 1/120 s apart, frame 2 is the middle one at 2/120 = 0.0167 s, shown as .017, and
// frame 3 is the last at 0.025 s. Three intervals in 0.025 s make the 120 frames per second.
TEST_F(TCliFixture, InfoShowsTheFrameTimes)
{
    const TCliResult r = RunCli({"info", Dir->File("sample.ser")});
    EXPECT_EQ(r.Status, 0) << r.Output;
    // The generator stamps its frames 1/120 s apart from 2024-12-17 02:40 UTC.
    EXPECT_NE(r.Output.find("frame times (UTC): first 2024-12-17T02:40:00.000, middle 2024-12-17T02:40:00.017, last "
                            "2024-12-17T02:40:00.025, 120.000 frames per second"),
              std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("warning"), std::string::npos) << r.Output;
}

/// Runs python3 with astropy on a FITS file and returns what the script prints; empty when astropy
/// is not installed.
std::string AstropyReads(const std::string& fitsFile)
{
    // Turning the verify warnings into errors makes a header that merely bends the FITS standard
    // fail too. The dates are printed as seconds after 02:40, the sample's first frame, so the
    // test can compare them with plain frame times.
    static const char* script = R"(
import datetime, json, sys, warnings
from astropy.io import fits
from astropy.time import Time
warnings.simplefilter("error", fits.verify.VerifyWarning)
with fits.open(sys.argv[1]) as f:
    f.verify("exception")
    h, d = f[0].header, f[0].data
    start = datetime.datetime(2024, 12, 17, 2, 40)
    t = lambda k: (Time(h[k], format="isot", scale="utc").datetime - start).total_seconds()
    print(json.dumps({"shape": list(d.shape), "bitpix": h["BITPIX"], "obs": t("DATE-OBS"), "end": t("DATE-END"),
                      "avg": t("DATE-AVG"), "ncombine": h["NCOMBINE"], "instrument": h["INSTRUME"],
                      "telescope": h["TELESCOP"], "min": float(d.min()), "max": float(d.max()),
                      "history": len(h["HISTORY"])}))
)";
    // RunCli does not search the PATH, hence the absolute path. A missing interpreter ends in
    // status 127 and a missing module in another non-zero status; either way the result is empty
    // and the caller skips.
    if (RunCli({"-c", "import astropy"}, -1, "/usr/bin/python3").Status != 0)
        return {};
    const TCliResult r = RunCli({"-c", script, fitsFile}, -1, "/usr/bin/python3");
    EXPECT_EQ(r.Status, 0) << r.Output;
    return r.Output;
}

TEST(CliFits, FitsStacksCarryTheirFramesTimesAndSource)
{
    test::TTempDir dir;
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(Sample(320, 240, 12), dir.Path(), false, nullptr, error)) << error;
    // The five frames ranked best for the whole frame are the ones stacked; their stamps are
    // 1/120 s apart from the sample's first.
    ASSERT_EQ(RunCli({"analyse", "--quiet", "--global", "--csv", dir.File("q.csv"), dir.File("sample.ser")}).Status, 0);
    std::ifstream csv(dir.File("q.csv"));
    std::string line;
    // The heading is read and dropped, because stoi would throw on its words.
    std::getline(csv, line);
    // The start values lie outside the possible times, so the first frame that qualifies replaces
    // both.
    double first = 1e9, last = -1;
    for (int frame, rank; std::getline(csv, line);) {
        std::stringstream fields(line);
        std::string field;
        std::vector<std::string> f;
        while (std::getline(fields, field, ','))
            f.push_back(field);
        frame = std::stoi(f.at(0));
        rank = std::stoi(f.at(3));
        if (rank >= 0 && rank <= 4) {  // the table counts ranks from 0, the best
            // SER stamps count in units of 100 ns, so dividing the ticks by 1e7 gives seconds. At
            // 1/120 s a frame, frame 6 falls at 0.05 s.
            const double t = frame * (static_cast<double>(samplegen::SampleFrameTicks) / 1e7);
            first = std::min(first, t);
            last = std::max(last, t);
        }
    }
    // Each format writes with its own name as the prefix, so both stacks can share the folder. The
    // underscore behind the prefix in the search below keeps "fits" from also matching
    // "fits-float_sample".
    for (const char* format : {"fits", "fits-float"}) {
        const TCliResult r = RunCli({"stack", "--quiet", "--global", "--output-dir", dir.Path(), "--no-folders",
                                     "--frames", "5", "--percent", "0", "--no-sharpened", "--format", format,
                                     "--prefix", format, dir.File("sample.ser")});
        ASSERT_EQ(r.Status, 0) << r.Output;
        std::string file;  // the name ends in the point count, which the grid decides
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().starts_with(std::string(format) + "_sample_PX_f5_m3_ap") &&
                entry.path().extension() == ".fits")
                file = entry.path().string();
        ASSERT_FALSE(file.empty()) << r.Output;
        const std::string read = AstropyReads(file);
        if (read.empty())
            GTEST_SKIP() << "astropy is not installed (Debian's python3-astropy)";
        const nlohmann::json json = nlohmann::json::parse(read);
        EXPECT_EQ(json.at("shape"), (std::vector<int>{400, 400}));
        // In FITS a negative BITPIX means floating point: 16 stands for 16-bit integers and -32
        // for 32-bit floats.
        EXPECT_EQ(json.at("bitpix"), std::string(format) == "fits" ? 16 : -32);
        EXPECT_EQ(json.at("ncombine"), 5);
        EXPECT_EQ(json.at("instrument"), "ASI=SyntheticCam gain=250 temp=21.5");
        EXPECT_EQ(json.at("telescope"), "fps=120 exp=8.00");
        EXPECT_GE(json.at("history").get<int>(), 5);
        EXPECT_GT(json.at("max").get<double>(), json.at("min").get<double>());
        if (std::string(format) == "fits-float") {
            EXPECT_LE(json.at("max").get<double>(), 1.0);
        }
        // The mean is over every (frame, point) pair stacked (exact in the stacking tests); here it
        // lies between the first and last frame of the five.
        EXPECT_NEAR(json.at("obs").get<double>(), first, 1e-3) << read;
        // The tolerance of 1 ms is far below the 8.3 ms between two frames, so a stamp taken from
        // a neighbouring frame fails. That ties the header to the very frames ranked 0 to 4.
        EXPECT_NEAR(json.at("end").get<double>(), last, 1e-3) << read;
        EXPECT_GT(json.at("avg").get<double>(), first) << read;
        EXPECT_LT(json.at("avg").get<double>(), last) << read;
    }
}

TEST_F(TCliFixture, NamesByTheStackedFramesTime)
{
    const std::string out = Dir->File("timed");
    // The folder has to exist beforehand, since the program refuses an --output-dir that does not,
    // as the test of bad input checks.
    std::filesystem::create_directories(out);
    const TCliResult r = RunCli({"stack", "--quiet", "--output-dir", out, "--no-folders", "--frames", "3", "--percent",
                                 "0", "--no-sharpened", "--name-pattern", "{time}-{name}", Dir->File("sample.ser")});
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The 4 frames lie within 0.025 s of 02:40, so the time in the name is the same whichever
    // three of them are stacked.
    EXPECT_TRUE(std::filesystem::exists(out + "/2024-12-17-0240_0-sample_PX_f3.tif")) << r.Output;
    // The three patterns fail for different reasons: a slash would lead into another folder,
    // {date} is not a known field, and the last brace is never closed.
    for (const char* bad : {"{time}/{name}", "{date}-{name}", "{time"}) {
        const TCliResult refused = RunCli({"stack", "--name-pattern", bad, Dir->File("sample.ser")});
        EXPECT_EQ(refused.Status, 2) << bad;
        EXPECT_NE(refused.Output.find("--name-pattern"), std::string::npos) << refused.Output;
    }
}

TEST_F(TCliFixture, StackOptionsNameTheFilesAndTheReportListsThem)
{
    const std::string out = Dir->File("out");
    std::filesystem::create_directories(out);
    // The test does not create the settings folder, so saving must do it; otherwise the saved file
    // read back at the end would be empty.
    const std::string settings = Dir->File("settings/Pixelharvest.ini");
    const TCliResult r = RunCli({"stack",
                                 "--quiet",
                                 "--settings",
                                 settings,
                                 "--save-settings",
                                 "--output-dir",
                                 out,
                                 "--frames",
                                 "2,3",
                                 "--percent",
                                 "0",
                                 "--format",
                                 "png",
                                 "--folders",
                                 "--prefix",
                                 " m ",
                                 "--sharpened",
                                 "--report",
                                 Dir->File("run.json"),
                                 Dir->File("sample.ser")});
    ASSERT_EQ(r.Status, 0) << r.Output;
    // Two values for --frames give two sets, each in its own PX_ folder. The prefix " m " appears
    // as "m_", so the blanks around it are removed and an underscore joins it to the name. The
    // sharpened copy ends in _conv.
    EXPECT_TRUE(std::filesystem::exists(out + "/PX_f2/m_sample_m3_ap1.png"));
    EXPECT_TRUE(std::filesystem::exists(out + "/PX_f3/m_sample_m3_ap1_conv.png"));
    // The report's keys and their types, as a script reads them.
    std::ifstream report(Dir->File("run.json"));
    const nlohmann::json json = nlohmann::json::parse(report);
    // at() throws when a key is missing, so a renamed key fails the test as surely as one whose
    // type has changed.
    for (const char* key : {"frames", "enabled_frames", "unreadable_frames", "unregistered_frames", "alignment_points",
                            "reference_frames"})
        EXPECT_TRUE(json.at(key).is_number_integer()) << key;
    EXPECT_EQ(json.at("result"), "completed");
    EXPECT_EQ(json.at("alignment_points"), 1);
    ASSERT_TRUE(json.at("stages").is_array());
    // The flag collects over the whole list, so the stage may stand anywhere in it. The types are
    // checked for each entry on the way.
    bool stacking = false;
    for (const auto& stage : json.at("stages")) {
        EXPECT_TRUE(stage.at("stage").is_string() && stage.at("time").is_string()) << stage.dump();
        stacking = stacking || stage.at("stage") == "Image Stacking";
    }
    EXPECT_TRUE(stacking) << json.dump();
    ASSERT_TRUE(json.at("files").is_array());
    bool sharpened = false;
    for (const auto& f : json.at("files"))
        sharpened = sharpened || f.get<std::string>().find("m_sample_m3_ap1_conv.png") != std::string::npos;
    EXPECT_TRUE(sharpened) << json.dump();

    // The settings were saved and are the starting point of the next run.
    std::ifstream saved(settings);
    std::stringstream ini;
    ini << saved.rdbuf();
    // The second of the values "2,3" is stored under the second key, hence atFrame2=3, and
    // --format png becomes a switch of its own.
    EXPECT_NE(ini.str().find("atFrame2=3"), std::string::npos) << ini.str();
    EXPECT_NE(ini.str().find("png=1"), std::string::npos);

    const TCliResult bad = RunCli({"stack", "--frames", "1,2,3,4,5", Dir->File("sample.ser")});
    EXPECT_EQ(bad.Status, 2);
}

TEST_F(TCliFixture, InfoAndAnalyseSpeakJsonForScripts)
{
    // stdout only: the JSON document must parse on its own.
    auto stdoutOf = [](const std::string& command) {
        // RunCli joins both streams, and a message on stderr would spoil the JSON. popen goes
        // through a shell instead, where 2>/dev/null drops stderr. If the pipe cannot be opened
        // the text stays empty, and parsing it throws, which fails the test.
        std::string text;
        std::FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        if (pipe)
            ::pclose(pipe);
        return text;
    };
    // The single quotes keep paths with spaces together, since the shell splits this command line,
    // unlike the argument vector in RunCli.
    const std::string cli = std::string("'") + PH_CLI_PATH + "' ";
    const nlohmann::json info =
        nlohmann::json::parse(stdoutOf(cli + "info --json '" + Dir->File("sample.ser") + "' 2>/dev/null"));
    EXPECT_EQ(info.at("format"), "SER");
    EXPECT_EQ(info.at("frame_count"), 4);
    EXPECT_EQ(info.at("width"), 96);
    EXPECT_EQ(info.at("height"), 64);
    EXPECT_TRUE(info.at("ser_information").is_array());
    EXPECT_TRUE(info.at("colour_mode").is_string());

    const nlohmann::json analysis = nlohmann::json::parse(
        stdoutOf(cli + "analyse --json --quiet --window 96x64 '" + Dir->File("sample.ser") + "' 2>/dev/null"));
    EXPECT_EQ(analysis.at("frames"), 4);
    EXPECT_TRUE(analysis.at("best_frame").is_number_integer());
    ASSERT_EQ(analysis.at("per_frame").size(), 4u);
    // The flags have to be real JSON booleans; 0 or 1 would fail is_boolean and could mislead a
    // script that compares with true.
    for (const auto& f : analysis.at("per_frame")) {
        EXPECT_TRUE(f.at("frame").is_number_integer());
        EXPECT_TRUE(f.at("quality").is_number());
        EXPECT_TRUE(f.at("rank").is_number_integer());
        for (const char* flag : {"enabled", "artifact", "duplicate", "unreadable"})
            EXPECT_TRUE(f.at(flag).is_boolean()) << flag;
    }
}

TEST_F(TCliFixture, OutputThatIsNotATerminalGetsALinePerStage)
{
    // The test reads through a pipe: no carriage-return bars, a line when a stage starts and ends.
    const TCliResult plain =
        RunCli({"analyse", "--window", "96x64", "--csv", Dir->File("p.csv"), Dir->File("sample.ser")});
    ASSERT_EQ(plain.Status, 0) << plain.Output;
    // A carriage return redraws a bar on a terminal but would pile the bars up in a log file, so
    // not a single one may appear in piped output.
    EXPECT_EQ(plain.Output.find('\r'), std::string::npos);
    EXPECT_NE(plain.Output.find("Buffering and Image Analysis...\n"), std::string::npos) << plain.Output;
    EXPECT_NE(plain.Output.find(" sec.\n"), std::string::npos) << plain.Output;
    EXPECT_EQ(plain.Output.find(" %\n"), std::string::npos) << "progress lines only with --verbose";
    // Enough work for the stage to report progress while it runs: 2000 whole-frame windows on one
    // job (reading frames again is cheap enough now that 800 small windows took under one poll).
    test::TTempDir longer;
    samplegen::TSampleOptions o = Sample(320, 240, 40);
    o.BitDepth = 8;
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(o, longer.Path(), false, nullptr, error)) << error;
    // The 40 generated frames are repeated 50 times to reach 2000, which is much cheaper than
    // generating them all.
    test::RepeatSerFrames(longer.File("sample.ser"), 2000);
    const TCliResult verbose = RunCli({"analyse", "--verbose", "--threads", "1", "--window", "320x240", "--csv",
                                       longer.File("v.csv"), longer.File("sample.ser")});
    EXPECT_NE(verbose.Output.find("  Buffering and Image Analysis "), std::string::npos) << verbose.Output;
    EXPECT_NE(verbose.Output.find(" %\n"), std::string::npos) << verbose.Output;
    const TCliResult quiet =
        RunCli({"analyse", "--quiet", "--window", "96x64", "--csv", Dir->File("q2.csv"), Dir->File("sample.ser")});
    EXPECT_EQ(quiet.Output.find("Buffering and Image Analysis"), std::string::npos) << quiet.Output;
}

TEST_F(TCliFixture, AFullDiskIsReportedPerFileLeavesNothingHalfWrittenAndTheRunGoesOn)
{
    const std::string out = Dir->File("full");
    std::filesystem::create_directories(out);
    // Stacks of 96 x 64 16-bit samples need more than 4 KB: every write fails.
    const TCliResult r = RunCli({"stack", "--output-dir", out, "--percent", "50,100", "--sharpened", "--settings",
                                 Dir->File("full.ini"), Dir->File("sample.ser")},
                                4096);
    // A frame of 96 x 64 at 16 bits is 12288 bytes, three times the limit of 4096. The limit
    // counts for regular files and not for pipes, so the messages still come through. The lost
    // files must end in status 1.
    EXPECT_EQ(r.Status, 1) << r.Output;
    // Both sets have to be named, which shows that the failure of the first did not keep the
    // program from trying the second.
    for (const char* set : {"PX_p50", "PX_p100"})
        EXPECT_NE(r.Output.find("cannot write " + out + "/" + set + "/sample_"), std::string::npos) << set << "\n"
                                                                                                    << r.Output;
    EXPECT_NE(
        r.Output.find("No stack was written for " + Dir->File("sample.ser") + ": its stacks could not be written"),
        std::string::npos)
        << r.Output;
    // The set folders may remain, but no regular file at any depth, so a partly written stack must
    // have been removed again.
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        EXPECT_FALSE(e.is_regular_file()) << "left behind: " << e.path();
}

TEST(Cli, AllBlackRecordingIsAnalysedAndSaysSo)
{
    test::TTempDir dir;
    test::WriteSerFile(dir.File("black.ser"), test::MakeSerHeader(64, 48, 8, 4),
                       std::vector<std::vector<std::uint16_t>>(4, std::vector<std::uint16_t>(64 * 48, 0)));
    const TCliResult r = RunCli({"analyse", "--window", "96x48", "--csv", dir.File("q.csv"), "--graph",
                                 dir.File("q.png"), dir.File("black.ser")});
    // Having no usable frame is a result of the analysis and not an error, so the status is 0 and
    // both files are still written.
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("analysed 4 frames: 0 usable"), std::string::npos) << r.Output;
    TImgWordRGB graph;
    int channels = 0;
    std::string error;
    ASSERT_TRUE(ReadPng(dir.File("q.png"), graph, channels, error)) << error;
    // The graph carries the message in black on white instead of curves.
    int dark = 0;
    // The strip is 7 rows by 190 columns, 1330 pixels in all. More than 100 black ones in it mean
    // that text was drawn there, without tying the test to the exact wording.
    for (int y = 20; y < 27; ++y)
        for (int x = 10; x < 200; ++x)
            dark += graph.R.Data[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == 0;
    EXPECT_GT(dark, 100);
}

/// Frames of a bright disc on a dark sky, something points would be placed on.
std::vector<std::vector<std::uint16_t>> DiscFrames(int count, int width, int height)
{
    std::vector<std::vector<std::uint16_t>> frames;
    for (int f = 0; f < count; ++f) {
        // The sky is 8 and the disc lies between 150 and 209, within 8 bits. Its centre moves one
        // pixel to the right in odd frames through f % 2, while the texture stays tied to the
        // pixel position. At 64 x 48 the radius is 16.
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height, 8);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::hypot(x - width / 2.0 - f % 2, y - height / 2.0) < height / 3.0)
                    samples[static_cast<std::size_t>(y) * width + x] =
                        static_cast<std::uint16_t>(150 + (x * 7 + y * 3) % 60);
        frames.push_back(samples);
    }
    return frames;
}

/// Regular files anywhere under folder.
int FilesUnder(const std::string& folder)
{
    int count = 0;
    // The error code variant does not throw when the folder is missing; the loop is then empty and
    // the count is 0.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        count += e.is_regular_file();
    return count;
}

TEST(CliFailures, RecordingsThatCannotGiveAStackFailWithOneMessageAndWriteNothing)
{
    test::TTempDir dir;
    // Three ways to fail: the first has all its frame data but a header that differs in its last
    // argument, the second is complete but one frame short of the 3 a stack needs, and the third
    // breaks off after 20 of 48 rows.
    test::WriteSerFile(dir.File("odd.ser"), test::MakeSerHeader(64, 48, 8, 6, 250), DiscFrames(6, 64, 48));
    test::WriteSerFile(dir.File("two.ser"), test::MakeSerHeader(64, 48, 8, 2), DiscFrames(2, 64, 48));
    auto cut = DiscFrames(1, 64, 48);
    cut[0].resize(64 * 20);  // the header promises 6 frames; the file ends inside the first
    test::WriteSerFile(dir.File("cut.ser"), test::MakeSerHeader(64, 48, 8, 6), cut);
    struct {
        const char* File;
        const char* Text;
    } cases[] = {
        {"odd.ser", "none of its 6 frames could be read"},
        {"two.ser", "it holds only 2 frames, and a stack needs at least 3"},
        {"cut.ser", "none of its 6 frames could be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // Each case gets an output folder of its own, so the file count below speaks for that
        // recording alone.
        const std::string out = dir.File(std::string("out_") + c.File);
        std::filesystem::create_directories(out);
        const TCliResult r =
            RunCli({"stack", "--settings", dir.File("none.ini"), "--output-dir", out, dir.File(c.File)});
        EXPECT_EQ(r.Status, 1) << r.Output;
        EXPECT_NE(r.Output.find(c.Text), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("alignment points placed"), std::string::npos) << r.Output;
        // The first and the last hit must be the same place, so the message is not repeated.
        EXPECT_EQ(r.Output.find("Nothing was stacked"), r.Output.rfind("Nothing was stacked")) << "said once\n"
                                                                                               << r.Output;
        EXPECT_EQ(FilesUnder(out), 0);
        // The headline after the failure says it (the analysis that places the points may have
        // ended well before).
        const std::string after = r.Output.substr(std::min(r.Output.size(), r.Output.find("Nothing was stacked")));
        EXPECT_EQ(after.find("Done!"), std::string::npos) << r.Output;
        EXPECT_TRUE(after.find("No stacks written!") != std::string::npos ||
                    after.find("Analysis failed!") != std::string::npos)
            << r.Output;
    }
    // The queue goes on: the recording after the one that cannot be read is stacked, and the run
    // still ends with status 1.
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(Sample(96, 64, 12), dir.Path(), true, nullptr, error)) << error;
    const std::string out = dir.File("out_queue");
    std::filesystem::create_directories(out);
    // The unreadable recording comes first in the queue on purpose: if the program stopped at it,
    // no file would appear under the folder and the count below would stay 0.
    const TCliResult r = RunCli({"stack", "--settings", dir.File("none.ini"), "--output-dir", out, dir.File("odd.ser"),
                                 dir.File("sample.ser")});
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("none of its 6 frames could be read"), std::string::npos) << r.Output;
    EXPECT_GT(FilesUnder(out), 0) << r.Output;
    EXPECT_NE(r.Output.find("Not everything was stacked: 1 problem above"), std::string::npos) << r.Output;
}

TEST(CliInfo, ASingleImageIsDescribedAndPointsToItsFolder)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("float.fits"), test::FitsBytes(-32, 8, 6, std::vector<double>(48, 0.25)));
    test::WriteBytes(dir.File("shot.bmp"), test::BmpBytes(5, 4, std::vector<std::uint8_t>(5 * 4 * 3, 90), 24));
    const std::filesystem::path real = std::filesystem::path(PH_SOURCE_DIR) / "../shared/real-files";
    struct {
        std::string File;
        std::vector<std::string> Lines;
    } cases[] = {
        {dir.File("float.fits"), {"size: 8 x 6", "channels: 1", "depth: 32-bit floating point", "FITS scale:"}},
        {dir.File("shot.bmp"), {"size: 5 x 4", "depth: 8 bit"}},
        {(real / "png/pngsuite_rgb16_32x32.png").string(), {"size: 32 x 32", "channels: 3", "depth: 16 bit"}},
        {(real / "tif/gm_grey8_bigendian_157x151.tif").string(), {"size: 157 x 151", "channels: 1", "depth: 8 bit"}},
        {(real / "fits/apogee_bitpix16_bzero32768_100x50.fits").string(), {"size: 100 x 50", "depth: 16 bit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        if (!std::filesystem::exists(c.File))
            continue;  // the real files are not part of every checkout
        const TCliResult r = RunCli({"info", c.File});
        EXPECT_EQ(r.Status, 0) << r.Output;
        for (const auto& line : c.Lines)
            EXPECT_NE(r.Output.find(line), std::string::npos) << line << "\n" << r.Output;
        EXPECT_NE(r.Output.find("a stack needs several images"), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("AVI"), std::string::npos) << r.Output;
    }
    // RunCli mixes stderr into the output, so parsing it whole also shows that nothing else was
    // printed. The -32 is the FITS way of writing 32-bit floating point.
    const TCliResult json = RunCli({"info", "--json", dir.File("float.fits")});
    EXPECT_EQ(json.Status, 0) << json.Output;
    EXPECT_EQ(nlohmann::json::parse(json.Output).at("bits_per_sample"), -32);
}

TEST(Cli, CtrlCCancelsTheRun)
{
    test::TTempDir dir;
    // A run long enough to be interrupted: 60 generated frames repeated to 1500 (generating them all
    // costs a minute under the sanitizers).
    const samplegen::TSampleOptions o = Sample(320, 240, 60);
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(o, dir.Path(), false, nullptr, error)) << error;
    // Repeating 60 frames 25 times gives the 1500.
    test::RepeatSerFrames(dir.File("sample.ser"), 1500);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child is started by hand because the signal has to be sent while the program runs. The
    // processor setting is made in the child, so it does not leak into later tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::setenv("PIXELHARVEST_PROCESSORS", "1", 1);
        ::execl(PH_CLI_PATH, PH_CLI_PATH, "stack", "--threads", "1", dir.File("sample.ser").c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    bool signalled = false;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
        // The search covers all output so far, not just the last buffer, because a read may end in
        // the middle of the line. The text then stays found, so the flag is what limits the test
        // to one SIGINT.
        if (!signalled && output.find("Buffering and Image Analysis...") != std::string::npos) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Had the run ended before the stage line appeared, the checks below would say nothing about
    // cancelling, so the test stops here.
    ASSERT_TRUE(signalled) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    // 130 is 128 plus the number of SIGINT, the shell's custom for an interrupted command. The
    // program must return it itself: a process killed by the signal would already have failed the
    // WIFEXITED check.
    EXPECT_EQ(WEXITSTATUS(status), 130) << output;
    EXPECT_NE(output.find("Buffering and Image Analysis   N/A"), std::string::npos) << output;
    EXPECT_NE(output.find("Processing Cancelled!"), std::string::npos) << output;
    EXPECT_NE(output.find("Processing was cancelled"), std::string::npos) << output;
}

TEST(Cli, VersionPrintsTheTitle)
{
    const TCliResult r = RunCli({"--version"});
    EXPECT_EQ(r.Status, 0);
    // The title is matched as a prefix at position 0, which leaves the text behind it free to
    // change.
    EXPECT_EQ(r.Output.rfind("Pixelharvest! -- ALPHA VERSION -- ", 0), 0u) << r.Output;
}

}  // namespace
}  // namespace ph
