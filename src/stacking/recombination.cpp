#include "stacking/recombination.h"

#include <algorithm>
#include <cmath>

#include "analysis/filters.h"
#include "analysis/frameAccess.h"
#include "run/memory.h"
#include "run/poolStage.h"

namespace ph {

namespace {

constexpr int SharpnessFilter[5][5] = {
    {0, -1, -1, -1, 0}, {-1, 1, 2, 1, -1}, {-1, 2, 3, 2, -1}, {-1, 1, 2, 1, -1}, {0, -1, -1, -1, 0}};

class TBuildSharpnessMapMultiJob : public TThreadJob {
public:
    TBuildSharpnessMapMultiJob(TPipelineState& state, const TKernel1D& blur) : State(state), Blur(blur) { }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        while (true) {
            const int i = TakeAP(State.APQueue, State.FrameLock);
            if (i < 0)
                return;
            TAlignmentPoint& ap = frames.AP(i);
            if (ap.StackReady) {
                if (ap.Stack.Colour) {
                    auto mono = ap.Stack.Sum.All();
                    const auto r = ap.Stack.SumR.All(), g = ap.Stack.SumG.All();
                    for (std::size_t k = 0; k < mono.size(); ++k)
                        mono[k] = {r[k].Value + 2 * g[k].Value, r[k].Weight + 2 * g[k].Weight};
                }
                if (frames.APCount > 1)
                    SharpnessMapOf(ap, Blur, State.StackScale);
            }
            {
                std::lock_guard guard(State.ProgressLock);
                ++State.StageProgress;
            }
            if (!State.Processing)
                return;
        }
    }

private:
    TPipelineState& State;
    const TKernel1D& Blur;
};

/// The side of the square tiles by which Recombine finds the points covering a pixel.
constexpr int RecombineTile = 32;

/// For every RecombineTile-square tile of the w x h output (row after row), the points with a
/// stack whose region reaches into it, in ascending order: the only candidates of its pixels, met
/// in the order in which a pass over every point would meet them.
std::vector<std::vector<int>> PointsByTile(const TFrames& frames, int s, int w, int h)
{
    const int across = (w + RecombineTile - 1) / RecombineTile, down = (h + RecombineTile - 1) / RecombineTile;
    std::vector<std::vector<int>> tiles(static_cast<std::size_t>(across) * down);
    for (int i = 1; i <= frames.APCount; ++i) {
        const TAlignmentPoint& ap = frames.AP(i);
        if (!ap.StackReady)
            continue;
        // The output pixels whose x / s and y / s lie inside the point's region.
        const TRect& r = ap.StackRect;
        const long long x0 = std::max(0LL, static_cast<long long>(r.Left) * s);
        const long long x1 = std::min(w - 1LL, static_cast<long long>(r.Right) * s + s - 1);
        const long long y0 = std::max(0LL, static_cast<long long>(r.Top) * s);
        const long long y1 = std::min(h - 1LL, static_cast<long long>(r.Bottom) * s + s - 1);
        if (x1 < x0 || y1 < y0)
            continue;
        for (long long ty = y0 / RecombineTile; ty <= y1 / RecombineTile; ++ty)
            for (long long tx = x0 / RecombineTile; tx <= x1 / RecombineTile; ++tx)
                tiles[static_cast<std::size_t>(ty * across + tx)].push_back(i);
    }
    return tiles;
}

/// The kernel's weights over the taps of each place of a line of n places, summed in the order in
/// which the blur adds them.
std::vector<double> FeatherWeights(const TKernel1D& feather, int n)
{
    const int length = static_cast<int>(feather.size());
    std::vector<double> weights(std::max(n, 0));
    for (int c = 0; c < n; ++c) {
        double weight = 0.0;
        for (int t = std::max(0, c - length + 1); t <= std::min(c + length - 1, n - 1); ++t) {
            const double k = feather[std::abs(c - t)];
            weight += k;
        }
        weights[c] = weight;
    }
    return weights;
}

/// Blurs a point's mask by the feather kernel, along the rows and then down the columns, each
/// place the weighted mean of its taps. A place all of whose taps are 0 stays 0 (a sum of zeros),
/// so it is not summed: most of a mask lies outside the pixels its point won, farther than the
/// kernel reaches.
void FeatherMask(TMask& mask, const TKernel1D& feather)
{
    const int length = static_cast<int>(feather.size());
    const int mw = mask.Width(), mh = mask.Height();
    const std::vector<double> rowWeights = FeatherWeights(feather, mw), columnWeights = FeatherWeights(feather, mh);
    TMask tmp;
    tmp.Resize(mw, mh);
    std::vector<int> before(static_cast<std::size_t>(mw) + 1);  // places with data left of each column
    for (int r = 0; r < mh; ++r) {
        const float* in = mask[r].data();
        for (int c = 0; c < mw; ++c)
            before[c + 1] = before[c] + (in[c] != 0.0f ? 1 : 0);
        if (before[mw] == 0)
            continue;  // tmp's row stays 0
        float* out = tmp[r].data();
        for (int c = 0; c < mw; ++c) {
            const int first = std::max(0, c - length + 1), last = std::min(c + length - 1, mw - 1);
            if (before[last + 1] == before[first])
                continue;
            double sum = 0.0;
            for (int t = first; t <= last; ++t) {
                const double k = feather[std::abs(c - t)];
                sum += k * in[t];
            }
            out[c] = static_cast<float>(sum / rowWeights[c]);
        }
    }
    // Per column, the places with data above each row.
    std::vector<int> aboveCounts(static_cast<std::size_t>(mw) * (mh + 1), 0);
    const auto above = PlaneView(aboveCounts, mw, mh + 1);
    for (int r = 0; r < mh; ++r)
        for (int c = 0; c < mw; ++c)
            above[r + 1][c] = above[r][c] + (tmp[r][c] != 0.0f ? 1 : 0);
    for (int r = 0; r < mh; ++r) {
        const int first = std::max(0, r - length + 1), last = std::min(r + length - 1, mh - 1);
        float* out = mask[r].data();
        for (int c = 0; c < mw; ++c) {
            if (above[last + 1][c] == above[first][c]) {
                out[c] = 0.0f;
                continue;
            }
            double sum = 0.0;
            for (int t = first; t <= last; ++t) {
                const double k = feather[std::abs(r - t)];
                sum += k * tmp[t][c];
            }
            out[c] = static_cast<float>(sum / columnWeights[r]);
        }
    }
}

}  // namespace

