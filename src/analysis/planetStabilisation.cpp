#include "analysis/planetStabilisation.h"

#include "recordings/targetClones.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace ph {

namespace {

/// MeasureCentre over a plane of width x height whose row y starts at rows(y), each sample shifted
/// left by shift into the plane's 16-bit sample (bytes by at most 8 bits; 16-bit samples saturate),
/// inlined into each built form of its callers.
template <typename TSample, typename TRows>
[[gnu::always_inline]] inline TCentreMeasurement MeasureCentreOf(int width, int height, TRows rows, int shift,
                                                                 TImgWord& binned, bool dynamic, int threshold,
                                                                 bool surfaceMode)
{
    std::array<std::int64_t, 257> levelHist{};
    std::array<std::array<std::uint32_t, 257>, 4> partHist{};
    // Of the high-byte histogram only the values whose high byte is 1..10 matter (see below), so
    // one branch-free count replaces it.
    std::uint64_t nearBlack = 0;
    const int bw = width / 4;
    const int bh = height / 4;
    SetImageSize(binned, bw, bh);

    // Binning: each block sum becomes round(sum / 4096), ties to even. The four rows of a block row
    // are first added column by column and the near-black samples counted along the rows, loops
    // that vectorise; the block sums are then taken from the column sums.
    const int used = 4 * bw;
    thread_local std::vector<std::uint32_t> columns;
    columns.resize(used);
    std::uint32_t* column = columns.data();
    // Near black: 256 <= p < 2816, that is p - 256 below 2560 in 16-bit arithmetic.
    auto nearBlackAt = [](std::uint16_t p) { return static_cast<std::uint16_t>(p - 256u) < 2560u ? 1u : 0u; };
    const int blockShift = std::is_same_v<TSample, std::uint8_t> ? shift : 0;
    for (int by = 0; by < bh; ++by) {
        const TSample* r0 = rows(4 * by);
        const TSample* r1 = rows(4 * by + 1);
        const TSample* r2 = rows(4 * by + 2);
        const TSample* r3 = rows(4 * by + 3);
        std::uint32_t near = 0;
        if constexpr (std::is_same_v<TSample, std::uint8_t>) {
            // Bytes: the columns add the samples as they are (the block's sum is shifted once), and
            // a sample v is near black when v << shift is, that is lo <= v < hi (both bounds, 256
            // and 11 x 256, are multiples of 2^shift).
            const int lo = 256 >> shift, span = std::min(2816 >> shift, 256) - lo;
            const auto low = static_cast<std::uint8_t>(lo);
            auto nearByte = [&](std::uint8_t v) {
                return static_cast<int>(static_cast<std::uint8_t>(v - low)) < span ? 1u : 0u;
            };
            for (int x = 0; x < used; ++x) {
                column[x] = static_cast<std::uint32_t>(r0[x]) + r1[x] + r2[x] + r3[x];
                near += nearByte(r0[x]) + nearByte(r1[x]) + nearByte(r2[x]) + nearByte(r3[x]);
            }
        } else {
            // 16-bit samples shifted with saturation, as the reader makes its plane (a plane's own
            // samples come with shift 0).
            auto plane = [shift](std::uint16_t v) {
                return static_cast<std::uint16_t>(
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(v) << shift, 65535u));
            };
            for (int x = 0; x < used; ++x) {
                const std::uint16_t p0 = plane(r0[x]), p1 = plane(r1[x]), p2 = plane(r2[x]), p3 = plane(r3[x]);
                column[x] = static_cast<std::uint32_t>(p0) + p1 + p2 + p3;
                near += nearBlackAt(p0) + nearBlackAt(p1) + nearBlackAt(p2) + nearBlackAt(p3);
            }
        }
        nearBlack += near;
        auto out = binned.Data[by];
        // The rounding without a branch (it goes either way on noisy data), and the levels counted
        // into four histograms in turn, so that neighbouring blocks of one level do not wait on
        // each other's count.
        for (int bx = 0; bx < bw; ++bx) {
            const std::uint32_t sum = (column[4 * bx] + column[4 * bx + 1] + column[4 * bx + 2] + column[4 * bx + 3])
                << blockShift;
            const std::uint32_t q = sum >> 12;
            const std::uint32_t rest = sum & 4095u;
            const std::uint32_t rounded =
                q + static_cast<std::uint32_t>((rest > 2048u) | ((rest == 2048u) & ((q & 1u) != 0)));
            out[bx] = static_cast<std::uint16_t>(rounded);
            ++partHist[bx & 3][rounded];  // level 256 is counted but never looked at
        }
    }
    for (const auto& part : partHist)
        for (std::size_t j = 0; j < levelHist.size(); ++j)
            levelHist[j] += part[j];

