/*
 * Turns the brightness of frames into the object's reach on four sides, then tests or sizes a
 * window with it. MeasureCentre supplies both the centre and the binned cells that
 * ObjectExtentOnFrame scans; the functions that take a reader merge the extents of several frames
 * with Include. An extent with Found false means nothing is known: it reaches no edge, gives no
 * warning, and yields a default window or leaves the caller's size as it is.
 */
#include "analysis/objectExtent.h"

#include <algorithm>
#include <vector>

#include "analysis/planetStabilisation.h"
#include "recordings/errors.h"

namespace ph {

void TObjectExtent::Include(const TObjectExtent& other)
{
    if (!other.Found)
        return;
    // Copying also sets Found, which the side-by-side maxima below leave alone.
    if (!Found) {
        *this = other;
        return;
    }
    Left = std::max(Left, other.Left);
    Right = std::max(Right, other.Right);
    Up = std::max(Up, other.Up);
    Down = std::max(Down, other.Down);
}

TObjectExtent ObjectExtentOnFrame(const TImgWord& plane, bool dynamic, int cogThreshold)
{
    TImgWord binned;
    // Besides the centre, this call fills binned, which the scan below reads; the final false
    // selects planet mode.
    const TCentreMeasurement m = MeasureCentre(plane, binned, dynamic, cogThreshold, false);
    TObjectExtent extent;
    if (m.Empty || m.MaxLevel <= m.Background)
        return extent;
    // Background 20 and peak 200 give 20 + 18 = 38; with a peak of 40 a tenth is only 2, so the
    // minimum of 3 applies and the level is 23.
    const int level = m.Background + std::max(3, static_cast<int>((m.MaxLevel - m.Background) / 10));
    const int bw = binned.Width, bh = binned.Height;
    std::vector<int> columns(bw, 0), rows(bh, 0);
    for (int y = 0; y < bh; ++y) {
        const auto row = binned.Data[y];
        for (int x = 0; x < bw; ++x)
            if (row[x] > level) {
                ++columns[x];
                ++rows[y];
            }
    }
    auto first = [](const std::vector<int>& counts) {
        for (std::size_t k = 0; k < counts.size(); ++k)
            if (counts[k] >= 2)
                return static_cast<int>(k);
        return -1;
    };
    auto last = [](const std::vector<int>& counts) {
        for (std::size_t k = counts.size(); k-- > 0;)
            if (counts[k] >= 2)
                return static_cast<int>(k);
        return -1;
    };
    const int x0 = first(columns), x1 = last(columns), y0 = first(rows), y1 = last(rows);
    // The last index is -1 exactly when the first is, so testing the first ones is enough.
    if (x0 < 0 || y0 < 0)
        return extent;
    const int cx = static_cast<int>(m.CentreX + 0.5), cy = static_cast<int>(m.CentreY + 0.5);
    extent.Found = true;
    // Cell k covers plane pixels 4k to 4k + 3: cells 10 to 20 around centre 62 give Left 22 and
    // Right 21. The centre is weighed with another threshold than level, so it can lie outside
    // these cells; the side it has passed then becomes 0.
    extent.Left = std::max(0, cx - 4 * x0);
    extent.Right = std::max(0, 4 * x1 + 3 - cx);
    extent.Up = std::max(0, cy - 4 * y0);
    extent.Down = std::max(0, 4 * y1 + 3 - cy);
    return extent;
}

bool ObjectReachesWindowEdge(const TObjectExtent& extent, const TFrameWindow& window)
{
    if (!extent.Found)
        return false;
    // The window's columns run from centre + OffsetX - W div 2 to centre + OffsetX + W div 2 - 1.
    const int halfW = window.WindowWidth / 2, halfH = window.WindowHeight / 2;
    // Touching the outermost column or row already counts: a width of 400 without offset trips at
    // Left 200 or Right 199, and OffsetX 10 moves these to 190 and 209.
    return extent.Left >= halfW - window.OffsetX || extent.Right >= halfW + window.OffsetX - 1 ||
        extent.Up >= halfH - window.OffsetY || extent.Down >= halfH + window.OffsetY - 1;
}

std::pair<int, int> WindowFittingObject(const TObjectExtent& extent, int frameWidth, int frameHeight)
{
    auto side = [](int before, int after, int frame, int smallest, int largest) {
        // The window is centred on the centre of gravity, so the longer side sets both halves.
        // Reaches of 100 and 120 give a margin of 22 and 2 x 142 = 284, rounded up to 288.
        const int half = std::max(before, after);
        const int margin = std::max(16, (before + after + 1) / 10);
        int size = (2 * (half + margin) + 7) / 8 * 8;
        // The cap is kept from falling below smallest, since std::clamp needs its bounds in order.
        const int cap = std::min(largest, std::max(smallest, frame / 8 * 8));
        return std::clamp(size, smallest, cap);
    };
    if (!extent.Found)
        return {std::clamp(400, 96, std::max(96, frameWidth / 8 * 8)),
                std::clamp(400, 48, std::max(48, frameHeight / 8 * 8))};
    return {side(extent.Left, extent.Right, frameWidth, 96, 2400), side(extent.Up, extent.Down, frameHeight, 48, 2000)};
}

std::pair<int, int> WindowHoldingObject(const TObjectExtent& extent, int width, int height, int frameWidth,
                                        int frameHeight)
{
    if (!extent.Found)
        return {width, height};
    const auto [w, h] = WindowFittingObject(extent, frameWidth, frameHeight);
    return {std::max(width, w), std::max(height, h)};
}

TObjectExtent ObjectExtentOnFrames(TTinyAvi& reader, const std::vector<int>& frames, const TOptions& options)
{
    const int threshold = options.CogDynamic ? options.CogDynamicThreshold : options.CogThreshold;
    TObjectExtent extent;
    TImgWord plane;
    for (const int f : frames) {
        // A frame that throws this error is skipped and the others still count; other exceptions
        // reach the caller.
        try {
            if (reader.ReadMonoFrame(f, plane))
                extent.Include(ObjectExtentOnFrame(plane, options.CogDynamic, threshold));
        } catch (const EPixelharvestError&) {
        }
    }
    return extent;
}

TObjectExtent ObjectExtentOnRecording(TTinyAvi& reader, const TOptions& options)
{
    const int n = reader.FrameCount();
    std::vector<int> spread;
    for (int k = 0; k < 16 && k < n; ++k)
        spread.push_back(n <= 16 ? k : static_cast<int>(static_cast<long long>(k) * (n - 1) / 15));
    return ObjectExtentOnFrames(reader, spread, options);
}

std::string WindowCutsObjectWarning(const TObjectExtent& extent, const TFrameWindow& window)
{
    if (!ObjectReachesWindowEdge(extent, window))
        return {};
    return "the object reaches the edge of the " + std::to_string(window.WindowWidth) + " x " +
        std::to_string(window.WindowHeight) + " window on the best frames (it spans about " +
        std::to_string(extent.Width()) + " x " + std::to_string(extent.Height()) + " pixels): parts of it are cut off";
}

}  // namespace ph