void SharpnessMapOf(TAlignmentPoint& ap, const TKernel1D& blur, int scale)
{
    // The stack as a 16-bit picture, brought back to window size when it is drizzled or resampled.
    TImgWord picture;
    SetImageSize(picture, ap.Stack.Width, ap.Stack.Height);
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const TStackCell& c = ap.Stack.Sum[y][x];
            picture.Data[y][x] = c.Weight > 0 ? ClampToWord(static_cast<double>(c.Value) / c.Weight) : 0;
        }
    if (scale > 1) {
        TImgWord small;
        ResizeCatmullRom(picture, picture.Width / scale, picture.Height / scale, small);
        picture = std::move(small);
    }
    const int w = picture.Width, h = picture.Height;
    std::vector<std::int32_t> image(picture.Data.All().begin(), picture.Data.All().end());
    SetupStack(ap.SharpnessMap, w, h, false, false, 0, 0, 0);
    std::vector<double> detailPlane(image.size());
    const auto in = PlaneView(image, w, h);
    const auto detail = PlaneView(detailPlane, w, h);
    // The detail: each place against the 5 x 5 filter around it, the border repeated beyond the
    // edges. Inside, the filter goes tap by tap over a whole row (a loop that vectorises); the sums
    // are whole numbers, the same in any order.
    auto detailAt = [&](int y, int x, int s) {
        const int filtered = std::clamp(static_cast<int>(std::nearbyint(s / 3.0)), 0, 65535);
        detail[y][x] = std::abs(filtered - in[y][x]);
    };
    auto edgeDetail = [&](int y, int x) {
        int s = 0;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                s += SharpnessFilter[r][c] * in[std::clamp(y + r - 2, 0, h - 1)][std::clamp(x + c - 2, 0, w - 1)];
        detailAt(y, x, s);
    };
    std::vector<std::int32_t> filterSums(static_cast<std::size_t>(std::max(w, 0)));
    for (int y = 0; y < h; ++y) {
        if (y < 2 || y > h - 3 || w < 5) {
            for (int x = 0; x < w; ++x)
                edgeDetail(y, x);
            continue;
        }
        std::int32_t* sums = filterSums.data();
        std::fill(sums + 2, sums + w - 2, 0);
        for (int r = 0; r < 5; ++r) {
            const std::int32_t* line = in[y + r - 2].data();
            for (int c = 0; c < 5; ++c) {
                const int f = SharpnessFilter[r][c];
                if (f == 0)
                    continue;
                for (int x = 2; x < w - 2; ++x)
                    sums[x] += f * line[x + c - 2];
            }
        }
        for (int x : {0, 1, w - 2, w - 1})
            edgeDetail(y, x);
        for (int x = 2; x < w - 2; ++x)
            detailAt(y, x, sums[x]);
    }
    const int length = static_cast<int>(blur.size());
    // Each place's taps (those of its places 2 .. w - 3 within reach) are added in the order of
    // their offset, tap by tap over the whole run of places a tap reaches (a loop that vectorises,
    // also where most places lie near an edge, as in a small point's stack).
    std::vector<double> rowsPlane(detailPlane.size(), 0.0);
    const auto rows = PlaneView(rowsPlane, w, h);
    for (int r = 0; r < h; ++r) {
        const double* line = detail[r].data();
        double* out = rows[r].data();
        for (int k = -(length - 1); k <= length - 1; ++k) {
            const double b = blur[std::abs(k)];
            const int first = std::max(0, 2 - k), last = std::min(w - 1, w - 3 - k);
            for (int c = first; c <= last; ++c)
                out[c] += b * line[c + k];
        }
    }
    std::vector<double> column(static_cast<std::size_t>(std::max(w, 0)));
    for (int r = 0; r < h; ++r) {
        TStackCell* out = ap.SharpnessMap.Sum[r].data();
        std::fill(column.begin(), column.end(), 0.0);
        const int first = std::max(-(length - 1), 2 - r), last = std::min(length - 1, h - 3 - r);
        for (int k = first; k <= last; ++k) {
            const double b = blur[std::abs(k)];
            const double* line = rows[r + k].data();
            for (int c = 0; c < w; ++c)
                column[c] += b * line[c];
        }
        for (int c = 0; c < w; ++c)
            out[c] = {static_cast<float>(column[c]), 1.0f};
    }
}

