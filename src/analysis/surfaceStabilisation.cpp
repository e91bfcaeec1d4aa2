#include "analysis/surfaceStabilisation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/analysisStage.h"
#include "analysis/frameAccess.h"
#include "recordings/areaSums.h"
#include "recordings/targetClones.h"
#include "run/poolStage.h"

namespace ph {

TRect ValidArea(const TFrames& frames, const TFrameWindow& window, bool surfaceMode, int margin)
{
    const int w = window.WindowWidth, h = window.WindowHeight;
    int mx = 0, my = 0;
    if (surfaceMode && frames.StabilisationDone) {
        if (frames.CommonWidth < w)
            mx = std::max(0, (w - frames.CommonWidth) / 2 - margin);
        if (frames.CommonHeight < h)
            my = std::max(0, (h - frames.CommonHeight) / 2 - margin);
    }
    return {mx + 16, my + 16, w - mx - 17, h - my - 17};
}

TRect PointArea(const TFrames& frames, const TFrameWindow& window, bool surfaceMode)
{
    TRect area = ValidArea(frames, window, surfaceMode, 20);
    const TRect& half = frames.HalfShown;
    if (!surfaceMode || !frames.StabilisationDone || half.Right < half.Left || half.Bottom < half.Top)
        return area;
    const int w = window.WindowWidth, h = window.WindowHeight;
    area.Left = std::min(area.Left, std::max(half.Left, 16));
    area.Top = std::min(area.Top, std::max(half.Top, 16));
    area.Right = std::max(area.Right, std::min(half.Right, w - 17));
    area.Bottom = std::max(area.Bottom, std::min(half.Bottom, h - 17));
    return area;
}

TRect FrameInWindow(double centreX, double centreY, const TFrameWindow& window, int width, int height)
{
    // As the window is cut: window pixel (x, y) is recording pixel (left + x, top + y).
    const int left = static_cast<int>(std::nearbyint(centreX)) + window.OffsetX - window.WindowWidth / 2;
    const int top = static_cast<int>(std::nearbyint(centreY)) + window.OffsetY - window.WindowHeight / 2;
    return {-left, -top, width - 1 - left, height - 1 - top};
}

bool FrameShowsPoint(const TFrameInformation& info, const TFrameWindow& window, int width, int height,
                     const TRect& rect)
{
    if (width <= 0 || height <= 0)
        return true;  // the recording's size is not known: nothing to go by
    const TRect f = FrameInWindow(info.CentreX, info.CentreY, window, width, height);
    return rect.Left >= f.Left && rect.Top >= f.Top && rect.Right <= f.Right && rect.Bottom <= f.Bottom;
}

int AnchorDivisorForKey(int key)
{
    static const int divisors[9] = {18, 15, 12, 10, 8, 6, 4, 3, 2};
    return key >= 1 && key <= 9 ? divisors[key - 1] : 0;
}

TRect AnchorRect(int rw, int rh, const TOptions& options)
{
    const int divisor = std::max(options.AnchorDivisor, 1);
    const int hx = std::min(rw / divisor, 80), hy = std::min(rh / divisor, 80);
    const int ax = rw / 2 + options.AnchorX, ay = rh / 2 + options.AnchorY;
    return {ax - hx, ay - hy, ax + hx, ay + hy};
}

namespace {

/// Samples added in 32 bits at a time: the sums of 16-bit samples and of the match's differences
/// (each under 2^18) over this many stay below 2^32.
constexpr int MatchRun = 4096;

/// The sums of n samples of f and of r.
inline void RowSums(const std::uint16_t* f, const std::uint16_t* r, int n, long long& sf, long long& sr)
{
    for (int start = 0; start < n; start += MatchRun) {
        const int end = std::min(n, start + MatchRun);
        std::uint32_t a = 0, b = 0;
        for (int x = start; x < end; ++x) {
            a += f[x];
            b += r[x];
        }
        sf += a;
        sr += b;
    }
}

/// Sum of |((g * f) mod 2^32) >> 14 - r| over n samples.
inline unsigned long long RowDifference(const std::uint16_t* f, const std::uint16_t* r, int n, std::uint32_t g)
{
    unsigned long long sum = 0;
    for (int start = 0; start < n; start += MatchRun) {
        const int end = std::min(n, start + MatchRun);
        std::uint32_t run = 0;
        for (int x = start; x < end; ++x) {
            const std::int32_t v = static_cast<std::int32_t>((g * static_cast<std::uint32_t>(f[x])) >> 14) - r[x];
            run += static_cast<std::uint32_t>(v < 0 ? -v : v);
        }
        sum += run;
    }
    return sum;
}

}  // namespace

namespace {

/// Whether the rectangle lies inside the reference and, moved by (dx, dy), inside the frame.
bool MatchFits(const TImgWord& reference, const TImgWord& binned, const TRect& r, int dx, int dy)
{
    return r.Left + dx >= 0 && r.Right + dx <= binned.Width - 1 && r.Top + dy >= 0 &&
        r.Bottom + dy <= binned.Height - 1 && r.Left >= 0 && r.Top >= 0 && r.Right < reference.Width &&
        r.Bottom < reference.Height && r.Right >= r.Left && r.Bottom >= r.Top;
}

// The hot loop of the stabilisation, built for the x86-64 baseline and for AVX2 like the
// alignment's costs. sf and sr are the sums of the frame's samples over r moved by (dx, dy) and of
// the reference's over r; r fits (MatchFits).
PH_TARGET_CLONES
float MatchScoreOfSums(const TImgWord& reference, const TImgWord& binned, const TRect& r, int dx, int dy, long long sf,
                       long long sr)
{
    const long long e = static_cast<long long>(r.Bottom - r.Top + 1) * (r.Right - r.Left + 1);
    const int n = r.Right - r.Left + 1;
    double mf = static_cast<double>(sf) / static_cast<double>(e);
    const double mr = static_cast<double>(sr) / static_cast<double>(e);
    if (mf == 0)
        mf = 1;
    const auto g = static_cast<std::uint32_t>(std::nearbyint(mr * 16384.0 / mf));
    unsigned long long sum = 1;
    for (int y = r.Top; y <= r.Bottom; ++y)
        sum += RowDifference(binned.Data[y + dy].data() + dx + r.Left, reference.Data[y].data() + r.Left, n, g);
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(e));
}

}  // namespace

