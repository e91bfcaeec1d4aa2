// "make-master": the mean of every frame of a recording, a master dark or flat.
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/terminalView.h"
#include "driver/processRecordings.h"
#include "recordings/calibration.h"
#include "stacking/masterFrame.h"

namespace ph::cli {

// Binds the two required paths and the options to args, which must live until parsing is done. The
// dark's check refuses a missing file during parsing, before any recording is opened.
CLI::App* AddMasterCommand(CLI::App& app, TMasterArgs& args)
{
    CLI::App* command =
        app.add_subcommand("make-master", "the mean of every frame of a recording: a master dark or flat (16-bit TIF)");
    command->add_option("RECORDING", args.Recording, "a recording or a folder of images")->required()->type_name("");
    command->add_option("OUT", args.Output, "the master frame to write (TIF)")->required()->type_name("");
    command->add_option("--dark", args.DarkFile, "a master dark subtracted from every frame first")
        ->type_name("FILE")
        ->check(ExistingFile());
    command->add_flag("--force", args.Force, "replace OUT when it exists");
    return command;
}

int RunMaster(const TMasterArgs& args)
{
    // Holds the reader, the calibration and the processing flag that the steps below share.
    TPipelineState state;
    TTerminalView view(stderr, false);
    std::error_code ec;
    const bool opened = std::filesystem::is_directory(args.Recording, ec)
        ? state.Reader.AddFolder(args.Recording) && state.Reader.SelectFolder(0)
        : state.Reader.OpenRecording(args.Recording, 0, 999999);
    if (!opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", args.Recording.c_str(), state.Reader.LastError().c_str());
        return ExitFailed;
    }
    std::string error;
    // Comes after opening because the loader is handed the reader of the opened recording. A dark
    // that cannot be loaded counts as wrong usage, not as a failed run.
    if (!args.DarkFile.empty() && !LoadMaster(state.Calibration, false, args.DarkFile, state.Reader, error)) {
        std::fprintf(stderr, "cannot load the master dark %s: %s\n", args.DarkFile.c_str(), error.c_str());
        return ExitUsage;
    }
    // The interrupt handling holds a pointer into state, so it is released right after the work,
    // before state goes out of scope on return.
    CatchInterrupt(&state.Processing);
    const bool ok = CreateMasterFrame(state, view, args.Output, !args.DarkFile.empty(), args.Force, error);
    ReleaseInterrupt();
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        // The same failure path serves both cases; the Interrupted flag tells a cancelled run from
        // one that went wrong.
        return Interrupted ? ExitCancelled : ExitFailed;
    }
    std::printf("wrote %s: the mean of %d frames%s\n", args.Output.c_str(), state.Reader.FrameCount(),
                args.DarkFile.empty() ? "" : " after the master dark");
    return ExitDone;
}

}  // namespace ph::cli
