#include "stacking/reference.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "analysis/frameAccess.h"
#include "analysis/surfaceStabilisation.h"
#include "recordings/targetClones.h"
#include "recordings/tiffFiles.h"
#include "run/poolStage.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"

namespace ph {

int ReferenceFrameCount(int count, int frames)
{
    return count < frames ? count : frames - 1;
}

// Cloned for AVX2 like the alignment's costs. A sample of 0 (no data) adds 0 to the sum and to the
// weight, which leaves both as they were: no branch, so the loop vectorises.
PH_TARGET_CLONES
void AccumulateFrame(TImageStack& acc, const TDoubleWordArray& image, int dy, int dx)
{
    const int w = acc.Width, h = acc.Height;
    const int xFirst = std::max(0, dx), xLast = std::min({w - 1, dx + w - 1, image.Width() - 1});
    const int yFirst = std::max(0, dy), yLast = std::min({h - 1, dy + h - 1, image.Height() - 1});
    for (int y = yFirst; y <= yLast; ++y) {
        const std::uint16_t* in = image[y].data();
        TStackCell* out = acc.Sum[y - dy].data() - dx;
        for (int x = xFirst; x <= xLast; ++x) {
            const std::uint16_t v = in[x];
            out[x].Value += static_cast<float>(v);
            out[x].Weight += v != 0 ? 1.0f : 0.0f;
        }
    }
}

void FinishReference(TPipelineState& state, const TImageStack& acc, bool save)
{
    const int w = acc.Width, h = acc.Height;
    TFrameInformation& entry = state.Frames.Frame(state.Frames.Count);
    entry.Image.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TStackCell& c = acc.Sum[y][x];
            entry.Image[y][x] = c.Weight > 0 ? ClampToWord(static_cast<double>(c.Value) / c.Weight) : std::uint16_t{0};
        }
    entry.LastRow = h - 1;
    entry.LastColumn = w - 1;
    if (save && !state.DebugFolder.empty()) {
        TImgWordRGB picture;
        SetImageSize(picture, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint16_t v = entry.Image[y][x];
                picture.R.Data[y][x] = v;
                picture.G.Data[y][x] = v;
                picture.B.Data[y][x] = v;
            }
        std::string error;
        (void)WriteTiff16(state.DebugFolder + "lastReferenceFrame.tif", picture, error);
    }
}

bool LastStackAsReference(const TPipelineState& state, TImageStack& acc, bool fill)
{
    const TImageStack& last = state.LastStack;
    const int s = std::max(state.StackScale, 1);
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;
    if (last.Sum.Empty())
        return false;
    if (last.Width / s == w && last.Height / s == h && last.OffsetX == state.Window.OffsetX &&
        last.OffsetY == state.Window.OffsetY) {
        if (fill)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    TStackCell sum;
                    for (int j = 0; j < s; ++j)
                        for (int i = 0; i < s; ++i) {
                            const TStackCell& c = last.Sum[s * y + j][s * x + i];
                            sum.Value += c.Value;
                            sum.Weight += c.Weight;
                        }
                    acc.Sum[y][x] = sum;
                }
        return true;
    }
    if (last.Width == w && last.Height == h) {
        if (fill)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    acc.Sum[y][x] = last.Sum[y][x];
        return true;
    }
    return false;
}

