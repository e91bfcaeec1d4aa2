#include "stacking/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/filters.h"

#include "analysis/frameAccess.h"
#include "analysis/ranking.h"
#include "analysis/surfaceStabilisation.h"
#include "recordings/areaSums.h"
#include "recordings/targetClones.h"
#include "run/poolStage.h"
#include "stacking/shiftFit.h"

namespace ph {

void MakeHalfImage(const TDoubleWordArray& image, TSquareFrame& half)
{
    const int w = image.Width(), h = image.Height();
    const int hw = w / 2, hh = h / 2;
    half.Cells.Resize(hw, hh);
    std::int64_t total = 0;
    for (int y = 0; y < hh; ++y) {
        const std::uint16_t* a = image[2 * y].data();
        const std::uint16_t* b = image[2 * y + 1].data();
        std::int32_t* out = half.Cells[y].data();
        std::int64_t rowTotal = 0;
        for (int x = 0; x < hw; ++x) {
            const std::int32_t v = (a[2 * x] >> 6) + (a[2 * x + 1] >> 6) + (b[2 * x] >> 6) + (b[2 * x + 1] >> 6);
            out[x] = v;
            rowTotal += v;
        }
        total += rowTotal;
    }
    half.Mean = w > 0 && h > 0 ? static_cast<double>(total) / (static_cast<double>(w) * h) : 0.0;
}

void FreeHalfImage(TSquareFrame& half)
{
    half.Cells.Resize(0, 0);
    half.Mean = 0.0;
}

namespace {

/// The 14-bit fixed-point gain that scales a mean of m to refMean.
std::uint32_t Gain(double refMean, float m)
{
    return static_cast<std::uint32_t>(
        static_cast<std::int32_t>(std::nearbyint(static_cast<float>(refMean / m) * 16384.0f)));
}

/// Sum of |((f * g) mod 2^32) >> 14 - r| over n cells: unsigned 32-bit products, no branches.
inline std::uint64_t AbsDiffRow(const std::int32_t* f, const std::int32_t* r, int n, std::uint32_t g)
{
    std::uint32_t sum = 0;
    for (int x = 0; x < n; ++x) {
        const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(f[x]) * g) >> 14);
        const std::int32_t d = v - r[x];
        sum += static_cast<std::uint32_t>(d < 0 ? -d : d);
    }
    return sum;
}

/// The same on 16-bit samples, each difference divided by 64. A row's sum stays below 2^32 (each
/// term is under 2^12 and a row under 2^20 samples), so it is added in 32 bits, eight lanes a step.
inline std::uint64_t AbsDiffRow16(const std::uint16_t* f, const std::uint16_t* r, int n, std::uint32_t g)
{
    std::uint32_t sum = 0;
    for (int x = 0; x < n; ++x) {
        const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(f[x]) * g) >> 14);
        const std::int32_t d = v - r[x];
        sum += static_cast<std::uint32_t>(d < 0 ? -d : d) >> 6;
    }
    return sum;
}

/// The mean absolute difference over the square r after scaling the frame to the reference's
/// brightness there (s: the frame's sum over its shifted square); rowDifference(y, gain) gives one
/// row's sum of differences.
template <typename TRowDifference>
inline float ScaledMeanDifference(double refMean, const TRect& r, long long area, std::int64_t s,
                                  const TRowDifference& rowDifference)
{
    if (s <= 0)
        return UnevaluableCost;
    const float m = static_cast<float>(static_cast<double>(s) / static_cast<double>(area));
    const std::uint32_t g = Gain(refMean, m);
    std::uint64_t e = 1;
    for (int y = r.Top; y <= r.Bottom; ++y)
        e += rowDifference(y, g);
    return static_cast<float>(static_cast<double>(e) / static_cast<double>(area));
}

using TLanes = std::uint32_t __attribute__((vector_size(32)));
using TSignedLanes = std::int32_t __attribute__((vector_size(32)));

