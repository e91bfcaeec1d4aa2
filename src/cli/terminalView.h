// The command line's view of a run on stderr: a progress bar per stage on a terminal, a line when a
// stage starts and one when it ends elsewhere (a log file, CI), the headline notes, messages and the
// log lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run/pipelineView.h"

namespace ph::cli {

/// The null view's empty answers stand for what the command line does not show (panels, the
/// frame view, control states).
class TTerminalView : public TNullView {
public:
    /// quiet: only what went wrong and the final lines; verbose: also the progress of each stage
    /// in tenths when the output is not a terminal, and the memory use as it changes.
    explicit TTerminalView(std::FILE* out, bool quiet, bool verbose = false);

    void Pump() override;
    void SetStageIcon(TStage stage, TStageState state) override;
    void SetStageTime(TStage stage, const std::string& text) override;
    void SetStageGauge(int position, int maximum) override;
    void SetNotes(const std::string& text) override;
    void SetNotes2(const std::string& text) override;
    void SetMemoryLabels(const std::string& usage, const std::string& amounts) override;
    void ShowMessage(const std::string& text) override;
    void RecordingNotOpened(const std::string& fileName, const std::string& reason) override;
    void ReportProblem(const std::string& text) override;
    /// "warning: TEXT" (counted neither as a problem nor in the exit status).
    void ReportWarning(const std::string& text) override;
    /// "note: TEXT" on stderr unless quiet, when drizzle could not pay.
    void SetDrizzleAdvice(const std::string& text) override;
    /// "written: PATH" on stdout, one line per file, unless quiet.
    void FileWritten(const std::string& fileName) override;
    /// Every stage time shown, by stage label, in order.
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& StageTimes() const { return Times; }
    /// Problems reported during the run.
    [[nodiscard]] int ProblemCount() const { return Problems; }

    /// Recordings of the run that could not be opened.
    [[nodiscard]] int NotOpenedCount() const { return NotOpened; }

    /// While held, the headline "Done!" is not printed: the analysis a stack command runs first is
    /// not the end of the command.
    void HoldDone(bool held)
    {
        DoneHeld = held;
        DoneSaid = false;
    }
    /// The run said "Done!" while it was held (since the last HoldDone).
    [[nodiscard]] bool DoneWithheld() const { return DoneSaid; }

    /// A line that is not part of a progress bar (log lines, notes).
    void PrintLine(const std::string& text);

private:
    void DrawBar(bool force);
    void EndBar();

    std::FILE* Out;
    bool Quiet;
    bool Verbose;
    bool Interactive;
    bool DoneHeld = false;
    bool DoneSaid = false;
    int LastTenth = -1;  ///< the last tenth of the stage printed (verbose, not a terminal)
    std::string LastMemory;
    bool BarOpen = false;
    std::string BarLabel;
    /// When the stage of the bar started: the stage without a time of its own (the last) is given
    /// one here.
    std::chrono::steady_clock::time_point BarStarted{};
    std::vector<std::pair<std::string, std::string>> Times;
    std::string LastLine;  ///< the last line printed
    int NotOpened = 0;
    int Problems = 0;
    int Position = 0;
    int Maximum = 0;
    std::chrono::steady_clock::time_point LastDraw{};
};

}  // namespace ph::cli