    TCentreMeasurement m;
    // Walking the high-byte histogram from 1 upwards, the running sum first exceeds 1 % of the
    // plane at some k; level 0 is left out of the background search when k > 10, that is when no
    // more than 1 % of the values have a high byte of 1..10.
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    const int start = static_cast<std::int64_t>(nearBlack) <= n / 100 ? 1 : 0;

    int mode = start;
    for (int j = start + 1; j <= 220; ++j)
        if (levelHist[j] > levelHist[mode])
            mode = j;
    m.Background = mode;
    if (!surfaceMode) {
        double weighted = 0.0, total = 0.0;
        for (int j = std::max(mode - 1, 0); j <= std::min(mode + 1, 255); ++j) {
            weighted += static_cast<double>(levelHist[j]) * j;
            total += static_cast<double>(levelHist[j]);
        }
        m.SkyLevel = total > 0.0 ? weighted / total : 0.0;
    }

    for (int i = 1; i <= 255; ++i)
        if (levelHist[i] > 0) {
            m.MaxLevel = i;
            m.Empty = false;
        }

    if (!surfaceMode && mode >= 1)
        for (int i = 0; i < mode; ++i)
            if (levelHist[i] * 10 < levelHist[mode])
                m.DarkLevel = i;

    const int t = dynamic ? threshold + mode : threshold;
    std::int64_t sx = 0, sy = 0, sw = 0;
    double mean = 0.0;
    int count = 0;
    for (int by = 0; by < bh; ++by) {
        const auto row = binned.Data[by];
        for (int bx = 0; bx < bw; ++bx) {
            const int v = row[bx];
            const int d = v - t;
            if (d > 0) {
                sx += static_cast<std::int64_t>(d) * bx * 4;
                sy += static_cast<std::int64_t>(d) * by * 4;
                sw += d;
                mean += v;
                ++count;
            }
        }
    }
    if (sw == 0)
        sw = 1;
    m.CentreX = static_cast<double>(sx) / static_cast<double>(sw);
    m.CentreY = static_cast<double>(sy) / static_cast<double>(sw);
    m.BrightCount = count;
    m.MeanLevel = mean / (count == 0 ? 1 : count);
    return m;
}

}  // namespace

PH_TARGET_CLONES TCentreMeasurement MeasureCentre(const TImgWord& plane, TImgWord& binned, bool dynamic, int threshold,
                                                  bool surfaceMode)
{
    return MeasureCentreOf<std::uint16_t>(
        plane.Width, plane.Height, [&plane](int y) { return plane.Data[y].data(); }, 0, binned, dynamic, threshold,
        surfaceMode);
}

PH_TARGET_CLONES TCentreMeasurement MeasureCentreOfBytes(const std::uint8_t* samples, int width, int height, int shift,
                                                         TImgWord& binned, bool dynamic, int threshold,
                                                         bool surfaceMode)
{
    return MeasureCentreOf<std::uint8_t>(
        width, height,
        [samples, width](int y) { return samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); },
        shift, binned, dynamic, threshold, surfaceMode);
}

PH_TARGET_CLONES TCentreMeasurement MeasureCentreOfWords(const std::uint8_t* samples, int width, int height, int shift,
                                                         TImgWord& binned, bool dynamic, int threshold,
                                                         bool surfaceMode)
{
    // The bytes read as 16-bit words: the type says they may alias the byte buffer.
    using TWord = std::uint16_t __attribute__((may_alias));
    const auto* words = reinterpret_cast<const TWord*>(samples);
    return MeasureCentreOf<TWord>(
        width, height,
        [words, width](int y) { return words + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }, shift,
        binned, dynamic, threshold, surfaceMode);
}

}  // namespace ph