PH_TARGET_CLONES
float MatchScore(const TImgWord& reference, const TImgWord& binned, const TRect& r, int dx, int dy)
{
    if (!MatchFits(reference, binned, r, dx, dy))
        return 1e30f;
    const int n = r.Right - r.Left + 1;
    long long sf = 0, sr = 0;
    for (int y = r.Top; y <= r.Bottom; ++y)
        RowSums(binned.Data[y + dy].data() + dx + r.Left, reference.Data[y].data() + r.Left, n, sf, sr);
    return MatchScoreOfSums(reference, binned, r, dx, dy, sf, sr);
}

namespace {

/// The match scores of one frame over a search around (cx, cy) within b: the frame's sums over
/// every shifted rectangle come from a table of running sums and the reference's sum is taken once,
/// so that each score costs one pass over the rectangle rather than two. The same scores as
/// MatchScore; a shift the table does not reach is measured by it.
class TMatchSearch {
public:
    TMatchSearch(const TImgWord& reference, const TImgWord& binned, const TRect& r, int cx, int cy, int b)
        : Reference(reference), Binned(binned), Rect(r), Left(std::max(r.Left + cx - b, 0)),
          Top(std::max(r.Top + cy - b, 0)), Right(std::min(r.Right + cx + b, binned.Width - 1)),
          Bottom(std::min(r.Bottom + cy + b, binned.Height - 1)),
          Sums(Left, Top, Right, Bottom, [&binned](int x, int y) { return binned.Data[y][x]; })
    {
        if (r.Left >= 0 && r.Top >= 0 && r.Right < reference.Width && r.Bottom < reference.Height)
            for (int y = r.Top; y <= r.Bottom; ++y)
                for (int x = r.Left; x <= r.Right; ++x)
                    ReferenceSum += reference.Data[y][x];
    }

