/*
 * Turns the events of a run into text on one output stream: a bar redrawn in place when the stream
 * is a terminal, plain lines otherwise. A busy stage opens the bar, gauge and pump calls redraw
 * it, and the stage's time text closes it and leaves a final line. The methods share the bar's
 * state, so text that must stand alone first erases or closes the bar. Quiet drops the bar and
 * ordinary lines, while messages, problems and warnings still appear.
 */
#include "cli/terminalView.h"

#include <algorithm>
#include <unistd.h>

#include "run/processHelpers.h"

namespace ph::cli {

// Quiet wins over verbose: with both set Verbose is false, so later code can test Verbose alone.
TTerminalView::TTerminalView(std::FILE* out, bool quiet, bool verbose)
    : Out(out), Quiet(quiet), Verbose(verbose && !quiet), Interactive(::isatty(::fileno(out)) == 1)
{
}

void TTerminalView::SetMemoryLabels(const std::string& usage, const std::string& amounts)
{
    const std::string text = usage + " " + amounts;
    if (!Verbose || text == LastMemory)
        return;
    LastMemory = text;
    PrintLine(text);
}

void TTerminalView::Pump()
{
    DrawBar(false);
}

void TTerminalView::SetStageIcon(TStage stage, TStageState state)
{
    if (state == TStageState::StageBusy) {
        // A bar still open from an earlier stage is erased here without a time line.
        EndBar();
        BarLabel = StageLabel(stage);
        BarOpen = true;
        BarStarted = std::chrono::steady_clock::now();
        Position = 0;
        LastTenth = -1;
        if (!Interactive && !Quiet) {
            std::fprintf(Out, "%s...\n", BarLabel.c_str());
            std::fflush(Out);
        }
        DrawBar(true);
    } else if ((state == TStageState::StageDone || state == TStageState::StageStopped) && BarOpen &&
               BarLabel == StageLabel(stage)) {
        // Only a finished stage is filled to 100 %; a stopped one keeps its last position. The bar
        // stays open until SetStageTime is called for the same stage.
        if (state == TStageState::StageDone)
            Position = Maximum;
        DrawBar(true);
        // The last stage has no time label of its own: its bar ends here, with its time.
        if (stage == TStage::MapRecombination) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - BarStarted).count();
            SetStageTime(stage, state == TStageState::StageDone ? FormatStageTime(seconds) : std::string("N/A"));
        }
    }
}

void TTerminalView::SetStageTime(TStage stage, const std::string& text)
{
    if (text.empty())
        return;  // a time cleared before a stage runs again
    // Recorded before the quiet checks, so StageTimes() is complete even when nothing is printed.
    Times.emplace_back(StageLabel(stage), text);
    if (BarOpen && BarLabel == StageLabel(stage)) {
        EndBar();
        if (!Quiet)
            std::fprintf(Out, "%-30s %s\n", StageLabel(stage), text.c_str());
    } else if (!Quiet) {
        std::fprintf(Out, "%-30s %s\n", StageLabel(stage), text.c_str());
    }
    std::fflush(Out);
}

void TTerminalView::SetStageGauge(int position, int maximum)
{
    Position = position;
    Maximum = maximum;
    DrawBar(false);
}

void TTerminalView::SetNotes(const std::string& text)
{
    if (DoneHeld && text == "Done!") {
        DoneSaid = true;
        return;
    }
    PrintLine(text);
}

void TTerminalView::SetNotes2(const std::string& text)
{
    // A note that repeats the log line just printed (log lines are indented) is not printed again.
    const auto first = LastLine.find_first_not_of(' ');
    // After the log line "  Frames: 200" the note "Frames: 200" is skipped, because the indent is
    // cut off before comparing.
    if (!text.empty() && (first == std::string::npos || LastLine.substr(first) != text))
        PrintLine(text);
}

void TTerminalView::ShowMessage(const std::string& text)
{
    EndBar();
    std::fprintf(Out, "%s\n", text.c_str());
    std::fflush(Out);
}

void TTerminalView::RecordingNotOpened(const std::string& fileName, const std::string& reason)
{
    ++NotOpened;
    EndBar();
    std::fprintf(Out, "cannot open %s: %s\n", fileName.c_str(), reason.c_str());
    std::fflush(Out);
}

void TTerminalView::ReportProblem(const std::string& text)
{
    ++Problems;
    EndBar();
    std::fprintf(Out, "%s\n", text.c_str());
    std::fflush(Out);
}

void TTerminalView::ReportWarning(const std::string& text)
{
    EndBar();
    std::fprintf(Out, "warning: %s\n", text.c_str());
    // Kept without the "warning: " prefix, so that SetNotes2 recognises a note with the same text
    // as a repeat.
    LastLine = text;
    std::fflush(Out);
}

void TTerminalView::SetDrizzleAdvice(const std::string& text)
{
    if (Quiet || text.empty())
        return;
    EndBar();
    std::fprintf(Out, "note: %s\n", text.c_str());
    std::fflush(Out);
}

void TTerminalView::FileWritten(const std::string& fileName)
{
    if (Quiet)
        return;
    // The bar of the stage that wrote it is finished first, so that the line stands alone.
    if (BarOpen && Interactive)
        std::fputs("\r\033[K", Out);
    // The erased bar must reach the screen before the line below, which goes out through stdout's
    // separate buffer.
    std::fflush(Out);
    std::printf("written: %s\n", fileName.c_str());
    std::fflush(stdout);
    if (BarOpen)
        DrawBar(true);
}

void TTerminalView::PrintLine(const std::string& text)
{
    if (Quiet)
        return;
    if (BarOpen && Interactive)
        std::fputs("\r\033[K", Out);
    std::fprintf(Out, "%s\n", text.c_str());
    LastLine = text;
    if (BarOpen)
        DrawBar(true);
    std::fflush(Out);
}

void TTerminalView::DrawBar(bool force)
{
    if (Quiet || !BarOpen)
        return;
    if (!Interactive) {
        // Not a terminal: with --verbose one line per tenth of the stage, so a log shows progress.
        const int tenth = Maximum > 0 ? std::clamp(10 * Position / Maximum, 0, 10) : 0;
        // With Position 57 of 200 the tenth is 570 / 200 = 2, printed as 20 %. A jump from 2 to 5
        // prints only 50 %; the start and the end have lines of their own.
        if (Verbose && tenth > LastTenth && tenth > 0 && tenth < 10) {
            LastTenth = tenth;
            std::fprintf(Out, "  %s %d %%\n", BarLabel.c_str(), 10 * tenth);
            std::fflush(Out);
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Gauge calls can come very often, so unforced redraws are at least 100 ms apart.
    if (!force && now - LastDraw < std::chrono::milliseconds(100))
        return;
    LastDraw = now;
    const int width = 30;
    // A maximum of 0 gives an empty bar instead of a division by zero. Position 50 of 200 gives
    // 0.25, hence 7 of 30 marks and 25 %.
    const double fraction = Maximum > 0 ? std::clamp(static_cast<double>(Position) / Maximum, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), ' ');
    std::fprintf(Out, "\r%-30s [%s] %3d%%", BarLabel.c_str(), bar.c_str(), static_cast<int>(fraction * 100));
    std::fflush(Out);
}

void TTerminalView::EndBar()
{
    if (BarOpen && Interactive && !Quiet)
        std::fputs("\r\033[K", Out);
    BarOpen = false;
}

}  // namespace ph::cli
