#include "analysis/quality.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/artifacts.h"
#include "analysis/matchQuality.h"
#include "recordings/colourModes.h"
#include "recordings/targetClones.h"

namespace ph {

namespace {

/// The sums and minima of s rows of a window, column by column: the loops run along the rows so
/// that they vectorise (the blocks of s columns are summed from these afterwards).
PH_TARGET_CLONES void AddRowsToColumns(const TDoubleWordArray& image, int firstRow, int s, int width,
                                       std::uint32_t* sums, std::uint16_t* minima)
{
    const std::uint16_t* line = image[firstRow].data();
    for (int x = 0; x < width; ++x) {
        sums[x] = line[x];
        minima[x] = line[x];
    }
    for (int row = 1; row < s; ++row) {
        line = image[firstRow + row].data();
        for (int x = 0; x < width; ++x) {
            sums[x] += line[x];
            minima[x] = std::min(minima[x], line[x]);
        }
    }
}

/// How a block's sum becomes its value (see BlockImage).
struct TBlockScale {
    double Scale;
    double DarkLevel;
    double Range;
    bool MarkInvalid;
    bool Vtr;
};

/// One row of blocks of side s from the column sums and minima of their rows; S is s when it is
/// known when building (a loop the compiler can vectorise), 0 otherwise. Inlined into one function
/// per side, each built for AVX2 as well (a template cannot be multiversioned by every compiler).
template <int S>
[[gnu::always_inline]] inline void BlockRow(const std::uint32_t* sums, const std::uint16_t* minima, int bw, int s,
                                            const TBlockScale& k, float* out)
{
    const int side = S > 0 ? S : s;
    const double scale = k.Scale, dark = k.DarkLevel, range = k.Range;
    const bool markInvalid = k.MarkInvalid, vtr = k.Vtr;
    for (int bx = 0; bx < bw; ++bx) {
        const std::uint32_t* columnSums = sums + bx * side;
        const std::uint16_t* columnMinima = minima + bx * side;
        std::uint32_t sum = 0;
        std::uint16_t least = 65535;
        for (int c = 0; c < side; ++c) {
            sum += columnSums[c];
            least = std::min(least, columnMinima[c]);
        }
        double b = sum * scale;
        if (vtr)
            b = (b - dark) * 0.7 * (255.0 / range);
        out[bx] = markInvalid && least == 0 ? -1.0f : static_cast<float>(b);
    }
}

PH_TARGET_CLONES void BlockRow2(const std::uint32_t* sums, const std::uint16_t* minima, int bw, const TBlockScale& k,
                                float* out)
{
    BlockRow<2>(sums, minima, bw, 2, k, out);
}

PH_TARGET_CLONES void BlockRow3(const std::uint32_t* sums, const std::uint16_t* minima, int bw, const TBlockScale& k,
                                float* out)
{
    BlockRow<3>(sums, minima, bw, 3, k, out);
}

PH_TARGET_CLONES void BlockRow4(const std::uint32_t* sums, const std::uint16_t* minima, int bw, const TBlockScale& k,
                                float* out)
{
    BlockRow<4>(sums, minima, bw, 4, k, out);
}

PH_TARGET_CLONES void BlockRowAny(const std::uint32_t* sums, const std::uint16_t* minima, int bw, int s,
                                  const TBlockScale& k, float* out)
{
    BlockRow<0>(sums, minima, bw, s, k, out);
}

/// The blocks of the window on a 0..256 scale: B[by][bx] = (sum / 256) / s^2. With markInvalid, a
/// block touching a pixel outside the recording (value 0) becomes -1.
void BlockImage(const TFrameInformation& info, int s, bool markInvalid, bool vtr, std::vector<float>& blocks, int& bw,
                int& bh)
{
    const int w = info.Image.Width();
    const int h = info.Image.Height();
    bw = w / s;
    bh = h / s;
    blocks.resize(static_cast<std::size_t>(bw) * static_cast<std::size_t>(std::max(bh, 0)));
    // Per column of the blocks' part of a block row: its sum and its least value.
    thread_local std::vector<std::uint32_t> sums;
    thread_local std::vector<std::uint16_t> minima;
    const int used = bw * s;
    sums.resize(std::max(used, 0));
    minima.resize(std::max(used, 0));
    double r = info.MeanLevel - info.DarkLevel;
    if (r < 1.0)
        r = 1.0;
    const TBlockScale blockScale{1.0 / (256.0 * s * s), info.DarkLevel, r, markInvalid, vtr};
    const auto blockRows = PlaneView(blocks, bw, bh);
    for (int by = 0; by < bh; ++by) {
        AddRowsToColumns(info.Image, by * s, s, used, sums.data(), minima.data());
        float* out = blockRows[by].data();
        switch (s) {
        case 2:
            BlockRow2(sums.data(), minima.data(), bw, blockScale, out);
            break;
        case 3:
            BlockRow3(sums.data(), minima.data(), bw, blockScale, out);
            break;
        case 4:
            BlockRow4(sums.data(), minima.data(), bw, blockScale, out);
            break;
        default:
            BlockRowAny(sums.data(), minima.data(), bw, s, blockScale, out);
            break;
        }
    }
}

}  // namespace

int GradientScaleFor(int controlValue, int colourMode)
{
    if (colourMode >= 8 && colourMode <= 11)
        return controlValue > 4 ? 6 : 4;
    return controlValue;
}

std::string GradientScaleNote(int controlValue, int colourMode)
{
    std::string note = controlValue == 2         ? "Focus on very small\r\n(high SNR data)!"
        : controlValue >= 3 && controlValue <= 5 ? "Normal range"
                                                 : "Focus on big features\r\n(oversampled data)";
    const int s = GradientScaleFor(controlValue, colourMode);
    if (s != controlValue)
        note += "\r\n(bayer override -> " + std::to_string(s) + ")";
    return note;
}

int EdgeSideCountFor(const TOptions& options)
{
    if (!options.EdgeQuality)
        return 1;
    int count = 0;
    for (bool on : options.EdgeSides)
        count += on ? 1 : 0;
    return std::max(count, 1);
}

TQualityMeasure MeasureInUse(const TPipelineState& state, const TOptions& options)
{
    const TQualityMeasure chosen = QualityMeasureOf(options);
    if (chosen == TQualityMeasure::Match && !MatchKernelFits(state.MatchKernel, state.Window, state.Frames.ColourMode))
        return TQualityMeasure::Gradient;
    return chosen;
}

void EstimateQuality(TPipelineState& state, const TOptions& options, int frame, bool storeQuality)
{
    TFrameInformation& info = state.Frames.Frame(frame);
    const int s = state.Window.GradientScale;
    const bool vtr = options.VariableTransparency && !options.SurfaceMode;
    double q;
    if (options.MatchQuality && !options.EdgeQuality &&
        MatchKernelFits(state.MatchKernel, state.Window, state.Frames.ColourMode)) {
        // The artifact test reads the gradient's column and row energies, which the match leaves.
        if (options.DetectArtifacts)
            GradientEnergies(info, s, vtr, options.OnlyHorizontalQuality);
        q = MatchQuality(info, state.MatchKernel, s);
    } else if (options.SharpnessQuality && !options.EdgeQuality && !options.MatchQuality) {
        q = SharpnessQuality(info, s, IsBayerMode(state.Frames.ColourMode), options.OnlyHorizontalQuality);
    } else if (!options.EdgeQuality) {
        // Also the match estimator's stand-in where it has no mean to compare with: a frame looked
        // at before the analysis, or a recording whose mean shows no detail.
        q = GradientQuality(info, s, vtr, options.OnlyHorizontalQuality);
    } else {
        q = EdgeSum(info, state.Window, options.EdgeSides) / EdgeSideCountFor(options);
        const double r = info.MeanLevel - info.DarkLevel;
        q = vtr && r >= 1.0 ? q / r : q / 255.0;
        BlockEnergy(info, s, vtr);
        info.ProfileH.clear();
        info.ProfileV.clear();
        info.ProfileD.clear();
        info.ProfileA.clear();
    }
    if (options.DetectArtifacts)
        MeasureArtifact(info);

    // Neighbours are written by other workers: the fields the duplicate test compares are read and
    // written under the record lock.
    std::lock_guard guard(state.RecordLock);
    if (!options.EdgeQuality || storeQuality)
        info.Quality = q;
    const int n = state.Frames.Count;
    auto matches = [&](int other) {
        const TFrameInformation& o = state.Frames.Frame(other);
        return std::abs(info.CentreY - o.CentreY) + std::abs(info.CentreX - o.CentreX) +
            std::abs(info.MaxLevel - o.MaxLevel) + std::abs(info.MeanLevel - o.MeanLevel) +
            std::abs(info.Quality - o.Quality) <=
            0.001;
    };
    // Of two alike neighbours the later one is the duplicate, whichever of them is measured first
    // (the passes may go either way, and two workers finish neighbours in either order).
    info.Duplicate = frame >= 1 && matches(frame - 1);
    if (frame < n - 1 && matches(frame + 1))
        state.Frames.Frame(frame + 1).Duplicate = true;
}

namespace {

/// The mean squared difference of neighbouring blocks over the central half (or the whole window),
/// each difference taken times scale and its square less floor (the part noise alone gives); fills
/// the frame's contrast map with the same terms and the column and row energies with the squares.
/// Built for AVX2 as well (that target has no fused multiply-add: every rounding is the same).
PH_TARGET_CLONES double GradientFromBlocks(TFrameInformation& info, const std::vector<float>& blocks, int bw, int bh,
                                           bool onlyHorizontal, double scale, double floor, bool wholeWindow = false)
{
    TContrastImg& c = info.Contrast;
    c.HalfWidth = (bw + 1) / 2;
    c.HalfHeight = (bh + 1) / 2;
    c.Map.Resize(c.HalfWidth, c.HalfHeight);
    c.Map.Fill(0.0f);
    c.ColumnEnergy.assign(std::max(bw, 0), 0.0f);
    c.RowEnergy.assign(std::max(bh, 0), 0.0f);

    const int cx0 = wholeWindow ? 0 : bw / 4, cx1 = wholeWindow ? bw : bw - bw / 4;
    const int cy0 = wholeWindow ? 0 : bh / 4, cy1 = wholeWindow ? bh : bh - bh / 4;
    double sum = 0.0;
    long long count = 0;
    float* columnEnergy = c.ColumnEnergy.data();
    float* rowEnergy = c.RowEnergy.data();
    const auto blockRows = PlaneView(blocks, bw, bh);
    for (int by = 0; by < bh; ++by) {
        const float* row = blockRows[by].data();
        const float* above = by > 0 ? row - bw : nullptr;
        float* cells = c.Map[by / 2].data();
        const bool centralRow = by >= cy0 && by <= cy1;
        // Running values kept in registers; every step rounds to Single as the stored fields do.
        float rowAcc = rowEnergy[by];
        float cell = 0.0f;
        for (int bx = 0; bx < bw; ++bx) {
            if (bx % 2 == 0) {
                if (bx > 0)
                    cells[bx / 2 - 1] = cell;
                cell = cells[bx / 2];
            }
            if (bx == 0 || by == 0 || row[bx] == -1.0f || row[bx - 1] == -1.0f || above[bx] == -1.0f) {
                cell = 0.0f;
                continue;
            }
            if (bx % 2 == 0 && by % 2 == 0)
                cell = 0.0f;
            const bool central = centralRow && bx >= cx0 && bx <= cx1;
            const double dh = (static_cast<double>(row[bx]) - row[bx - 1]) * scale;
            const double gh = dh * dh;
            if (central) {
                sum += gh - floor;
                ++count;
            }
            cell = static_cast<float>(cell + (gh - floor));
            columnEnergy[bx] = static_cast<float>(columnEnergy[bx] + gh);
            if (!onlyHorizontal) {
                const double dv = (static_cast<double>(row[bx]) - above[bx]) * scale;
                const double gv = dv * dv;
                if (central)
                    sum += gv - floor;
                cell = static_cast<float>(cell + (gv - floor));
                rowAcc = static_cast<float>(rowAcc + gv);
            }
        }
        if (bw > 0)
            cells[(bw - 1) / 2] = cell;
        if (bh > 0)
            rowEnergy[by] = rowAcc;
    }
    if (count == 0)
        count = 1;
    return sum / static_cast<double>(count);
}

/// The frame's block image (see BlockImage) and its column and row energies, all 0, to be added to.
void BlocksWithEmptyEnergies(TFrameInformation& info, int s, bool markInvalid, bool vtr, std::vector<float>& blocks,
                             int& bw, int& bh)
{
    BlockImage(info, s, markInvalid, vtr, blocks, bw, bh);
    info.Contrast.ColumnEnergy.assign(std::max(bw, 0), 0.0f);
    info.Contrast.RowEnergy.assign(std::max(bh, 0), 0.0f);
}

/// One block row's part of the artifact test's energies, as the gradient measure takes them: adds
/// each block's squared step from its left neighbour to its column's energy (rounded to Single at
/// every row, as there) and leaves the squared steps from the block above in vertical. A block next
/// to one outside the recording adds nothing. Built for AVX2 as well.
PH_TARGET_CLONES void EnergyRow(const float* __restrict row, const float* __restrict above, int bw,
                                float* __restrict columns, double* __restrict vertical)
{
    for (int bx = 1; bx < bw; ++bx) {
        // Times 0 or 1 rather than a branch, so that the loop vectorises.
        const double valid = (row[bx] != -1.0f) & (row[bx - 1] != -1.0f) & (above[bx] != -1.0f);
        const double dh = static_cast<double>(row[bx]) - row[bx - 1];
        const double dv = static_cast<double>(row[bx]) - above[bx];
        columns[bx] = static_cast<float>(columns[bx] + dh * dh * valid);
        vertical[bx] = dv * dv * valid;
    }
}

/// The sum of n values in eight running lanes, added up in a fixed order: the same total from run to
/// run and a loop that vectorises (one running sum would wait on every add).
PH_TARGET_CLONES double LaneSum(const double* __restrict values, int n)
{
    double lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] += values[i + j];
    for (; i < n; ++i)
        lanes[i % 8] += values[i];
    return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

}  // namespace

double GradientQuality(TFrameInformation& info, int s, bool vtr, bool onlyHorizontal)
{
    thread_local std::vector<float> blocks;
    int bw = 0, bh = 0;
    BlockImage(info, s, true, vtr, blocks, bw, bh);
    return GradientFromBlocks(info, blocks, bw, bh, onlyHorizontal, 1.0, 0.0);
}

void GradientEnergies(TFrameInformation& info, int s, bool vtr, bool onlyHorizontal)
{
    thread_local std::vector<float> blocks;
    thread_local std::vector<double> vertical;
    int bw = 0, bh = 0;
    BlocksWithEmptyEnergies(info, s, true, vtr, blocks, bw, bh);
    TContrastImg& c = info.Contrast;
    vertical.assign(std::max(bw, 0), 0.0);
    const auto blockRows = PlaneView(blocks, bw, bh);
    for (int by = 1; by < bh; ++by) {
        EnergyRow(blockRows[by].data(), blockRows[by - 1].data(), bw, c.ColumnEnergy.data(), vertical.data());
        if (!onlyHorizontal)
            c.RowEnergy[by] = static_cast<float>(LaneSum(vertical.data(), bw));
    }
}

double NoiseSigma(const TDoubleWordArray& image, bool bayer)
{
    // The second difference across and along (1 -2 1 by 1 -2 1) leaves little of a seeing-blurred
    // scene and 6 sigma of white noise; the median of its size is robust to the edges that do get
    // through. It is taken in 4 x 4 tiles of the window and their variances averaged, since the
    // noise of a bright part (photon noise) is larger than that of the sky. A Bayer mosaic is
    // measured on each colour's own sites, whose variances the blocks average.
    const int w = image.Width(), h = image.Height();
    const int step = bayer ? 2 : 1;
    const int lattices = bayer ? 4 : 1;
    constexpr int tiles = 4;
    thread_local std::vector<float> sizes[tiles * tiles];
    double variance = 0.0;
    int measured = 0;
    for (int lattice = 0; lattice < lattices; ++lattice) {
        const int ox = lattice % 2, oy = lattice / 2;
        for (auto& tile : sizes)
            tile.clear();
        // Every fourth row and every second column of the lattice: thousands of samples per tile still.
        for (int y = step + oy; y + step < h; y += 4 * step) {
            const std::uint16_t* above = image[y - step].data();
            const std::uint16_t* row = image[y].data();
            const std::uint16_t* below = image[y + step].data();
            const int tileRow = std::min(y * tiles / h, tiles - 1) * tiles;
            for (int x = step + ox; x + step < w; x += 2 * step) {
                const int a = x - step, c = x + step;
                if (above[a] == 0 || above[x] == 0 || above[c] == 0 || row[a] == 0 || row[x] == 0 || row[c] == 0 ||
                    below[a] == 0 || below[x] == 0 || below[c] == 0)
                    continue;
                auto second = [&](const std::uint16_t* line) {
                    return static_cast<float>(line[a]) - 2.0f * line[x] + line[c];
                };
                sizes[tileRow + std::min(x * tiles / w, tiles - 1)].push_back(
                    std::abs(second(above) - 2.0f * second(row) + second(below)));
            }
        }
        for (auto& tile : sizes) {
            if (tile.size() < 16)
                continue;
            auto middle = tile.begin() + static_cast<std::ptrdiff_t>(tile.size() / 2);
            std::nth_element(tile.begin(), middle, tile.end());
            const double sigma = *middle / 0.6745 / 6.0;
            variance += sigma * sigma;
            ++measured;
        }
    }
    return measured > 0 ? std::sqrt(variance / measured) : 0.0;
}

double SharpnessQuality(TFrameInformation& info, int s, bool bayer, bool onlyHorizontal)
{
    // The frame's light is the blocks' mean level over the whole window above the sky: the
    // gradients are measured against it, so that thin cloud, which dims the object and not the
    // sky, leaves the measure alone. The part of the gradients that the frame's noise alone gives
    // is taken out, so that a dim, noisy frame does not pass its noise for detail. Both are taken
    // over the whole window, which holds all of the object: over a part of it, the turbulence's
    // local warping moves detail in and out, and a measure that no longer follows the light ranks
    // frames by that (in excellent seeing, where the blur hardly varies, it would pick frames
    // warped alike, and the reference built from them would be warped too).
    thread_local std::vector<float> blocks;
    int bw = 0, bh = 0;
    BlockImage(info, s, true, false, blocks, bw, bh);
    double sum = 0.0;
    long long count = 0;
    for (const float b : blocks)
        if (b >= 0.0f) {
            sum += b;
            ++count;
        }
    const double light = std::max(count > 0 ? sum / static_cast<double>(count) - info.SkyLevel : 0.0, 1.0);
    const double scale = SharpnessLevel / light;
    // A block's noise: the pixels' sigma over s (the mean of s^2 of them) on the blocks' 0..256
    // scale; a difference of two blocks holds it twice.
    const double blockSigma = NoiseSigma(info.Image, bayer) / (256.0 * s) * scale;
    const double q =
        GradientFromBlocks(info, blocks, bw, bh, onlyHorizontal, scale, 2.0 * blockSigma * blockSigma, true);
    return std::max(q, 1e-9);
}

std::pair<int, int> LimbSlopes(const std::vector<std::uint16_t>& p, int a)
{
    int rise = 0, fall = 0;
    if (a < 14)
        return {0, 0};
    const int size = static_cast<int>(p.size());
    auto slope = [&](int k, int& u) {
        if (k < 0 || k + 5 >= size)
            return false;
        for (int j = k; j <= k + 5; ++j)
            if (p[j] == 65535)
                return false;
        auto v = [&](int j) { return static_cast<int>(p[j]); };
        u = (v(k + 1) + 4 * v(k + 2) + 7 * v(k + 3) + 4 * v(k + 4) + v(k + 5)) -
            (v(k) + 4 * v(k + 1) + 7 * v(k + 2) + 4 * v(k + 3) + v(k + 4));
        return true;
    };
    int u = 0;
    for (int k = 1; k <= a - 13; ++k)
        if (slope(k, u))
            rise = std::max(rise, u);
    for (int k = 2 * a - 7; k >= a + 7; --k)
        if (slope(k, u))
            fall = std::min(fall, u);
    return {rise, fall};
}

double EdgeSum(TFrameInformation& info, const TFrameWindow& window, const std::array<bool, 8>& sides)
{
    const auto [riseH, fallH] = LimbSlopes(info.ProfileH, window.WindowWidth / 2);
    const auto [riseV, fallV] = LimbSlopes(info.ProfileV, window.WindowHeight / 2);
    const auto [riseD, fallD] = LimbSlopes(info.ProfileD, window.WindowSide / 2);
    const auto [riseA, fallA] = LimbSlopes(info.ProfileA, window.WindowSide / 2);
    const int values[8] = {riseD, riseV, -fallA, riseH, -fallH, riseA, -fallV, -fallD};
    double sum = 0.0;
    for (int k = 0; k < 8; ++k) {
        info.EdgeSides[k] = sides[k] ? values[k] : 0;
        sum += info.EdgeSides[k];
    }
    return 40.0 * sum;
}

void BlockEnergy(TFrameInformation& info, int s, bool vtr)
{
    thread_local std::vector<float> blocks;
    int bw = 0, bh = 0;
    BlocksWithEmptyEnergies(info, s, false, vtr, blocks, bw, bh);
    auto& c = info.Contrast;
    const auto blockRows = PlaneView(blocks, bw, bh);
    auto at = [&](int by, int bx) { return static_cast<double>(blockRows[by][bx]); };
    for (int by = 1; by < bh; ++by)
        for (int bx = 1; bx < bw; ++bx) {
            if (bx > 1) {
                const double d = at(by, bx) - at(by, bx - 1);
                c.ColumnEnergy[bx] = static_cast<float>(c.ColumnEnergy[bx] + d * d);
            }
            const double d = at(by, bx) - at(by - 1, bx);
            c.RowEnergy[by] = static_cast<float>(c.RowEnergy[by] + d * d);
        }
}

void EqualiseEdgeSides(TFrames& frames, const TOptions& options)
{
    const int n = frames.Count;
    if (n <= 0)
        return;
    double avg[8] = {};
    for (int f = 0; f < n; ++f)
        for (int k = 0; k < 8; ++k)
            avg[k] += frames.Frame(f).EdgeSides[k];
    double a = 0.0;
    for (double& v : avg) {
        v /= n;
        a += v;
    }
    a /= 8.0;
    for (int f = 0; f < n; ++f) {
        auto& info = frames.Frame(f);
        double total = 0.0;
        for (int k = 0; k < 8; ++k)
            if (options.EdgeSides[k] && avg[k] > 0.0)
                total += a / avg[k] * info.EdgeSides[k];
        info.Quality = info.MaxLevel > 0 ? total * 40.0 / info.MaxLevel / frames.EdgeSideCount : 0.0;
    }
}

float MeasureLocalQuality(const TFrameInformation& info, const TRect& rect, const TFrameWindow& window)
{
    return MeasureLocalQuality(info.Contrast, info.Duplicate, rect, window);
}

TLocalBox LocalQualityBox(int halfWidth, int halfHeight, const TRect& rect, const TFrameWindow& window)
{
    const int s = window.GradientScale;
    const double hw = std::ceil((rect.Right - rect.Left) / 2.0);
    const double hh = std::ceil((rect.Bottom - rect.Top) / 2.0);
    int x0 = static_cast<int>(std::ceil((rect.Left - hw) / s));
    int x1 = static_cast<int>(std::ceil((rect.Right + hw) / s));
    int y0 = static_cast<int>(std::ceil((rect.Top - hh) / s));
    int y1 = static_cast<int>(std::ceil((rect.Bottom + hh) / s));
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x1 >= window.WindowWidth / s)
        x1 = window.WindowWidth / s - 1;
    if (y1 >= window.WindowHeight / s)
        y1 = window.WindowHeight / s - 1;
    x0 /= 2;
    x1 /= 2;
    y0 /= 2;
    y1 /= 2;
    if (x1 >= halfWidth)
        x1 = halfWidth - 1;
    if (y1 >= halfHeight)
        y1 = halfHeight - 1;
    if (x0 == 0)
        x0 = 1;
    if (y0 == 0)
        y0 = 1;
    return {x0, x1, y0, y1};
}

