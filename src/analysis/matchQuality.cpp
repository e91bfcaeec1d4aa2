#include "analysis/matchQuality.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/filters.h"
#include "analysis/frameAccess.h"
#include "recordings/colourModes.h"
#include "recordings/targetClones.h"
#include "run/poolStage.h"

namespace ph {

namespace {

// The band of the detail compared: a difference of Gaussians of these widths (cells). Applied twice
// (once to the frame, once to the mean, folded into the weights) it is the sum of three Gaussians
// whose variances add: s1^2 + s1^2, s1^2 + s2^2 and s2^2 + s2^2.
constexpr double FineSigma = 0.7;
constexpr double CoarseSigma = 2.0;

int MatchBin(int colourMode)
{
    return IsBayerMode(colourMode) ? 2 : 1;
}

/// Row y of a window's cells of bin x bin pixels: each cell's total, 0 where a pixel lies outside
/// the recording; adds the totals to sum and the cells inside to lit. Built for AVX2 as well.
PH_TARGET_CLONES void CellRow(const TDoubleWordArray& image, int y, int bin, int width, std::uint32_t* totals,
                              std::uint64_t& sum, std::int64_t& lit)
{
    std::uint64_t rowSum = 0;
    std::int64_t rowLit = 0;
    if (bin == 1) {
        const std::uint16_t* line = image[y].data();
        for (int x = 0; x < width; ++x) {
            totals[x] = line[x];
            rowSum += line[x];
            rowLit += line[x] != 0 ? 1 : 0;
        }
    } else {
        const std::uint16_t* a = image[2 * y].data();
        const std::uint16_t* b = image[2 * y + 1].data();
        for (int x = 0; x < width; ++x) {
            const std::uint16_t least = std::min(std::min(a[2 * x], a[2 * x + 1]), std::min(b[2 * x], b[2 * x + 1]));
            const std::uint32_t t = least == 0 ? 0u : std::uint32_t{a[2 * x]} + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
            totals[x] = t;
            rowSum += t;
            rowLit += least != 0 ? 1 : 0;
        }
    }
    sum += rowSum;
    lit += rowLit;
}

/// Adds a row of cell totals to a sample's sums: (total - sky) x scale within +-limit for the cells
/// inside the recording, and 1 to their counts. Built for AVX2 as well.
PH_TARGET_CLONES void AddRowToSample(const std::uint32_t* __restrict totals, int width, float sky, float scale,
                                     float limit, std::int32_t* __restrict sums, std::uint8_t* __restrict counts)
{
    for (int x = 0; x < width; ++x) {
        const std::int32_t t = static_cast<std::int32_t>(totals[x]);  // 4 x 65535 at most
        const std::int32_t inside = std::min(t, 1);                   // as a select the loop would not vectorise
        const float v = std::min(std::max((static_cast<float>(t) - sky) * scale, -limit), limit);
        sums[x] += static_cast<std::int32_t>(v) * inside;
        counts[x] = static_cast<std::uint8_t>(counts[x] + inside);
    }
}

/// Adds the products of a row of cell totals and their weights to products, and the weights of the
/// cells inside the recording to weights. Built for AVX2 as well.
PH_TARGET_CLONES void WeighRow(const std::uint32_t* __restrict totals, const float* __restrict kernel, int width,
                               float* __restrict products, float* __restrict weights)
{
    for (int x = 0; x < width; ++x) {
        const std::int32_t t = static_cast<std::int32_t>(totals[x]);  // 4 x 65535 at most
        products[x] += static_cast<float>(t) * kernel[x];
        weights[x] += static_cast<float>(std::min(t, 1)) * kernel[x];  // as a select the loop would not vectorise
    }
}

/// WeighRow straight from a row of single pixels (cells of 1 x 1), with CellRow's sum and count of
/// the pixels inside: one pass over the row instead of two. Built for AVX2 as well.
PH_TARGET_CLONES void WeighPixelRow(const std::uint16_t* __restrict line, const float* __restrict kernel, int width,
                                    float* __restrict products, float* __restrict weights, std::uint64_t& sum,
                                    std::int64_t& lit)
{
    std::uint64_t rowSum = 0;
    std::int64_t rowLit = 0;
    for (int x = 0; x < width; ++x) {
        const std::int32_t t = line[x];
        const std::int32_t inside = std::min(t, 1);
        products[x] += static_cast<float>(t) * kernel[x];
        weights[x] += static_cast<float>(inside) * kernel[x];
        rowSum += static_cast<std::uint32_t>(t);
        rowLit += inside;
    }
    sum += rowSum;
    lit += rowLit;
}

/// The sky on the scale of cell totals: window values are the recording's plus 1 (0 outside it), and
/// the sky level is on the high-byte scale.
double SkyOnCells(const TFrameInformation& info, int bin)
{
    return (info.SkyLevel * 256.0 + 1.0) * bin * bin;
}

/// The window's light on the scale of cell totals: the cells' mean above the sky (0 without cells).
double WindowLight(const TFrameInformation& info, int bin, std::uint64_t sum, std::int64_t lit)
{
    return lit > 0 ? static_cast<double>(sum) / static_cast<double>(lit) - SkyOnCells(info, bin) : 0.0;
}

/// A picture's values are its cells over the window's mean light; kept within this, MatchSampleFrames
/// of them add up in 32 bits.
constexpr float SumLimit = 2147483647.0f / MatchSumScale / MatchSampleFrames;

/// Samples windows for the mean: each job prepares frames from the queue as the analysis does and
/// adds their match pictures to its own sums, which it adds to the shared ones when the queue is
/// empty.
class TMatchSampleJob : public TThreadJob {
public:
    TMatchSampleJob(TPipelineState& state, const TOptions& options, TMatchPlane<std::int32_t>& sum,
                    TMatchPlane<std::uint8_t>& count, int& frames, std::mutex& lock)
        : State(state), Options(options), SharedSum(sum), SharedCount(count), SharedFrames(frames), Lock(lock)
    {
    }