/// 1 + the sum over the rows of r of what addRow(y, sums, all, tail) adds: eight running 32-bit
/// sums kept across rows and added into 64 bits every flushRows rows, so that no row ends in a sum
/// across lanes. all keeps every lane; tail only the lanes of the last eight samples of a row of
/// width that the whole steps of eight before them did not reach.
template <typename TAddRow>
inline std::uint64_t LaneSums(const TRect& r, int width, int flushRows, const TAddRow& addRow)
{
    const int counted = width % 8 == 0 ? 8 : width % 8;
    const TSignedLanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const TLanes tail = __builtin_bit_cast(TLanes, lane >= 8 - counted);
    const TLanes all = ~TLanes{};
    std::uint64_t total = 1;
    TLanes sums = {};
    int rows = 0;
    for (int y = r.Top; y <= r.Bottom; ++y) {
        addRow(y, sums, all, tail);
        if (++rows == flushRows || y == r.Bottom) {
            for (int k = 0; k < 8; ++k)
                total += sums[k];
            sums = TLanes{};
            rows = 0;
        }
    }
    return total;
}

/// add(x, mask) for a row of width (8 or more) values eight at a time; the row's last few are taken
/// as its last eight, with the lanes already counted masked off.
template <typename TAdd>
[[gnu::always_inline]] inline void EightsOfRow(int width, const TLanes& all, const TLanes& tail, const TAdd& add)
{
    const int last = width - 8;  // where a row's last eight values start
    int x = 0;
    for (; x <= last; x += 8)
        add(x, all);
    if (x < width)
        add(last, tail);
}

// The hot loop of the alignment: built for the x86-64 baseline and for AVX2 (eight cells a step),
// chosen when the program starts by what the processor offers. s is the sum of the frame's cells
// in the shifted square r. Rows of 8 to 2048 cells go eight at a time through LaneSums (each term
// is under 2^18; sums added into 64 bits every 4 rows), a row's last few cells taken as its last
// eight with the lanes already counted masked off. Whole numbers only: the total, and so the cost,
// is the one a row at a time gives.
PH_TARGET_CLONES
float HalfCostOfArea(const TSquareFrame& frame, const TSquareFrame& reference, int dx, int dy, double refMean,
                     const TRect& r, long long area, std::int64_t s)
{
    const int width = r.Right - r.Left + 1;
    if (s <= 0 || width < 8 || width > 2048)
        return ScaledMeanDifference(refMean, r, area, s, [&](int y, std::uint32_t g) {
            return AbsDiffRow(frame.Cells[y + dy].data() + r.Left + dx, reference.Cells[y].data() + r.Left, width, g);
        });
    const float m = static_cast<float>(static_cast<double>(s) / static_cast<double>(area));
    const std::uint32_t g = Gain(refMean, m);
    const std::uint64_t e = LaneSums(r, width, 4, [&](int y, TLanes& sums, const TLanes& all, const TLanes& tail) {
        const std::int32_t* f = frame.Cells[y + dy].data() + r.Left + dx;
        const std::int32_t* ref = reference.Cells[y].data() + r.Left;
        auto add = [&](int x, const TLanes& mask) {
            TLanes fv;
            TSignedLanes rv;
            std::memcpy(&fv, f + x, sizeof fv);
            std::memcpy(&rv, ref + x, sizeof rv);
            const TSignedLanes d = __builtin_bit_cast(TSignedLanes, (fv * g) >> 14) - rv;
            sums += __builtin_bit_cast(TLanes, d < 0 ? -d : d) & mask;
        };
        EightsOfRow(width, all, tail, add);
    });
    return static_cast<float>(static_cast<double>(e) / static_cast<double>(area));
}

/// The coarse cost of the shift (dx, dy) as HalfCost gives it, the sum of the frame's cells over a
/// square taken from frameSum(left, top, right, bottom).
template <typename TFrameSum>
float HalfCostWith(const TSquareFrame& frame, const TSquareFrame& reference, int dx, int dy, double refMean,
                   const TRect& rect, const TFrameSum& frameSum)
{
    // The square halved, clipped so that it and its copy shifted by (dx, dy) lie inside the image.
    const int hw = frame.Cells.Width(), hh = frame.Cells.Height();
    TRect r{rect.Left / 2, rect.Top / 2, rect.Right / 2, rect.Bottom / 2};
    if (r.Left + dx < 0)
        r.Left = -dx;
    if (r.Top + dy < 0)
        r.Top = -dy;
    if (r.Right + dx > hw - 1)
        r.Right = hw - 1 - dx;
    if (r.Bottom + dy > hh - 1)
        r.Bottom = hh - 1 - dy;
    const int width = r.Right - r.Left + 1, height = r.Bottom - r.Top + 1;
    if (width <= 0 || height <= 0)
        return UnevaluableCost;
    const long long area = static_cast<long long>(width) * height;
    if (area <= 50 || refMean <= 0)
        return UnevaluableCost;
    return HalfCostOfArea(frame, reference, dx, dy, refMean, r, area,
                          frameSum(r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy));
}

