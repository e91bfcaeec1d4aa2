// The live preview of a finishing: after each change of the settings, first a draft of the part of
// the stack the view shows (with the margin the processing needs around it; Richardson-Lucy's first
// iterations only, of a colour stack on its luminance), then the whole stack finished as it will be
// saved; a newer
// change stops the older one's work at its next iteration. The work runs on a thread of its own, so
// that the window stays responsive; results are handed over through a callback on that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "driver/finishStacks.h"

namespace ph {

/// A rectangle of the stack, pixels.
struct TPreviewArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

/// One picture of the preview: the finished planes of Area (the whole stack when Whole).
struct TPreviewResult {
    int Request = 0;  ///< the number Request() returned for the settings it shows
    bool Whole = false;
    TPreviewArea Area;
    std::vector<TFloatPlane> Planes;
    TFinishReport Report;
    double Milliseconds = 0;  ///< from the request to this picture
    bool Ok = false;          ///< false: Report.Problem says why nothing could be done
};

class TFinishPreview {
public:
    /// deliver is called on the preview's own thread for every picture made (the visible part, then
    /// the whole); it must hand the result over to its own thread and return.
    TFinishPreview(int threads, std::function<void(TPreviewResult&&)> deliver);
    ~TFinishPreview();
    TFinishPreview(const TFinishPreview&) = delete;
    TFinishPreview& operator=(const TFinishPreview&) = delete;

    /// The stack to preview, measured at once (noise, PSF estimate): calling thread; stops any work.
    void SetStack(TStackPlanes stack);
    [[nodiscard]] const TStackPlanes& Stack() const { return Planes; }
    [[nodiscard]] const TStackMeasure& Measure() const { return StackMeasure; }

    /// Starts the preview of settings: a draft of the visible area (empty: of the whole) first, then
    /// the whole; work for an earlier request stops. Returns the request's number.
    int Request(const TFinishSettings& settings, TPreviewArea visible);
    /// Stops the work under way (nothing more is delivered for it).
    void Stop();

private:
    void Run();
    void Finish(const TFinishSettings& settings, TPreviewArea area, bool whole, int request,
                std::chrono::steady_clock::time_point start);

    int Threads;
    std::function<void(TPreviewResult&&)> Deliver;
    TStackPlanes Planes;
    TStackMeasure StackMeasure;
    std::mutex Lock;
    std::condition_variable Wake;
    bool Quit = false;
    bool Pending = false;
    int Latest = 0;
    TFinishSettings PendingSettings;
    TPreviewArea PendingArea;
    std::chrono::steady_clock::time_point PendingStart;
    std::atomic<bool> Going{false};  ///< cleared to stop the work under way
    std::atomic<bool> Busy{false};
    std::thread Worker;
};

}  // namespace ph