    [[nodiscard]] float operator()(int dx, int dy) const
    {
        if (!MatchFits(Reference, Binned, Rect, dx, dy))
            return 1e30f;
        if (Rect.Left + dx < Left || Rect.Right + dx > Right || Rect.Top + dy < Top || Rect.Bottom + dy > Bottom)
            return MatchScore(Reference, Binned, Rect, dx, dy);
        const long long sf = Sums(Rect.Left + dx, Rect.Top + dy, Rect.Right + dx, Rect.Bottom + dy);
        return MatchScoreOfSums(Reference, Binned, Rect, dx, dy, sf, ReferenceSum);
    }

private:
    const TImgWord& Reference;
    const TImgWord& Binned;
    const TRect Rect;
    const int Left, Top, Right, Bottom;  ///< the part of the frame the table covers
    const TAreaSums Sums;
    long long ReferenceSum = 0;
};

}  // namespace

namespace {

/// The surface pass's turn at one queue position: waits until the registrations before it are done,
/// and hands the turn on when it goes, whatever became of the frame.
class TSurfaceTurn {
public:
    TSurfaceTurn(std::atomic<int>& turn, int position) : Turn(turn), Position(position)
    {
        for (int now = Turn.load(std::memory_order_acquire); now != Position;
             now = Turn.load(std::memory_order_acquire))
            Turn.wait(now, std::memory_order_acquire);
    }
    ~TSurfaceTurn()
    {
        Turn.store(Position + 1, std::memory_order_release);
        Turn.notify_all();
    }
    TSurfaceTurn(const TSurfaceTurn&) = delete;
    TSurfaceTurn& operator=(const TSurfaceTurn&) = delete;

private:
    std::atomic<int>& Turn;
    const int Position;
};

double LogFit(double a, double b, double c)
{
    if (!((a - 2 * b + c) * 2 > 0))
        return 0.0;
    const double offset = 0.5 * (std::log(a) - std::log(c)) / (std::log(a) - 2 * std::log(b) + std::log(c));
    return std::isfinite(offset) ? offset : 0.0;
}

/// The search radius in binned pixels that a requested radius gives.
int SearchRadius(int radius)
{
    return std::clamp(radius, 1, 20);
}

/// Where the search starts: the last good frame's shift, binned pixels.
std::pair<int, int> SearchStart(TPipelineState& state)
{
    std::lock_guard guard(state.FrameLock);
    const auto& last = state.Frames.Frame(state.Frames.LastGoodSurfaceFrame);
    return {static_cast<int>(std::nearbyint(last.SurfaceShiftX / 4)),
            static_cast<int>(std::nearbyint(last.SurfaceShiftY / 4))};
}

}  // namespace

/// Match scores of one frame measured ahead of its registration, over the search as it would lie
/// around a guessed start. Scores depend only on the frame, the reference and the shift, so the
/// registration takes those its own search shares with the guess and measures the rest.
struct TSurfaceScores {
    int StartX = 0, StartY = 0, Radius = -1;
    std::vector<float> Values;

    void Measure(const TImgWord& reference, const TImgWord& binned, const TRect& rect, int sx, int sy, int b)
    {
        StartX = sx;
        StartY = sy;
        Radius = b;
        const int side = 2 * b + 1;
        Values.resize(static_cast<std::size_t>(side) * side);
        const TMatchSearch score(reference, binned, rect, sx, sy, b);
        for (int q = -b; q <= b; ++q)
            for (int p = -b; p <= b; ++p)
                Values[(q + b) * side + p + b] = score(sx + p, sy + q);
    }
    [[nodiscard]] const float* Find(int dx, int dy) const
    {
        const int p = dx - StartX, q = dy - StartY;
        if (Radius < 0 || std::abs(p) > Radius || std::abs(q) > Radius)
            return nullptr;
        return &Values[(q + Radius) * (2 * Radius + 1) + p + Radius];
    }
};

