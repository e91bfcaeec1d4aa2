#include "analysis/matchQuality.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/frameAccess.h"
#include "recordings/colourModes.h"
#include "run/poolStage.h"

namespace ph {

namespace {

// The band of the detail compared: a difference of Gaussians of these widths (cells). Applied twice
// (once to the frame, once to the mean, folded into the weights) it is the sum of three Gaussians
// whose variances add: s1^2 + s1^2, s1^2 + s2^2 and s2^2 + s2^2.
constexpr double FineSigma = 0.7;
constexpr double CoarseSigma = 2.0;

/// A Gaussian blur of a plane along its rows and then its columns, the border values repeated.
void GaussianBlur(const std::vector<float>& in, int w, int h, double sigma, std::vector<float>& out)
{
    const int r = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> weights(2 * r + 1);
    double total = 0.0;
    for (int k = -r; k <= r; ++k)
        total += weights[k + r] = static_cast<float>(std::exp(-0.5 * k * k / (sigma * sigma)));
    for (float& v : weights)
        v = static_cast<float>(v / total);
    std::vector<float> rows(in.size());
    for (int y = 0; y < h; ++y) {
        const float* line = in.data() + static_cast<std::size_t>(y) * w;
        float* o = rows.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float s = 0.0f;
            for (int k = -r; k <= r; ++k)
                s += weights[k + r] * line[std::clamp(x + k, 0, w - 1)];
            o[x] = s;
        }
    }
    out.assign(in.size(), 0.0f);
    for (int y = 0; y < h; ++y) {
        float* o = out.data() + static_cast<std::size_t>(y) * w;
        for (int k = -r; k <= r; ++k) {
            const float* line = rows.data() + static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * w;
            const float weight = weights[k + r];
            for (int x = 0; x < w; ++x)
                o[x] += weight * line[x];
        }
    }
}

int MatchBin(int colourMode)
{
    return IsBayerMode(colourMode) ? 2 : 1;
}

/// The fixed point of the sums: integers add up to the same whatever order the jobs finish in, so
/// that the kernel, and with it the ranking, is the same from run to run.
constexpr double SumScale = 16777216.0;

/// Samples windows for the mean: each job prepares frames from the queue as the analysis does and
/// adds their match pictures to its own sums, which it adds to the shared ones when the queue is
/// empty.
class TMatchSampleJob : public TThreadJob {
public:
    TMatchSampleJob(TPipelineState& state, const TOptions& options, std::vector<std::int64_t>& sum,
                    std::vector<std::uint32_t>& count, int& frames, std::mutex& lock)
        : State(state), Options(options), SharedSum(sum), SharedCount(count), SharedFrames(frames), Lock(lock)
    {
    }

    void Execute() override
    {
        const int bin = MatchBin(State.Frames.ColourMode);
        std::vector<std::int64_t> sum;
        std::vector<std::uint32_t> count;
        std::vector<float> picture;
        std::vector<std::uint8_t> valid;
        int frames = 0;
        while (State.Processing) {
            const int frame = TakeFrame(State.FrameQueue, State.FrameLock);
            if (frame < 0)
                break;
            int w = 0, h = 0;
            if (AnalyseFrame(State, Options, frame, false, false, false, false) &&
                MatchPicture(State.Frames.Frame(frame), bin, picture, w, h, &valid)) {
                sum.resize(picture.size(), 0);
                count.resize(picture.size(), 0);
                if (sum.size() == picture.size()) {
                    for (std::size_t i = 0; i < picture.size(); ++i) {
                        sum[i] += std::llround(picture[i] * SumScale);
                        count[i] += valid[i];
                    }
                    ++frames;
                }
            }
            ReleaseFrame(State, frame, false);
        }
        std::lock_guard guard(Lock);
        if (frames == 0)
            return;
        SharedSum.resize(sum.size(), 0);
        SharedCount.resize(sum.size(), 0);
        for (std::size_t i = 0; i < sum.size(); ++i) {
            SharedSum[i] += sum[i];
            SharedCount[i] += count[i];
        }
        SharedFrames += frames;
    }

private:
    TPipelineState& State;
    const TOptions& Options;
    std::vector<std::int64_t>& SharedSum;
    std::vector<std::uint32_t>& SharedCount;
    int& SharedFrames;
    std::mutex& Lock;
};

}  // namespace

bool MatchPicture(const TFrameInformation& info, int bin, std::vector<float>& picture, int& width, int& height,
                  std::vector<std::uint8_t>* valid)
{
    const TDoubleWordArray& image = info.Image;
    width = image.Width() / bin;
    height = image.Height() / bin;
    const std::size_t cells = static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0);
    picture.assign(cells, 0.0f);
    if (valid)
        valid->assign(cells, 0);
    if (cells == 0)
        return false;
    // Window values are the recording's plus 1 (0 outside it); the sky level is on the high-byte scale.
    const double sky = info.SkyLevel * 256.0 + 1.0;
    const double perCell = 1.0 / (bin * bin);
    double light = 0.0;
    std::size_t lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t total = 0;
            bool inside = true;
            for (int dy = 0; dy < bin; ++dy) {
                const std::uint16_t* row = image[y * bin + dy].data() + x * bin;
                for (int dx = 0; dx < bin; ++dx) {
                    total += row[dx];
                    inside = inside && row[dx] != 0;
                }
            }
            if (!inside)
                continue;
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            picture[i] = static_cast<float>(total * perCell - sky);
            if (valid)
                (*valid)[i] = 1;
            light += picture[i];
            ++lit;
        }
    light = lit > 0 ? light / static_cast<double>(lit) : 0.0;
    if (light < 1.0)
        return false;
    const float scale = static_cast<float>(1.0 / light);
    for (float& v : picture)
        v *= scale;
    return true;
}

