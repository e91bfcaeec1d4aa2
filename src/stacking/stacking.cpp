#include "stacking/stacking.h"

#include <array>
#include <numbers>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "analysis/filters.h"
#include "analysis/frameAccess.h"
#include "analysis/quality.h"
#include "analysis/ranking.h"
#include "recordings/colourModes.h"
#include "recordings/imgBuffer.h"
#include "recordings/targetClones.h"
#include "run/memory.h"
#include "run/poolStage.h"
#include "stacking/alignment.h"
#include "stacking/drizzle.h"
#include "stacking/finishing.h"
#include "stacking/output.h"
#include "stacking/planeAlignment.h"
#include "stacking/recombination.h"
#include "stacking/stackSets.h"
#include "stacking/turbulenceScale.h"

namespace ph {

namespace {

/// Whether the frame at rank position p of the point's order was aligned there.
bool Aligned(const TAlignmentPoint& ap, int p)
{
    return p >= 0 && static_cast<std::size_t>(p) < ap.Shifts.size() && ap.Shifts[p].Valid;
}

}  // namespace

void StackShift(const TAlignmentPoint& ap, int position, bool compensate, double& sx, double& sy)
{
    const TAPShift& s = ap.Shifts[position];
    sx = s.ShiftX;
    sy = s.ShiftY;
    if (compensate) {
        sx -= ap.MeanShiftX;
        sy -= ap.MeanShiftY;
    }
}

namespace {

/// Adds sample v into cell as the pass asks: clip 0 adds it, a statistics pass (0.4 < clip < 0.6)
/// also gathers the spread of successive samples, a clipping pass (clip > 0.6) adds it only within
/// clip x sigma of the previous pass's mean (and gathers the spread of what it adds).
inline void AddSample(TStackCell& cell, TStackStat* stat, float v, float clip)
{
    if (stat != nullptr) {
        if (clip > 0.6f && !(clip * stat->Sigma > std::abs(v - stat->Mean)))
            return;
        if (stat->Last != 0) {
            const float d = static_cast<float>(stat->Last) - v;
            stat->SumSq += d * d;
            ++stat->Count;
        }
        stat->Last = static_cast<std::uint16_t>(std::clamp(std::nearbyint(v), 1.0f, 65535.0f));
    }
    cell.Value += v;
    cell.Weight += 1.0f;
}

/// The statistics cell a sample needs in a pass with this clip factor, or none.
inline TStackStat* StatFor(TPlane<TStackStat>& stats, int row, int col, float clip)
{
    if (clip <= 0.4f || clip == 0.6f || stats.Empty())
        return nullptr;
    return &stats[row][col];
}

}  // namespace

void AccumulateMono(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy, float clip,
                    float gain, float offset)
{
    // Stack cell (row, col) takes the window pixel (r.Left + col + ix, r.Top + row + iy), where
    // that lies inside the window. Zero-valued pixels are outside the recording and add nothing.
    const int w = image.Width(), h = image.Height();
    const int ix = static_cast<int>(std::nearbyint(sx)), iy = static_cast<int>(std::nearbyint(sy));
    const int colFirst = std::max(0, -(r.Left + ix)), colEnd = std::min<int>(stack.Width, w - (r.Left + ix));
    const int rowFirst = std::max(0, -(r.Top + iy)), rowEnd = std::min<int>(stack.Height, h - (r.Top + iy));
    for (int row = rowFirst; row < rowEnd; ++row) {
        const std::uint16_t* in = image[row + iy + r.Top].data() + r.Left + ix;
        TStackCell* cells = stack.Sum[row].data();
        for (int col = colFirst; col < colEnd; ++col)
            if (in[col] != 0)
                AddSample(cells[col], StatFor(stack.Stats, row, col, clip), gain * in[col] + offset, clip);
    }
}

namespace {

/// Adds source sampled with a separable kernel of Taps taps into target: cell (row, col) takes the
/// source at (originX + col + fx, originY + row + fy), fx and fy in [0, 1), from the samples at
/// -(Taps / 2 - 1) .. Taps / 2 around it with weights kx, ky. Only cells whose neighbourhood lies
/// inside [x0, x1) x [y0, y1) of the source are added; with skipZeros a neighbourhood holding a 0
/// (no data) also adds nothing. Results, offset added, are clamped to at least floor.
/// (Inlined into one multiversioned function per kernel size: function templates cannot be
/// multiversioned themselves.)
template <int Taps>
[[gnu::always_inline]] inline void AddSeparable(TPlane<TStackCell>& target, const TDoubleWordArray& source, int originX,
                                                int originY, const std::array<float, Taps>& kx,
                                                const std::array<float, Taps>& ky, int x0, int y0, int x1, int y1,
                                                bool skipZeros, float floor, float offset)
{
    constexpr int before = Taps / 2 - 1, after = Taps / 2;
    const int colFirst = std::max(0, x0 + before - originX), colEnd = std::min(target.Width(), x1 - after - originX);
    const int rowFirst = std::max(0, y0 + before - originY), rowEnd = std::min(target.Height(), y1 - after - originY);
    if (colEnd <= colFirst || rowEnd <= rowFirst)
        return;
    thread_local std::vector<float> column;
    thread_local std::vector<std::uint8_t> empty;
    const int left = originX + colFirst - before, span = colEnd - colFirst + Taps - 1;
    column.resize(span);
    empty.assign(span, 0);
    // The weights as plain values: read through the arrays, they might alias the float sums written
    // below, which keeps the compiler from running the loops eight values a step.
    float wy[Taps], wx[Taps];
    for (int j = 0; j < Taps; ++j) {
        wy[j] = ky[j];
        wx[j] = kx[j];
    }
    float* in = column.data();
    std::uint8_t* none = empty.data();
    const int count = colEnd - colFirst;
    const std::uint16_t* rows[Taps];
    if (skipZeros) {
        // Most neighbourhoods hold no 0 at all (only a window's border lies outside the recording):
        // one look at their least sample spares those the test of every cell.
        std::uint16_t least = 65535;
        for (int y = originY + rowFirst - before; y < originY + rowEnd + after; ++y) {
            const std::uint16_t* samples = source[y].data() + left;
            for (int c = 0; c < span; ++c)
                least = std::min(least, samples[c]);
        }
        skipZeros = least == 0;
    }
    for (int row = rowFirst; row < rowEnd; ++row) {
        const int top = originY + row - before;
        for (int j = 0; j < Taps; ++j)
            rows[j] = source[top + j].data() + left;
        for (int c = 0; c < span; ++c) {
            float v = wy[0] * rows[0][c];
            for (int j = 1; j < Taps; ++j)
                v += wy[j] * rows[j][c];
            in[c] = v;
        }
        TStackCell* cells = target[row].data() + colFirst;
        if (!skipZeros) {
            for (int k = 0; k < count; ++k) {
                float v = wx[0] * in[k];
                for (int j = 1; j < Taps; ++j)
                    v += wx[j] * in[k + j];
                cells[k].Value += std::max(v + offset, floor);
                cells[k].Weight += 1.0f;
            }
            continue;
        }
        for (int c = 0; c < span; ++c) {
            int zero = rows[0][c] == 0;
            for (int j = 1; j < Taps; ++j)
                zero |= rows[j][c] == 0;
            none[c] = static_cast<std::uint8_t>(zero);
        }
        // Without branches: a skipped cell adds +0, which leaves its sums exactly as they were
        // (they are never -0).
        for (int k = 0; k < count; ++k) {
            int skipped = none[k];
            float v = wx[0] * in[k];
            for (int j = 1; j < Taps; ++j) {
                skipped |= none[k + j];
                v += wx[j] * in[k + j];
            }
            const float keep = skipped == 0 ? 1.0f : 0.0f;
            cells[k].Value += keep * std::max(v + offset, floor);
            cells[k].Weight += keep;
        }
    }
}

PH_TARGET_CLONES void AddCubic(TPlane<TStackCell>& target, const TDoubleWordArray& source, int originX, int originY,
                               const std::array<float, 4>& kx, const std::array<float, 4>& ky, int x0, int y0, int x1,
                               int y1, bool skipZeros, float floor, float offset)
{
    AddSeparable<4>(target, source, originX, originY, kx, ky, x0, y0, x1, y1, skipZeros, floor, offset);
}

PH_TARGET_CLONES void AddLanczos(TPlane<TStackCell>& target, const TDoubleWordArray& source, int originX, int originY,
                                 const std::array<float, 6>& kx, const std::array<float, 6>& ky, int x0, int y0, int x1,
                                 int y1, bool skipZeros, float floor, float offset)
{
    AddSeparable<6>(target, source, originX, originY, kx, ky, x0, y0, x1, y1, skipZeros, floor, offset);
}

/// The kernel's weights for the fractional part of a shift (times gain), and its whole part.
template <int Taps> int ShiftWeights(double shift, std::array<float, Taps>& weights, float gain)
{
    const double whole = std::floor(shift);
    double w[Taps];
    if constexpr (Taps == 4)
        CatmullRomWeights(shift - whole, w);
    else
        LanczosWeights(shift - whole, w);
    for (std::size_t k = 0; k < Taps; ++k)
        weights[k] = gain * static_cast<float>(w[k]);
    return static_cast<int>(whole);
}

/// Adds every plane of planes (with its target) at the sub-pixel shift (sx, sy) through the
/// kernel of Taps taps; see AddSeparable.
template <int Taps>
void AddShifted(std::initializer_list<std::pair<TPlane<TStackCell>*, const TDoubleWordArray*>> planes, int left,
                int top, double sx, double sy, float gain, int x0, int y0, int x1, int y1, bool skipZeros, float floor,
                float offset)
{
    std::array<float, Taps> kx{}, ky{};
    const int ix = ShiftWeights<Taps>(sx, kx, gain), iy = ShiftWeights<Taps>(sy, ky, 1.0f);
    for (const auto& [target, source] : planes) {
        if constexpr (Taps == 4)
            AddCubic(*target, *source, left + ix, top + iy, kx, ky, x0, y0, x1, y1, skipZeros, floor, offset);
        else
            AddLanczos(*target, *source, left + ix, top + iy, kx, ky, x0, y0, x1, y1, skipZeros, floor, offset);
    }
}

void AddShiftedWith(TResampling kernel,
                    std::initializer_list<std::pair<TPlane<TStackCell>*, const TDoubleWordArray*>> planes, int left,
                    int top, double sx, double sy, float gain, int x0, int y0, int x1, int y1, bool skipZeros,
                    float floor, float offset)
{
    if (kernel == TResampling::Lanczos3)
        AddShifted<6>(planes, left, top, sx, sy, gain, x0, y0, x1, y1, skipZeros, floor, offset);
    else
        AddShifted<4>(planes, left, top, sx, sy, gain, x0, y0, x1, y1, skipZeros, floor, offset);
}

}  // namespace

void AccumulateMonoSubPixel(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy,
                            float gain, float offset, TResampling kernel)
{
    // Cell (row, col) takes the window at (r.Left + col + sx, r.Top + row + sy); 0 marks pixels
    // outside the recording, and a sample never falls to 0 itself.
    AddShiftedWith(kernel, {{&stack.Sum, &image}}, r.Left, r.Top, sx, sy, gain, 0, 0, image.Width(), image.Height(),
                   true, 1.0f, offset);
}

void AccumulateRGB(TImageStack& stack, const TImgWordRGB& frame, const TRect& r, double sx, double sy,
                   const TRect& window, bool subPixel, float clip, int scale, float gain, float offset,
                   TResampling kernel)
{
    if (!stack.Colour)
        return;
    // Window pixel (x, y) is recording pixel (window.Left + x, window.Top + y); usable where it lies
    // inside both the window and the recording. Black is a colour like any other here.
    const int wx0 = std::max(window.Left, 0), wy0 = std::max(window.Top, 0);
    const int wx1 = std::min(window.Right + 1, frame.Width), wy1 = std::min(window.Bottom + 1, frame.Height);
    const int s = std::max(scale, 1);
    if (subPixel && clip == 0.0f && s == 1) {
        AddShiftedWith(kernel,
                       {{&stack.SumR, &frame.R.Data}, {&stack.SumG, &frame.G.Data}, {&stack.SumB, &frame.B.Data}},
                       window.Left + r.Left, window.Top + r.Top, sx, sy, gain, wx0, wy0, wx1, wy1, false, 0.0f, offset);
        return;
    }
    const int ex = static_cast<int>(std::ceil(std::abs(sx))), ey = static_cast<int>(std::ceil(std::abs(sy)));
    const auto fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    for (int y = std::max(r.Top - ey, wy0 - window.Top); y <= std::min(r.Bottom + ey, wy1 - 1 - window.Top); ++y) {
        const int row0 = static_cast<int>(std::nearbyint((static_cast<float>(y) - fy - static_cast<float>(r.Top)) * s));
        const int Y = window.Top + y;
        for (int x = std::max(r.Left - ex, wx0 - window.Left); x <= std::min(r.Right + ex, wx1 - 1 - window.Left);
             ++x) {
            const int col0 =
                static_cast<int>(std::nearbyint((static_cast<float>(x) - fx - static_cast<float>(r.Left)) * s));
            const int X = window.Left + x;
            const float red = gain * frame.R.Data[Y][X] + offset, green = gain * frame.G.Data[Y][X] + offset,
                        blue = gain * frame.B.Data[Y][X] + offset;
            for (int k = 0; k < s; ++k) {
                const int row = row0 + k;
                if (row < 0 || row >= stack.Height)
                    continue;
                for (int l = 0; l < s; ++l) {
                    const int col = col0 + l;
                    if (col < 0 || col >= stack.Width)
                        continue;
                    if (s == 3) {
                        // Drizzle: the fixed kernel.
                        const float w = RgbDropKernel[k][l];
                        for (auto [plane, v] : {std::pair{&stack.SumR, red}, std::pair{&stack.SumG, green},
                                                std::pair{&stack.SumB, blue}}) {
                            TStackCell& cell = (*plane)[row][col];
                            cell.Value += w * v;
                            cell.Weight += w;
                        }
                        continue;
                    }
                    AddSample(stack.SumR[row][col], StatFor(stack.StatsR, row, col, clip), red, clip);
                    AddSample(stack.SumG[row][col], StatFor(stack.StatsG, row, col, clip), green, clip);
                    AddSample(stack.SumB[row][col], StatFor(stack.StatsB, row, col, clip), blue, clip);
                }
            }
        }
    }
}

double DrizzleDropFor(const TOptions& options, int scale, int count)
{
    if (options.DrizzleDrop > 0.0)
        return std::clamp(options.DrizzleDrop, 0.2, 1.0);
    // Each cell of the finer grid should see a few drops (frames land at random sub-pixel places, a
    // drop of side d reaches a cell from (d + 1 / scale)^2 of them): the drop shrinks as the frames
    // grow in number, down to half a pixel. The finer grid's detail is weighed against its noise
    // when the stack is finished, so a recording whose frames are too few or well sampled loses
    // nothing to a drop too small.
    const double reach = std::sqrt(DropsPerCell / std::max(count, 1)) - 1.0 / std::max(scale, 1);
    return std::clamp(reach, MinimumDrop, 1.0);
}

int StackScaleFor(const TOptions& options)
{
    if (options.Resample200)
        return 2;
    return options.Drizzle > 0 ? 3 : 1;
}

double DiscOverlap(double x1, double y1, double r1, double x2, double y2, double r2)
{
    const double big = std::max(r1, r2), small = std::min(r1, r2);
    const double d = std::hypot(x2 - x1, y2 - y1);
    if (d + small <= big)
        return std::numbers::pi * small * small;
    if (d >= big + small)
        return 0.0;
    return small * small * std::acos((d * d + small * small - big * big) / (2 * d * small)) +
        big * big * std::acos((d * d + big * big - small * small) / (2 * d * big)) -
        0.5 * std::sqrt((-d + small + big) * (d + small - big) * (d - small + big) * (d + small + big));
}

TDropWeights DropWeights(float sx, float sy)
{
    const double fx = std::nearbyint(sx) - sx + 1.0, fy = std::nearbyint(sy) - sy + 1.0;
    TDropWeights w{};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            w[j][k] = static_cast<float>(DiscOverlap(fy, fx, 1.0, j, k, 0.6));
    return w;
}

void AccumulateResampled(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy,
                         float gain, float offset)
{
    const int w = image.Width(), h = image.Height();
    const int ex = static_cast<int>(std::ceil(std::abs(sx))), ey = static_cast<int>(std::ceil(std::abs(sy)));
    const auto fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    for (int y = std::max(r.Top - ey, 2); y <= std::min(r.Bottom + ey, h - 3); ++y)
        for (int x = std::max(r.Left - ex, 2); x <= std::min(r.Right + ex, w - 3); ++x) {
            if (image[y][x] == 0)
                continue;
            const int col0 =
                static_cast<int>(std::nearbyint(2.0f * (static_cast<float>(x) - fx - static_cast<float>(r.Left))));
            const int row0 =
                static_cast<int>(std::nearbyint(2.0f * (static_cast<float>(y) - fy - static_cast<float>(r.Top))));
            for (int k = 0; k < 2; ++k)
                for (int n = 0; n < 2; ++n) {
                    const int col = col0 + n, row = row0 + k;
                    if (col < 0 || row < 0 || col >= stack.Width || row >= stack.Height)
                        continue;
                    TStackCell& cell = stack.Sum[row][col];
                    cell.Value += gain *
                            SampleBicubicAt(image, x, y, 0.5f * static_cast<float>(n), 0.5f * static_cast<float>(k)) +
                        offset;
                    cell.Weight += 1.0f;
                }
        }
}

namespace {

/// The colour plane of a Bayer recording's sample at sensor position (sensorX, sensorY).
TPlane<TStackCell>& BayerPlane(TImageStack& stack, int colourMode, int sensorX, int sensorY)
{
    const bool oddSum = ((sensorX + sensorY) & 1) != 0, evenX = (sensorX & 1) == 0;
    bool green = false, red = false;
    switch (colourMode) {
    case 8:
        green = oddSum;
        red = evenX;
        break;  // RGGB
    case 9:
        green = !oddSum;
        red = !evenX;
        break;  // GRBG
    case 10:
        green = !oddSum;
        red = evenX;
        break;  // GBRG
    default:
        green = oddSum;
        red = !evenX;
        break;  // BGGR
    }
    return green ? stack.SumG : (red ? stack.SumR : stack.SumB);
}

}  // namespace

int DropCellWeights(double shift, int scale, double drop, std::array<float, 4>& weights, int& cells)
{
    // Recording pixel x covers cells scale x .. scale x + scale - 1, i.e. [scale x, scale (x + 1)) on
    // the finer grid; the sample's drop, centred on it moved back by shift, starts at
    // scale (x - shift + (1 - drop) / 2).
    const double s = scale;
    const double start = s * (0.5 * (1.0 - drop) - shift), width = s * drop;
    const double first = std::floor(start);
    weights.fill(0.0f);
    cells = std::min(4, static_cast<int>(std::ceil(start - first + width - 1e-9)));
    for (int k = 0; k < cells; ++k) {
        const double a = std::max(first + k, start), b = std::min(first + k + 1, start + width);
        weights[k] = static_cast<float>(std::max(0.0, b - a) / width);
    }
    return static_cast<int>(first);
}

void AccumulateDrizzle(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy,
                       int colourMode, int windowX0, int windowY0, int scale, double drop, float gain, float offset)
{
    const int w = image.Width(), h = image.Height(), s = std::max(scale, 1);
    std::array<float, 4> wx{}, wy{};
    int nx = 0, ny = 0;
    const int bx = DropCellWeights(sx, s, drop, wx, nx), by = DropCellWeights(sy, s, drop, wy, ny);
    // Window pixel (x, y) drops onto cells (s (x - Left) + bx + k, s (y - Top) + by + j).
    const int xa = std::max(0, r.Left - static_cast<int>(std::ceil(std::abs(sx))) - 1);
    const int xb = std::min(w - 1, r.Right + static_cast<int>(std::ceil(std::abs(sx))) + 1);
    const int ya = std::max(0, r.Top - static_cast<int>(std::ceil(std::abs(sy))) - 1);
    const int yb = std::min(h - 1, r.Bottom + static_cast<int>(std::ceil(std::abs(sy))) + 1);
    const bool bayer = colourMode >= 8 && colourMode <= 11 && stack.Colour;
    for (int y = ya; y <= yb; ++y) {
        const std::uint16_t* in = image[y].data();
        const int r0 = s * (y - r.Top) + by;
        if (r0 + ny <= 0 || r0 >= stack.Height)
            continue;
        for (int x = xa; x <= xb; ++x) {
            if (in[x] == 0)
                continue;
            const int c0 = s * (x - r.Left) + bx;
            if (c0 + nx <= 0 || c0 >= stack.Width)
                continue;
            const float v = gain * in[x] + offset;
            TPlane<TStackCell>* colour = bayer ? &BayerPlane(stack, colourMode, windowX0 + x, windowY0 + y) : nullptr;
            for (int j = 0; j < ny; ++j) {
                const int row = r0 + j;
                if (row < 0 || row >= stack.Height)
                    continue;
                TStackCell* cells = stack.Sum[row].data();
                TStackCell* colourCells = colour ? (*colour)[row].data() : nullptr;
                for (int k = 0; k < nx; ++k) {
                    const int col = c0 + k;
                    if (col < 0 || col >= stack.Width)
                        continue;
                    const float weight = wy[j] * wx[k];
                    cells[col].Value += weight * v;
                    cells[col].Weight += weight;
                    if (colourCells) {
                        colourCells[col].Value += weight * v;
                        colourCells[col].Weight += weight;
                    }
                }
            }
        }
    }
}

void AccumulateDrop(TImageStack& stack, const TDoubleWordArray& image, const TRect& r, double sx, double sy,
                    int colourMode, int windowX0, int windowY0, int scale, bool subPixel, float gain, float offset)
{
    const int w = image.Width(), h = image.Height();
    const int s = scale == 3 ? 3 : 1;
    // Sub-pixel at scale 1: each sample is shared by the four cells around its exact position
    // (bilinear weights, the same for every sample of the pair), instead of the nearest one.
    const bool split = subPixel && s == 1;
    const int block = split ? 2 : s;
    TDropWeights weights{{{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}};
    double baseX = 0.0, baseY = 0.0;  // split: the whole part of the target position's offset
    if (s == 3) {
        weights = DropWeights(static_cast<float>(sx), static_cast<float>(sy));
    } else if (split) {
        baseX = std::floor(-sx);
        baseY = std::floor(-sy);
        const auto ax = static_cast<float>(-sx - baseX), ay = static_cast<float>(-sy - baseY);
        weights[0][0] = (1 - ax) * (1 - ay);
        weights[0][1] = ax * (1 - ay);
        weights[1][0] = (1 - ax) * ay;
        weights[1][1] = ax * ay;
    }
    const int ex = static_cast<int>(std::ceil(std::abs(sx))), ey = static_cast<int>(std::ceil(std::abs(sy)));
    const int xa = std::min(w - 1, std::max(0, r.Left - ex)), xb = std::min(w - 1, std::max(0, r.Right + ex));
    const int ya = std::min(h - 1, std::max(0, r.Top - ey)), yb = std::min(h - 1, std::max(0, r.Bottom + ey));
    const bool bayer = colourMode >= 8 && colourMode <= 11 && stack.Colour;
    const auto fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    for (int y = ya; y <= yb; ++y) {
        const std::uint16_t* in = image[y].data();
        const int r0 = split
            ? y - r.Top + static_cast<int>(baseY)
            : static_cast<int>(std::nearbyint((static_cast<float>(y) - fy - static_cast<float>(r.Top)) * s));
        if (r0 + block <= 0 || r0 >= stack.Height)
            continue;
        for (int x = xa; x <= xb; ++x) {
            if (in[x] == 0)
                continue;
            const float v = gain * in[x] + offset;
            const int c0 = split
                ? x - r.Left + static_cast<int>(baseX)
                : static_cast<int>(std::nearbyint((static_cast<float>(x) - fx - static_cast<float>(r.Left)) * s));
            if (c0 + block <= 0 || c0 >= stack.Width)
                continue;
            TPlane<TStackCell>* colour = bayer ? &BayerPlane(stack, colourMode, windowX0 + x, windowY0 + y) : nullptr;
            for (int j = 0; j < block; ++j) {
                const int row = r0 + j;
                if (row < 0 || row >= stack.Height)
                    continue;
                for (int k = 0; k < block; ++k) {
                    const int col = c0 + k;
                    if (col < 0 || col >= stack.Width)
                        continue;
                    const float weight = weights[j][k];
                    TStackCell& cell = stack.Sum[row][col];
                    cell.Value += weight * v;
                    cell.Weight += weight;
                    if (colour) {
                        TStackCell& c = (*colour)[row][col];
                        c.Value += weight * v;
                        c.Weight += weight;
                    }
                }
            }
        }
    }
}

namespace {

void FinishSigmaPlane(TPlane<TStackCell>& sumPlane, TPlane<TStackStat>& statPlane)
{
    auto sums = sumPlane.All();
    auto stats = statPlane.All();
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

}  // namespace

void FinishSigmaPass(TFrames& frames)
{
    for (int i = 1; i <= frames.APCount; ++i) {
        TImageStack& stack = frames.AP(i).Stack;
        FinishSigmaPlane(stack.Sum, stack.Stats);
        FinishSigmaPlane(stack.SumR, stack.StatsR);
        FinishSigmaPlane(stack.SumG, stack.StatsG);
        FinishSigmaPlane(stack.SumB, stack.StatsB);
        // Drizzle's helpers keep no statistics: each pass starts them afresh.
        for (TImageStack* helper : {&frames.AP(i).DrizzleOdd, &frames.AP(i).Coarse, &frames.AP(i).CoarseOdd})
            for (TPlane<TStackCell>* plane : {&helper->Sum, &helper->SumR, &helper->SumG, &helper->SumB}) {
                const auto cells = plane->All();
                std::fill(cells.begin(), cells.end(), TStackCell{});
            }
    }
}

namespace {

/// What the jobs of one stacking pass share.
struct TStackPassContext {
    std::vector<std::mutex> APLocks;
    /// Per point, the turn of its next pair: a point's pairs add to its stack in queue order,
    /// whichever job has them, so that its float sums, and the stack, are the same from run to run
    /// (with the pairs taken frame after frame, a job seldom waits for its turn).
    std::vector<std::atomic<std::int32_t>> APTurn;
    std::vector<std::mutex> FrameLocks;
    std::vector<std::int32_t> Needed, Done;
    /// Per frame, the frame whose pairs follow its own in the queue (-1 none).
    std::vector<std::int32_t> NextFrame;
    float Clip = 0.0f;
    bool Compensate = true;
    double Drop = 1.0;  ///< drizzle's drop, recording pixels
    /// Drizzle (mono and Bayer): halves of the drizzled stack and a stack at the recording's scale
    /// beside it, joined when the pass is done (JoinDrizzle).
    bool Join = false;
    /// RGB recordings: the colour frames in use, each frame's cache slot (-1 none yet) and whether
    /// it could not be read.
    std::unique_ptr<TImgBuffer> ColourFrames;
    std::vector<std::int32_t> Slot;
    std::vector<std::uint8_t> Unreadable;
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
            const int f = pair.Frame;
            TAlignmentPoint& ap = frames.AP(pair.AP);
            {
                std::lock_guard guard(Context.APLocks[pair.AP]);
                if (!ap.StackReady) {
                    // Stacks are s times the point's region; sharpness maps stay at window size.
                    const int w = ap.StackRect.Right - ap.StackRect.Left + 1,
                              h = ap.StackRect.Bottom - ap.StackRect.Top + 1;
                    const int s = State.StackScale;
                    // Statistics only for sigma clipping, whose first pass (clip 0.5) sets the stacks up.
                    SetupStack(ap.Stack, w * s, h * s, Context.Clip > 0.0f, false, window.OffsetX, window.OffsetY,
                               frames.ColourMode);
                    if (Context.Join) {
                        SetupStack(ap.DrizzleOdd, w * s, h * s, false, false, window.OffsetX, window.OffsetY,
                                   frames.ColourMode);
                        for (TImageStack* coarse : {&ap.Coarse, &ap.CoarseOdd})
                            SetupStack(*coarse, w, h, false, false, window.OffsetX, window.OffsetY, frames.ColourMode);
                    }
                    ap.Mask.Resize(w * s, h * s);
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
            TFrameInformation& info = frames.Frame(f);
            const bool rgb = Context.ColourFrames != nullptr;
            bool blurred = false;
            bool ready = false;
            int slot = -1;  // the colour frame's cache slot, read while the frame's lock is held
            {
                std::unique_lock guard(Context.FrameLocks[f], std::try_to_lock);
                if (!guard.owns_lock()) {
                    // Another job is preparing this frame: rather than wait for it idle, this one
                    // prepares the frame that comes next.
                    if (!rgb)
                        PrepareAhead(Context.NextFrame[f]);
                    guard.lock();
                }
                blurred = info.VerticalBlurred || info.HorizontalBlurred;
                if (rgb) {
                    ready = State.Processing && ColourFrameReady(pair.Frame);
                    slot = Context.Slot[f];
                } else
                    ready = State.Processing && PrepareFrame(State, Options, pair.Frame, false, blurred);
            }
            std::atomic<std::int32_t>& turn = Context.APTurn[pair.AP];
            for (int now = turn.load(std::memory_order_acquire); now != pair.Turn;
                 now = turn.load(std::memory_order_acquire))
                turn.wait(now, std::memory_order_acquire);
            if (ready) {
                std::lock_guard guard(Context.APLocks[pair.AP]);
                double sx = 0, sy = 0;
                StackShift(ap, pair.Position, Context.Compensate, sx, sy);
                const int x0 = static_cast<int>(std::nearbyint(info.CentreX)) + window.OffsetX - window.WindowWidth / 2;
                const int y0 =
                    static_cast<int>(std::nearbyint(info.CentreY)) + window.OffsetY - window.WindowHeight / 2;
                const int s = State.StackScale;
                const float gain = ap.Shifts[pair.Position].Gain, offset = ap.Shifts[pair.Position].Offset;
                if (rgb) {
                    const TRect place{x0, y0, x0 + window.WindowWidth - 1, y0 + window.WindowHeight - 1};
                    AccumulateRGB(ap.Stack, Context.ColourFrames->Frame(slot), ap.StackRect, sx, sy, place,
                                  Options.SubPixelStacking, Context.Clip, s, gain, offset, Options.Resampling);
                } else if (s == 2) {
                    AccumulateResampled(ap.Stack, info.Image, ap.StackRect, sx, sy, gain, offset);
                } else if (s == 1 && frames.ColourMode == 0 && Context.Clip == 0.0f && Options.SubPixelStacking) {
                    AccumulateMonoSubPixel(ap.Stack, info.Image, ap.StackRect, sx, sy, gain, offset,
                                           Options.Resampling);
                } else if (s == 1 && frames.ColourMode == 0) {
                    AccumulateMono(ap.Stack, info.Image, ap.StackRect, sx, sy, Context.Clip, gain, offset);
                } else if (Context.Join) {
                    const bool even = pair.Turn % 2 == 0;
                    AccumulateDrizzle(even ? ap.Stack : ap.DrizzleOdd, info.Image, ap.StackRect, sx, sy,
                                      frames.ColourMode, x0, y0, s, Context.Drop, gain, offset);
                    TImageStack& coarse = even ? ap.Coarse : ap.CoarseOdd;
                    if (frames.ColourMode == 0)
                        AccumulateMonoSubPixel(coarse, info.Image, ap.StackRect, sx, sy, gain, offset,
                                               Options.Resampling);
                    else
                        AccumulateDrop(coarse, info.Image, ap.StackRect, sx, sy, frames.ColourMode, x0, y0, 1, true,
                                       gain, offset);
                } else {
                    AccumulateDrop(ap.Stack, info.Image, ap.StackRect, sx, sy, frames.ColourMode, x0, y0, s,
                                   Options.SubPixelStacking && Context.Clip == 0.0f, gain, offset);
                }
            }
            // Also when nothing was added (a frame that could not be read, a cancel): the turn moves on.
            turn.store(pair.Turn + 1, std::memory_order_release);
            turn.notify_all();
            {
                std::lock_guard guard(Context.FrameLocks[f]);
                if (++Context.Done[f] == Context.Needed[f]) {
                    if (!rgb) {
                        ReleaseFrame(State, pair.Frame, blurred);
                    } else if (Context.Slot[f] >= 0) {
                        Context.ColourFrames->ReleaseSlot(Context.Slot[f]);
                        Context.Slot[f] = -1;
                    }
                }
            }
            std::lock_guard guard(State.ProgressLock);
            ++State.StageProgress;
        }
    }

private:
    /// Prepares frame g's window ahead of its pairs, unless another job is at it or its pairs have
    /// begun (a window prepared already is kept; one released already is not brought back).
    void PrepareAhead(int g)
    {
        if (g < 0 || !State.Processing)
            return;
        const std::unique_lock guard(Context.FrameLocks[g], std::try_to_lock);
        if (!guard.owns_lock() || Context.Done[g] > 0)
            return;
        const TFrameInformation& info = State.Frames.Frame(g);
        (void)PrepareFrame(State, Options, g, false, info.VerticalBlurred || info.HorizontalBlurred);
    }

    /// With the frame's lock held: its colour frame is in the cache (waiting for a free slot while
    /// every slot is taken). A frame that cannot be read is left out at every point, with one log line.
    bool ColourFrameReady(int frame)
    {
        if (Context.Unreadable[frame] != 0)
            return false;
        std::string error;
        const int slot = Context.ColourFrames->AcquireFrameWaiting(
            frame, error, [this] { return static_cast<bool>(State.Processing); });
        if (slot == TImgBuffer::FrameUnreadable) {
            Context.Unreadable[frame] = 1;
            State.Log.WriteLog("  frame " + std::to_string(frame) +
                               " could not be read in colour and is left out: " + error);
        }
        Context.Slot[frame] = slot >= 0 ? slot : -1;
        return slot >= 0;
    }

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
    context.APLocks = std::vector<std::mutex>(frames.APCount + 1);
    context.APTurn = std::vector<std::atomic<std::int32_t>>(frames.APCount + 1);
    context.FrameLocks = std::vector<std::mutex>(n);
    context.Needed.assign(n, 0);
    context.Done.assign(n, 0);
    context.Clip = clip;
    context.Compensate = !options.SurfaceMode;
    context.Drop = DrizzleDropFor(options, state.StackScale, count);
    context.Join = state.StackScale == 3 && !options.DrizzleClassic && frames.ColourMode != ColourModeRGB;
    if (frames.ColourMode == ColourModeRGB) {
        // At most one frame per job, and the frame being handed out, hold a slot with pairs still to
        // add: with two slots more than jobs, a job waiting for its point's turn never keeps the job
        // before it from a slot.
        const int slots = std::max(TImgBuffer::DefaultCapacity, StageJobCount(options) + 2);
        context.ColourFrames = std::make_unique<TImgBuffer>(state.Reader, state.FrameLock, slots, &state.Calibration);
        context.Slot.assign(n, -1);
        context.Unreadable.assign(n, 0);
    }
    TThreadWorkQueuePerFrameAp& queue = state.PairQueue;
    queue.Pairs.clear();
    queue.Next = 0;
    std::vector<std::vector<std::int32_t>> positions(frames.APCount + 1);
    for (int i = 1; i <= frames.APCount; ++i)
        RankPositions(frames, options, count - 1, i, positions[i]);
    std::vector<std::int32_t> turns(frames.APCount + 1, 0);
    for (int f = 0; f < frames.Count; ++f)
        for (int i = 1; i <= frames.APCount; ++i)
            if (const int p = positions[i][f]; p >= 0 && Aligned(frames.AP(i), p)) {
                queue.Pairs.push_back({f, i, turns[i]++, p});
                ++context.Needed[f];
            }
    queue.Count = static_cast<std::int32_t>(queue.Pairs.size());
    context.NextFrame.assign(n, -1);
    for (std::size_t k = 1; k < queue.Pairs.size(); ++k)
        if (queue.Pairs[k].Frame != queue.Pairs[k - 1].Frame)
            context.NextFrame[queue.Pairs[k - 1].Frame] = queue.Pairs[k].Frame;
    const bool done =
        RunPoolStage(state, view, TStage::ImageStacking, StageJobCount(options), queue.Count,
                     [&](TStaticThreadPool& pool) { pool.AddJob<TMAPStackThreadJob2>(state, options, context); });
    if (context.ColourFrames) {
        state.ColourCacheHits += context.ColourFrames->Hits();
        state.ColourCacheLoads += context.ColourFrames->Loads();
        state.ColourCachePeakSlots = std::max(state.ColourCachePeakSlots, context.ColourFrames->PeakSlots());
    }
    frames.LastPassBackward = false;
    return done;
}

}  // namespace

TStackFacts StackFactsFor(const TPipelineState& state, const TOptions& options, const std::string& tag, int count)
{
    const TFrames& frames = state.Frames;
    const TTinyAvi& reader = state.Reader;
    TStackFacts facts;
    facts.FramesCombined = count;
    facts.Recording = reader.IsImageSequence() ? reader.CurrentFolderPath() : state.CurrentFileName;
    // Every (frame, point) pair that is stacked counts once: where the points stack different
    // frames, the mean is the mean over the whole stack.
    TTimeAccumulator times;
    if (reader.HasFrameTimes()) {
        std::vector<long long> uses(frames.Count, 0);
        std::vector<std::int32_t> positions;
        for (int i = 1; i <= frames.APCount; ++i) {
            RankPositions(frames, options, count - 1, i, positions);
            const TAlignmentPoint& ap = frames.AP(i);
            for (int f = 0; f < frames.Count; ++f)
                if (Aligned(ap, positions[f]))
                    ++uses[f];
        }
        for (int f = 0; f < frames.Count; ++f)
            times.Add(reader.FrameTime(f), uses[f]);
    }
    facts.Times = times.Span();
    facts.RecordingStart = reader.HeaderTime();
    if (reader.IsSerRecording()) {
        // The texts as the capture program wrote them (the camera's values included).
        const TSerHeader& h = reader.SerHeaderFields();
        facts.Camera = h.Instrument;
        facts.Telescope = h.Telescope;
        facts.Observer = h.Observer;
    }

    const bool local = options.LocalQuality && !options.EdgeQuality;
    const std::string name = std::filesystem::path(facts.Recording).filename().string();
    facts.History.push_back("Stacked by Pixelharvest from " + name + ", frames " +
                            std::to_string(reader.RangeStartFrame()) + " to " +
                            std::to_string(reader.RangeStartFrame() + frames.Count - 1) + " of the file");
    facts.History.push_back("Stack set " + tag + ": the best " + std::to_string(count) + " of " +
                            std::to_string(frames.Count) +
                            (local ? " frames at every alignment point" : " frames of the whole frame"));
    facts.History.push_back(std::string("Mode: ") + (options.SurfaceMode ? "surface" : "planet (centre of gravity)") +
                            ", window " + std::to_string(state.Window.WindowWidth) + " x " +
                            std::to_string(state.Window.WindowHeight));
    const TQualityMeasure measure = MeasureInUse(state, options);
    const char* measureName = measure == TQualityMeasure::Match ? "match"
        : measure == TQualityMeasure::Sharpness                 ? "sharpness"
                                                                : "gradient";
    facts.History.push_back(measure == TQualityMeasure::Edge ? std::string("Quality: edge measure")
                                                             : "Quality: " + std::string(measureName) +
                                    " measure, noise robust " + std::to_string(state.Window.GradientScale) +
                                    (local ? ", ranked per alignment point" : ", ranked for the whole frame"));
    facts.History.push_back("Alignment points: " + std::to_string(frames.APCount) + " of size " +
                            std::to_string(PointSizeInUse(frames, options)) + (options.HQRefine ? ", HQ refine" : ""));
    const char* drizzle = options.Resample200 ? "resampled 200 %"
        : options.Drizzle == 1                ? "drizzle 1.5 x"
        : options.Drizzle == 2                ? "drizzle 3 x"
                                              : "no drizzle";
    facts.History.push_back(std::string("Stacking: ") +
                            (options.SubPixelStacking ? "sub-pixel shifts" : "whole-pixel shifts") + ", " + drizzle +
                            (options.SigmaClipping ? ", sigma clipping" : ""));
    if (state.Calibration.DarkActive || state.Calibration.FlatActive)
        facts.History.push_back(std::string("Calibration: ") +
                                (state.Calibration.DarkActive && state.Calibration.FlatActive ? "master dark and flat"
                                     : state.Calibration.DarkActive                           ? "master dark"
                                                                                              : "master flat") +
                                " applied");
    facts.History.push_back(facts.Times.Known()
                                ? (reader.IsImageSequence() ? "Frame times: from the images' DATE-OBS"
                                                            : "Frame times: from the recording's time stamps")
                                : facts.RecordingStart != 0 ? "Frame times: none; the recording's start from its header"
                                                            : "Frame times: none");
    return facts;
}

bool StackOneSet(TPipelineState& state, const TOptions& options, TPipelineView& view, const std::string& tag, int count)
{
    TFrames& frames = state.Frames;
    for (int i = 1; i <= frames.APCount; ++i) {
        TAlignmentPoint& ap = frames.AP(i);
        double x = 0, y = 0;
        int valid = 0;
        // Shifts are kept by rank position: the first count of them are this set's frames.
        for (int k = 0; k < count && k < static_cast<int>(ap.Shifts.size()); ++k)
            if (ap.Shifts[k].Valid) {
                x += ap.Shifts[k].ShiftX;
                y += ap.Shifts[k].ShiftY;
                ++valid;
            }
        ap.MeanShiftX = valid > 0 ? x / valid : 0.0;
        ap.MeanShiftY = valid > 0 ? y / valid : 0.0;
        ap.StackReady = false;
    }
    // Which frames each point stacks, before the stacking passes use up what says so.
    TStackFacts facts = StackFactsFor(state, options, tag, count);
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
    if (state.StackScale == 3 && !options.DrizzleClassic && frames.ColourMode != ColourModeRGB) {
        TDrizzleYield yield;
        if (!JoinDrizzleStacks(state, view, StageJobCount(options), count, yield))
            return false;
        char line[160];
        std::snprintf(line, sizeof line,
                      "  drizzle: drop %.2f pixel, %.0f frames per point, %.0f %% of the finer grid's detail kept",
                      DrizzleDropFor(options, state.StackScale, count), yield.FramesPerPoint, 100.0 * yield.Gain);
        state.Log.WriteLog(line);
        const std::string advice = DrizzleAdvice(yield, state.StackScale);
        if (!advice.empty())
            state.Log.WriteLog("  " + advice);
        view.SetDrizzleAdvice(advice);
    }

    TKernel1D blur;
    GaussianKernel(blur, 0.01, options.SharpnessMapBlur);
    if (!BuildSharpnessMaps(state, options, view, blur))
        return false;
    if (!Recombine(state, view, StageJobCount(options)))
        return false;
    if (options.AlignColourPlanes && state.LastStack.Colour) {
        // Measured on the stack's grid (finer when drizzled), said in the recording's pixels.
        facts.PlaneOffsets = AlignColourPlanes(state.LastStack, options.Resampling);
        for (TPlaneOffset* o : {&facts.PlaneOffsets.Red, &facts.PlaneOffsets.Blue}) {
            o->X /= std::max(1, state.StackScale);
            o->Y /= std::max(1, state.StackScale);
        }
        const std::string text = PlaneOffsetsText(facts.PlaneOffsets);
        state.Log.WriteLog("  " + text);
        facts.History.push_back(std::string(1, static_cast<char>(std::toupper(text[0]))) + text.substr(1));
    }

    // Stacks of an image folder go beside the folder, as stacks of a file go beside the file.
    const std::string folder = OutputFolderFor(
        options, state.Reader.IsImageSequence() ? state.Reader.CurrentFolderPath() : state.CurrentFileName);
    state.LastStackFacts = facts;
    const TSaveResult saved =
        SaveStack(state.LastStack, options, state.Kernel, folder, OutputPrefix(options.OutputPrefix),
                  StackBaseName(state.CurrentFileName), std::string(), tag,
                  QualitySuffix(options, MeasureInUse(state, options), state.Window.GradientScale, frames.APCount),
                  state.LastStackFacts);
    if (!saved.Note.empty())
        state.Log.WriteLog(saved.Note);
    state.WrittenFiles.insert(state.WrittenFiles.end(), saved.Files.begin(), saved.Files.end());
    for (const std::string& file : saved.Files)
        view.FileWritten(file);
    if (!saved.Error.empty()) {
        ++state.FailedWrites;
        view.ReportProblem(saved.Error);
    }
    view.SetCancelEnabled(true);
    return state.Processing;
}

bool StackAllSets(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    TFrames& frames = state.Frames;
    state.StackScale = StackScaleFor(options);
    if (!AlignAllFrames(state, options, view, state.StackLimits.FramesNeeded))
        return false;
    view.Pump();
    for (int k = 0; k < 8 && state.Processing; ++k) {
        const int w = state.StackLimits.Last[k];
        if (w > 0 && w < frames.Count)
            StackOneSet(state, options, view, StackSetTag(options, k), w + 1);
    }
    return state.Processing;
}

}  // namespace ph