namespace {

/// A box's cells added row after row; a map with the noise taken out can sum to less than nothing
/// on a flat, noisy patch, which ranks with the patches that show nothing (0), above the frames
/// that do not show the point.
float BoxQuality(const TContrastImg& c, const TLocalBox& b)
{
    float sum = 0.0f;
    for (int y = b.Y0; y <= b.Y1; ++y)
        for (int x = b.X0; x <= b.X1; ++x)
            sum += c.Map[y][x];
    return std::max(sum, 0.0f);
}

/// Whether two boxes hold cells and span the same rows.
bool SameRows(const TLocalBox& a, const TLocalBox& b)
{
    return a.Y0 == b.Y0 && a.Y1 == b.Y1 && a.X1 >= a.X0 && a.Y1 >= a.Y0 && b.X1 >= b.X0;
}

}  // namespace

float MeasureLocalQuality(const TContrastImg& c, bool duplicate, const TRect& rect, const TFrameWindow& window)
{
    if (duplicate)
        return -1.0f;
    return BoxQuality(c, LocalQualityBox(c.HalfWidth, c.HalfHeight, rect, window));
}

void MeasureLocalQualities(const TContrastImg& c, bool duplicate, const TLocalBox* boxes, int n, float* quality)
{
    constexpr int Side = 4;  // boxes summed side by side
    int k = 0;
    while (k < n) {
        if (duplicate) {
            quality[k++] = -1.0f;
            continue;
        }
        int group = 1;
        while (group < Side && k + group < n && SameRows(boxes[k], boxes[k + group]))
            ++group;
        if (group < Side) {
            quality[k] = BoxQuality(c, boxes[k]);
            ++k;
            continue;
        }
        // Each sum in the order BoxQuality takes, four of them at once: along each row the columns
        // all four boxes have, then each box's further columns.
        const TLocalBox *b0 = boxes + k, *b1 = b0 + 1, *b2 = b0 + 2, *b3 = b0 + 3;
        const int common = std::min({b0->X1 - b0->X0, b1->X1 - b1->X0, b2->X1 - b2->X0, b3->X1 - b3->X0}) + 1;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (int y = b0->Y0; y <= b0->Y1; ++y) {
            const float* row = c.Map[y].data();
            const float *r0 = row + b0->X0, *r1 = row + b1->X0, *r2 = row + b2->X0, *r3 = row + b3->X0;
            for (int x = 0; x < common; ++x) {
                s0 += r0[x];
                s1 += r1[x];
                s2 += r2[x];
                s3 += r3[x];
            }
            for (int x = b0->X0 + common; x <= b0->X1; ++x)
                s0 += row[x];
            for (int x = b1->X0 + common; x <= b1->X1; ++x)
                s1 += row[x];
            for (int x = b2->X0 + common; x <= b2->X1; ++x)
                s2 += row[x];
            for (int x = b3->X0 + common; x <= b3->X1; ++x)
                s3 += row[x];
        }
        quality[k] = std::max(s0, 0.0f);
        quality[k + 1] = std::max(s1, 0.0f);
        quality[k + 2] = std::max(s2, 0.0f);
        quality[k + 3] = std::max(s3, 0.0f);
        k += Side;
    }
}

}  // namespace ph
