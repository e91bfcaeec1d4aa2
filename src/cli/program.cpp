// The program's whole course: the switches taken out, the subcommand parsed and run.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/program.h"
#include "recordings/errors.h"

namespace ph::cli {

// Takes the switches out, parses the rest and hands the filled options to one subcommand, whose
// status becomes the program's.
int RunProgram(int argc, char** argv)
{
    // Only the time category follows the user's locale. Numbers keep the decimal point, which the
    // JSON output and the reading of comma-separated tables need.
    std::setlocale(LC_TIME, "");
    // The switches of the desktop program are accepted anywhere and taken out first.
    const std::vector<std::string> raw(argv + 1, argv + argc);
    const TSwitches switches = ParseSwitches(raw);
    // The parser gets the program name first, as in argv, followed by what is not a switch.
    std::vector<std::string> args{argc > 0 ? argv[0] : "pixelharvest-cli"};
    for (const auto& a : raw)
        if (!IsSwitch(a))
            args.push_back(a);

    CLI::App app("", "pixelharvest-cli");
    // The parser's options write into this object, and the Run functions read it afterwards.
    TCommandLine line;
    BuildCommandLine(app, line);
    int status = ExitDone;
    const std::string command = ParseCommandLine(app, args, status, stdout, stderr);
    // No command to run means parsing has already settled the exit status.
    if (command.empty())
        return status;
    ApplyProcessPriority(switches.Priority);
    // Catches only the program's own error type; other exceptions pass through.
    try {
        if (command == "info")
            return RunInfo(line.Info);
        if (command == "stack")
            return RunStack(line.Stack, switches);
        if (command == "analyse")
            return RunAnalyse(line.Analyse, switches);
        if (command == "watch")
            return RunWatch(line.Watch, switches);
        if (command == "make-master")
            return RunMaster(line.Master);
        if (command == "make-sample")
            return RunSample(line.Sample);
        if (command == "compare")
            return RunCompare(line.Compare);
        if (command == "prove")
            return RunProve(line.Prove);
        if (command == "finish")
            return RunFinish(line.Finish);
    } catch (const EPixelharvestError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return ExitFailed;
    }
    return ExitUsage;
}

}  // namespace ph::cli
