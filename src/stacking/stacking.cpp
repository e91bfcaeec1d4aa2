#include "stacking/stacking.h"

#include <array>

#include <cmath>
#include <memory>
#include <mutex>

#include "analysis/filters.h"
#include "analysis/frameAccess.h"
#include "analysis/ranking.h"
#include "run/memory.h"
#include "run/poolStage.h"
#include "stacking/alignment.h"
#include "stacking/finishing.h"
#include "stacking/output.h"
#include "stacking/recombination.h"
#include "stacking/stackSets.h"

namespace ph {

void StackShift(const TAlignmentPoint& ap, int frame, bool compensate, double& sx, double& sy)
{
    const TAPShift& s = ap.Shifts[static_cast<std::size_t>(frame)];
    sx = s.ShiftX;
    sy = s.ShiftY;
    if (compensate) {
        sx -= ap.MeanShiftX;
        sy -= ap.MeanShiftY;
    }
}

void AccumulateMono(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy, float clip)
{
    // Stack cell (row, col) takes the window pixel (r.Left + col + ix, r.Top + row + iy), where
    // that lies inside the window.
    const int w = image.Width(), h = image.Height();
    const int ix = static_cast<int>(std::nearbyint(sx)), iy = static_cast<int>(std::nearbyint(sy));
    const int colFirst = std::max(0, -(r.Left + ix)), colEnd = std::min<int>(stack.Width, w - (r.Left + ix));
    const int rowFirst = std::max(0, -(r.Top + iy)), rowEnd = std::min<int>(stack.Height, h - (r.Top + iy));
    const bool statsPass = clip > 0.4f && clip < 0.6f;
    const bool clipPass = clip > 0.6f;
    for (int row = rowFirst; row < rowEnd; ++row) {
        const std::uint16_t* in = image[static_cast<std::size_t>(row + iy + r.Top)].data() + r.Left + ix;
        TStackCell* cells = stack.Sum[static_cast<std::size_t>(row)].data();
        for (int col = colFirst; col < colEnd; ++col) {
            const std::uint16_t v = in[col];
            if (v == 0)
                continue;
            if (clipPass || statsPass) {
                TStackStat& st = stack.Stats[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
                if (clipPass && !(clip * st.Sigma > std::abs(v - st.Mean)))
                    continue;
                if (st.Last != 0) {
                    const float d = static_cast<float>(st.Last) - v;
                    st.SumSq += d * d;
                    ++st.Count;
                }
                st.Last = v;
            }
            cells[col].Value += v;
            cells[col].Weight += 1.0f;
        }
    }
}

void AccumulateMonoSubPixel(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy)
{
    // Stack cell (row, col) takes the window at (r.Left + col + sx, r.Top + row + sy), sampled with
    // the Catmull-Rom cubic: the shift is the same for every cell, so are the four weights per axis.
    const int w = image.Width(), h = image.Height();
    const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
    double wx[4], wy[4];
    CatmullRomWeights(sx - ix, wx);
    CatmullRomWeights(sy - iy, wy);
    const std::array<float, 4> kx{static_cast<float>(wx[0]), static_cast<float>(wx[1]), static_cast<float>(wx[2]),
                                  static_cast<float>(wx[3])};
    const std::array<float, 4> ky{static_cast<float>(wy[0]), static_cast<float>(wy[1]), static_cast<float>(wy[2]),
                                  static_cast<float>(wy[3])};
    // Only cells whose 4 x 4 neighbourhood lies inside the window.
    const int colFirst = std::max(0, 1 - (r.Left + ix)), colEnd = std::min<int>(stack.Width, w - 2 - (r.Left + ix));
    const int rowFirst = std::max(0, 1 - (r.Top + iy)), rowEnd = std::min<int>(stack.Height, h - 2 - (r.Top + iy));
    if (colEnd <= colFirst || rowEnd <= rowFirst)
        return;
    thread_local std::vector<float> column;
    thread_local std::vector<std::uint8_t> empty;
    const int x0 = r.Left + ix + colFirst - 1, span = colEnd - colFirst + 3;
    column.resize(static_cast<std::size_t>(span));
    empty.resize(static_cast<std::size_t>(span));
    for (int row = rowFirst; row < rowEnd; ++row) {
        const int y0 = r.Top + iy + row - 1;
        const std::uint16_t* rows[4];
        for (int j = 0; j < 4; ++j)
            rows[j] = image[static_cast<std::size_t>(y0 + j)].data() + x0;
        for (int c = 0; c < span; ++c) {
            const std::uint16_t a = rows[0][c], b = rows[1][c], d = rows[2][c], e = rows[3][c];
            column[static_cast<std::size_t>(c)] = ky[0] * a + ky[1] * b + ky[2] * d + ky[3] * e;
            empty[static_cast<std::size_t>(c)] = a == 0 || b == 0 || d == 0 || e == 0;  // outside the recording
        }
        TStackCell* cells = stack.Sum[static_cast<std::size_t>(row)].data();
        for (int col = colFirst, c = 0; col < colEnd; ++col, ++c) {
            const auto k = static_cast<std::size_t>(c);
            if (empty[k] | empty[k + 1] | empty[k + 2] | empty[k + 3])
                continue;
            const float v = kx[0] * column[k] + kx[1] * column[k + 1] + kx[2] * column[k + 2] + kx[3] * column[k + 3];
            cells[col].Value += std::max(v, 1.0f);
            cells[col].Weight += 1.0f;
        }
    }
}

void AccumulateDrop(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy,
                    int colourMode, int windowX0, int windowY0)
{
    const int w = image.Width(), h = image.Height();
    const int ex = static_cast<int>(std::ceil(std::abs(sx))), ey = static_cast<int>(std::ceil(std::abs(sy)));
    const int xa = std::min(w - 1, std::max(0, r.Left - ex)), xb = std::min(w - 1, std::max(0, r.Right + ex));
    const int ya = std::min(h - 1, std::max(0, r.Top - ey)), yb = std::min(h - 1, std::max(0, r.Bottom + ey));
    const bool bayer = colourMode >= 8 && colourMode <= 11 && stack.Colour;
    const auto fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    for (int y = ya; y <= yb; ++y) {
        const std::uint16_t* in = image[static_cast<std::size_t>(y)].data();
        const int r0 = static_cast<int>(std::nearbyint(static_cast<float>(y) - fy - static_cast<float>(r.Top)));
        if (r0 < 0 || r0 >= stack.Height)
            continue;
        for (int x = xa; x <= xb; ++x) {
            const std::uint16_t v = in[x];
            if (v == 0)
                continue;
            const int c0 = static_cast<int>(std::nearbyint(static_cast<float>(x) - fx - static_cast<float>(r.Left)));
            if (c0 < 0 || c0 >= stack.Width)
                continue;
            TStackCell& cell = stack.Sum[static_cast<std::size_t>(r0)][static_cast<std::size_t>(c0)];
            cell.Value += v;
            cell.Weight += 1.0f;
            if (!bayer)
                continue;
            const int sensorX = windowX0 + x, sensorY = windowY0 + y;
            const bool oddSum = ((sensorX + sensorY) & 1) != 0, evenX = (sensorX & 1) == 0;
            bool green = false, red = false;
            switch (colourMode) {
            case 8: green = oddSum; red = evenX; break;    // RGGB
            case 9: green = !oddSum; red = !evenX; break;  // GRBG
            case 10: green = !oddSum; red = evenX; break;  // GBRG
            default: green = oddSum; red = !evenX; break;  // BGGR
            }
            TPlane<TStackCell>& plane = green ? stack.SumG : (red ? stack.SumR : stack.SumB);
            TStackCell& colour = plane[static_cast<std::size_t>(r0)][static_cast<std::size_t>(c0)];
            colour.Value += v;
            colour.Weight += 1.0f;
        }
    }
}

void FinishSigmaPass(TFrames& frames)
{
    for (int i = 1; i <= frames.APCount; ++i) {
        TImageStack& stack = frames.APs[static_cast<std::size_t>(i)].Stack;
        auto sums = stack.Sum.All();
        auto stats = stack.Stats.All();
        for (std::size_t k = 0; k < sums.size() && k < stats.size(); ++k) {
            TStackStat& st = stats[k];
            if (sums[k].Weight > 0) {
                st.Mean = sums[k].Value / sums[k].Weight;
                if (st.SumSq > 0)
                    st.Sigma = std::sqrt(st.SumSq / static_cast<float>(st.Count));
            }
            st.SumSq = 0.0f;
            st.Last = 0;
            st.Count = 0;
            sums[k] = TStackCell{};
        }
    }
}

namespace {

/// What the jobs of one stacking pass share.
struct TStackPassContext {
    std::vector<std::mutex> APLocks;
    std::vector<std::mutex> FrameLocks;
    std::vector<std::int32_t> Needed, Done;
    float Clip = 0.0f;
    bool Compensate = true;
};

class TMAPStackThreadJob2 : public TThreadJob {
public:
    TMAPStackThreadJob2(TPipelineState& state, const TOptions& options, TStackPassContext& context)
        : State(state), Options(options), Context(context)
    {
    }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        const TFrameWindow& window = State.Window;
        while (State.Processing) {
            const TFrameApPair pair = TakePair(State.PairQueue, State.FrameLock);
            if (pair.Frame < 0)
                return;
            const auto f = static_cast<std::size_t>(pair.Frame);
            TAlignmentPoint& ap = frames.APs[static_cast<std::size_t>(pair.AP)];
            {
                std::lock_guard guard(Context.APLocks[static_cast<std::size_t>(pair.AP)]);
                if (!ap.StackReady) {
                    const int w = ap.StackRect.Right - ap.StackRect.Left + 1, h = ap.StackRect.Bottom - ap.StackRect.Top + 1;
                    SetupStack(ap.Stack, w, h, true, false, window.OffsetX, window.OffsetY, frames.ColourMode);
                    ap.Mask.Resize(w, h);
                    ap.Mask.Fill(0.0f);
                    SetupStack(ap.SharpnessMap, w, h, false, false, window.OffsetX, window.OffsetY, 0);
                    {
                        std::lock_guard misc(State.MiscLock);
                        if (CheckLowMemory(State))
                            ReleaseAllFrames(State, false, -1);
                    }
                    ap.StackReady = true;
                }
            }
            TFrameInformation& info = frames.Info[f];
            bool blurred = false;
            bool ready = false;
            {
                std::lock_guard guard(Context.FrameLocks[f]);
                blurred = info.VerticalBlurred || info.HorizontalBlurred;
                ready = State.Processing && PrepareFrame(State, Options, pair.Frame, false, blurred);
            }
            if (ready) {
                std::lock_guard guard(Context.APLocks[static_cast<std::size_t>(pair.AP)]);
                double sx = 0, sy = 0;
                StackShift(ap, pair.Frame, Context.Compensate, sx, sy);
                if (frames.ColourMode == 0 && Context.Clip == 0.0f && Options.SubPixelStacking) {
                    AccumulateMonoSubPixel(ap.Stack, info.Image, ap.StackRect, sx, sy);
                } else if (frames.ColourMode == 0) {
                    AccumulateMono(ap.Stack, info.Image, ap.StackRect, sx, sy, Context.Clip);
                } else {
                    const int x0 = static_cast<int>(std::nearbyint(info.CentreX)) + window.OffsetX - window.WindowWidth / 2;
                    const int y0 = static_cast<int>(std::nearbyint(info.CentreY)) + window.OffsetY - window.WindowHeight / 2;
                    AccumulateDrop(ap.Stack, info.Image, ap.StackRect, sx, sy, frames.ColourMode, x0, y0);
                }
            }
            {
                std::lock_guard guard(Context.FrameLocks[f]);
                if (++Context.Done[f] == Context.Needed[f])
                    ReleaseFrame(State, pair.Frame, blurred);
            }
            std::lock_guard guard(State.ProgressLock);
            ++State.StageProgress;
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    TStackPassContext& Context;
};

/// One stacking pass over every valid (frame, AP) pair of the best count frames.
bool StackPass(TPipelineState& state, const TOptions& options, TPipelineView& view, int count, float clip)
{
    TFrames& frames = state.Frames;
    const auto n = static_cast<std::size_t>(frames.Count);
    TStackPassContext context;
    context.APLocks = std::vector<std::mutex>(static_cast<std::size_t>(frames.APCount) + 1);
    context.FrameLocks = std::vector<std::mutex>(n);
    context.Needed.assign(n, 0);
    context.Done.assign(n, 0);
    context.Clip = clip;
    context.Compensate = !options.SurfaceMode;
    TThreadWorkQueuePerFrameAp& queue = state.PairQueue;
    queue.Pairs.clear();
    queue.Next = 0;
    for (int f = 0; f < frames.Count; ++f)
        for (int i = 1; i <= frames.APCount; ++i)
            if (RankPosition(frames, options, f, count - 1, i) >= 0 &&
                frames.APs[static_cast<std::size_t>(i)].Shifts[static_cast<std::size_t>(f)].Valid) {
                queue.Pairs.push_back({f, i});
                ++context.Needed[static_cast<std::size_t>(f)];
            }
    queue.Count = static_cast<std::int32_t>(queue.Pairs.size());
    return RunPoolStage(state, view, TStage::ImageStacking, StageJobCount(options), queue.Count,
                        [&](TStaticThreadPool& pool) { pool.AddJob<TMAPStackThreadJob2>(state, options, context); });
}

}  // namespace

bool StackOneSet(TPipelineState& state, const TOptions& options, TPipelineView& view, const std::string& tag, int count)
{
    TFrames& frames = state.Frames;
    for (int i = 1; i <= frames.APCount; ++i) {
        TAlignmentPoint& ap = frames.APs[static_cast<std::size_t>(i)];
        double x = 0, y = 0;
        int valid = 0;
        for (int k = 0; k < count && k < frames.Count; ++k) {
            const int f = options.LocalQuality && !options.EdgeQuality
                              ? (k < static_cast<int>(ap.LocalOrder.size()) ? ap.LocalOrder[static_cast<std::size_t>(k)].Index : -1)
                              : frames.Order[static_cast<std::size_t>(k)];
            if (f >= 0 && ap.Shifts[static_cast<std::size_t>(f)].Valid) {
                x += ap.RankShiftX[static_cast<std::size_t>(k)];
                y += ap.RankShiftY[static_cast<std::size_t>(k)];
                ++valid;
            }
        }
        ap.MeanShiftX = valid > 0 ? x / valid : 0.0;
        ap.MeanShiftY = valid > 0 ? y / valid : 0.0;
        ap.StackReady = false;
    }
    view.SetStageIcon(TStage::ImageStacking, TStageState::StageBusy);
    if (options.SigmaClipping) {
        StackPass(state, options, view, count, 0.5f);
        FinishSigmaPass(frames);
        StackPass(state, options, view, count, 2.0f);
        FinishSigmaPass(frames);
        StackPass(state, options, view, count, 1.8f);
    } else {
        StackPass(state, options, view, count, 0.0f);
    }
    if (!state.Processing) {
        view.SetStageIcon(TStage::ImageStacking, TStageState::StageStopped);
        return false;
    }
    view.SetStageIcon(TStage::ImageStacking, TStageState::StageDone);
    view.SetCancelEnabled(false);

    TKernel1D blur;
    GaussianKernel(blur, 0.01, options.SharpnessMapBlur);
    if (!BuildSharpnessMaps(state, options, view, blur))
        return false;
    Recombine(state, view);

    const std::string folder = OutputFolderFor(options, state.CurrentFileName);
    const TSaveResult saved =
        SaveStack(state.LastStack, options, state.Kernel, folder, OutputPrefix(options.OutputPrefix),
                  StackBaseName(state.CurrentFileName), std::string(), tag,
                  QualitySuffix(options, state.Window.GradientScale, frames.APCount));
    state.WrittenFiles.insert(state.WrittenFiles.end(), saved.Files.begin(), saved.Files.end());
    if (!saved.Error.empty())
        view.ReportProblem(saved.Error);
    view.SetCancelEnabled(true);
    return state.Processing;
}

bool StackAllSets(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    TFrames& frames = state.Frames;
    if (!AlignAllFrames(state, options, view, state.StackLimits.FramesNeeded))
        return false;
    view.Pump();
    for (int k = 0; k < 8 && state.Processing; ++k) {
        const int w = state.StackLimits.Last[static_cast<std::size_t>(k)];
        if (w > 0 && w < frames.Count)
            StackOneSet(state, options, view, StackSetTag(options, k), w + 1);
    }
    return state.Processing;
}

}  // namespace ph