    void Execute() override
    {
        const int bin = MatchBin(State.Frames.ColourMode);
        TMatchPlane<std::int32_t> sum;
        TMatchPlane<std::uint8_t> count;
        int frames = 0;
        while (State.Processing) {
            const int frame = TakeFrame(State.FrameQueue, State.FrameLock);
            if (frame < 0)
                break;
            if (AnalyseFrame(State, Options, frame, false, false, false, false) &&
                AddMatchPicture(State.Frames.Frame(frame), bin, sum, count))
                ++frames;
            ReleaseFrame(State, frame, false);
        }
        std::lock_guard guard(Lock);
        if (frames == 0)
            return;
        SharedFrames += frames;
        if (SharedSum.empty()) {  // the first job to finish hands its sums over
            SharedSum.swap(sum);
            SharedCount.swap(count);
            return;
        }
        for (std::size_t i = 0; i < sum.size(); ++i) {
            SharedSum[i] += sum[i];
            SharedCount[i] += count[i];
        }
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    TMatchPlane<std::int32_t>& SharedSum;
    TMatchPlane<std::uint8_t>& SharedCount;
    int& SharedFrames;
    std::mutex& Lock;
};

}  // namespace

bool AddMatchPicture(const TFrameInformation& info, int bin, TMatchPlane<std::int32_t>& sum,
                     TMatchPlane<std::uint8_t>& count)
{
    const TDoubleWordArray& image = info.Image;
    const int w = image.Width() / bin, h = image.Height() / bin;
    const std::size_t cells = static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0);
    if (cells == 0 || (!sum.empty() && sum.size() != cells))
        return false;
    thread_local std::vector<std::uint32_t> totals;
    totals.resize(w);
    // The window's light first, then each cell over it.
    std::uint64_t total = 0;
    std::int64_t lit = 0;
    for (int y = 0; y < h; ++y)
        CellRow(image, y, bin, w, totals.data(), total, lit);
    const double light = WindowLight(info, bin, total, lit);
    if (light < 1.0)
        return false;
    sum.resize(cells, 0);
    count.resize(cells, 0);
    const float sky = static_cast<float>(SkyOnCells(info, bin));
    const float scale = static_cast<float>(MatchSumScale / light);
    const float limit = SumLimit * MatchSumScale;
    for (int y = 0; y < h; ++y) {
        CellRow(image, y, bin, w, totals.data(), total, lit);
        const std::size_t row = static_cast<std::size_t>(y) * w;
        AddRowToSample(totals.data(), w, sky, scale, limit, sum.data() + row, count.data() + row);
    }
    return true;
}

void MakeMatchKernel(TMatchKernel& kernel, const TMatchPlane<std::int32_t>& sum, const TMatchPlane<std::uint8_t>& count,
                     int frames)
{
    const int w = kernel.Width, h = kernel.Height;
    const std::size_t cells = static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0);
    kernel.Weights.clear();
    kernel.Norm = 0.0;
    kernel.Frames = frames;
    if (cells == 0 || sum.size() != cells || count.size() != cells || frames <= 0)
        return;
    TMatchPlane<float> mean(cells, 0.0f);
    TMatchPlane<std::uint8_t> used(cells, 0);
    for (std::size_t i = 0; i < cells; ++i)
        if (2 * count[i] >= frames && count[i] > 0) {
            mean[i] = static_cast<float>(sum[i] / (static_cast<double>(MatchSumScale) * count[i]));
            used[i] = 1;
        }
    // The weights are fine - 2 middle + coarse, built up in place with one plane of scratch.
    const double a = FineSigma * FineSigma, b = CoarseSigma * CoarseSigma;
    TMatchPlane<float>& weights = kernel.Weights;
    TMatchPlane<float> blurred(cells), scratch(cells);
    weights = mean;
    GaussianBlur(weights.data(), scratch.data(), w, h, std::sqrt(2.0 * a));
    blurred = mean;
    GaussianBlur(blurred.data(), scratch.data(), w, h, std::sqrt(a + b));
    for (std::size_t i = 0; i < cells; ++i)
        weights[i] -= 2.0f * blurred[i];
    blurred = mean;
    GaussianBlur(blurred.data(), scratch.data(), w, h, std::sqrt(2.0 * b));
    for (std::size_t i = 0; i < cells; ++i)
        weights[i] += blurred[i];
    TMatchPlane<float>().swap(blurred);
    TMatchPlane<float>().swap(scratch);
    // Within the widest filter's reach of the border or of a cell the mean lacks, the filters see
    // repeated or missing values rather than the scene: those cells weigh nothing.
    const int reach = static_cast<int>(std::ceil(2.0 * std::sqrt(2.0 * b)));
    TMatchPlane<std::uint8_t> far(cells, 0);
    for (int y = reach; y < h - reach; ++y)
        for (int x = reach; x < w - reach; ++x)
            far[static_cast<std::size_t>(y) * w + x] = 1;
    for (std::size_t i = 0; i < cells; ++i)
        if (!used[i]) {
            const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            for (int yy = std::max(y - reach, 0); yy <= std::min(y + reach, h - 1); ++yy)
                std::fill(far.begin() + static_cast<std::ptrdiff_t>(yy) * w + std::max(x - reach, 0),
                          far.begin() + static_cast<std::ptrdiff_t>(yy) * w + std::min(x + reach, w - 1) + 1, 0);
        }
    double norm = 0.0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (!far[i])
            weights[i] = 0.0f;
        norm += static_cast<double>(weights[i]) * mean[i];
    }
    if (!(norm > 0.0)) {
        weights.clear();
        return;
    }
    kernel.Norm = norm;
}