/// The running sums of a half image's cells over the square halved and MaxHalfShift around it.
TAreaSums HalfSums(const TSquareFrame& half, const TRect& rect)
{
    const int hw = half.Cells.Width(), hh = half.Cells.Height();
    return TAreaSums(std::max(rect.Left / 2 - MaxHalfShift, 0), std::max(rect.Top / 2 - MaxHalfShift, 0),
                     std::min(rect.Right / 2 + MaxHalfShift, hw - 1), std::min(rect.Bottom / 2 + MaxHalfShift, hh - 1),
                     [&half](int x, int y) { return half.Cells[y][x]; });
}

}  // namespace

PH_TARGET_CLONES
float HalfCost(const TSquareFrame& frame, const TSquareFrame& reference, int dx, int dy, double refMean,
               const TRect& rect)
{
    return HalfCostWith(frame, reference, dx, dy, refMean, rect, [&frame](int left, int top, int right, int bottom) {
        std::int64_t s = 0;
        for (int y = top; y <= bottom; ++y) {
            const std::int32_t* f = frame.Cells[y].data();
            std::int64_t rowSum = 0;
            for (int x = left; x <= right; ++x)
                rowSum += f[x];
            s += rowSum;
        }
        return s;
    });
}

namespace {

// The hot loop of the refinement, cloned like the coarse cost; s is the sum of the frame's 10-bit
// values in the shifted square. Rows of 8 to 2048 samples go eight at a time through LaneSums as
// the coarse cost's do (each term is under 2^12, so the lanes are added into 64 bits only every
// 1024 rows), widened from 16 to 32 bits on loading; the total is the one a row at a time gives.
PH_TARGET_CLONES
float FullCostOfArea(const TDoubleWordArray& frame, const TDoubleWordArray& reference, int dx, int dy, double refMean,
                     const TRect& r, long long area, std::int64_t s)
{
    const int width = r.Right - r.Left + 1;
    if (s <= 0 || width < 8 || width > 2048)
        return ScaledMeanDifference(refMean, r, area, s, [&](int y, std::uint32_t g) {
            return AbsDiffRow16(frame[y + dy].data() + r.Left + dx, reference[y].data() + r.Left, width, g);
        });
    using TWords = std::uint16_t __attribute__((vector_size(16)));
    const float m = static_cast<float>(static_cast<double>(s) / static_cast<double>(area));
    const std::uint32_t g = Gain(refMean, m);
    const std::uint64_t e = LaneSums(r, width, 1024, [&](int y, TLanes& sums, const TLanes& all, const TLanes& tail) {
        const std::uint16_t* f = frame[y + dy].data() + r.Left + dx;
        const std::uint16_t* ref = reference[y].data() + r.Left;
        auto add = [&](int x, const TLanes& mask) {
            TWords fw, rw;
            std::memcpy(&fw, f + x, sizeof fw);
            std::memcpy(&rw, ref + x, sizeof rw);
            const TLanes fv = __builtin_convertvector(fw, TLanes);
            const TSignedLanes rv = __builtin_convertvector(rw, TSignedLanes);
            const TSignedLanes d = __builtin_bit_cast(TSignedLanes, (fv * g) >> 14) - rv;
            sums += (__builtin_bit_cast(TLanes, d < 0 ? -d : d) >> 6) & mask;
        };
        EightsOfRow(width, all, tail, add);
    });
    return static_cast<float>(static_cast<double>(e) / static_cast<double>(area));
}

/// The refinement cost of the shift (dx, dy) as FullCost gives it, the sum of the frame's 10-bit
/// values over a square taken from frameSum(left, top, right, bottom).
template <typename TFrameSum>
float FullCostWith(const TDoubleWordArray& frame, const TDoubleWordArray& reference, int dx, int dy, double refMean,
                   const TRect& r, const TFrameSum& frameSum)
{
    const int width = r.Right - r.Left + 1, height = r.Bottom - r.Top + 1;
    const long long area = static_cast<long long>(width) * height;
    if (width <= 0 || height <= 0 || area <= 100 || refMean <= 0)
        return UnevaluableCost;
    return FullCostOfArea(frame, reference, dx, dy, refMean, r, area,
                          frameSum(r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy));
}

}  // namespace

