#include "driver/finishPreview.h"

#include <algorithm>

namespace ph {

namespace {

/// Richardson-Lucy's iterations for the first picture of the visible part.
constexpr int DraftIterations = 5;

}  // namespace

TFinishPreview::TFinishPreview(int threads, std::function<void(TPreviewResult&&)> deliver)
    : Threads(std::max(1, threads)), Deliver(std::move(deliver))
{
    Worker = std::thread([this] { Run(); });
}

TFinishPreview::~TFinishPreview()
{
    {
        std::lock_guard guard(Lock);
        Quit = true;
        Going = false;
    }
    Wake.notify_all();
    Worker.join();
}

void TFinishPreview::Stop()
{
    std::unique_lock guard(Lock);
    Pending = false;
    ++Latest;
    Going = false;
    // Wait until the work under way has seen the flag, so that nothing of it is delivered later.
    Wake.wait(guard, [this] { return !Busy; });
}

void TFinishPreview::SetStack(TStackPlanes stack)
{
    Stop();
    Planes = std::move(stack);
    StackMeasure = MeasureStack(Planes.Planes, Planes.Width, Planes.Height, Threads);
}

int TFinishPreview::Request(const TFinishSettings& settings, TPreviewArea visible)
{
    {
        std::lock_guard guard(Lock);
        Pending = true;
        PendingSettings = settings;
        PendingArea = visible;
        PendingStart = std::chrono::steady_clock::now();
        ++Latest;
        Going = false;  // the older request's work stops at its next iteration
    }
    Wake.notify_all();
    return Latest;
}

void TFinishPreview::Run()
{
    for (;;) {
        TFinishSettings settings;
        TPreviewArea area;
        int request = 0;
        std::chrono::steady_clock::time_point start;
        {
            std::unique_lock guard(Lock);
            Busy = false;
            Wake.notify_all();
            Wake.wait(guard, [this] { return Quit || Pending; });
            if (Quit)
                return;
            Pending = false;
            settings = PendingSettings;
            area = PendingArea;
            request = Latest;
            start = PendingStart;
            Going = true;
            Busy = true;
        }
        // The draft of the visible part (of the whole when all of it is visible or nothing is said).
        if (area.Width <= 0 || area.Height <= 0)
            area = {0, 0, Planes.Width, Planes.Height};
        Finish(settings, area, false, request, start);
        if (Going)
            Finish(settings, {0, 0, Planes.Width, Planes.Height}, true, request, start);
    }
}

void TFinishPreview::Finish(const TFinishSettings& settings, TPreviewArea area, bool whole, int request,
                            std::chrono::steady_clock::time_point start)
{
    const int w = Planes.Width, h = Planes.Height;
    area.X = std::clamp(area.X, 0, std::max(0, w - 1));
    area.Y = std::clamp(area.Y, 0, std::max(0, h - 1));
    area.Width = std::clamp(area.Width, 1, w - area.X);
    area.Height = std::clamp(area.Height, 1, h - area.Y);
    // The part with the margin the finishing reaches across, so that its inside matches the whole's.
    const int margin = whole ? 0 : FinishReach(settings, PsfFor(settings, StackMeasure).Sigma());
    const int x0 = std::max(0, area.X - margin), y0 = std::max(0, area.Y - margin);
    const int x1 = std::min(w, area.X + area.Width + margin), y1 = std::min(h, area.Y + area.Height + margin);
    const int cw = x1 - x0, ch = y1 - y0;
    std::vector<TFloatPlane> planes;
    for (const TFloatPlane& plane : Planes.Planes) {
        TFloatPlane part(static_cast<std::size_t>(cw) * ch);
        for (int y = 0; y < ch; ++y)
            std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(y0 + y) * w + x0, cw,
                        part.begin() + static_cast<std::ptrdiff_t>(y) * cw);
        planes.push_back(std::move(part));
    }
    TPreviewResult result;
    result.Request = request;
    result.Whole = whole;
    // The first picture is a draft: Richardson-Lucy's first few iterations, which do most of its
    // work (of a colour stack on its luminance); the whole stack follows with every iteration the
    // data allow.
    TFinishSettings used = settings;
    if (!whole)
        used.MaxIterations = std::min(used.MaxIterations, DraftIterations);
    if (!whole && planes.size() == 3) {
        // A colour draft: the luminance finished alone, its change added to each colour (a third of
        // the work; the whole stack is finished colour by colour).
        std::vector<TFloatPlane> luminance{TFloatPlane(planes[0].size())};
        for (std::size_t i = 0; i < luminance[0].size(); ++i)
            luminance[0][i] = (planes[0][i] + planes[1][i] + planes[2][i]) / 3.0f;
        const TFloatPlane before = luminance[0];
        result.Ok = FinishPlanes(luminance, cw, ch, used, StackMeasure, Threads, result.Report, &Going);
        for (TFloatPlane& plane : planes)
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = std::clamp(plane[i] + luminance[0][i] - before[i], 0.0f, 1.0f);
    } else {
        result.Ok = FinishPlanes(planes, cw, ch, used, StackMeasure, Threads, result.Report, &Going);
    }
    if (!Going)
        return;  // a newer request came
    // Back to the area asked for.
    result.Area = area;
    for (const TFloatPlane& plane : planes) {
        TFloatPlane inside(static_cast<std::size_t>(area.Width) * area.Height);
        for (int y = 0; y < area.Height; ++y)
            std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(area.Y - y0 + y) * cw + (area.X - x0), area.Width,
                        inside.begin() + static_cast<std::ptrdiff_t>(y) * area.Width);
        result.Planes.push_back(std::move(inside));
    }
    result.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Deliver(std::move(result));
}

}  // namespace ph
