#include "stacking/drizzle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analysis/filters.h"
#include "run/poolStage.h"
#include "stacking/recombination.h"

namespace ph {

namespace {

/// Below this share of its detail kept, a drizzled stack is its enlargement in all but name.
constexpr double PayingGain = 0.2;

/// Per cell of a plane: the mean, and 1 where it has data (0 elsewhere).
void Means(const TPlane<TStackCell>& plane, std::vector<float>& values, std::vector<float>& known)
{
    const auto cells = plane.All();
    values.assign(cells.size(), 0.0f);
    known.assign(cells.size(), 0.0f);
    for (std::size_t k = 0; k < cells.size(); ++k)
        if (cells[k].Weight > 0) {
            values[k] = cells[k].Value / cells[k].Weight;
            known[k] = 1.0f;
        }
}

/// Takes out of detail (w x h) what repeats with the recording's pixel: every frame of a point drops
/// its samples at the same place within each pixel, so a cell gathers drops centred off its own
/// centre in the same way all over the point, and wherever the light slopes that shows as a pattern
/// of the pixel's period. Per place within the pixel, the part of the detail that follows a level
/// and the slopes of the enlargement is fitted and removed (real detail does not keep to the grid).
void RemoveGridPattern(std::vector<float>& detail, const std::vector<float>& known, const std::vector<float>& enlarged,
                       int w, int h, int scale)
{
    for (int j = 0; j < scale; ++j)
        for (int i = 0; i < scale; ++i) {
            // Normal equations of detail ~ c0 + c1 gx + c2 gy over the cells at (i, j) in their pixel.
            double m[3][3] = {}, v[3] = {};
            for (int y = std::max(j, 1); y < h - 1; y += scale)
                for (int x = i == 0 ? scale : i; x < w - 1; x += scale) {
                    const std::size_t k = static_cast<std::size_t>(y) * w + x;
                    if (known[k] <= 0.0f)
                        continue;
                    const double g[3] = {1.0, 0.5 * (enlarged[k + 1] - enlarged[k - 1]),
                                         0.5 * (enlarged[k + w] - enlarged[k - w])};
                    for (int a = 0; a < 3; ++a) {
                        v[a] += g[a] * detail[k];
                        for (int b = 0; b < 3; ++b)
                            m[a][b] += g[a] * g[b];
                    }
                }
            // Solved by Cramer's rule; a singular system (no slopes) fits nothing.
            auto det3 = [](const double(&a)[3][3]) {
                return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                    a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                    a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
            };
            const double d = det3(m);
            if (!(std::abs(d) > 1e-9 * (std::abs(m[0][0] * m[1][1] * m[2][2]) + 1e-30)))
                continue;
            double c[3];
            for (int col = 0; col < 3; ++col) {
                double t[3][3];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        t[a][b] = b == col ? v[a] : m[a][b];
                c[col] = det3(t) / d;
            }
            for (int y = j; y < h; y += scale)
                for (int x = i; x < w; x += scale) {
                    const std::size_t k = static_cast<std::size_t>(y) * w + x;
                    if (known[k] <= 0.0f)
                        continue;
                    const double gx = x > 0 && x < w - 1 ? 0.5 * (enlarged[k + 1] - enlarged[k - 1]) : 0.0;
                    const double gy = y > 0 && y < h - 1 ? 0.5 * (enlarged[k + w] - enlarged[k - w]) : 0.0;
                    detail[k] -= static_cast<float>(c[0] + c[1] * gx + c[2] * gy);
                }
        }
}

/// values (w x h) through Lanczos-3 stretched to stretch cells (a low-pass that keeps what a grid
/// of that pitch holds), the border repeated.
std::vector<float> LowPass(const std::vector<float>& values, int w, int h, double stretch)
{
    const int reach = static_cast<int>(std::ceil(3.0 * stretch)) - 1;
    std::vector<float> taps(2 * reach + 1);
    double total = 0.0;
    for (int i = -reach; i <= reach; ++i) {
        const double t = i / stretch;
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double window = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t / 3.0) / (std::numbers::pi * t / 3.0);
        taps[i + reach] = static_cast<float>(sinc * window);
        total += sinc * window;
    }
    for (float& t : taps)
        t = static_cast<float>(t / total);
    std::vector<float> across(values.size()), low(values.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int i = -reach; i <= reach; ++i)
                sum += taps[i + reach] * values[static_cast<std::size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            across[static_cast<std::size_t>(y) * w + x] = sum;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int i = -reach; i <= reach; ++i)
                sum += taps[i + reach] * across[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            low[static_cast<std::size_t>(y) * w + x] = sum;
        }
    return low;
}

/// What a drizzled plane (values, w x h, a grid scale times finer than the recording's) holds that the
/// recording's pixels cannot, against the enlargement: their difference less its low-pass to the
/// recording's pixel, its grid pattern taken out; 0 where known is 0.
std::vector<float> FinerDetail(const std::vector<float>& values, const std::vector<float>& known,
                               const std::vector<float>& enlarged, int w, int h, int scale)
{
    std::vector<float> detail(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        detail[k] = known[k] > 0.0f ? values[k] - enlarged[k] : 0.0f;
    const std::vector<float> low = LowPass(detail, w, h, scale);
    for (std::size_t k = 0; k < values.size(); ++k)
        detail[k] -= low[k];
    RemoveGridPattern(detail, known, enlarged, w, h, scale);
    return detail;
}

/// The signal and the noise of two independent halves' detail a and b (w x h) away from the edges:
/// what they show alike, and half their difference.
void SignalAndNoise(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& knownA,
                    const std::vector<float>& knownB, int w, int h, int margin, double& signal, double& noise)
{
    signal = noise = 0.0;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * w + x;
            if (knownA[k] > 0.0f && knownB[k] > 0.0f) {
                signal += static_cast<double>(a[k]) * b[k];
                noise += 0.25 * (static_cast<double>(a[k]) - b[k]) * (static_cast<double>(a[k]) - b[k]);
            }
        }
}

/// Whether a stack at the recording's scale (two halves, coarse planes) shows detail near the pixel's
/// limit: its halves agree above 0.35 cycles per pixel more than they differ (a well-sampled
/// recording has nothing there but noise).
bool DetailNearLimit(const TPlane<TStackCell>& evenPlane, const TPlane<TStackCell>& oddPlane)
{
    const int w = evenPlane.Width(), h = evenPlane.Height();
    std::vector<float> a, b, knownA, knownB;
    Means(evenPlane, a, knownA);
    Means(oddPlane, b, knownB);
    for (auto* p : {&a, &b}) {
        const std::vector<float> low = LowPass(*p, w, h, 0.5 / 0.35);
        for (std::size_t k = 0; k < p->size(); ++k)
            (*p)[k] -= low[k];
    }
    double signal = 0.0, noise = 0.0;
    SignalAndNoise(a, b, knownA, knownB, w, h, 3, signal, noise);
    return signal > noise;
}

/// The coarse plane's means (gaps made up from around them) enlarged by scale with Lanczos-3;
/// empty when the plane has no data.
std::vector<float> Enlarged(const TPlane<TStackCell>& coarse, int scale)
{
    std::vector<float> values, known;
    Means(coarse, values, known);
    if (std::none_of(known.begin(), known.end(), [](float k) { return k > 0.0f; }))
        return {};
    const int w = coarse.Width(), h = coarse.Height();
    FillFromPyramid(values, known, w, h);
    TImgSingle small, large;
    SetImageSize(small, w, h);
    std::copy(values.begin(), values.end(), small.Data.All().begin());
    ResizeLanczos3(small, w * scale, h * scale, large);
    const auto all = large.Data.All();
    return {all.begin(), all.end()};
}

}  // namespace

