#include "analysis/planetStabilisation.h"

#include "recordings/targetClones.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ph {

PH_TARGET_CLONES TCentreMeasurement MeasureCentre(const TImgWord& plane, TImgWord& binned, bool dynamic, int threshold, bool surfaceMode)
{
    std::array<std::int64_t, 257> levelHist{};
    // Of the high-byte histogram only the values whose high byte is 1..10 matter (see below), so
    // one branch-free count replaces it.
    std::uint64_t nearBlack = 0;
    const int bw = plane.Width / 4;
    const int bh = plane.Height / 4;
    SetImageSize(binned, bw, bh);

    // Binning: each block sum becomes round(sum / 4096), ties to even. A block row of four samples
    // is taken as one 64-bit word with a sample in each 16-bit lane, so that the loop vectorises:
    // the lanes are summed in pairs, and the near-black test runs on all four lanes at once, each
    // lane's verdict landing in its top bit (no borrow crosses a lane: every lane is biased by
    // 0x8000 before anything is taken from it).
    constexpr std::uint64_t LaneTop = 0x8000800080008000ull;
    constexpr std::uint64_t LaneMask = 0x0000FFFF0000FFFFull;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(bw));
    for (int by = 0; by < bh; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        // Per lane, how many of its samples were near black; at most 4 x 16383 per lane.
        std::uint64_t lanes = 0;
        for (int r = 0; r < 4; ++r) {
            const std::uint16_t* row = plane.Data[static_cast<std::size_t>(4 * by + r)].data();
            for (int bx = 0; bx < bw; ++bx) {
                std::uint64_t w;
                std::memcpy(&w, row + 4 * bx, sizeof w);
                const std::uint64_t pairs = (w & LaneMask) + ((w >> 16) & LaneMask);
                sums[static_cast<std::size_t>(bx)] += static_cast<std::uint32_t>(pairs) + static_cast<std::uint32_t>(pairs >> 32);
                // Near black: 256 <= p < 2816. v's lane is 0x8000 + p - 256 for p < 0x8000 (top bit
                // set when p >= 256), u's is p - 256, and (u | top) - 2560 keeps the top bit when
                // p - 256 >= 2560.
                const std::uint64_t v = (w | LaneTop) - 0x0100010001000100ull;
                const std::uint64_t u = v & ~LaneTop;
                lanes += (~w & v & ~((u | LaneTop) - 0x0A000A000A000A00ull) & LaneTop) >> 15;
            }
        }
        nearBlack += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
        auto out = binned.Data[static_cast<std::size_t>(by)];
        for (int bx = 0; bx < bw; ++bx) {
            const std::uint32_t sum = sums[static_cast<std::size_t>(bx)];
            std::uint32_t q = sum >> 12;
            const std::uint32_t rest = sum & 4095u;
            if (rest > 2048u || (rest == 2048u && (q & 1u)))
                ++q;
            out[static_cast<std::size_t>(bx)] = static_cast<std::uint16_t>(q);
            ++levelHist[q];  // level 256 is counted but never looked at
        }
    }

    TCentreMeasurement m;
    // Walking the high-byte histogram from 1 upwards, the running sum first exceeds 1 % of the
    // plane at some k; level 0 is left out of the background search when k > 10, that is when no
    // more than 1 % of the values have a high byte of 1..10.
    const std::int64_t n = static_cast<std::int64_t>(plane.Width) * plane.Height;
    const int start = static_cast<std::int64_t>(nearBlack) <= n / 100 ? 1 : 0;

    int mode = start;
    for (int j = start + 1; j <= 220; ++j)
        if (levelHist[static_cast<std::size_t>(j)] > levelHist[static_cast<std::size_t>(mode)])
            mode = j;
    m.Background = mode;

    for (int i = 1; i <= 255; ++i)
        if (levelHist[static_cast<std::size_t>(i)] > 0) {
            m.MaxLevel = i;
            m.Empty = false;
        }

    if (!surfaceMode && mode >= 1)
        for (int i = 0; i < mode; ++i)
            if (levelHist[static_cast<std::size_t>(i)] * 10 < levelHist[static_cast<std::size_t>(mode)])
                m.DarkLevel = i;

    const int t = dynamic ? threshold + mode : threshold;
    std::int64_t sx = 0, sy = 0, sw = 0;
    double mean = 0.0;
    int count = 0;
    for (int by = 0; by < bh; ++by) {
        const auto row = binned.Data[static_cast<std::size_t>(by)];
        for (int bx = 0; bx < bw; ++bx) {
            const int v = row[static_cast<std::size_t>(bx)];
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

}  // namespace ph
