// "watch": every new recording written into a folder is stacked once its capture has finished.
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "cli/commands.h"
#include "driver/folderMonitor.h"

namespace ph::cli {

CLI::App* AddWatchCommand(CLI::App& app, TWatchArgs& args)
{
    CLI::App* command = app.add_subcommand(
        "watch", "stacks every new SER or AVI recording in DIR once its capture has finished, until Ctrl+C");
    command->add_option("DIR", args.Folder, "the folder the capture program writes into")
        ->required()
        ->type_name("")
        ->check(ExistingFolder());
    command->add_option("--poll", args.Poll, "seconds between scans of the folder, 0.05..60 (default 5)")
        ->type_name("SECONDS")
        ->check(Decimal(0.05, 60.0))
        ->group("General");
    AddRunOptions(*command, args.Flags, TRunCommand::Watch);
    return command;
}

int RunWatch(const TWatchArgs& args, const TSwitches& switches)
{
    TFolderMonitor monitor;
    monitor.Start(std::filesystem::absolute(args.Folder).string(), std::filesystem::file_time_type::clock::now());
    std::printf("watching %s: every new SER or AVI recording is stacked once its capture has finished (Ctrl+C stops)\n",
                args.Folder.c_str());
    std::fflush(stdout);
    int status = ExitDone;
    while (!Interrupted) {
        CatchInterrupt(nullptr);  // a stack run leaves the default handler behind
        monitor.Scan();
        for (std::string next; !Interrupted && !(next = monitor.Next()).empty();) {
            monitor.Taken(next);
            std::printf("stacking %s\n", next.c_str());
            std::fflush(stdout);
            const int result = RunPipeline(args.Flags, {next}, false, switches);
            if (result == ExitCancelled)
                Interrupted = true;
            else if (result == ExitUsage)
                return ExitUsage;  // the options themselves are wrong: no later recording would fare better
            else if (result != ExitDone)
                status = ExitFailed;  // said on the screen; the next recordings are still stacked
            CatchInterrupt(nullptr);
        }
        // The poll interval, in short steps so that Ctrl+C is answered at once.
        for (double waited = 0; waited < args.Poll && !Interrupted; waited += 0.05)
            ::usleep(50000);
    }
    ReleaseInterrupt();
    std::printf("stopped watching %s\n", args.Folder.c_str());
    return status;
}

}  // namespace ph::cli
