// The command line's grammar: the subcommands, their options with the checks on their values, and
// the help they print. Parsing fills plain argument records; running them is each subcommand's own
// file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/runOptions.h"
#include "samplegen/sampleGenerator.h"

namespace ph::cli {

/// Exit statuses of pixelharvest-cli.
enum TExitStatus : int {
    ExitDone = 0,
    ExitFailed = 1,      ///< a recording could not be opened or a stack not written
    ExitUsage = 2,       ///< bad arguments
    ExitHalted = 3,      ///< the run was halted by an unexpected failure
    ExitCancelled = 130  ///< Ctrl+C
};

struct TInfoArgs {
    std::string Path;
    bool Json = false;
};

struct TCompareArgs {
    std::string Image, Truth;
};

struct TProveArgs {
    std::string Folder, Stack;
    int Percent = 0;
    std::string RankingFile;
    std::string FinishedFile;      ///< the stack's finished copy, scored against the object (may be empty)
    std::vector<int> Channels{1};  ///< green unless asked
    bool Strong = true;            ///< also the strong plain stack (seconds per proof)
    double Scale = 1.0;            ///< a drizzled stack's size over the recording's
    std::string Ordinary;          ///< the ordinary stack, enlarged to compare with (may be empty)
};

/// "finish": a stack's finished copy. Flags left empty keep the preset's (or the default) values.
struct TFinishArgs {
    std::string Image, Output, PresetFile, Deconvolution, Psf, Layers, Denoise, Iterations, ReportFile, SavePreset;
    bool NoHold = false;
    bool Force = false;
    int Threads = 0;  ///< 0: one per processor
};

struct TMasterArgs {
    std::string Recording, Output, DarkFile;
    bool Force = false;
};

struct TSampleArgs {
    samplegen::TSampleOptions Options;
    std::string Folder;
    bool Force = false;
};

/// "stack" and "analyse": the run's flags and, for stack, a batch list with the job's slot of it.
struct TStackArgs {
    TRunFlags Flags;
    std::string ListFile;
    int Slot = 1, Slots = 1;
};

struct TWatchArgs {
    std::string Folder;
    double Poll = 5.0;
    TRunFlags Flags;
};

/// Everything the command line can be told; the chosen subcommand's record is filled by parsing.
struct TCommandLine {
    TInfoArgs Info;
    TCompareArgs Compare;
    TProveArgs Prove;
    TFinishArgs Finish;
    TMasterArgs Master;
    TSampleArgs Sample;
    TStackArgs Stack, Analyse;
    TWatchArgs Watch;
};

/// The program with its subcommands, bound to line. The App keeps references into line, so line
/// must outlive it.
void BuildCommandLine(CLI::App& app, TCommandLine& line);

/// Parses the arguments (program name first, switches already taken out). Returns the chosen
/// subcommand's name, or an empty name with status set to what the program exits with: 0 after
/// printing help or the version, ExitUsage after printing what was wrong.
std::string ParseCommandLine(CLI::App& app, std::vector<std::string> args, int& status, std::FILE* out, std::FILE* err);

// The checks every subcommand uses on its values; each message names what the value must be.
CLI::Validator WholeNumber(long long lo, long long hi);
CLI::Validator WholeNumberOrAuto(long long lo, long long hi);
CLI::Validator Decimal(double lo, double hi);
CLI::Validator OneOf(std::vector<std::string> words);
/// A value accepted by ok; the message says "takes WANTS".
CLI::Validator Shaped(std::function<bool(const std::string&)> ok, std::string wants);

CLI::Validator ExistingFile();
CLI::Validator ExistingFolder();

/// A help text broken into lines that fit beside the options' column (or into width).
std::string Wrapped(const std::string& text, std::size_t width = 70);

// Small parsers shared by the validators and the commands.
bool ParseWholeNumber(const std::string& text, long long& value);
/// "640x480" into width and height (each 1..100000).
bool ParseSize(const std::string& text, int& width, int& height);
/// "X,Y" into two whole numbers (each within +-10000).
bool ParsePair(const std::string& text, int& x, int& y);

// The subcommands: each adds itself to the program and runs what it was given.
CLI::App* AddInfoCommand(CLI::App& app, TInfoArgs& args);
CLI::App* AddCompareCommand(CLI::App& app, TCompareArgs& args);
CLI::App* AddProveCommand(CLI::App& app, TProveArgs& args);
CLI::App* AddFinishCommand(CLI::App& app, TFinishArgs& args);
CLI::App* AddMasterCommand(CLI::App& app, TMasterArgs& args);
CLI::App* AddSampleCommand(CLI::App& app, TSampleArgs& args);
CLI::App* AddStackCommand(CLI::App& app, TStackArgs& args);
CLI::App* AddAnalyseCommand(CLI::App& app, TStackArgs& args);
CLI::App* AddWatchCommand(CLI::App& app, TWatchArgs& args);

}  // namespace ph::cli