bool BuildSharpnessMaps(TPipelineState& state, const TOptions& options, TPipelineView& view, const TKernel1D& blur)
{
    view.SetStageIcon(TStage::MapAnalysis, TStageState::StageBusy);
    FillAPQueue(state.APQueue, state.Frames.APCount);
    RunPoolStage(state, view, TStage::MapAnalysis, StageJobCount(options), state.Frames.APCount,
                 [&](TStaticThreadPool& pool) { pool.AddJob<TBuildSharpnessMapMultiJob>(state, blur); });
    if (CheckLowMemory(state))
        ReleaseAllFrames(state, false, -1);
    view.SetStageIcon(TStage::MapAnalysis, state.Processing ? TStageState::StageDone : TStageState::StageStopped);
    return state.Processing;
}

bool APValueAt(const TAlignmentPoint& ap, int scale, int x, int y, float& mono, float& red, float& green, float& blue)
{
    const TRect& r = ap.StackRect;
    const int sx = x / scale, sy = y / scale;
    if (sx < r.Left || sx > r.Right || sy < r.Top || sy > r.Bottom)
        return false;
    const int c = x - r.Left * scale, row = y - r.Top * scale;
    if (row < 0 || c < 0 || row >= ap.Stack.Sum.Height() || c >= ap.Stack.Sum.Width())
        return false;
    const TStackCell& m = ap.Stack.Sum[row][c];
    if (m.Weight <= 0)
        return false;
    mono = m.Value / m.Weight;
    red = green = blue = 0.0f;
    if (ap.Stack.Colour) {
        // A raw colour plane fills up only from frames whose shifts put that colour there; where
        // a plane got nothing, its nearest cells with data stand in, so that a missing colour never
        // shows as a false colour.
        auto mean = [&](const TPlane<TStackCell>& plane) {
            const TStackCell& cell = plane[row][c];
            if (cell.Weight > 0)
                return cell.Value / cell.Weight;
            for (int radius = 1; radius <= 2; ++radius) {
                float sum = 0.0f;
                int n = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const long long yy = static_cast<long long>(row) + dy, xx = static_cast<long long>(c) + dx;
                        if (yy < 0 || xx < 0 || yy >= plane.Height() || xx >= plane.Width())
                            continue;
                        const TStackCell& near = plane[yy][xx];
                        if (near.Weight > 0) {
                            sum += near.Value / near.Weight;
                            ++n;
                        }
                    }
                if (n > 0)
                    return sum / static_cast<float>(n);
            }
            return 0.0f;
        };
        red = mean(ap.Stack.SumR);
        green = mean(ap.Stack.SumG);
        blue = mean(ap.Stack.SumB);
    }
    return true;
}

