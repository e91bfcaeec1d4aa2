#include "stacking/reference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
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

namespace {

/// n samples of a row added into their places, each place's sum in its low 40 bits and its count
/// in the high 24; a sample of 0 (no data) adds nothing, without a branch, so that the loop
/// vectorises. Built for AVX2 as well.
PH_TARGET_CLONES void AddRow(const std::uint16_t* in, std::uint64_t* places, int n)
{
    for (int x = 0; x < n; ++x)
        places[x] += in[x] + (static_cast<std::uint64_t>(in[x] != 0 ? 1u : 0u) << TReferenceSums::CountShift);
}

/// The reference record from its sums: value(x, y) gives a place's sum and weight as doubles.
template <typename TValue> void FinishReferenceWith(TPipelineState& state, int w, int h, bool save, TValue value)
{
    TFrameInformation& entry = state.Frames.Frame(state.Frames.Count);
    entry.Image.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [sum, weight] = value(x, y);
            entry.Image[y][x] = weight > 0 ? ClampToWord(sum / weight) : std::uint16_t{0};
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

}  // namespace

TReferenceSums::TReferenceSums(int width, int height)
    : W(std::max(width, 0)), H(std::max(height, 0)), Places(static_cast<std::size_t>(W) * H, 0)
{
}

void TReferenceSums::Add(const TDoubleWordArray& image, int dy, int dx, int firstBand)
{
    const int xFirst = std::max(0, dx), xLast = std::min({W - 1, dx + W - 1, image.Width() - 1});
    const int yFirst = std::max(0, dy), yLast = std::min({H - 1, dy + H - 1, image.Height() - 1});
    if (xLast < xFirst || yLast < yFirst)
        return;
    const int n = xLast - xFirst + 1;
    for (int k = 0; k < Bands; ++k) {
        const int band = ((firstBand % Bands) + Bands + k) % Bands;
        // The image rows whose places lie in this band of rows.
        const int top = std::max(yFirst, band * H / Bands + dy);
        const int bottom = std::min(yLast, (band + 1) * H / Bands - 1 + dy);
        if (bottom < top)
            continue;
        std::lock_guard guard(BandLocks[band]);
        for (int y = top; y <= bottom; ++y)
            AddRow(image[y].data() + xFirst, Places.data() + static_cast<std::size_t>(y - dy) * W + (xFirst - dx), n);
    }
}

void FinishReference(TPipelineState& state, const TReferenceSums& sums, bool save)
{
    FinishReferenceWith(state, sums.Width(), sums.Height(), save, [&sums](int x, int y) {
        return std::pair{static_cast<double>(sums.SumAt(x, y)), static_cast<double>(sums.CountAt(x, y))};
    });
}

void FinishReference(TPipelineState& state, const TImageStack& acc, bool save)
{
    FinishReferenceWith(state, acc.Width, acc.Height, save, [&acc](int x, int y) {
        const TStackCell& c = acc.Sum[y][x];
        return std::pair{static_cast<double>(c.Value), static_cast<double>(c.Weight)};
    });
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

/// One pass of the reference: every frame in the queue prepared and added to the sums, with align
/// first aligned globally to the first average, side by side with the other jobs.
class TReferencePassJob : public TThreadJob {
public:
    TReferencePassJob(TPipelineState& state, const TOptions& options, TReferenceSums& sums, bool align, int radius)
        : State(state), Options(options), Sums(sums), Align(align), Radius(radius)
    {
    }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        while (State.Processing) {
            int position = 0;
            const int f = TakeFrame(State.FrameQueue, State.FrameLock, position);
            if (f < 0)
                return;
            TFrameInformation& info = frames.Frame(f);
            if (PrepareFrame(State, Options, f, false, false)) {
                int dx = 0, dy = 0;
                if (Align) {
                    MakeHalfImage(info.Image, info.Square);
                    const TAlignResult r = AlignAP(frames.APs[0].Rect, info.Square, info.Image, frames.Reference,
                                                   frames.Frame(frames.Count).Image, false, Radius);
                    FreeHalfImage(info.Square);
                    if (r.Valid) {
                        dx = static_cast<int>(std::nearbyint(r.ShiftX));
                        dy = static_cast<int>(std::nearbyint(r.ShiftY));
                    }
                }
                Sums.Add(info.Image, dy, dx, position);
                ReleaseFrame(State, f, false);
            }
            std::lock_guard guard(State.ProgressLock);
            ++State.StageProgress;
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    TReferenceSums& Sums;
    const bool Align;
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

    const int n = std::min(ReferenceFrameCount(state.ReferenceCount, frames.Count), TReferenceSums::MaxFrames);
    const auto started = std::chrono::steady_clock::now();
    frames.APs[0].Rect =
        options.SurfaceMode ? ValidArea(frames, window, options.SurfaceMode, 0) : TRect{20, 20, w - 22, h - 22};
    const int maximum = (options.SurfaceMode ? 2 : 1) * std::max(n, 0);
    view.SetStageGauge(0, maximum);

    TImageStack last;
    const bool fromLastStack = options.LastStackIsReference && LastStackAsReference(state, last, false);
    std::optional<TReferenceSums> sums;
    auto runPass = [&](bool align, int initialProgress) {
        if (sums)
            sums->Clear();  // the second pass reuses the first's memory rather than touching fresh pages
        else
            sums.emplace(w, h);
        const int radius = std::min(options.AlignSearchRadius, MaxHalfShift);
        RunPoolStage(
            state, view, TStage::None, StageJobCount(options), maximum,
            [&](TStaticThreadPool& pool) { pool.AddJob<TReferencePassJob>(state, options, *sums, align, radius); },
            initialProgress);
    };
    if (!fromLastStack && options.SurfaceMode) {
        // First pass: the plain average of the best n frames that are usable. Their quality was
        // measured by the analysis: a window prepared again is not measured again, as a buffered
        // one is not.
        state.FrameQueue.Next = 0;
        state.FrameQueue.Items.clear();
        for (int i = 0; i < n && i < static_cast<int>(frames.Order.size()); ++i)
            if (FrameUsable(frames, frames.Order[i]))
                state.FrameQueue.Items.push_back(frames.Order[i]);
        std::sort(state.FrameQueue.Items.begin(), state.FrameQueue.Items.end());
        state.FrameQueue.Count = static_cast<std::int32_t>(state.FrameQueue.Items.size());
        runPass(false, 0);
        if (state.Processing) {
            FinishReference(state, *sums, false);
            MakeHalfImage(entry.Image, frames.Reference);
        }
    }
    if (!fromLastStack && state.Processing) {
        // The reference: the best n usable frames, on a surface each aligned globally to the first
        // average. A planet's frames are averaged as they are.
        FillFrameQueue(state.FrameQueue, UsableFrames(frames), frames.Order, n);
        // The sums are whole numbers, the same in any order: the frames are read in the file's.
        std::sort(state.FrameQueue.Items.begin(), state.FrameQueue.Items.end());
        runPass(options.SurfaceMode, options.SurfaceMode ? n : 0);
    }
    if (state.Processing) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        view.SetStageTime(TStage::ReferenceImage, FormatStageTime(seconds));
        if (fromLastStack) {
            SetupStack(last, w, h, false, false, window.OffsetX, window.OffsetY, 0);
            LastStackAsReference(state, last, true);
            FinishReference(state, last, true);
        } else {
            FinishReference(state, *sums, true);
        }
        MakeHalfImage(entry.Image, frames.Reference);
    } else {
        view.SetStageTime(TStage::ReferenceImage, "N/A");
    }
    view.SetStageGauge(maximum, maximum);
    view.SetStageIcon(TStage::ReferenceImage, state.Processing ? TStageState::StageDone : TStageState::StageStopped);
    return state.Processing;
}

}  // namespace ph
