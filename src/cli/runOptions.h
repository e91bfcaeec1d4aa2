// The options of a run (stack, analyse, watch): what each flag changes, kept in the order given so
// that they apply on top of the settings file and a later flag wins over an earlier one.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "run/options.h"

namespace CLI {
class App;
}

namespace ph::cli {

/// What a run is set to: the processing options and what only the command line knows.
struct TRunSettings {
    TOptions Options;
    int BufferingMode = 2;  ///< 0 off, 1 on, 2 automatic (the settings file's default)
    bool Quiet = false;
    bool Verbose = false;
    bool WindowFit = false;
    bool WindowTyped = false;  ///< --window WxH: the size stays as typed
    bool Json = false;
    std::string CsvFile, GraphFile, ApsFile, ApMapFile, ReportFile, DarkFile, FlatFile, KernelFile;
    std::string FinishPreset;  ///< a finishing preset: every raw stack also gets its "_finished" copy
    int GraphWidth = 480, GraphHeight = 200;
};

/// The flags of one run as parsed: each a change to the settings, in the order given.
struct TRunFlags {
    std::vector<std::function<void(TRunSettings&)>> Changes;
    std::vector<std::string> Files;
    std::string SettingsFile;  ///< empty: the default place
    bool SaveSettings = false;
    bool OutputDirGiven = false;

    void ApplyTo(TRunSettings& settings) const
    {
        for (const auto& change : Changes)
            change(settings);
    }
};

enum class TRunCommand {
    Stack,
    Analyse,
    Watch
};

/// Adds the run options to a subcommand, in the help's groups (input, quality, alignment points,
/// stacking, output, general); analyse also gets its table, graph and map outputs.
void AddRunOptions(CLI::App& command, TRunFlags& flags, TRunCommand kind);

/// "100,500" into up to four values (the rest 0), each 0..maximum.
bool ParseStackSets(const std::string& text, int maximum, std::array<int, 4>& values);

}  // namespace ph::cli