PH_TARGET_CLONES
float FullCost(const TDoubleWordArray& frame, const TDoubleWordArray& reference, int dx, int dy, double refMean,
               const TRect& r)
{
    return FullCostWith(frame, reference, dx, dy, refMean, r, [&frame](int left, int top, int right, int bottom) {
        std::int64_t s = 0;
        for (int y = top; y <= bottom; ++y) {
            const std::uint16_t* f = frame[y].data();
            std::uint32_t rowSum = 0;  // under 2^10 per sample
            for (int x = left; x <= right; ++x)
                rowSum += f[x] >> 6;
            s += rowSum;
        }
        return s;
    });
}

double SubPixelOffset(double a, double b, double c)
{
    if (!((a - 2 * b + c) * 2 > 0))
        return 0.0;
    const double la = std::log(a), lb = std::log(b), lc = std::log(c);
    const double denominator = la - 2 * lb + lc;
    const double offset = 0.5 * (la - lc) / denominator;
    if (!std::isfinite(offset))
        return 0.0;
    return offset;
}

namespace {

/// The sum of image's values over rect moved by (dx, dy); 0 when it leaves the image or holds a
/// place without data.
PH_TARGET_CLONES std::uint64_t LightIn(const TDoubleWordArray& image, const TRect& rect, int dx, int dy)
{
    if (rect.Right < rect.Left || rect.Bottom < rect.Top || rect.Left + dx < 0 || rect.Top + dy < 0 ||
        rect.Right + dx >= image.Width() || rect.Bottom + dy >= image.Height())
        return 0;
    // A row's sum is added in 32 bits (under 2^16 samples of 16 bits), and a hole is its least
    // sample being 0: loops that vectorise.
    std::uint64_t sum = 0;
    std::uint16_t least = 65535;
    const int n = rect.Right - rect.Left + 1;
    for (int y = rect.Top; y <= rect.Bottom; ++y) {
        const std::uint16_t* row = image[y + dy].data() + dx + rect.Left;
        for (int start = 0; start < n; start += 65535) {
            const int end = std::min(n, start + 65535);
            std::uint32_t rowSum = 0;
            for (int x = start; x < end; ++x) {
                least = std::min(least, row[x]);
                rowSum += row[x];
            }
            sum += rowSum;
        }
    }
    return least == 0 ? 0 : sum;
}

}  // namespace

std::uint64_t ReferenceLight(const TDoubleWordArray& reference, const TRect& rect)
{
    return LightIn(reference, rect, 0, 0);
}

float BrightnessGain(std::uint64_t referenceLight, const TDoubleWordArray& frame, const TRect& rect, double sx,
                     double sy, double sky)
{
    const std::uint64_t own =
        LightIn(frame, rect, static_cast<int>(std::nearbyint(sx)), static_cast<int>(std::nearbyint(sy)));
    if (referenceLight == 0 || own == 0)
        return 1.0f;
    const double skyLight = sky * (rect.Right - rect.Left + 1.0) * (rect.Bottom - rect.Top + 1.0);
    const double above = static_cast<double>(own) - skyLight;
    if (static_cast<double>(referenceLight) - skyLight <= 0.0 || above <= 0.0)
        return 1.0f;
    const double gain = (static_cast<double>(referenceLight) - skyLight) / above;
    return gain >= 0.5 && gain <= 2.0 ? static_cast<float>(gain) : 1.0f;
}