double JoinDrizzle(TAlignmentPoint& ap, int scale, bool withDetail)
{
    TImageStack& even = ap.Stack;
    TImageStack& odd = ap.DrizzleOdd;
    TImageStack& coarse = ap.Coarse;
    TImageStack& coarseOdd = ap.CoarseOdd;
    const int w = even.Width, h = even.Height;
    auto freeHelpers = [&] {
        odd = TImageStack{};
        coarse = TImageStack{};
        coarseOdd = TImageStack{};
    };
    if (odd.Width != w || odd.Height != h || coarse.Width * scale != w || coarse.Height * scale != h ||
        coarseOdd.Width != coarse.Width || coarseOdd.Height != coarse.Height) {
        freeHelpers();
        return -1.0;
    }
    struct TPlanes {
        TPlane<TStackCell>* Even;
        TPlane<TStackCell>* Odd;
        TPlane<TStackCell>* Coarse;
        TPlane<TStackCell>* CoarseOdd;
    };
    std::vector<TPlanes> planes{{&even.Sum, &odd.Sum, &coarse.Sum, &coarseOdd.Sum}};
    if (even.Colour && odd.Colour && coarse.Colour && coarseOdd.Colour)
        planes.insert(planes.end(),
                      {{&even.SumR, &odd.SumR, &coarse.SumR, &coarseOdd.SumR},
                       {&even.SumG, &odd.SumG, &coarse.SumG, &coarseOdd.SumG},
                       {&even.SumB, &odd.SumB, &coarse.SumB, &coarseOdd.SumB}});
    // The share kept, from the plane that holds the most samples of one kind (green of a mosaic):
    // each half's detail against its own enlargement (halves of independent noise); what both show
    // alike is the signal, half their difference the noise. None where the stack at the recording's
    // scale shows no detail near the pixel's limit (a well-sampled recording).
    const TPlanes& measured = planes.size() > 1 ? planes[2] : planes[0];
    double gain = 0.0;
    if (withDetail && DetailNearLimit(*measured.Coarse, *measured.CoarseOdd)) {
        const std::vector<float> evenEnlarged = Enlarged(*measured.Coarse, scale),
                                 oddEnlarged = Enlarged(*measured.CoarseOdd, scale);
        std::vector<float> evenValues, evenKnown, oddValues, oddKnown;
        Means(*measured.Even, evenValues, evenKnown);
        Means(*measured.Odd, oddValues, oddKnown);
        const auto a = FinerDetail(evenValues, evenKnown, evenEnlarged, w, h, scale);
        const auto b = FinerDetail(oddValues, oddKnown, oddEnlarged, w, h, scale);
        // Not near the stack's edges: drops from beyond them are missing there, alike in both halves.
        double signal = 0.0, noise = 0.0;
        SignalAndNoise(a, b, evenKnown, oddKnown, w, h, 2 * scale, signal, noise);
        gain = signal > 0.0 ? signal / (signal + noise) : 0.0;
    }
    for (const TPlanes& p : planes) {
        // Both halves together, at either scale.
        auto coarseCells = p.Coarse->All();
        const auto coarseOddCells = p.CoarseOdd->All();
        for (std::size_t k = 0; k < coarseCells.size(); ++k) {
            coarseCells[k].Value += coarseOddCells[k].Value;
            coarseCells[k].Weight += coarseOddCells[k].Weight;
        }
        const std::vector<float> enlarged = Enlarged(*p.Coarse, scale);
        if (enlarged.empty())
            continue;
        auto evenCells = p.Even->All();
        const auto oddCells = p.Odd->All();
        for (std::size_t k = 0; k < evenCells.size(); ++k) {
            evenCells[k].Value += oddCells[k].Value;
            evenCells[k].Weight += oddCells[k].Weight;
        }
        if (gain <= 0.0) {
            for (std::size_t k = 0; k < evenCells.size(); ++k)
                evenCells[k] = TStackCell{enlarged[k], 1.0f};
            continue;
        }
        std::vector<float> values, known;
        Means(*p.Even, values, known);
        const auto detail = FinerDetail(values, known, enlarged, w, h, scale);
        for (std::size_t k = 0; k < evenCells.size(); ++k)
            evenCells[k] = TStackCell{enlarged[k] + static_cast<float>(gain) * detail[k], 1.0f};
    }
    freeHelpers();
    return gain;
}