void MakeMatchKernel(TMatchKernel& kernel, const std::vector<double>& sum, const std::vector<std::uint32_t>& count,
                     int frames)
{
    const int w = kernel.Width, h = kernel.Height;
    const std::size_t cells = static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0);
    kernel.Weights.clear();
    kernel.Norm = 0.0;
    kernel.Frames = frames;
    if (cells == 0 || sum.size() != cells || count.size() != cells || frames <= 0)
        return;
    std::vector<float> mean(cells, 0.0f);
    std::vector<std::uint8_t> used(cells, 0);
    for (std::size_t i = 0; i < cells; ++i)
        if (2 * count[i] >= static_cast<std::uint32_t>(frames) && count[i] > 0) {
            mean[i] = static_cast<float>(sum[i] / count[i]);
            used[i] = 1;
        }
    const double a = FineSigma * FineSigma, b = CoarseSigma * CoarseSigma;
    std::vector<float> fine, middle, coarse;
    GaussianBlur(mean, w, h, std::sqrt(2.0 * a), fine);
    GaussianBlur(mean, w, h, std::sqrt(a + b), middle);
    GaussianBlur(mean, w, h, std::sqrt(2.0 * b), coarse);
    // Within the widest filter's reach of the border or of a cell the mean lacks, the filters see
    // repeated or missing values rather than the scene: those cells weigh nothing.
    const int reach = static_cast<int>(std::ceil(2.0 * std::sqrt(2.0 * b)));
    std::vector<std::uint8_t> far(cells, 0);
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
    kernel.Weights.assign(cells, 0.0f);
    double norm = 0.0;
    for (std::size_t i = 0; i < cells; ++i)
        if (far[i]) {
            kernel.Weights[i] = fine[i] - 2.0f * middle[i] + coarse[i];
            norm += static_cast<double>(kernel.Weights[i]) * mean[i];
        }
    if (!(norm > 0.0)) {
        kernel.Weights.clear();
        return;
    }
    kernel.Norm = norm;
}

bool BuildMatchKernel(TPipelineState& state, const TOptions& options, TPipelineView& view)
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
    std::vector<std::uint8_t> sampled(std::max(state.Frames.Count, 0), 0);
    for (int k = 0; k < take; ++k)
        sampled[enabled[static_cast<std::size_t>(k) * n / take]] = 1;
    FillFrameQueue(state.FrameQueue, sampled, state.Frames.Order, -1);

    std::vector<std::int64_t> sum;
    std::vector<std::uint32_t> count;
    int frames = 0;
    std::mutex lock;
    const bool running = RunPoolStage(
        state, view, TStage::None, StageJobCount(options), state.Frames.Count,
        [&](TStaticThreadPool& pool) { pool.AddJob<TMatchSampleJob>(state, options, sum, count, frames, lock); });
    if (running) {
        std::vector<double> mean(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            mean[i] = static_cast<double>(sum[i]) / SumScale;
        MakeMatchKernel(kernel, mean, count, frames);
    }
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
    thread_local std::vector<float> picture;
    int w = 0, h = 0;
    // A window without light (a black frame) shows nothing: it is not usable, as with the gradient.
    if (!MatchPicture(info, kernel.Bin, picture, w, h) || w != kernel.Width || h != kernel.Height || c.HalfWidth <= 0 ||
        c.HalfHeight <= 0)
        return 0.0;
    const double scale = 100.0 / kernel.Norm;
    // A cell of the map is 2s recording pixels on a side.
    const int cell = 2 * s;
    double total = 0.0;
    for (int y = 0; y < h; ++y) {
        const float* p = picture.data() + static_cast<std::size_t>(y) * w;
        const float* k = kernel.Weights.data() + static_cast<std::size_t>(y) * w;
        float* cells = c.Map[std::min(y * kernel.Bin / cell, c.HalfHeight - 1)].data();
        double row = 0.0;
        int current = 0;
        double run = 0.0;
        for (int x = 0; x < w; ++x) {
            const int index = std::min(x * kernel.Bin / cell, c.HalfWidth - 1);
            if (index != current) {
                cells[current] = static_cast<float>(cells[current] + run * scale);
                row += run;
                run = 0.0;
                current = index;
            }
            run += static_cast<double>(p[x]) * k[x];
        }
        cells[current] = static_cast<float>(cells[current] + run * scale);
        row += run;
        total += row;
    }
    return std::max(total * scale, 1e-9);
}

}  // namespace ph
