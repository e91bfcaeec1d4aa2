// The command line's grammar, parsed in-process: what each subcommand's flags set, what they refuse
// and with which words and exit status; and the manual page and completion written from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/commandLine.h"
#include "cli/documents.h"
#include "support/testFiles.h"

namespace ph::cli {
namespace {

// What one in-process parse left behind: the subcommand's name, the exit status, the text sent to
// each stream and the settings the flags filled. Status starts at -1, which is neither of the
// statuses the tests expect, so a parse that forgets to set it fails the check.
struct TParsed {
    std::string Command;
    int Status = -1;
    std::string Out, Err;
    TCommandLine Line;
};

// Takes over f: the stream is closed on return, so each one can be read back once. Text comes in
// blocks of up to 4096 bytes; 5000 bytes arrive as 4096, then 904, then 0, which ends the loop.
std::string ReadBack(std::FILE* f)
{
    // The parser has just written to this stream. C requires a flush or a reposition between
    // writing and reading the same stream, and the read must start at the beginning.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Runs the real grammar without starting a process. args holds what follows the program's name.
// The app is local and dies on return, while parsed.Line belongs to the caller and keeps the
// values; callers pass a fresh TParsed for each parse so that no earlier value shows through.
void Parse(const std::vector<std::string>& args, TParsed& parsed)
{
    CLI::App app("", "pixelharvest-cli");
    BuildCommandLine(app, parsed.Line);
    // The program's name goes first, as in argv, so an empty args still makes a list of one
    // element.
    std::vector<std::string> all{"pixelharvest-cli"};
    all.insert(all.end(), args.begin(), args.end());
    // Temporary files stand in for the two standard streams, so the tests can tell which one a
    // message went to. They are removed when ReadBack closes them.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    parsed.Command = ParseCommandLine(app, all, parsed.Status, out, err);
    parsed.Out = ReadBack(out);
    parsed.Err = ReadBack(err);
}

/// The settings a run would use: the defaults with the flags applied in their order.
TRunSettings Applied(const TRunFlags& flags)
{
    // Flags are replayed onto default settings here, so a test sees what they change and also what
    // they leave alone.
    TRunSettings s;
    flags.ApplyTo(s);
    return s;
}

// One temporary folder serves the whole suite, made before the first test and deleted after the
// last. The tests only parse against it and write nothing there, so their order does not matter.
class TCommandLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = new test::TTempDir;
        // These two exist because flags that name an input file can be refused when it is missing.
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on disk before any test starts. The names "none" and "none.txt" used by the refusals
        // must stay uncreated.
        std::ofstream(Dir->File("list.txt")) << "a.ser\n";
        std::ofstream(Dir->File("dark.tif")) << "x";
    }
    static void TearDownTestSuite() { delete Dir; }
    static test::TTempDir* Dir;
};
test::TTempDir* TCommandLineTest::Dir = nullptr;

// Each row gives the arguments, the subcommand name expected back and a check of the filled
// settings. Values are checked after Applied, in the units the settings store, which often differ
// from those typed.
TEST_F(TCommandLineTest, ValidFlagsSetWhatTheySayInTheOrderGiven)
{
    const std::string list = Dir->File("list.txt"), dark = Dir->File("dark.tif");
    struct {
        std::vector<std::string> Args;
        std::string Command;
        // Rows that compare against list, dark or Dir capture by reference; those locals outlive
        // the loop that calls the checks.
        std::function<void(const TCommandLine&)> Check;
    } cases[] = {
        {{"stack", "--percent", "10,20", "--ap-size", "50", "--surface", "--crop", "a.ser", "b.ser"},
         "stack",
         [](const TCommandLine& l) {
             const TRunSettings s = Applied(l.Stack.Flags);
             EXPECT_EQ(l.Stack.Flags.Files, (std::vector<std::string>{"a.ser", "b.ser"}));
             // Two percentages fill the first two of four places and the rest stay 0.
             EXPECT_EQ(s.Options.StackPercents, (std::array<int, 4>{10, 20, 0, 0}));
             EXPECT_EQ(s.Options.APSize, 50);
             EXPECT_TRUE(s.Options.SurfaceMode);
             EXPECT_FALSE(s.Options.SurfaceExpand);
         }},
        // The later of two opposite flags wins, as does the later value.
        {{"stack", "--crop", "--expand", "--no-sharpened", "--sharpened", "--min-bright", "auto", "--min-bright", "12",
          "a.ser"},
         "stack",
         [](const TCommandLine& l) {
             // Both members of a pair are given, so the result depends on order: --crop then
             // --expand ends expanded, and "auto" then 12 must also switch the automatic choice
             // off again, not just store 12.
             const TRunSettings s = Applied(l.Stack.Flags);
             EXPECT_TRUE(s.Options.SurfaceExpand);
             EXPECT_TRUE(s.Options.OutputConvolved);
             EXPECT_FALSE(s.Options.MinBrightAuto);
             EXPECT_EQ(s.Options.MinBright, 12);
         }},
        {{"stack", "--window", "640x480", "--anchor", "-10,5", "--drizzle", "1.5", "--whole-pixel", "--dark", dark,
          "a.ser"},
         "stack",
         [&](const TCommandLine& l) {
             const TRunSettings s = Applied(l.Stack.Flags);
             // The window is typed in pixels and stored in units of 8: 640 / 8 = 80 and 480 / 8 =
             // 60. This is why sizes that are not multiples of 8 are refused.
             EXPECT_EQ(s.Options.TrackWidth, 80);
             EXPECT_EQ(s.Options.TrackHeight, 60);
             // An explicit size turns fitting off, while "--window fit" in a later row turns it
             // on.
             EXPECT_FALSE(s.WindowFit);
             // The value "-10,5" begins with a dash and must still be read as the anchor's value,
             // not as another flag.
             EXPECT_EQ(s.Options.AnchorX, -10);
             EXPECT_EQ(s.Options.AnchorY, 5);
             // The typed 1.5 is expected as 1, so this field must not be read as the drizzle
             // factor itself.
             EXPECT_EQ(s.Options.Drizzle, 1);
             EXPECT_FALSE(s.Options.SubPixelStacking);
             EXPECT_EQ(s.DarkFile, dark);
         }},
        // The experimental window's features: derotation by angles or by the field rotation, blurs before
        // measuring, the horizontal-only measure.
        {{"stack", "--derotate", "1.5,-2.25", "--vertical-blur", "2.5", "--horizontal-blur", "0.5", "--blur-brightness",
          "1.5", "--horizontal-quality", "a.ser"},
         "stack",
         [](const TCommandLine& l) {
             const TRunSettings s = Applied(l.Stack.Flags);
             EXPECT_TRUE(s.Options.DerotationActive);
             // Angles are stored as whole hundredths of a degree: 1.5 becomes 150 and -2.25
             // becomes -225.
             EXPECT_EQ(s.Options.DerotationFirst, 150);
             EXPECT_EQ(s.Options.DerotationLast, -225);
             EXPECT_TRUE(s.Options.VerticalBlur);
             EXPECT_DOUBLE_EQ(s.Options.VerticalSigma, 2.5);
             EXPECT_TRUE(s.Options.HorizontalBlur);
             EXPECT_DOUBLE_EQ(s.Options.HorizontalSigma, 0.5);
             EXPECT_DOUBLE_EQ(s.Options.BrightnessModifier, 1.5);
             EXPECT_TRUE(s.Options.OnlyHorizontalQuality);
         }},
        {{"stack", "--field-rotation", "52,180,45,120,1", "a.ser"},
         "stack",
         [](const TCommandLine& l) {
             const TRunSettings s = Applied(l.Stack.Flags);
             EXPECT_TRUE(s.Options.DerotationActive);
             // The fifth number, 1, is the starting angle in degrees, stored as 100. The end angle
             // is 1 - 0.4364 = 0.5636 degrees, or 56.36 hundredths, kept as 56.
             EXPECT_EQ(s.Options.DerotationFirst, 100);
             EXPECT_EQ(s.Options.DerotationLast, 56);  // 1 - 0.4364 degrees, as the window computes it
         }},
        {{"stack", "--derotate", "1,2", "--no-derotate", "a.ser"},
         "stack",
         [](const TCommandLine& l) { EXPECT_FALSE(Applied(l.Stack.Flags).Options.DerotationActive); }},
        {{"stack", "--from-list", list, "--jobs-slot", "2/3", "--output-dir", Dir->Path(), "--window", "fit"},
         "stack",
         [&](const TCommandLine& l) {
             EXPECT_EQ(l.Stack.ListFile, list);
             // K/N splits into Slot and Slots, with K counted from 1. The row also gives
             // --from-list, without which --jobs-slot is refused.
             EXPECT_EQ(l.Stack.Slot, 2);
             EXPECT_EQ(l.Stack.Slots, 3);
             EXPECT_TRUE(l.Stack.Flags.OutputDirGiven);
             EXPECT_TRUE(Applied(l.Stack.Flags).WindowFit);
         }},
        {{"analyze", "--json", "--graph-size", "300x100", "--reference-frames", "auto", "--quiet", "--verbose",
          "a.ser"},
         "analyse",
         [](const TCommandLine& l) {
             // The row types "analyze" but expects "analyse" back: an alias is reported under the
             // main name, so code that picks the action has one spelling to test.
             const TRunSettings s = Applied(l.Analyse.Flags);
             EXPECT_TRUE(s.Json);
             // Unlike the window, the graph's size is kept in pixels as typed and need not be a
             // multiple of 8.
             EXPECT_EQ(s.GraphWidth, 300);
             EXPECT_EQ(s.GraphHeight, 100);
             EXPECT_TRUE(s.Options.AutoReferenceSize);
             // --verbose comes after --quiet and must clear it as well as set itself; the two are
             // not left on together.
             EXPECT_TRUE(s.Verbose);
             EXPECT_FALSE(s.Quiet);
         }},
        {{"watch", Dir->Path(), "--poll", "0.5", "--percent", "5", "--settings", "my.ini", "--save-settings"},
         "watch",
         [&](const TCommandLine& l) {
             EXPECT_EQ(l.Watch.Folder, Dir->Path());
             EXPECT_DOUBLE_EQ(l.Watch.Poll, 0.5);
             EXPECT_EQ(Applied(l.Watch.Flags).Options.StackPercents[0], 5);
             // The test creates no my.ini, so a settings file that does not exist yet is accepted
             // by the parser. The watched folder, in contrast, must exist.
             EXPECT_EQ(l.Watch.Flags.SettingsFile, "my.ini");
             EXPECT_TRUE(l.Watch.Flags.SaveSettings);
         }},
        {{"make-sample", "out", "--bits", "8", "--seeing", "0.2,0.6", "--jump", "10,30,-5", "--target", "saturn",
          "--seed", "7"},
         "make-sample",
         [](const TCommandLine& l) {
             const auto& o = l.Sample.Options;
             EXPECT_EQ(l.Sample.Folder, "out");
             EXPECT_EQ(o.BitDepth, 8);
             EXPECT_DOUBLE_EQ(o.SeeingMin, 0.2);
             EXPECT_DOUBLE_EQ(o.SeeingMax, 0.6);
             // --jump takes a frame and two distances, so "10,30,-5" gives frame 10 and a vertical
             // jump of -5.
             EXPECT_EQ(o.JumpFrame, 10);
             EXPECT_DOUBLE_EQ(o.JumpY, -5.0);
             EXPECT_EQ(o.Target, "saturn");
             EXPECT_EQ(o.Seed, 7u);
         }},
        {{"prove", "dir", "stack.tif", "25", "--channel", "all"},
         "prove",
         [](const TCommandLine& l) {
             EXPECT_EQ(l.Prove.Percent, 25);
             // "all" is expanded while parsing into the three channel numbers, so later code sees
             // a plain list.
             EXPECT_EQ(l.Prove.Channels, (std::vector<int>{0, 1, 2}));
         }},
        {{"info", "--json", "x.ser"}, "info", [](const TCommandLine& l) { EXPECT_TRUE(l.Info.Json); }},
        {{"make-master", "rec.ser", "out.tif", "--force"},
         "make-master",
         [](const TCommandLine& l) { EXPECT_TRUE(l.Master.Force); }},
    };
    for (const auto& c : cases) {
        TParsed p;
        Parse(c.Args, p);
        // Placed after Parse so that a failing row shows its arguments together with whatever the
        // parser complained about.
        SCOPED_TRACE(::testing::PrintToString(c.Args) + "\n" + p.Err);
        EXPECT_EQ(p.Command, c.Command);
        EXPECT_EQ(p.Status, ExitDone);
        // With the wrong subcommand, Check would look at a section the flags did not fill and add
        // misleading failures to the one already reported.
        if (p.Command == c.Command)
            c.Check(p.Line);
    }
}

// A refusal must leave no subcommand to run, give the usage status, and put its reason on the
// error stream alone.
TEST_F(TCommandLineTest, BadFlagsAreRefusedWithTheirReasonAndStatusTwo)
{
    const std::string list = Dir->File("list.txt");
    // Several rows sit just past a limit: an alignment point size of 10 where 20 is the least, a
    // poll of 0, slot 3 of 2. For "2,1" both numbers are within 0..20 and only their order is
    // wrong.
    struct {
        std::vector<std::string> Args;
        // A fragment looked for anywhere in the error text, so a row can leave out the rest of a
        // long message.
        const char* Text;
    } cases[] = {
        {{"stack", "--ap-size", "10", "a.ser"}, "--ap-size: needs a whole number from 20 to 400 or auto, not '10'"},
        {{"stack", "--window", "100x100", "a.ser"},
         "--window: takes WxH in multiples of 8, from 96x48 to 2400x2000, or fit"},
        {{"stack", "--color", "purple", "a.ser"},
         "--color: takes auto, mono, rgb, rggb, grbg, gbrg or bggr, not 'purple'"},
        {{"stack", "--percent", "10,20,30,40,50", "a.ser"}, "--percent: takes up to four whole numbers from 0 to 100"},
        {{"stack", "--min-bright", "bright", "a.ser"}, "--min-bright: needs a whole number from 0 to 245 or auto"},
        {{"stack", "--jobs-slot", "1/2", "a.ser"}, "--jobs-slot requires --from-list"},
        {{"stack", "--derotate", "1", "a.ser"}, "--derotate: takes two angles in degrees separated by a comma"},
        {{"stack", "--field-rotation", "52,180,90,120", "a.ser"}, "--field-rotation: takes latitude (-90..90)"},
        {{"stack", "--vertical-blur", "20", "a.ser"}, "--vertical-blur: takes a sigma from 0.5 to 10"},
        {{"stack", "--from-list", list, "--jobs-slot", "3/2"}, "--jobs-slot: takes K/N with 1 <= K <= N, not '3/2'"},
        {{"stack", "--aps", Dir->File("none.txt"), "a.ser"}, "--aps: no such file"},
        {{"stack", "--csv", "t.csv", "a.ser"}, "not expected: --csv"},
        {{"analyse", "a.ser", "--threads"}, "--threads"},
        {{"watch", Dir->File("none"), "--poll", "1"}, "DIR: no such folder"},
        {{"watch", Dir->Path(), "--poll", "0"}, "--poll: needs a number from 0.05 to 60, not '0'"},
        {{"make-sample", "out", "--bayer", "--rgb"}, "--bayer excludes --rgb"},
        {{"make-sample", "--frames", "5"}, "DIR is required"},
        {{"make-sample", "out", "--seeing", "2,1"}, "--seeing: takes MIN,MAX in pixels (0..20), not '2,1'"},
        {{"prove", "dir", "stack.tif", "0"}, "PERCENT: needs a whole number from 1 to 100, not '0'"},
        {{"compare", "a.tif"}, "TRUTH is required"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{}, "Usage: pixelharvest-cli [OPTIONS] SUBCOMMAND"},
    };
    for (const auto& c : cases) {
        TParsed p;
        Parse(c.Args, p);
        SCOPED_TRACE(::testing::PrintToString(c.Args) + "\n" + p.Err);
        EXPECT_EQ(p.Command, "");
        EXPECT_EQ(p.Status, ExitUsage);
        EXPECT_NE(p.Err.find(c.Text), std::string::npos);
        // Standard output stays empty, so a script reading results from it gets no error text.
        // This holds for the row without arguments too: there the usage text counts as an error,
        // while with --help it is the requested output.
        EXPECT_EQ(p.Out, "");
    }
}

TEST_F(TCommandLineTest, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    struct {
        std::vector<std::string> Args;
        // Every fragment must appear in the output, in any order.
        std::vector<const char*> Texts;
    } cases[] = {
        {{"--help"}, {"Usage: pixelharvest-cli [OPTIONS] SUBCOMMAND", "analyse, analyze", "Exit status: 0 done"}},
        {{"help", "stack"},
         {"Usage: pixelharvest-cli stack [OPTIONS] [FILE...]", "Alignment points:", "--jobs-slot K/N"}},
        {{"analyse", "-h"}, {"Input:", "Quality:", "Stacking:", "Output:", "General:", "--graph-size WxH"}},
        {{"make-sample", "--help"}, {"--target jupiter|saturn|mars", "--seeing MIN,MAX"}},
        {{"--version"}, {"Pixelharvest!"}},
    };
    for (const auto& c : cases) {
        TParsed p;
        Parse(c.Args, p);
        SCOPED_TRACE(::testing::PrintToString(c.Args) + "\n" + p.Out);
        // Command is empty after help just as after a refusal. Status is what tells the two apart,
        // so a caller must not take an empty name for a failure.
        EXPECT_EQ(p.Command, "");
        EXPECT_EQ(p.Status, ExitDone);
        for (const char* text : c.Texts)
            EXPECT_NE(p.Out.find(text), std::string::npos) << text;
    }
}

// A file that cannot be opened reads as empty text, the same as an empty file. A check that
// expects "" therefore needs other proof that the file was written.
std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page and the completion are written from the grammar: the page renders without a
// warning and shows every subcommand's options in their groups; the completion is valid bash and
// offers each subcommand its own options.
TEST(CommandLineDocuments, TheManualPageAndTheCompletionAreWrittenFromTheGrammar)
{
    // Nothing is parsed here. The grammar is built and then walked by the document writers, so
    // line only gives the options somewhere to store values.
    CLI::App app("", "pixelharvest-cli");
    TCommandLine line;
    BuildCommandLine(app, line);
    test::TTempDir dir;
    const std::string page = FillTemplate(FileText(PH_SOURCE_DIR "/data/man/pixelharvest-cli.1.in"),
                                          {{"COMMANDS", ManualPageCommands(app)}});
    const std::string completion =
        FillTemplate(FileText(PH_SOURCE_DIR "/data/completion/pixelharvest-cli.in"),
                     {{"COMMANDS", CompletionCommands(app)}, {"OPTIONS", CompletionOptions(app)}});
    // A remaining '@' would mean a placeholder that was not filled. The page's own text must
    // therefore stay free of that character.
    ASSERT_EQ(page.find('@'), std::string::npos);
    std::ofstream(dir.File("page.1")) << page;
    std::ofstream(dir.File("completion")) << completion;

    // Rendering is checked only where groff is installed. Elsewhere this block is skipped and the
    // test can still pass, so a pass alone does not prove that the page renders.
    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        // -ww turns on all warnings. The -P options tell the terminal driver to leave out colour
        // escapes, overstruck bold and underlining; with those in the text, the plain searches
        // below would miss words.
        const std::string render = "groff -man -Tutf8 -ww -P-c -P-b -P-u " + dir.File("page.1") + " >" +
            dir.File("page.txt") + " 2>" + dir.File("warnings.txt");
        ASSERT_EQ(std::system(render.c_str()), 0);
        // groff can warn and still exit with 0, so the warnings need their own check. The
        // assertion above has shown that the shell ran the command and so created this file.
        EXPECT_EQ(FileText(dir.File("warnings.txt")), "");
        const std::string text = FileText(dir.File("page.txt"));
        for (const char* shown :
             {"pixelharvest-cli stack [options] [FILE...]", "--jobs-slot K/N", "Alignment points",
              "--whole-pixel, --no-subpixel", "analyse, analyze", "--seeing MIN,MAX", "EXIT STATUS"})
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
    // bash -n reads the script without running it, which proves its syntax and nothing about what
    // it offers. Unlike groff, bash is required here.
    ASSERT_EQ(std::system(("bash -n " + dir.File("completion")).c_str()), 0);
    // The fragments include the indentation and the first option of an arm, so reordering the
    // options in the grammar or changing the layout breaks them. Both spellings of analyse share
    // one arm.
    for (const char* arm : {"        stack) options=\"--first-frame", "        analyse | analyze) options=",
                            "--from-list --jobs-slot", "        make-sample) options=\"--width"})
        EXPECT_NE(completion.find(arm), std::string::npos) << arm;
    // Aliases are offered as commands in their own right, next to the main name and in the
    // grammar's order.
    EXPECT_NE(completion.find("local commands=\"info stack analyse analyze watch"), std::string::npos);
}

}  // namespace
}  // namespace ph::cli