bool Recombine(TPipelineState& state, TPipelineView& view, int jobCount)
{
    auto stopped = [&] {
        view.SetStageIcon(TStage::MapRecombination, TStageState::StageStopped);
        return false;
    };
    view.SetStageIcon(TStage::MapRecombination, TStageState::StageBusy);
    TFrames& frames = state.Frames;
    const int s = std::max(state.StackScale, 1);
    const int w = state.Window.WindowWidth * s, h = state.Window.WindowHeight * s;
    TImageStack& output = state.LastStack;
    SetupStack(output, w, h, false, false, state.Window.OffsetX, state.Window.OffsetY, frames.ColourMode);
    // Each step runs on the pool in bands of rows (or point by point), every band writing only
    // places of its own rows, and each output place summing its points in point order: the result
    // is the same with any number of jobs.
    constexpr int Band = 64;
    const int bands = (h + Band - 1) / Band;

    if (frames.APCount > 1) {
        for (int i = 1; i <= frames.APCount; ++i) {
            TAlignmentPoint& ap = frames.AP(i);
            if (ap.StackReady)
                ap.Mask.Fill(0.0f);
        }
        const std::vector<std::vector<int>> tiles = PointsByTile(frames, s, w, h);
        const int tilesAcross = (w + RecombineTile - 1) / RecombineTile;
        // Every output pixel goes to the sharpest point that has data there.
        const bool chosen = RunPoolItems(state, view, TStage::MapRecombination, jobCount, bands, [&](int band) {
            for (int y = band * Band; y < std::min(h, (band + 1) * Band); ++y) {
                const std::vector<int>* tileRow =
                    tiles.data() + static_cast<std::size_t>(y / RecombineTile) * tilesAcross;
                for (int x = 0; x < w; ++x) {
                    int best = 0;
                    float sharpest = -1.0f;
                    for (const int i : tileRow[x / RecombineTile]) {
                        const TAlignmentPoint& ap = frames.AP(i);
                        const TRect& r = ap.StackRect;
                        if (!ap.StackReady || x / s < r.Left || x / s > r.Right || y / s < r.Top || y / s > r.Bottom)
                            continue;
                        const float value = ap.SharpnessMap.Sum[(y - r.Top * s) / s][(x - r.Left * s) / s].Value;
                        const auto& cell = ap.Stack.Sum[y - r.Top * s][x - r.Left * s];
                        if (cell.Weight > 0 && value > sharpest) {
                            sharpest = value;
                            best = i;
                        }
                    }
                    if (best > 0) {
                        TAlignmentPoint& ap = frames.AP(best);
                        ap.Mask[y - ap.StackRect.Top * s][x - ap.StackRect.Left * s] = 1.0f;
                    }
                }
            }
        });
        if (!chosen)
            return stopped();
        TKernel1D feather;
        GaussianKernel(feather, 0.01, 3.0);
        const bool feathered =
            RunPoolItems(state, view, TStage::MapRecombination, jobCount, frames.APCount, [&](int k) {
                TAlignmentPoint& ap = frames.AP(k + 1);
                if (ap.StackReady)
                    FeatherMask(ap.Mask, feather);
            });
        if (!feathered)
            return stopped();
    } else if (frames.APCount == 1 && frames.APs[1].StackReady) {
        frames.APs[1].Mask.Fill(1.0f);
    }

    const bool added = RunPoolItems(state, view, TStage::MapRecombination, jobCount, bands, [&](int band) {
        const int first = band * Band, last = std::min(h, (band + 1) * Band) - 1;
        for (int i = 1; i <= frames.APCount; ++i) {
            const TAlignmentPoint& ap = frames.AP(i);
            if (!ap.StackReady)
                continue;
            const int top = ap.StackRect.Top * s;
            for (int r = std::max(0, first - top); r < ap.Mask.Height() && r + top <= last; ++r)
                for (int c = 0; c < ap.Mask.Width(); ++c) {
                    const float m = ap.Mask[r][c];
                    if (m <= 0)
                        continue;
                    const int x = c + ap.StackRect.Left * s, y = r + top;
                    float mono, red, green, blue;
                    if (x >= w || y >= h || !APValueAt(ap, s, x, y, mono, red, green, blue))
                        continue;
                    auto add = [&](TPlane<TStackCell>& plane, float v) {
                        TStackCell& cell = plane[y][x];
                        cell.Value += v * m;
                        cell.Weight += m;
                    };
                    add(output.Sum, mono);
                    if (output.Colour) {
                        add(output.SumR, red);
                        add(output.SumG, green);
                        add(output.SumB, blue);
                    }
                }
        }
    });
    if (!added)
        return stopped();
    FillUncovered(output,
                  frames.Count >= 0 && static_cast<std::size_t>(frames.Count) < frames.Info.size()
                      ? frames.Frame(frames.Count).Image
                      : TDoubleWordArray(),
                  s);
    view.SetStageIcon(TStage::MapRecombination, TStageState::StageDone);
    return true;
}