bool AlignToReference(TPipelineState& state, const TOptions& options, int frame, int radius,
                      const TSurfaceScores* measured)
{
    TFrames& frames = state.Frames;
    TFrameInformation& info = frames.Frame(frame);
    int sx = 0, sy = 0;
    if (frame >= 1)
        std::tie(sx, sy) = SearchStart(state);
    const TImgWord& reference = state.SurfaceReference;
    const TRect rect = AnchorRect(reference.Width, reference.Height, options);
    const int b = SearchRadius(radius);
    const int side = 2 * b + 1;
    std::vector<float> table(static_cast<std::size_t>(side) * side);
    float best = 1e30f;
    int bx = 0, by = 0;
    std::optional<TMatchSearch> search;
    for (int q = -b; q <= b; ++q)
        for (int p = -b; p <= b; ++p) {
            const float* known = measured ? measured->Find(sx + p, sy + q) : nullptr;
            if (!known && !search)
                search.emplace(reference, info.Binned, rect, sx, sy, b);
            const float v = known ? *known : (*search)(sx + p, sy + q);
            table[(q + b) * side + p + b] = v;
            if (v < best) {
                best = v;
                bx = p;
                by = q;
            }
        }
    bool ok = false;
    double fx = bx, fy = by;
    if (std::abs(bx) != b && std::abs(by) != b) {
        auto v = [&](int p, int q) { return static_cast<double>(table[(q + b) * side + p + b]); };
        fx = bx + LogFit(v(bx - 1, by), v(bx, by), v(bx + 1, by));
        fy = by + LogFit(v(bx, by - 1), v(bx, by), v(bx, by + 1));
        ok = true;
    }
    std::lock_guard guard(state.FrameLock);
    info.SurfaceShiftX = 4 * (sx + fx);
    info.SurfaceShiftY = 4 * (sy + fy);
    return ok;
}

void SurfaceStep(TPipelineState& state, const TOptions& options, int frame, int radius, const TSurfaceScores* measured)
{
    TFrames& frames = state.Frames;
    TFrameInformation& info = frames.Frame(frame);
    info.SurfaceFailed = false;
    auto becomeReference = [&] {
        CopyImage(info.Binned, state.SurfaceReference);
        state.SurfaceReferenceReady.store(true, std::memory_order_release);
        std::lock_guard guard(state.FrameLock);
        info.SurfaceShiftX = info.SurfaceShiftY = 0.0;
        frames.LastGoodSurfaceFrame = frame;
    };
    if (frame == 0) {
        becomeReference();
        return;
    }
    if (info.Empty) {
        std::lock_guard guard(state.FrameLock);
        const auto& last = frames.Frame(frames.LastGoodSurfaceFrame);
        info.SurfaceShiftX = last.SurfaceShiftX;
        info.SurfaceShiftY = last.SurfaceShiftY;
        return;
    }
    // Frame 0 could not be read: the first frame that can takes its place, rather than every frame
    // being matched against nothing.
    if (state.SurfaceReference.Width == 0) {
        becomeReference();
        return;
    }
    const bool ok = AlignToReference(state, options, frame, radius, measured);
    std::lock_guard guard(state.FrameLock);
    auto& last = frames.Frame(frames.LastGoodSurfaceFrame);
    last.SurfaceOk = ok;
    // A match on the border of the search means the frame lies farther away than the search
    // reaches: the frame is left out rather than stacked off by the whole distance.
    info.SurfaceFailed = !ok;
    if (ok) {
        frames.LastGoodSurfaceFrame = frame;
    } else {
        info.SurfaceShiftX = last.SurfaceShiftX;
        info.SurfaceShiftY = last.SurfaceShiftY;
    }
}

void ApplySurfaceExtremes(TFrames& frames, TFrameWindow& window, const TOptions& options, int width, int height)
{
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int f = 0; f < frames.Count; ++f) {
        const auto& info = frames.Frame(f);
        if (info.Unreadable || info.SurfaceFailed)
            continue;
        minX = std::min(minX, info.SurfaceShiftX);
        maxX = std::max(maxX, info.SurfaceShiftX);
        minY = std::min(minY, info.SurfaceShiftY);
        maxY = std::max(maxY, info.SurfaceShiftY);
    }
    const int spreadX = static_cast<int>(std::ceil(maxX - minX)), spreadY = static_cast<int>(std::ceil(maxY - minY));
    frames.CommonLeft = 0;
    frames.CommonTop = 0;
    frames.CommonWidth = width - spreadX;
    frames.CommonHeight = height - spreadY;
    if (!options.FindSize)
        return;
    window.OffsetX = -static_cast<int>(std::floor(std::ceil(maxX + minX) / 2.0));
    window.OffsetY = -static_cast<int>(std::floor(std::ceil(maxY + minY) / 2.0));
    frames.MaxShiftX = maxX;
    frames.MinShiftX = minX;
    frames.MaxShiftY = maxY;
    frames.MinShiftY = minY;
    const int sign = options.SurfaceExpand ? 1 : -1;
    window.WindowWidth = 8 * std::clamp((width + sign * spreadX) / 8, 12, 300);
    window.WindowHeight = 8 * std::clamp((height + sign * spreadY) / 8, 6, 250);
    window.WindowSide = std::min(window.WindowWidth, window.WindowHeight);
}