TAlignResult AlignAP(const TRect& rect, const TSquareFrame& frameHalf, const TDoubleWordArray& frameImage,
                     const TSquareFrame& referenceHalf, const TDoubleWordArray& referenceImage, bool refine, int radius)
{
    TAlignResult result;
    const int b = std::clamp(radius, 1, MaxHalfShift);

    // Mean of the reference half image over the AP square.
    const int x0 = rect.Left / 2, x1 = std::min(rect.Right / 2, referenceHalf.Cells.Width() - 1);
    const int y0 = rect.Top / 2, y1 = std::min(rect.Bottom / 2, referenceHalf.Cells.Height() - 1);
    double refMean = 0.0;
    if (x1 >= x0 && y1 >= y0 && x0 >= 0 && y0 >= 0) {
        std::int64_t total = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                total += referenceHalf.Cells[y][x];
        refMean = static_cast<double>(total) / ((x1 - x0 + 1.0) * (y1 - y0 + 1.0));
    }

    constexpr int Side = 2 * MaxHalfShift + 1;
    std::array<float, Side * Side> table;
    table.fill(-1.0f);
    // HalfCost for every shift tried, the frame's sums taken from a table of running sums.
    const TAreaSums sums = HalfSums(frameHalf, rect);
    auto cost = [&](int dx, int dy) {
        float& cell = table[(dy + MaxHalfShift) * Side + dx + MaxHalfShift];
        if (cell == -1.0f)
            cell = HalfCostWith(frameHalf, referenceHalf, dx, dy, refMean, rect, sums);
        return cell;
    };
    auto stored = [&](int dx, int dy) { return table[(dy + MaxHalfShift) * Side + dx + MaxHalfShift]; };
    auto evaluated = [&](int dx, int dy) { return stored(dx, dy) != -1.0f; };

    int bx = 0, by = 0;
    float best = UnevaluableCost;
    for (int dy = -b; dy <= b; ++dy)
        for (int dx = -b; dx <= b; ++dx) {
            const float c = cost(dx, dy);
            if (c < best) {
                best = c;
                bx = dx;
                by = dy;
            }
        }

    auto onBorder = [&] { return std::abs(bx) == b || std::abs(by) == b; };
    if (onBorder()) {
        while (true) {
            if (std::abs(bx) >= MaxHalfShift || std::abs(by) >= MaxHalfShift)
                return result;
            const int cx = bx, cy = by;
            for (int dx = cx - 1; dx <= cx + 1; ++dx)
                for (int dy = cy - 1; dy <= cy + 1; ++dy) {
                    if (std::abs(dx - bx) == 1 && std::abs(dy - by) == 1)
                        continue;
                    if (evaluated(dx, dy))
                        continue;
                    const float c = cost(dx, dy);
                    if (c < best) {
                        best = c;
                        bx = dx;
                        by = dy;
                    }
                }
            if (std::abs(bx) >= MaxHalfShift || std::abs(by) >= MaxHalfShift)
                return result;
            // A neighbour not evaluated yet (-1) does not count as higher: another pass evaluates it.
            if (best <= stored(bx - 1, by) && best <= stored(bx + 1, by) && best <= stored(bx, by - 1) &&
                best <= stored(bx, by + 1))
                break;
        }
    }

    const double ox = SubPixelOffset(cost(bx - 1, by), best, cost(bx + 1, by));
    const double oy = SubPixelOffset(cost(bx, by - 1), best, cost(bx, by + 1));
    result.Valid = true;
    result.ShiftX = 2.0 * (bx + ox);
    result.ShiftY = 2.0 * (by + oy);

    if (refine) {
        double x = 0.0, y = 0.0;
        if (RefineAP(rect, frameImage, referenceImage, x, y)) {
            result.ShiftX = x;
            result.ShiftY = y;
        }
    }
    return result;
}