namespace {

class TCreateReferenceFrameJob : public TThreadJob {
public:
    TCreateReferenceFrameJob(TPipelineState& state, const TOptions& options, TImageStack& acc, int radius)
        : State(state), Options(options), Acc(acc), Radius(radius)
    {
    }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        while (State.Processing) {
            const int f = TakeFrame(State.FrameQueue, State.FrameLock);
            if (f < 0)
                return;
            TFrameInformation& info = frames.Frame(f);
            if (!PrepareFrame(State, Options, f, false, false)) {
                std::lock_guard guard(State.ProgressLock);
                ++State.StageProgress;
                continue;
            }
            int dx = 0, dy = 0;
            if (Options.SurfaceMode) {
                MakeHalfImage(info.Image, info.Square);
                const TAlignResult r = AlignAP(frames.APs[0].Rect, info.Square, info.Image, frames.Reference,
                                               frames.Frame(frames.Count).Image, false, Radius);
                FreeHalfImage(info.Square);
                if (r.Valid) {
                    dx = static_cast<int>(std::nearbyint(r.ShiftX));
                    dy = static_cast<int>(std::nearbyint(r.ShiftY));
                }
            }
            {
                std::lock_guard guard(State.FrameLock);
                AccumulateFrame(Acc, info.Image, dy, dx);
            }
            ReleaseFrame(State, f, false);
            std::lock_guard guard(State.ProgressLock);
            ++State.StageProgress;
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    TImageStack& Acc;
    const int Radius;
};

}  // namespace

bool BuildReferenceImage(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    TFrames& frames = state.Frames;
    const TFrameWindow& window = state.Window;
    const int w = window.WindowWidth, h = window.WindowHeight;
    TFrameInformation& entry = frames.Frame(frames.Count);
    entry.ProfileH.assign(w + 2, 0);
    entry.ProfileV.assign(h + 2, 0);
    view.SetStageIcon(TStage::ReferenceImage, TStageState::StageBusy);

    const int n = ReferenceFrameCount(state.ReferenceCount, frames.Count);
    const auto started = std::chrono::steady_clock::now();
    frames.APs[0].Rect =
        options.SurfaceMode ? ValidArea(frames, window, options.SurfaceMode, 0) : TRect{20, 20, w - 22, h - 22};
    const int maximum = 2 * std::max(n, 0);
    view.SetStageGauge(0, maximum);

    TImageStack acc;
    SetupStack(acc, w, h, false, false, window.OffsetX, window.OffsetY, 0);
    bool fromLastStack = options.LastStackIsReference && LastStackAsReference(state, acc, true);

    if (!fromLastStack) {
        // First pass: the plain average of the best frames, on this thread. Their quality was
        // measured by the analysis: a window prepared again is not measured again, as a buffered
        // one is not.
        for (int i = 0; i < n && state.Processing; ++i) {
            const int f = frames.Order[i];
            if (FrameUsable(frames, f) && PrepareFrame(state, options, f, false, false)) {
                AccumulateFrame(acc, frames.Frame(f).Image, 0, 0);
                ReleaseFrame(state, f, false);
            }
            view.SetStageGauge(i + 1, maximum);
            view.Pump();
            state.MainThreadCalls.RunPending();
        }
        if (state.Processing) {
            FinishReference(state, acc, false);
            MakeHalfImage(entry.Image, frames.Reference);
            SetupStack(acc, w, h, false, false, window.OffsetX, window.OffsetY, 0);
            // Second pass on the pool: each frame aligned globally to the first average (surface
            // mode) and averaged again.
            FillFrameQueue(state.FrameQueue, UsableFrames(frames), frames.Order, n);
            const int radius = std::min(options.AlignSearchRadius, MaxHalfShift);
            RunPoolStage(
                state, view, TStage::None, StageJobCount(options), maximum,
                [&](TStaticThreadPool& pool) { pool.AddJob<TCreateReferenceFrameJob>(state, options, acc, radius); },
                n);
        }
    }

    if (state.Processing) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        view.SetStageTime(TStage::ReferenceImage, FormatStageTime(seconds));
        FinishReference(state, acc, true);
        MakeHalfImage(entry.Image, frames.Reference);
    } else {
        view.SetStageTime(TStage::ReferenceImage, "N/A");
    }
    view.SetStageGauge(maximum, maximum);
    view.SetStageIcon(TStage::ReferenceImage, state.Processing ? TStageState::StageDone : TStageState::StageStopped);
    return state.Processing;
}

}  // namespace ph