void MeasureHalfShown(TFrames& frames, const TFrameWindow& window, int width, int height)
{
    // Each side at the median of the frames' sides: at least half of the frames reach that far.
    std::vector<int> left, top, right, bottom;
    for (int f = 0; f < frames.Count; ++f) {
        const auto& info = frames.Frame(f);
        if (!FrameUsable(frames, f))
            continue;
        // The centre the frame pass gives the frame after stabilisation.
        const TRect r =
            FrameInWindow(info.SurfaceShiftX + width / 2, info.SurfaceShiftY + height / 2, window, width, height);
        left.push_back(r.Left);
        top.push_back(r.Top);
        right.push_back(r.Right);
        bottom.push_back(r.Bottom);
    }
    frames.HalfShown = {0, 0, -1, -1};
    if (left.empty())
        return;
    auto median = [](std::vector<int>& v, bool high) {
        // The side that half of the frames reach: the larger middle value of the lefts and tops,
        // the smaller one of the rights and bottoms.
        std::sort(v.begin(), v.end());
        return v[high ? v.size() / 2 : (v.size() - 1) / 2];
    };
    frames.HalfShown = {median(left, true), median(top, true), median(right, false), median(bottom, false)};
}

void RegisterSurfaceFrame(TPipelineState& state, const TOptions& options, int frame, int radius, int position)
{
    TFrameInformation& info = state.Frames.Frame(frame);
    // Reading and binning run in parallel; the registrations run in queue order, each search
    // starting from the frames registered before it.
    AnalyseFrame(state, options, frame, true, false, true, true);
    if (position < 0) {
        if (!info.Unreadable)
            SurfaceStep(state, options, frame, radius);
    } else {
        // The costly part, the match scores, is measured before the turn comes, around the start
        // the search will most likely have (the frames before may move it a little).
        thread_local TSurfaceScores measured;
        measured.Radius = -1;
        if (frame != 0 && !info.Unreadable && !info.Empty && state.Processing &&
            state.SurfaceReferenceReady.load(std::memory_order_acquire)) {
            const auto [sx, sy] = SearchStart(state);
            const TImgWord& reference = state.SurfaceReference;
            measured.Measure(reference, info.Binned, AnchorRect(reference.Width, reference.Height, options), sx, sy,
                             SearchRadius(radius));
        }
        const TSurfaceTurn turn(state.SurfaceTurn, position);
        if (!info.Unreadable && state.Processing)
            SurfaceStep(state, options, frame, radius, &measured);
    }
    SetImageSize(info.Binned, 0, 0);
}

bool SurfaceStabilisation(TPipelineState& state, const TOptions& options, TPipelineView& view, int /*fileIndex*/)
{
    SetImageSize(state.SurfaceReference, 0, 0);
    state.SurfaceReferenceReady = false;
    state.Frames.LastGoodSurfaceFrame = 0;
    FillFrameQueue(state.FrameQueue, state.Frames.Enabled, state.Frames.Order, -1);
    const int radius = options.JumpyRecordings ? 20 : 10;
    const int jobs = options.JumpyRecordings ? 1 : StageJobCount(options);
    // Frame 0 is the reference of every other frame, whether or not it is stacked itself.
    if (state.Processing && (state.FrameQueue.Items.empty() || state.FrameQueue.Items.front() != 0) &&
        state.Frames.Count > 0)
        RegisterSurfaceFrame(state, options, 0, radius);
    state.SurfaceTurn = 0;
    RunPoolStage(state, view, TStage::SurfaceStabilisation, jobs, state.Frames.Count - 1,
                 [&](TStaticThreadPool& pool) { pool.AddJob<TFramePassJob>(state, options, true, radius); });
    state.Frames.StabilisationDone = state.Processing;
    state.Frames.LastPassBackward = false;  // the registrations follow the recording forward
    if (!state.Processing)
        return false;
    ApplySurfaceExtremes(state.Frames, state.Window, options, state.Reader.FrameWidth(), state.Reader.FrameHeight());
    MeasureHalfShown(state.Frames, state.Window, state.Reader.FrameWidth(), state.Reader.FrameHeight());
    state.SurfaceWindow = state.Window;
    return true;
}

}  // namespace ph