bool RefineShiftByGradient(const TRect& r, const TDoubleWordArray& frame, const TDoubleWordArray& reference, double& x,
                           double& y)
{
    const int w = frame.Width(), h = frame.Height();
    if (r.Left < 1 || r.Top < 1 || r.Right + 1 >= reference.Width() || r.Bottom + 1 >= reference.Height())
        return false;
    double sx = x, sy = y;
    const int n = (r.Right - r.Left + 1) * (r.Bottom - r.Top + 1);
    std::vector<double> sampled(static_cast<std::size_t>(n));
    for (int step = 0; step < 3; ++step) {
        const double fx = std::floor(sx), fy = std::floor(sy);
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        if (r.Left + ix < 1 || r.Top + iy < 1 || r.Right + ix + 2 >= w || r.Bottom + iy + 2 >= h)
            return false;
        double kx[4], ky[4];
        CatmullRomWeights(sx - fx, kx);
        CatmullRomWeights(sy - fy, ky);
        // The frame at the shift, and the sums of the fit: the frame against the reference's level
        // and brightness (a, b), then its remaining difference against the reference's gradients.
        double sf = 0, sr = 0, srr = 0, sfr = 0;
        int k = 0;
        for (int py = r.Top; py <= r.Bottom; ++py)
            for (int px = r.Left; px <= r.Right; ++px, ++k) {
                double v = 0.0;
                for (int j = 0; j < 4; ++j) {
                    const std::uint16_t* row = frame[py + iy - 1 + j].data() + px + ix - 1;
                    if (row[0] == 0 || row[1] == 0 || row[2] == 0 || row[3] == 0)
                        return false;
                    v += ky[j] * (kx[0] * row[0] + kx[1] * row[1] + kx[2] * row[2] + kx[3] * row[3]);
                }
                const double ref = reference[py][px];
                if (ref == 0)
                    return false;
                sampled[k] = v;
                sf += v;
                sr += ref;
                srr += ref * ref;
                sfr += v * ref;
            }
        const double varR = srr - sr * sr / n;
        if (!(varR > 0))
            return false;
        const double a = (sfr - sf * sr / n) / varR, b = (sf - a * sr) / n;
        // frame(p + s) = a R(p - d) + b ~ a R(p) + b - a grad R . d: solve for d.
        TShiftFit fit;
        k = 0;
        for (int py = r.Top; py <= r.Bottom; ++py)
            for (int px = r.Left; px <= r.Right; ++px, ++k)
                fit.Add(0.5 * (reference[py][px + 1] - static_cast<double>(reference[py][px - 1])),
                        0.5 * (reference[py + 1][px] - static_cast<double>(reference[py - 1][px])),
                        (a * reference[py][px] + b - sampled[k]) / a);
        double dx = 0.0, dy = 0.0;
        if (!(a > 0) || !fit.Solve(dx, dy))
            return false;
        sx += dx;
        sy += dy;
        if (std::abs(sx - x) > 1.0 || std::abs(sy - y) > 1.0)
            return false;
        if (std::abs(dx) < 0.005 && std::abs(dy) < 0.005)
            break;
    }
    x = sx;
    y = sy;
    return true;
}

namespace {

/// The frame's 10-bit values summed over the square r moved by every shift in -2..2
/// (sums[dy + 2][dx + 2]; the square and the two pixels around it lie inside the frame): the
/// columns' sums over the rows of a vertical shift, slid down a row at a time, and runs of columns
/// slid across. Built for AVX2 as well.
PH_TARGET_CLONES void ShiftedSums(const TDoubleWordArray& frame, const TRect& r, std::int64_t (&sums)[5][5])
{
    const int first = r.Left - 2, n = r.Right - r.Left + 5, width = r.Right - r.Left + 1;
    thread_local std::vector<std::uint32_t> columns;
    columns.assign(n, 0);
    std::uint32_t* column = columns.data();
    for (int y = r.Top - 2; y <= r.Bottom - 2; ++y) {
        const std::uint16_t* row = frame[y].data() + first;
        for (int x = 0; x < n; ++x)
            column[x] += row[x] >> 6;
    }
    for (int j = 0; j < 5; ++j) {
        if (j > 0) {
            const std::uint16_t* leaving = frame[r.Top - 3 + j].data() + first;
            const std::uint16_t* coming = frame[r.Bottom - 2 + j].data() + first;
            for (int x = 0; x < n; ++x)
                column[x] = column[x] - (leaving[x] >> 6) + (coming[x] >> 6);
        }
        std::int64_t run = 0;
        for (int x = 0; x < width; ++x)
            run += column[x];
        sums[j][0] = run;
        for (int i = 1; i < 5; ++i) {
            run += column[width - 1 + i];
            run -= column[i - 1];
            sums[j][i] = run;
        }
    }
}

}  // namespace

