// What each subcommand does with the arguments parsed for it. Each returns the program's exit status.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commandLine.h"
#include "driver/finishStacks.h"
#include "driver/startup.h"

namespace ph::cli {

int RunInfo(const TInfoArgs& args);
int RunCompare(const TCompareArgs& args);
int RunProve(const TProveArgs& args);
int RunFinish(const TFinishArgs& args);
int RunMaster(const TMasterArgs& args);
int RunSample(const TSampleArgs& args);
/// "stack": the recordings given, or every entry of the list (of the job's slot) on its own.
int RunStack(const TStackArgs& args, const TSwitches& switches);
int RunAnalyse(const TStackArgs& args, const TSwitches& switches);
int RunWatch(const TWatchArgs& args, const TSwitches& switches);

/// One run of the pipeline over files with the flags applied on top of the settings file; a batch
/// prefix goes after the user's own.
int RunPipeline(const TRunFlags& flags, const std::vector<std::string>& files, bool analyseOnly,
                const TSwitches& switches, const std::string& batchPrefix = {});

/// A finished copy as the reports carry it: the settings, the estimated PSF and what each step did.
nlohmann::ordered_json FinishJson(const TFinishSettings& settings, const TFinishedStack& done);
/// One line for the terminal: the file written, the PSF and the iterations.
std::string FinishSummary(const TFinishedStack& done);

/// Ctrl+C was pressed (also between runs).
extern std::atomic<bool> Interrupted;
/// While a run is going, Ctrl+C clears its processing flag (cancel); a second Ctrl+C ends the program.
void CatchInterrupt(std::atomic<bool>* processing);
void ReleaseInterrupt();

}  // namespace ph::cli
