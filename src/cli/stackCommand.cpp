// "stack" and "analyse": runs of the pipeline over recordings, as the desktop program's "2) Analyse"
// and "3) Stack" would run them, and batches of recordings from a list shared by several jobs.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "analysis/objectExtent.h"
#include "analysis/qualityGraph.h"
#include "analysis/ranking.h"
#include "cli/commands.h"
#include "cli/terminalView.h"
#include "driver/controller.h"
#include "recordings/calibration.h"
#include "recordings/errors.h"
#include "recordings/fileCommit.h"
#include "recordings/imageFiles.h"
#include "recordings/pngFiles.h"
#include "run/settingsFile.h"
#include "stacking/alignmentPoints.h"
#include "stacking/kernelFiles.h"
#include "stacking/turbulenceScale.h"

namespace ph::cli {

std::atomic<bool> Interrupted{false};

namespace {

/// The cancel flag of the running pipeline, for the Ctrl+C handler.
std::atomic<bool>* CancelFlag = nullptr;

extern "C" void OnInterrupt(int)
{
    Interrupted = true;
    if (CancelFlag)
        CancelFlag->store(false);
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

/// For --window fit and a window that grows to the object: the object's extent over 16 frames spread
/// through the first queued recording (or image folder), before any analysis, so the window is chosen
/// for the whole recording; with the size of its frames.
TObjectExtent ExtentOfFirstRecording(TPipelineState& state, const TOptions& options, int& frameWidth, int& frameHeight)
{
    TTinyAvi own;
    TTinyAvi* reader = &own;
    if (state.Reader.IsImageSequence() && state.Reader.FolderCount() > 0) {
        if (!state.Reader.SelectFolder(0))
            return {};
        reader = &state.Reader;
    } else if (state.OpenFiles.Count <= 0 ||
               !own.OpenRecording(state.OpenFiles.Items[0].FileName, options.EditMinFrame, options.EditMaxFrame)) {
        return {};
    }
    frameWidth = reader->FrameWidth();
    frameHeight = reader->FrameHeight();
    return ObjectExtentOnRecording(*reader, options);
}

/// The object's extent on the five best usable frames of the analysed recording.
TObjectExtent ExtentOnBestFrames(TPipelineState& state, const TOptions& options)
{
    std::vector<int> best;
    for (std::size_t k = 0; k < 5 && k < state.Frames.Order.size(); ++k)
        if (FrameUsable(state.Frames, state.Frames.Order[k]))
            best.push_back(state.Frames.Order[k]);
    std::lock_guard guard(state.FrameLock);
    return ObjectExtentOnFrames(state.Reader, best, options);
}

/// Alignment points on the analysed recording, as a desktop user would set them after "2) Analyse":
/// loaded from the list, or a grid on the best frame as the frame view shows it. With mapFile, that
/// picture with the points drawn on it is written too. Returns the number of points, -1 on a write
/// failure.
int PlaceAlignmentPoints(TPipelineState& state, const TOptions& options, const std::vector<TAPListEntry>& list,
                         const std::string& mapFile, std::string& how)
{
    TFrames& frames = state.Frames;
    const int best = frames.Order.empty() ? 0 : frames.Order[0];
    PrepareFrame(state, options, best, true, false);
    TPicture picture = RenderFrameWindow(frames.Frame(best), state.Window, frames.ColourMode);
    if (!list.empty()) {
        if (options.ReplaceAPs)
            ClearAlignmentPoints(frames);
        for (const auto& e : list)
            AddAlignmentPoint(frames, state.Window, options.SurfaceMode, e.X, e.Y, false, false,
                              e.Size > 0 ? e.Size : PointSizeInUse(frames, options));
        how = "loaded";
    } else {
        const TGridPlacement placement = PlaceAPsInGridReported(frames, state.Window, options, picture);
        if (const std::string warning = GridPlacementWarning(placement); !warning.empty())
            state.Log.WriteLog("  " + warning);
        how = "placed in a grid (object peak " + std::to_string(placement.ObjectPeak) + ", \"Min Bright\" " +
            std::to_string(placement.Threshold) + (options.MinBrightAuto ? " automatic)" : ")");
    }
    if (!mapFile.empty()) {
        DrawAlignmentOverlay(picture, frames, state.Window, options);
        std::string error;
        if (!WritePngRgb8(mapFile, picture.Width(), picture.Height(), picture.Rgb().data(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            state.LastFailure = error;
            return -1;
        }
    }
    return frames.APCount;
}

/// A text file written under a temporary name and renamed when whole; a failure is said on stderr.
bool WriteText(const std::string& fileName, const std::string& text)
{
    std::string error;
    if (!WriteWholeFile(fileName, text, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

/// The run report: stage times as shown, frame and point counts, the files written.
bool WriteReport(const std::string& fileName, const TPipelineState& state, const TOptions& options,
                 const cli::TTerminalView& view, TRunResult result, const TFinishSettings& finishing,
                 const std::vector<TFinishedStack>& finished)
{
    nlohmann::ordered_json report;
    report["result"] = result == TRunResult::Completed ? "completed"
        : result == TRunResult::Cancelled              ? "cancelled"
                                                       : "halted";
    report["frames"] = state.Frames.Count;
    report["enabled_frames"] = state.Frames.EnabledCount;
    report["unreadable_frames"] = state.Frames.UnreadableCount;
    report["unregistered_frames"] = state.Frames.SurfaceFailedCount;
    report["alignment_points"] = state.Frames.APCount;
    const TTurbulenceScale& t = state.Frames.Turbulence;
    nlohmann::ordered_json size;
    size["size"] = PointSizeInUse(state.Frames, options);
    size["automatic"] = options.APSizeAuto;
    if (options.APSizeAuto) {
        size["measured"] = t.Measured;
        if (t.Measured) {
            size["turbulence_scale"] = t.Scale;
            size["scale_beyond_measured"] = t.Beyond;
            size["scale_within_nearest"] = t.Within;
            size["local_shift_rms"] = t.FieldShift;
            size["probe_noise"] = t.NoiseShift;
            size["probe_size"] = t.ProbeSize;
            size["probes"] = t.Probes;
            size["frames"] = t.Frames;
            size["lowest_size"] = t.LowestSize;
        } else {
            size["problem"] = t.Problem;
        }
    }
    report["alignment_point_size"] = size;
    const TPlaneOffsets& planes = state.LastStackFacts.PlaneOffsets;
    if (planes.Measured) {
        auto plane = [](const TPlaneOffset& o) {
            return nlohmann::ordered_json{{"x", o.X}, {"y", o.Y}, {"moved_back", o.Shifted}};
        };
        report["colour_planes"] = {{"red", plane(planes.Red)}, {"blue", plane(planes.Blue)}};
    } else if (!planes.Problem.empty()) {
        report["colour_planes"] = {{"problem", planes.Problem}};
    }
    report["reference_frames"] = state.ReferenceCount;
    report["stages"] = nlohmann::ordered_json::array();
    for (const auto& [stage, time] : view.StageTimes())
        report["stages"].push_back({{"stage", stage}, {"time", time}});
    report["files"] = state.WrittenFiles;
    if (!finished.empty()) {
        report["finished"] = nlohmann::ordered_json::array();
        for (const auto& done : finished)
            report["finished"].push_back(FinishJson(finishing, done));
    }
    // Names that are not UTF-8 (Linux allows any bytes) are written with replacement characters.
    return WriteText(fileName, report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

/// The per-frame table of an analysis and the quality graph.
int ReportAnalysis(TPipelineState& state, const std::string& csvFile, const std::string& graphFile, int graphWidth,
                   int graphHeight, bool json)
{
    TFrames& frames = state.Frames;
    const double best = frames.Order.empty() ? 0.0 : frames.Frame(frames.Order[0]).Quality;
    const double worst = frames.MinPositiveQuality;
    std::string table = "frame,quality,quality_percent,rank,centre_x,centre_y,duplicate,artifact,enabled,unreadable\n";
    int usable = 0, duplicates = 0, artifacts = 0;
    char line[256];
    nlohmann::ordered_json perFrame = nlohmann::ordered_json::array();
    for (int f = 0; f < frames.Count; ++f) {
        const auto& info = frames.Frame(f);
        const bool artifact = info.Quality == QualityArtifact;
        const bool enabled = frames.Enabled[f] != 0;
        usable += info.Quality > 0;
        duplicates += info.Duplicate;
        artifacts += artifact;
        const double percent = best > worst ? RelativeQuality(info.Quality, best, worst) : 0.0;
        std::snprintf(line, sizeof line, "%d,%.6g,%.1f,%d,%.2f,%.2f,%d,%d,%d,%d\n", f, info.Quality, percent, info.Rank,
                      info.CentreX, info.CentreY, info.Duplicate ? 1 : 0, artifact ? 1 : 0, enabled ? 1 : 0,
                      info.Unreadable ? 1 : 0);
        table += line;
        if (json)
            perFrame.push_back({{"frame", f},
                                {"quality", info.Quality},
                                {"quality_percent", percent},
                                {"rank", info.Rank},
                                {"centre_x", info.CentreX},
                                {"centre_y", info.CentreY},
                                {"duplicate", info.Duplicate},
                                {"artifact", artifact},
                                {"enabled", enabled},
                                {"unreadable", info.Unreadable}});
    }
    if (json) {
        nlohmann::ordered_json doc;
        doc["frames"] = frames.Count;
        doc["usable"] = usable;
        doc["duplicates"] = duplicates;
        doc["artifacts"] = artifacts;
        doc["unreadable"] = frames.UnreadableCount;
        doc["best_frame"] = frames.Order.empty() ? -1 : frames.Order[0];
        doc["reference_frames"] = state.ReferenceCount;
        doc["per_frame"] = std::move(perFrame);
        std::printf("%s\n", doc.dump(2).c_str());
    }
    if (csvFile.empty()) {
        if (!json)
            std::fputs(table.c_str(), stdout);
    } else if (!WriteText(csvFile, table)) {
        return ExitFailed;
    }
    std::fprintf(stderr,
                 "analysed %d frames: %d usable, %d duplicates, %d with artifacts, %d unreadable; best frame %d; %d "
                 "reference frames\n",
                 frames.Count, usable, duplicates, artifacts, frames.UnreadableCount,
                 frames.Order.empty() ? -1 : frames.Order[0], state.ReferenceCount);
    if (!graphFile.empty()) {
        const TPicture graph = UpdateQualityGraph(frames, graphWidth, graphHeight, 0, false);
        std::string error;
        if (!WritePngRgb8(graphFile, graph.Width(), graph.Height(), graph.Rgb().data(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

/// One entry of a batch list: the recording and, where its stacks would land on another entry's,
/// the prefix that keeps them apart.
struct TBatchEntry {
    std::string File;
    std::string Prefix;
};

/// The entries of a list file (one recording per line; blank lines and lines starting with # are
/// skipped; relative paths are taken from the list's folder), each path once, with prefixes for
/// entries whose stacks would collide: same name in the same output folder (the shared --output-dir,
/// or the recording's own folder). The prefixes depend on the whole list, so that jobs given
/// different slots of it agree.
bool ReadBatchList(const std::string& listFile, bool sharedOutput, std::vector<TBatchEntry>& entries,
                   std::string& error)
{
    std::ifstream in(listFile);
    if (!in) {
        error = "cannot read the list " + listFile;
        return false;
    }
    const std::filesystem::path base = std::filesystem::absolute(listFile).parent_path();
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        std::filesystem::path path(line);
        if (path.is_relative())
            path = base / path;
        const std::string file = path.lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), file) != seen.end())
            continue;
        seen.push_back(file);
        entries.push_back({file, {}});
    }
    // Entries whose stacks share a name and a folder get a prefix: the recording's folder name,
    // then with its extension, then its place in the list, whichever first tells them apart.
    auto key = [&](const TBatchEntry& e) {
        const std::filesystem::path p(e.File);
        return (sharedOutput ? std::string() : p.parent_path().string()) + "/" + p.stem().string();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::size_t> same;
        for (std::size_t j = 0; j < entries.size(); ++j)
            if (key(entries[j]) == key(entries[i]))
                same.push_back(j);
        if (same.size() < 2)
            continue;
        const std::filesystem::path p(entries[i].File);
        auto unique = [&](auto name) {
            for (std::size_t j : same)
                if (j != i && name(std::filesystem::path(entries[j].File)) == name(p))
                    return false;
            return true;
        };
        auto folder = [](const std::filesystem::path& q) { return q.parent_path().filename().string(); };
        auto folderAndKind = [&](const std::filesystem::path& q) {
            return folder(q) + "_" + q.extension().string().substr(1);
        };
        entries[i].Prefix = unique(folder) ? folder(p)
            : unique(folderAndKind)        ? folderAndKind(p)
                                           : "entry" + std::to_string(i + 1);
    }
    return true;
}

}  // namespace

void CatchInterrupt(std::atomic<bool>* processing)
{
    CancelFlag = processing;
    std::signal(SIGINT, OnInterrupt);
}

void ReleaseInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
    CancelFlag = nullptr;
}

CLI::App* AddStackCommand(CLI::App& app, TStackArgs& args)
{
    CLI::App* command =
        app.add_subcommand("stack",
                           "analyses the first recording, places a grid of alignment points on its best frame as the "
                           "frame view shows it (or loads --aps), then stacks every recording given: recordings, image "
                           "folders, or images of one folder");
    command->add_option("FILE", args.Flags.Files, "recordings (SER, AVI), image folders or images of one folder")
        ->type_name("");
    AddRunOptions(*command, args.Flags, TRunCommand::Stack);
    CLI::Option* list =
        command
            ->add_option("--from-list", args.ListFile,
                         Wrapped("every recording of LIST (one per line; # comments; relative to the list's folder) "
                                 "stacked on its own, with its own analysis and grid"))
            ->type_name("LIST")
            ->check(ExistingFile())
            ->group("Batches");
    command
        ->add_option_function<std::string>(
            "--jobs-slot",
            [&args](const std::string& text) {
                const auto slash = text.find('/');
                std::from_chars(text.data(), text.data() + slash, args.Slot);
                std::from_chars(text.data() + slash + 1, text.data() + text.size(), args.Slots);
            },
            Wrapped("only entries K, K+N, K+2N, ... of the list (counting from 1), so that N jobs of a scheduler "
                    "share it"))
        ->type_name("K/N")
        ->check(Shaped(
            [](const std::string& text) {
                const auto slash = text.find('/');
                long long k = 0, n = 0;
                return slash != std::string::npos && ParseWholeNumber(text.substr(0, slash), k) &&
                    ParseWholeNumber(text.substr(slash + 1), n) && n >= 1 && n <= 1000000 && k >= 1 && k <= n;
            },
            "K/N with 1 <= K <= N"))
        ->needs(list)
        ->group("Batches");
    return command;
}

CLI::App* AddAnalyseCommand(CLI::App& app, TStackArgs& args)
{
    CLI::App* command = app.add_subcommand(
        "analyse",
        "measures, ranks and prints every frame's quality (a table, or JSON), with the quality graph "
        "and the alignment points on request");
    command->alias("analyze");
    command->add_option("FILE", args.Flags.Files, "a recording, an image folder or images of one folder")
        ->type_name("");
    AddRunOptions(*command, args.Flags, TRunCommand::Analyse);
    return command;
}

/// Why the paths given to stack or analyse cannot be run together, or empty: recordings are not mixed
/// with image folders or loose images, loose images lie in one folder, analyse takes one recording.
std::string RefusedPaths(const std::vector<std::string>& files, const TPathSorting& sorting, bool analyseOnly)
{
    const auto imageFolders = sorting.Folders.size(), images = sorting.Images.size(),
               videos = sorting.Recordings.size();
    if (files.empty())
        return std::string(analyseOnly ? "analyse" : "stack") + " needs a recording";
    if ((imageFolders > 0 || images > 0) && videos > 0)
        return "give either recordings or image folders and images, not both";
    if (imageFolders > 0 && images > 0)
        return "give either image folders or loose images, not both";
    for (const auto& f : sorting.Images)
        if (std::filesystem::absolute(f).parent_path() != std::filesystem::absolute(files.front()).parent_path())
            return "loose images must lie in one folder (" + f + ")";
    if (analyseOnly && (videos > 1 || imageFolders > 1))
        return "analyse takes one recording";
    return {};
}

int RunPipeline(const TRunFlags& flags, const std::vector<std::string>& files, bool analyseOnly,
                const TSwitches& switches, const std::string& batchPrefix)
{
    // The settings file first, so that the flags apply on top of it.
    const TProgramFolders folders = LocateProgramFolders();
    const std::string settingsFile =
        flags.SettingsFile.empty() ? folders.SettingsFolder + "Pixelharvest.ini" : flags.SettingsFile;
    TIniFile ini = ReadIniFile(settingsFile);
    TRunSettings run;
    TSettingsExtras extras;
    LoadSettings(ini, run.Options, extras, ProcessorCount());
    // Derotation is remembered with the experimental window's figures, and honoured here as there.
    TakeRememberedDerotation(extras, run.Options);
    if (!extras.DefaultKernel.empty())
        (void)LoadKernelFile(extras.DefaultKernel, run.Options);
    run.BufferingMode = extras.BufferingMode;
    flags.ApplyTo(run);
    TOptions& options = run.Options;
    if (!batchPrefix.empty())
        options.OutputPrefix = options.OutputPrefix.empty() ? batchPrefix : options.OutputPrefix + "_" + batchPrefix;

    std::string error;
    if (!run.KernelFile.empty() && !LoadKernelFile(run.KernelFile, options))
        error = "cannot read the kernel file " + run.KernelFile;
    TFinishSettings finishing;
    const bool finish = !run.FinishPreset.empty() && !analyseOnly;
    if (error.empty() && finish && !ReadPresetFile(run.FinishPreset, finishing, error))
        error = "the finishing preset cannot be used: " + error;
    const TPathSorting sorting = SortPaths(files);
    const bool imageFolders = !sorting.Folders.empty();
    if (error.empty())
        error = RefusedPaths(files, sorting, analyseOnly);
    if (error.empty() && !options.OutputFolder.empty() && !std::filesystem::is_directory(options.OutputFolder))
        error = "the output folder " + options.OutputFolder + " does not exist";
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ExitUsage;
    }

    if (flags.SaveSettings) {
        extras.BufferingMode = run.BufferingMode;
        SaveSettings(ini, options, extras);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(settingsFile).parent_path(), ec);
        if (!WriteIniFile(settingsFile, ini, error))
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    // The desktop program's hand-overs to viewers and editors are not started from a terminal run
    // (the settings file keeps them).
    options.AfterStackViewer = options.AfterStackEditor = options.AfterStackWavelet = false;

    TTerminalView view(stderr, run.Quiet, run.Verbose);
    TController control;
    TPipelineState& state = control.Core();
    state.Log.Listener = [&view](const std::string& line) { view.PrintLine(line); };
    control.StartUp(LocateProgramFolders(), switches, run.BufferingMode, options);

    // Folders: one recording each (the run queues them itself); loose images: one recording of
    // those frames, in the order of their names.
    const TQueueOutcome queued = control.QueuePaths(files, options, TQueueRules{});
    for (const auto& [file, reason] : queued.Refused) {
        if (imageFolders)
            view.RecordingNotOpened(file, reason);
        else
            view.PrintLine("ignored " + file + ": " + reason);
    }
    if (imageFolders && queued.Count == 0)
        return 1;

    for (const auto& [file, flat] : {std::pair{run.DarkFile, false}, std::pair{run.FlatFile, true}}) {
        if (!file.empty() && !LoadMaster(state.Calibration, flat, file, state.Reader, error)) {
            std::fprintf(stderr, "cannot load the master %s %s: %s\n", flat ? "flat" : "dark", file.c_str(),
                         error.c_str());
            return ExitUsage;
        }
    }

    std::vector<TAPListEntry> apList;
    if (!run.ApsFile.empty()) {
        std::ifstream in(run.ApsFile);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in || !ParseAlignmentPointList(text.str(), apList, error)) {
            std::fprintf(stderr, "%s: %s\n", run.ApsFile.c_str(), in ? error.c_str() : "cannot be read");
            return ExitUsage;
        }
    }

    if (run.WindowFit && !options.SurfaceMode) {
        int frameWidth = 400, frameHeight = 400;
        const TObjectExtent extent = ExtentOfFirstRecording(state, options, frameWidth, frameHeight);
        const auto [w, h] = WindowFittingObject(extent, frameWidth, frameHeight);
        options.TrackWidth = w / 8;
        options.TrackHeight = h / 8;
        state.Log.WriteLog(
            extent.Found ? "window " + std::to_string(w) + " x " + std::to_string(h) + " fits the object (about " +
                    std::to_string(extent.Width()) + " x " + std::to_string(extent.Height()) + " pixels)"
                         : "no object found for --window fit: window " + std::to_string(w) + " x " + std::to_string(h));
    } else if (!options.SurfaceMode && options.WindowGrows && !run.WindowTyped) {
        // A window too small for the object grows to hold it; one the user typed stays as typed.
        int frameWidth = 400, frameHeight = 400;
        const TObjectExtent extent = ExtentOfFirstRecording(state, options, frameWidth, frameHeight);
        const int w0 = 8 * options.TrackWidth, h0 = 8 * options.TrackHeight;
        const auto [w, h] = WindowHoldingObject(extent, w0, h0, frameWidth, frameHeight);
        if (w != w0 || h != h0) {
            options.TrackWidth = w / 8;
            options.TrackHeight = h / 8;
            state.Log.WriteLog("window grown from " + std::to_string(w0) + " x " + std::to_string(h0) + " to " +
                               std::to_string(w) + " x " + std::to_string(h) + " to hold the object (about " +
                               std::to_string(extent.Width()) + " x " + std::to_string(extent.Height()) +
                               " pixels); --window " + std::to_string(w0) + "x" + std::to_string(h0) +
                               " keeps it as it was");
        }
    }

    CatchInterrupt(&state.Processing);
    const bool wantPoints = !analyseOnly || !run.ApMapFile.empty();
    const int problemsBefore = view.ProblemCount();
    view.HoldDone(!analyseOnly);  // "Done!" once, when the stacks are written
    TRunResult result = control.Analyse(options, view, !analyseOnly);
    // A recording whose frames cannot be read gives no grid (said above): the next one in the queue
    // is analysed instead, so that the queue goes on.
    while (!analyseOnly && result == TRunResult::Completed && !state.Frames.AnalysisDone &&
           view.ProblemCount() > problemsBefore && control.SkipFirstRecording())
        result = control.Analyse(options, view, true);
    if (result == TRunResult::Completed && state.Frames.AnalysisDone && !options.SurfaceMode) {
        const std::string warning = WindowCutsObjectWarning(ExtentOnBestFrames(state, options), state.Window);
        if (!warning.empty())
            state.Log.WriteLog("warning: " + warning + "; a larger --window, or --window fit, keeps them");
    }
    // Too few readable frames for a stack: no points; the stack run says why, once.
    const bool stackable = state.Frames.Count - state.Frames.UnreadableCount >= MinimumStackFrames;
    if (result == TRunResult::Completed && wantPoints && state.Frames.AnalysisDone && (analyseOnly || stackable)) {
        std::string how;
        const int placed = PlaceAlignmentPoints(state, options, apList, run.ApMapFile, how);
        if (!run.Quiet)
            view.PrintLine(std::to_string(placed) + " alignment points " + how);
        if (placed < 0)
            result = TRunResult::Halted;
    }
    if (result == TRunResult::Completed && Interrupted)
        result = TRunResult::Cancelled;
    // The grid comes from the first recording: when it could not be analysed there is nothing to
    // stack with (said once: the driver names a recording whose frames could not be read).
    const bool analysed = state.Frames.AnalysisDone;
    if (result == TRunResult::Completed && !analyseOnly && !analysed && view.ProblemCount() == problemsBefore)
        view.ReportProblem("Nothing was stacked: " + files.front() + " could not be analysed");
    // With finishing, "Done!" waits until the finished copies are written too.
    view.HoldDone(finish);
    if (result == TRunResult::Completed && !analyseOnly && analysed)
        result = control.Stack(options, view);
    std::vector<TFinishedStack> finished;
    int finishFailures = 0;
    if (finish && result == TRunResult::Completed) {
        // The run has just written these stacks: their finished copies are this run's to replace.
        std::atomic<bool> going{true};
        CatchInterrupt(&going);
        finished = FinishStacks(state.WrittenFiles, finishing, true, ProcessorCount(), &going);
        for (const auto& done : finished) {
            if (done.Error.empty()) {
                view.PrintLine(FinishSummary(done));
            } else {
                view.ReportProblem("No finished copy of " + done.Raw + ": " + done.Error);
                ++finishFailures;
            }
        }
        if (!going)
            result = TRunResult::Cancelled;
        else if (finishFailures == 0 && view.DoneWithheld())
            view.PrintLine("Done!");
    }
    view.HoldDone(false);
    ReleaseInterrupt();

    if (result == TRunResult::Halted) {
        std::fprintf(stderr, "%s\n", state.LastFailure.c_str());
        return ExitHalted;
    }
    int status = view.NotOpenedCount() > 0 || view.ProblemCount() > 0 ? 1 : 0;
    if (!run.ReportFile.empty() && !WriteReport(run.ReportFile, state, options, view, result, finishing, finished))
        status = 1;
    if (result == TRunResult::Completed && analyseOnly && state.Frames.Count > 0 && status == 0)
        status = ReportAnalysis(state, run.CsvFile, run.GraphFile, run.GraphWidth, run.GraphHeight, run.Json);
    // The last run's headline may be "Done!" for the recordings that went well; the last word
    // before the program's own goodbye belongs to the ones that did not.
    const int failures = view.NotOpenedCount() + view.ProblemCount();
    if (result != TRunResult::Cancelled && failures > 0 && !analyseOnly)
        view.PrintLine("Not everything was stacked: " + std::to_string(failures) +
                       (failures == 1 ? " problem" : " problems") + " above");
    control.ShutDown();
    if (result == TRunResult::Cancelled)
        return ExitCancelled;
    return status;
}

int RunAnalyse(const TStackArgs& args, const TSwitches& switches)
{
    return RunPipeline(args.Flags, args.Flags.Files, true, switches);
}

int RunStack(const TStackArgs& args, const TSwitches& switches)
{
    if (args.ListFile.empty())
        return RunPipeline(args.Flags, args.Flags.Files, false, switches);
    // Every recording of the list stacked on its own (its own analysis and grid), or with a slot
    // only entries K, K + N, ... (counting from 1). Exit status: the worst of the runs.
    if (!args.Flags.Files.empty()) {
        std::fputs("give either --from-list or recordings, not both\n", stderr);
        return ExitUsage;
    }
    std::vector<TBatchEntry> entries;
    std::string error;
    if (!ReadBatchList(args.ListFile, args.Flags.OutputDirGiven, entries, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ExitUsage;
    }
    int status = ExitDone;
    for (std::size_t i = static_cast<std::size_t>(args.Slot - 1); i < entries.size();
         i += static_cast<std::size_t>(args.Slots)) {
        const TBatchEntry& e = entries[i];
        std::printf("stacking %zu/%zu %s\n", i + 1, entries.size(), e.File.c_str());
        std::fflush(stdout);
        const int result = RunPipeline(args.Flags, {e.File}, false, switches, e.Prefix);
        if (result == ExitCancelled || result == ExitUsage)
            return result;  // interrupted, or options every run would refuse
        status = std::max(status, result);
    }
    return status;
}

}  // namespace ph::cli