void FillUncovered(TImageStack& output, const TDoubleWordArray& reference, int scale)
{
    const int w = output.Width, h = output.Height;
    const int s = std::max(scale, 1);
    std::vector<TPlane<TStackCell>*> planes{&output.Sum};
    if (output.Colour)
        planes.insert(planes.end(), {&output.SumR, &output.SumG, &output.SumB});

    // Where the points' feathered masks add up to less than one (no point stack has data there, or
    // the edge of what they cover), the reference makes up the rest: the masks' own fall-off
    // feathers the change, so no seam shows.
    if (reference.Width() * s >= w && reference.Height() * s >= h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float weight = output.Sum[y][x].Weight;
                const std::uint16_t r = reference[y / s][x / s];
                if (weight >= 1.0f || r == 0)
                    continue;
                const float share = 1.0f - std::max(weight, 0.0f);
                for (TPlane<TStackCell>* plane : planes) {
                    TStackCell& cell = (*plane)[y][x];
                    cell.Value += share * r;
                    cell.Weight += share;
                }
            }
    }

    // What neither covers (corners no frame ever showed) is made up from what is around it, so that
    // no part of the stack is left black: a pyramid of means of the cells with data, each level
    // half the size of the one below, and each empty cell takes the level above interpolated
    // bilinearly (copying the nearest cell with data drew flat steps along the edge of what was
    // covered).
    std::vector<std::uint8_t> emptyCells(static_cast<std::size_t>(w) * h);
    const auto empty = PlaneView(emptyCells, w, h);
    bool any = false, all = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool none = !(output.Sum[y][x].Weight > 0);
            empty[y][x] = none ? 1 : 0;
            any |= none;
            all &= none;
        }
    if (!any || all)
        return;
    for (TPlane<TStackCell>* plane : planes) {
        std::vector<float> values(emptyCells.size()), weights(emptyCells.size());
        const auto valueRows = PlaneView(values, w, h), weightRows = PlaneView(weights, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TStackCell& cell = (*plane)[y][x];
                weightRows[y][x] = cell.Weight > 0 ? 1.0f : 0.0f;
                valueRows[y][x] = cell.Weight > 0 ? cell.Value / cell.Weight : 0.0f;
            }
        FillFromPyramid(values, weights, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!empty[y][x])
                    continue;
                TStackCell& cell = (*plane)[y][x];
                const float weight = weightRows[y][x];
                cell.Value = weight > 0 ? valueRows[y][x] : 0.0f;
                cell.Weight = weight > 0 ? 1.0f : 0.0f;
            }
    }
}

