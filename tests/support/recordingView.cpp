/*
 * Turns calls on the view into text lines in one shared list and lets a test query that list. The
 * setters below format their arguments and hand the line to Record, which stores it and then runs
 * the test's hook; With and Saw only read what has been stored.
 */
#include "support/recordingView.h"

#include <algorithm>

namespace ph::test {

std::vector<std::string> TRecordingView::With(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& e : Events)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

bool TRecordingView::Saw(const std::string& event) const
{
    return std::find(Events.begin(), Events.end(), event) != Events.end();
}

void TRecordingView::SetStageIcon(TStage stage, TStageState state)
{
    // Stage and state go in as their enum numbers, so renumbering either enum changes the expected
    // text.
    Record("icon " + std::to_string(static_cast<int>(stage)) + " " + std::to_string(static_cast<int>(state)));
}

void TRecordingView::SetStageTime(TStage stage, const std::string& text)
{
    Record("time " + std::to_string(static_cast<int>(stage)) + " " + text);
}

void TRecordingView::SetFilesGauge(int position, int maximum)
{
    Record("files " + std::to_string(position) + "/" + std::to_string(maximum));
}

void TRecordingView::SetStageGauge(int position, int maximum)
{
    Record("gauge " + std::to_string(position) + "/" + std::to_string(maximum));
}

void TRecordingView::SetStatusPanel(int panel, const std::string& text)
{
    Record("panel " + std::to_string(panel) + " " + text);
}

void TRecordingView::SetControlsEnabled(bool enabled, bool secondary)
{
    Record(std::string("controls ") + (enabled ? "on" : "off") + (secondary ? " on" : " off"));
}

void TRecordingView::Record(const std::string& event)
{
    // Stored before the hook runs, so a hook that throws or searches Events finds this event
    // already there.
    Events.push_back(event);
    if (OnEvent)
        OnEvent(event);
}

}  // namespace ph::test