bool BuildMatchKernel(TPipelineState& state, const TOptions& options, TPipelineView& view,
                      std::vector<std::uint8_t>& sampled)
{
    TMatchKernel& kernel = state.MatchKernel;
    kernel = TMatchKernel{};
    const TFrameWindow& window = state.Window;
    kernel.Bin = MatchBin(state.Frames.ColourMode);
    kernel.WindowWidth = window.WindowWidth;
    kernel.WindowHeight = window.WindowHeight;
    kernel.Width = window.WindowWidth / kernel.Bin;
    kernel.Height = window.WindowHeight / kernel.Bin;

    // Evenly spread over the enabled frames, so that a drift or a change of seeing over the recording
    // is in the mean as it is in the frames.
    std::vector<int> enabled;
    for (int i = 0; i < state.Frames.Count; ++i)
        if (static_cast<std::size_t>(i) < state.Frames.Enabled.size() && state.Frames.Enabled[i])
            enabled.push_back(i);
    const int n = static_cast<int>(enabled.size());
    const int take = std::min(n, MatchSampleFrames);
    sampled.assign(std::max(state.Frames.Count, 0), 0);
    for (int k = 0; k < take; ++k)
        sampled[enabled[static_cast<std::size_t>(k) * n / take]] = 1;
    FillFrameQueue(state.FrameQueue, sampled, state.Frames.Order, -1);

    TMatchPlane<std::int32_t> sum;
    TMatchPlane<std::uint8_t> count;
    int frames = 0;
    std::mutex lock;
    const bool running = RunPoolStage(
        state, view, TStage::None, StageJobCount(options), state.Frames.Count,
        [&](TStaticThreadPool& pool) { pool.AddJob<TMatchSampleJob>(state, options, sum, count, frames, lock); });
    if (running)
        MakeMatchKernel(kernel, sum, count, frames);
    return running;
}