void FillFromPyramid(std::vector<float>& values, std::vector<float>& weights, int w, int h)
{
    // Down: each level holds the weighted means of the 2 x 2 cells below it, its weight the share of
    // them with data (capped at 1).
    if (w <= 1 && h <= 1)
        return;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<float> coarse(static_cast<std::size_t>(cw) * ch, 0.0f);
    std::vector<float> coarseWeights(coarse.size(), 0.0f);
    const auto valueRows = PlaneView(values, w, h), weightRows = PlaneView(weights, w, h);
    const auto coarseRows = PlaneView(coarse, cw, ch), coarseWeightRows = PlaneView(coarseWeights, cw, ch);
    bool gaps = false;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const int fx = 2 * x + i, fy = 2 * y + j;
                    if (fx >= w || fy >= h)
                        continue;
                    sum += weightRows[fy][fx] * valueRows[fy][fx];
                    weight += weightRows[fy][fx];
                }
            coarseRows[y][x] = weight > 0 ? sum / weight : 0.0f;
            coarseWeightRows[y][x] = std::min(weight, 1.0f);
            gaps |= weight < 1.0f;
        }
    if (gaps)
        FillFromPyramid(coarse, coarseWeights, cw, ch);
    // Up: a cell short of full weight takes the rest from the level above, interpolated at its
    // centre.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& value = valueRows[y][x];
            float& weight = weightRows[y][x];
            if (weight >= 1.0f)
                continue;
            const float gx = std::clamp((static_cast<float>(x) + 0.5f) / 2.0f - 0.5f, 0.0f, static_cast<float>(cw - 1));
            const float gy = std::clamp((static_cast<float>(y) + 0.5f) / 2.0f - 0.5f, 0.0f, static_cast<float>(ch - 1));
            const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
            const int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
            const float ax = gx - static_cast<float>(x0), ay = gy - static_cast<float>(y0);
            auto at = [&](int cx, int cy) { return coarseRows[cy][cx]; };
            auto weightAt = [&](int cx, int cy) { return coarseWeightRows[cy][cx]; };
            const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * ax;
            const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * ax;
            const float above = top + (bottom - top) * ay;
            const bool known =
                weightAt(x0, y0) > 0 || weightAt(x1, y0) > 0 || weightAt(x0, y1) > 0 || weightAt(x1, y1) > 0;
            if (!known)
                continue;
            value = weight * value + (1.0f - weight) * above;
            weight = 1.0f;
        }
}

}  // namespace ph
