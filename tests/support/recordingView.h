// A view that writes down everything the pipeline shows, as short text lines, so that tests can
// assert on order and content. Hooks let a test act at a given moment (cancel, throw).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/pipelineView.h"

namespace ph::test {

// Each override reduces its call to one line, a fixed keyword followed by the arguments, and
// passes it to Record. Tests match these texts literally, so changing a keyword or a separator
// here breaks their expectations. Nothing in the class empties Events; it grows for as long as the
// view lives.
class TRecordingView : public TPipelineView {
public:
    std::vector<std::string> Events;
    /// Called after an event has been recorded, with its text.
    std::function<void(const std::string&)> OnEvent;

    /// Events that start with prefix, in order.
    [[nodiscard]] std::vector<std::string> With(const std::string& prefix) const;
    // Compares the whole text, unlike With: after SetFilesGauge(1, 3), Saw("files 1/3") is true
    // and Saw("files") is false.
    [[nodiscard]] bool Saw(const std::string& event) const;

    // Pumps are recorded too, so OnEvent also runs at each pump and a test can act there, between
    // two visible changes.
    void Pump() override { Record("pump"); }
    void SetStageIcon(TStage stage, TStageState state) override;
    void SetStageTime(TStage stage, const std::string& text) override;
    void SetFilesGauge(int position, int maximum) override;
    void SetStageGauge(int position, int maximum) override;
    void SetNotes(const std::string& text) override { Record("notes " + text); }
    // Has a keyword of its own, but With("notes") matches both kinds of line; With("notes ") with
    // the trailing space picks out the first kind alone.
    void SetNotes2(const std::string& text) override { Record("notes2 " + text); }
    void SetStatusPanel(int panel, const std::string& text) override;
    void SetStatusHint(const std::string& text) override { Record("hint " + text); }
    void SetFrameViewCaption(const std::string& text) override { Record("caption " + text); }
    void SetControlsEnabled(bool enabled, bool secondary) override;
    void SetCancelEnabled(bool enabled) override { Record(std::string("cancel ") + (enabled ? "on" : "off")); }
    void SetStackEnabled(bool enabled) override { Record(std::string("stack ") + (enabled ? "on" : "off")); }
    void SetMonitorFolderVisible(bool visible) override
    {
        Record(std::string("monitor ") + (visible ? "shown" : "hidden"));
    }
    void SetFrameControlsEnabled(bool enabled) override { Record(std::string("frames ") + (enabled ? "on" : "off")); }
    void SetFrameSliderMaximum(int maximum) override { Record("slider max " + std::to_string(maximum)); }
    void SetReferenceCountMaximum(int maximum) override { Record("refcount max " + std::to_string(maximum)); }
    void UseStandardFrameOrder() override { Record("standard order"); }
    void ShowFrame(int index) override { Record("show frame " + std::to_string(index)); }
    void RefreshFrameView() override { Record("refresh"); }
    void SetAPCountLabel(const std::string& text) override { Record("aps " + text); }
    void SetMemoryLabels(const std::string& usage, const std::string& amounts) override
    {
        // Both labels share one line, joined by a space, so a single call stays a single event.
        Record("memory " + usage + " " + amounts);
    }
    void SetReferenceCount(int count) override { Record("refcount " + std::to_string(count)); }
    void ShowMessage(const std::string& text) override { Record("message " + text); }
    void ReportProblem(const std::string& text) override { Record("problem " + text); }
    void ReportWarning(const std::string& text) override { Record("warning " + text); }
    void SetDrizzleAdvice(const std::string& text) override { Record("drizzle advice " + text); }
    void FileWritten(const std::string& fileName) override { Record("written " + fileName); }
    void RecordingNotOpened(const std::string& fileName, const std::string& reason) override
    {
        // The name comes first and the reason after a colon, so With("not opened " + fileName)
        // finds the line whatever the reason was.
        Record("not opened " + fileName + ": " + reason);
    }

private:
    // Every override ends here, which keeps Events in call order and gives the hook one place to
    // run from.
    void Record(const std::string& event);
};

}  // namespace ph::test