bool JoinDrizzleStacks(TPipelineState& state, TPipelineView& view, int jobCount, int count, TDrizzleYield& yield)
{
    TFrames& frames = state.Frames;
    const int scale = state.StackScale;
    // Each point is joined by one job, which writes only that point and its own slots here.
    std::vector<double> gains(frames.APCount + 1, -1.0), stacked(frames.APCount + 1, 0.0);
    const bool done = RunPoolItems(state, view, TStage::None, jobCount, frames.APCount, [&](int k) {
        TAlignmentPoint& ap = frames.AP(k + 1);
        if (!ap.StackReady)
            return;
        int valid = 0;
        for (int j = 0; j < count && j < static_cast<int>(ap.Shifts.size()); ++j)
            valid += ap.Shifts[j].Valid ? 1 : 0;
        gains[k + 1] = JoinDrizzle(ap, scale, valid >= FramesToFill(scale));
        stacked[k + 1] = valid;
    });
    yield = TDrizzleYield{};
    double gainSum = 0.0, stackedSum = 0.0;
    for (int i = 1; i <= frames.APCount; ++i)
        if (gains[i] >= 0.0) {
            ++yield.Points;
            gainSum += gains[i];
            stackedSum += stacked[i];
        }
    if (yield.Points > 0) {
        yield.Gain = gainSum / yield.Points;
        yield.FramesPerPoint = stackedSum / yield.Points;
    }
    return done;
}

std::string DrizzleAdvice(const TDrizzleYield& yield, int scale)
{
    if (yield.Points == 0)
        return {};
    char text[256];
    if (yield.FramesPerPoint < FramesToFill(scale)) {
        std::snprintf(text, sizeof text,
                      "drizzle cannot pay here: %.0f frames per point are too few to fill a %d times finer grid (it "
                      "takes %d or more); the stack is the plain stack enlarged",
                      yield.FramesPerPoint, scale, FramesToFill(scale));
        return text;
    }
    if (yield.Gain >= PayingGain)
        return {};
    std::snprintf(text, sizeof text,
                  "drizzle cannot pay here: the stack shows little detail near the recording pixel's limit (the "
                  "recording is well sampled); the stack is close to the plain stack enlarged (%.0f %% of the finer "
                  "grid's detail kept)",
                  100.0 * yield.Gain);
    return text;
}

}  // namespace ph