bool RefineAP(const TRect& r, const TDoubleWordArray& frameImage, const TDoubleWordArray& referenceImage, double& x,
              double& y)
{
    const int w = frameImage.Width(), h = frameImage.Height();
    if (r.Left < 0 || r.Top < 0 || r.Right >= referenceImage.Width() || r.Bottom >= referenceImage.Height())
        return false;
    std::int64_t total = 0;
    for (int yy = r.Top; yy <= r.Bottom; ++yy)
        for (int xx = r.Left; xx <= r.Right; ++xx)
            total += referenceImage[yy][xx] >> 6;
    const double area = (r.Right - r.Left + 1.0) * (r.Bottom - r.Top + 1.0);
    const double refMean = area > 0 ? static_cast<double>(total) / area : 0.0;

    // Every shift must keep the square inside the frame. The frame's 10-bit values are summed over
    // the square and the two pixels around it that the shifts reach, for the frame's sum at each.
    if (r.Left < 2 || r.Top < 2 || r.Right + 2 > w - 1 || r.Bottom + 2 > h - 1)
        return false;
    std::int64_t shifted[5][5];
    ShiftedSums(frameImage, r, shifted);
    auto sums = [&](int left, int top, int /*right*/, int /*bottom*/) {
        return shifted[top - r.Top + 2][left - r.Left + 2];
    };
    float table[5][5];
    int bi = -2, bj = -2;
    float best = 0.0f;
    bool first = true;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const float c = FullCostWith(frameImage, referenceImage, i, j, refMean, r, sums);
            table[j + 2][i + 2] = c;
            if (first || c < best) {
                best = c;
                bi = i;
                bj = j;
                first = false;
            }
        }
    if (!(bi > -2 && bi < 2 && bj > -2 && bj < 2))
        return false;
    x = bi + SubPixelOffset(table[bj + 2][bi + 1], best, table[bj + 2][bi + 3]);
    y = bj + SubPixelOffset(table[bj + 1][bi + 2], best, table[bj + 3][bi + 2]);
    return true;
}

void ResetAlignmentResults(TFrames& frames, int framesNeeded)
{
    const auto n = static_cast<std::size_t>(std::clamp(framesNeeded + 1, 0, std::max(frames.Count, 0)));
    for (int i = 1; i <= frames.APCount; ++i) {
        auto& ap = frames.AP(i);
        ap.Shifts.assign(n, TAPShift{});
        ap.Shifts.shrink_to_fit();
        ap.AlignedCount = 0;
        ap.MeanShiftX = ap.MeanShiftY = 0.0;
    }
}

TAPShift FrameShift(const TFrames& frames, const TOptions& options, int ap, int frame)
{
    const auto& shifts = frames.AP(ap).Shifts;
    const int p = RankPosition(frames, options, frame, static_cast<int>(shifts.size()) - 1, ap);
    return p >= 0 && p < static_cast<int>(shifts.size()) ? shifts[p] : TAPShift{};
}

namespace {

class TMAPAlignThreadJob : public TThreadJob {
public:
    TMAPAlignThreadJob(TPipelineState& state, const TOptions& options, std::vector<std::mutex>& apLocks,
                       const std::vector<std::vector<std::int32_t>>& positions, bool refine,
                       const std::vector<std::uint8_t>& referenceHolds,
                       const std::vector<std::uint64_t>& referenceLight)
        : State(state), Options(options), APLocks(apLocks), Positions(positions), Refine(refine),
          FineShifts(state.StackScale == 3 && !options.DrizzleClassic && state.Frames.ColourMode == 0),
          ReferenceHolds(referenceHolds), ReferenceLight(referenceLight)
    {
    }