bool MatchKernelFits(const TMatchKernel& kernel, const TFrameWindow& window, int colourMode)
{
    return !kernel.Weights.empty() && kernel.WindowWidth == window.WindowWidth &&
        kernel.WindowHeight == window.WindowHeight && kernel.Bin == MatchBin(colourMode);
}

double MatchQuality(TFrameInformation& info, const TMatchKernel& kernel, int s)
{
    TContrastImg& c = info.Contrast;
    const int bw = info.Image.Width() / s, bh = info.Image.Height() / s;
    c.HalfWidth = (bw + 1) / 2;
    c.HalfHeight = (bh + 1) / 2;
    c.Map.Resize(c.HalfWidth, c.HalfHeight);
    c.Map.Fill(0.0f);
    const int bin = kernel.Bin;
    const int w = info.Image.Width() / bin, h = info.Image.Height() / bin;
    if (w != kernel.Width || h != kernel.Height || c.HalfWidth <= 0 || c.HalfHeight <= 0)
        return 0.0;
    // One pass: each map cell gets the sum of its cells' totals times the weights and the sum of the
    // weights of its cells inside the recording, summed down the columns of a band of rows first. The
    // frame's light and sky are known only at the end; a cell's score is then
    // (products - sky x weights) / light.
    thread_local std::vector<std::uint32_t> totals;
    thread_local std::vector<float> products, weights;
    thread_local std::vector<double> cellProducts, cellWeights;
    totals.resize(bin == 1 ? 0 : w);
    products.assign(w, 0.0f);
    weights.assign(w, 0.0f);
    cellProducts.assign(static_cast<std::size_t>(c.HalfWidth) * c.HalfHeight, 0.0);
    cellWeights.assign(cellProducts.size(), 0.0);
    // A map cell is 2s recording pixels on a side; the columns of each cell's run of match cells.
    const int span = 2 * s;
    std::uint64_t sum = 0;
    std::int64_t lit = 0;
    // Each map cell's first column of match cells (the last one's runs to the end of the row).
    thread_local std::vector<int> firstColumn;
    firstColumn.resize(c.HalfWidth + 1);
    for (int cell = 0; cell < c.HalfWidth; ++cell)
        firstColumn[cell] = std::min((cell * span + bin - 1) / bin, w);
    firstColumn[c.HalfWidth] = w;
    for (int y = 0; y < h; ++y) {
        const float* weightRow = kernel.Weights.data() + static_cast<std::size_t>(y) * w;
        if (bin == 1) {
            WeighPixelRow(info.Image[y].data(), weightRow, w, products.data(), weights.data(), sum, lit);
        } else {
            CellRow(info.Image, y, bin, w, totals.data(), sum, lit);
            WeighRow(totals.data(), weightRow, w, products.data(), weights.data());
        }
        const int band = std::min(y * bin / span, c.HalfHeight - 1);
        if (y + 1 < h && std::min((y + 1) * bin / span, c.HalfHeight - 1) == band)
            continue;
        // The band's columns into its map cells, and the columns cleared for the next band.
        const std::size_t row = static_cast<std::size_t>(band) * c.HalfWidth;
        for (int cell = 0; cell < c.HalfWidth; ++cell) {
            float p = 0.0f, k = 0.0f;
            for (int x = firstColumn[cell]; x < firstColumn[cell + 1]; ++x) {
                p += products[x];
                k += weights[x];
                products[x] = 0.0f;
                weights[x] = 0.0f;
            }
            cellProducts[row + cell] += p;
            cellWeights[row + cell] += k;
        }
    }
    const double light = WindowLight(info, bin, sum, lit);
    if (light < 1.0)
        return 0.0;  // a window without light (a black frame) shows nothing: not usable, as with the gradient
    const double sky = SkyOnCells(info, bin);
    const double scale = 100.0 / (kernel.Norm * light);
    double total = 0.0;
    for (int y = 0; y < c.HalfHeight; ++y) {
        float* out = c.Map[y].data();
        for (int x = 0; x < c.HalfWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * c.HalfWidth + x;
            const double v = (cellProducts[i] - sky * cellWeights[i]) * scale;
            out[x] = static_cast<float>(v);
            total += v;
        }
    }
    return std::max(total, 1e-9);
}

}  // namespace ph