    void Execute() override
    {
        TFrames& frames = State.Frames;
        const auto& reference = frames.Frame(frames.Count).Image;
        while (true) {
            const int f = TakeFrame(State.FrameQueue, State.FrameLock);
            if (f < 0)
                return;
            TFrameInformation& info = frames.Frame(f);
            // The sky's level in the window's samples (binned levels are 256ths, samples value + 1).
            const double sky = info.SkyLevel > 0.0 ? info.SkyLevel * 256.0 + 1.0 : 0.0;
            bool prepared = false;
            for (int i = 1; i <= frames.APCount; ++i) {
                const int p = Positions[i][f];
                if (p < 0)
                    continue;
                if (!prepared) {
                    prepared = true;
                    // The analysis measured the frame's quality; it is not measured again.
                    if (!PrepareFrame(State, Options, f, false, false))
                        break;
                    MakeHalfImage(info.Image, info.Square);
                }
                TAlignmentPoint& ap = frames.AP(i);
                // A point is aligned only on pictures that hold it whole (a drifting surface shows
                // the window's border in part of the frames; elsewhere lie zeros).
                const bool shown = ReferenceHolds[i] != 0 &&
                    FrameShowsPoint(info, State.Window, State.Reader.FrameWidth(), State.Reader.FrameHeight(), ap.Rect);
                TAlignResult r = shown ? AlignAP(ap.Rect, info.Square, info.Image, frames.Reference, reference, Refine,
                                                 Options.AlignSearchRadius)
                                       : TAlignResult{};
                if (r.Valid && FineShifts)
                    (void)RefineShiftByGradient(ap.Rect, info.Image, reference, r.ShiftX, r.ShiftY);
                const float gain =
                    r.Valid ? BrightnessGain(ReferenceLight[i], info.Image, ap.Rect, r.ShiftX, r.ShiftY, sky) : 1.0f;
                ap.Shifts[p] = {r.Valid, r.ShiftX, r.ShiftY, gain, static_cast<float>((1.0 - gain) * sky)};
                if (r.Valid) {
                    std::lock_guard guard(APLocks[i]);
                    ++ap.AlignedCount;
                    ap.MeanShiftX += r.ShiftX;
                    ap.MeanShiftY += r.ShiftY;
                }
                {
                    std::lock_guard guard(State.ProgressLock);
                    ++State.StageProgress;
                }
                if (!State.Processing)
                    break;
            }
            if (prepared) {
                FreeHalfImage(info.Square);
                ReleaseFrame(State, f, false);
            }
            if (!State.Processing)
                return;
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    std::vector<std::mutex>& APLocks;
    const std::vector<std::vector<std::int32_t>>& Positions;  ///< per point, each frame's rank position or -1
    const bool Refine;
    /// Drizzle: every shift refined to its fraction (RefineShiftByGradient).
    const bool FineShifts;
    const std::vector<std::uint8_t>& ReferenceHolds;
    const std::vector<std::uint64_t>& ReferenceLight;  ///< per point, for the frames' brightness gains
};

}  // namespace

bool AlignAllFrames(TPipelineState& state, const TOptions& options, TPipelineView& view, int framesNeeded)
{
    TFrames& frames = state.Frames;
    std::vector<std::mutex> apLocks(frames.APCount + 1);
    ResetAlignmentResults(frames, framesNeeded);
    view.SetStageIcon(TStage::ImageAlignment, TStageState::StageBusy);
    FillFrameQueue(state.FrameQueue, frames.Enabled, frames.Order, -1);
    // Frames are aligned each on its own: the pass goes the other way than the last one, and ends
    // where the stacking (always forward) begins.
    TurnForNextPass(state.FrameQueue, frames.LastPassBackward);
    // "HQ Refine" works on mono and RGB recordings, not on raw Bayer mosaics.
    const bool refine = options.HQRefine && (frames.ColourMode == 0 || frames.ColourMode == 1);
    // Per point: the reference has data at its square's corners (its zeros are places no
    // reference frame showed), and the reference's light in the square.
    std::vector<std::uint8_t> referenceHolds(frames.APCount + 1, 0);
    std::vector<std::vector<std::int32_t>> positions(referenceHolds.size());
    std::vector<std::uint64_t> referenceLight(referenceHolds.size(), 0);
    const TDoubleWordArray& reference = frames.Frame(frames.Count).Image;
    for (int i = 1; i <= frames.APCount; ++i) {
        const TRect& r = frames.AP(i).Rect;
        auto at = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < reference.Width() && y < reference.Height() && reference[y][x] != 0;
        };
        referenceHolds[i] = at(r.Left, r.Top) && at(r.Right, r.Top) && at(r.Left, r.Bottom) && at(r.Right, r.Bottom);
        referenceLight[i] = ReferenceLight(reference, r);
        RankPositions(frames, options, framesNeeded, i, positions[i]);
    }
    RunPoolStage(state, view, TStage::ImageAlignment, StageJobCount(options), framesNeeded * frames.APCount,
                 [&](TStaticThreadPool& pool) {
                     pool.AddJob<TMAPAlignThreadJob>(state, options, apLocks, positions, refine, referenceHolds,
                                                     referenceLight);
                 });
    for (int i = 1; i <= frames.APCount; ++i) {
        auto& ap = frames.AP(i);
        ap.MeanShiftX /= std::max(ap.AlignedCount, 1);
        ap.MeanShiftY /= std::max(ap.AlignedCount, 1);
    }
    view.SetStageIcon(TStage::ImageAlignment, state.Processing ? TStageState::StageDone : TStageState::StageStopped);
    return state.Processing;
}

}  // namespace ph
