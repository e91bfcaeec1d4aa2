#include "analysis/frameAccess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/filters.h"
#include "analysis/planetStabilisation.h"
#include "analysis/quality.h"
#include "analysis/surfaceStabilisation.h"
#include "recordings/errors.h"
#include "recordings/targetClones.h"
#include "run/memory.h"

namespace ph {

namespace {

bool IsCurrent(const TFrameInformation& info, const TFrameWindow& window)
{
    return info.PreparedWidth == window.WindowWidth && info.PreparedHeight == window.WindowHeight &&
        info.PreparedOffsetX == window.OffsetX && info.PreparedOffsetY == window.OffsetY && !info.Image.Empty();
}

void ForgetWindow(TFrameInformation& info)
{
    info.PreparedWidth = info.PreparedHeight = info.PreparedOffsetX = info.PreparedOffsetY = 0;
    info.Image.Resize(0, 0);
}

/// Adds v's high byte to a profile entry while it is valid; a black or missing pixel (v < 2)
/// makes the entry invalid (65535) for good.
inline void Feed(std::vector<std::uint16_t>& profile, int index, std::uint16_t v)
{
    if (index < 0 || static_cast<std::size_t>(index) >= profile.size())
        return;
    auto& entry = profile[index];
    if (entry == 65535)
        return;
    entry = v < 2 ? std::uint16_t{65535} : static_cast<std::uint16_t>(entry + (v >> 8));
}

/// A row of a window from a row of the plane: each value plus 1, 65535 kept (0 marks places outside
/// the recording). Built for AVX2 as well.
PH_TARGET_CLONES void CopyRowPlusOne(const std::uint16_t* __restrict in, std::uint16_t* __restrict out, int n)
{
    for (int j = 0; j < n; ++j) {
        const std::uint16_t v = in[j];
        out[j] = static_cast<std::uint16_t>(v == 65535 ? 65535 : v + 1);
    }
}

/// The three band conditions of the diagonal profiles.
inline bool OnBand(int e, int r)
{
    const int d = std::abs(e - r);
    if (d == 3)
        return true;
    if (d == 0 || d == 2)
        return !(e < 1 && r < 1);
    if (d == 1)
        return !(e < 2 && r < 2);
    return false;
}

/// Cuts the window around centre of a plane of planeWidth x planeHeight into the frame's Image, with
/// the limb profiles when profiles is set, and records the geometry it was cut for. copyRow(y, x, n,
/// out) writes n samples of the plane's row y from column x into out, plus 1 (0 marks no data).
template <typename TCopyRow>
void CutWindowRows(TFrameInformation& info, int planeWidth, int planeHeight, std::pair<int, int> centre,
                   const TFrameWindow& window, bool profiles, TCopyRow copyRow)
{
    const auto [cx, cy] = centre;
    const int w = window.WindowWidth;
    const int h = window.WindowHeight;
    const int side = window.WindowSide;
    if (profiles) {
        info.ProfileH.assign(w + 2, 0);
        info.ProfileV.assign(h + 2, 0);
        info.ProfileD.assign(side + 2, 0);
        info.ProfileA.assign(side + 2, 0);
    }
    info.LastRow = h - 1;
    info.LastColumn = w - 1;
    info.Image.ResizeForOverwrite(w, h);  // every sample is written below

    const int left = cx - w / 2;
    const int top = cy - h / 2;
    // The columns of the window that lie inside the recording.
    const int jFirst = std::clamp(-left, 0, w);
    const int jEnd = std::clamp(planeWidth - left, jFirst, w);
    for (int i = 0; i < h; ++i) {
        std::uint16_t* out = info.Image[i].data();
        const int y = top + i;
        if (y < 0 || y >= planeHeight) {
            std::fill(out, out + w, std::uint16_t{0});
        } else {
            std::fill(out, out + jFirst, std::uint16_t{0});
            copyRow(y, left + jFirst, jEnd - jFirst, out + jFirst);
            std::fill(out + jEnd, out + w, std::uint16_t{0});
        }
        if (!profiles)
            continue;
        for (int j = 0; j < w; ++j) {
            const std::uint16_t v = out[j];
            if (j >= w / 2 - 3 && j <= w / 2 + 3)
                Feed(info.ProfileV, i, v);
            if (i >= h / 2 - 3 && i <= h / 2 + 3)
                Feed(info.ProfileH, j, v);
            int e = j, r = i;
            if (w > h)
                e = j - (w - h) / 2;
            else if (h > w)
                r = i - (h - w) / 2;
            if (e < 0 || r < 0)
                continue;
            if (OnBand(e, r))
                Feed(info.ProfileD, (e + r) / 2 - 1, v);
            const int q = side - r - 1;
            if (OnBand(e, q) && (e + q) / 2 - 1 >= 0)
                Feed(info.ProfileA, (e + q) / 2 - 1, v);
        }
    }
    info.PreparedWidth = w;
    info.PreparedHeight = h;
    info.PreparedOffsetX = window.OffsetX;
    info.PreparedOffsetY = window.OffsetY;
}

/// The window's centre in the plane (planeWidth x planeHeight) of frame info: the object's centre,
/// or the frame's centre moved by its registration on a surface, plus the window's offset.
std::pair<int, int> CentreOfWindow(TPipelineState& state, const TOptions& options, TFrameInformation& info,
                                   int planeWidth, int planeHeight)
{
    if (options.SurfaceMode) {
        std::lock_guard guard(state.RecordLock);
        info.CentreX = info.SurfaceShiftX + planeWidth / 2;
        info.CentreY = info.SurfaceShiftY + planeHeight / 2;
    }
    return {static_cast<int>(std::nearbyint(info.CentreX)) + state.Window.OffsetX,
            static_cast<int>(std::nearbyint(info.CentreY)) + state.Window.OffsetY};
}

}  // namespace

bool PrepareFrame(TPipelineState& state, const TOptions& options, int frame, bool wantQuality, bool noFilters,
                  bool* wasCached)
{
    if (wasCached)
        *wasCached = false;
    if (frame < 0 || frame >= state.Frames.Count || static_cast<std::size_t>(frame) >= state.Frames.Info.size())
        return false;
    if (!noFilters && IsCurrent(state.Frames.Frame(frame), state.Window)) {
        if (wasCached)
            *wasCached = true;
        return true;
    }
    return AnalyseFrame(state, options, frame, wantQuality, noFilters, false, false);
}

namespace {

/// AnalyseFrame into the record info, which is frame's own record or a scratch copy of it.
bool AnalyseInto(TPipelineState& state, const TOptions& options, int frame, TFrameInformation& info, bool wantQuality,
                 bool noFilters, bool surfacePass, bool forceAnalysis)
{
    // One full-size plane per thread, reused frame after frame.
    thread_local TImgWord plane;
    int readerFrames = 0;
    bool ok = false;
    // A SER frame is read and converted outside the lock, the jobs side by side (the lock only
    // hands out where it lies); anything else through the reader under the lock.
    TTinyAvi::TSerFrameSource source;
    bool outside = false;
    {
        std::lock_guard guard(state.FrameLock);
        readerFrames = state.Reader.FrameCount();
        try {
            outside = state.Reader.SerFrameSource(frame, source);
            if (!outside)
                ok = state.Reader.ReadMonoFrame(frame, plane);
        } catch (const EPixelharvestError&) {
            ok = false;
        }
    }
    const bool runActive = !state.PipelineIdle;
    const bool measure = forceAnalysis || !runActive || !info.Analysed;
    const bool derotate =
        options.DerotationActive && (options.DerotationFirst != 0 || options.DerotationLast != 0) && readerFrames > 0;
    // A mono SER frame that nothing changes before its window is cut goes from its bytes straight
    // into the window, without the full-size plane between them; so does its measurement when its
    // samples are bytes.
    const bool planeChanges = derotate || state.Calibration.DarkActive || state.Calibration.FlatActive ||
        !state.DeadPixels.empty() ||
        (!noFilters && (options.VerticalBlur || options.HorizontalBlur || options.GammaPower));
    thread_local std::vector<std::uint8_t> bytes;
    bool direct = false;
    if (outside) {
        try {
            TTinyAvi::ReadSerBytesFrom(source, bytes);
            direct = source.Channels == 1 && !planeChanges &&
                (!measure || (source.Depth <= 8 && source.Shift <= 8) || (source.Depth > 8 && !source.Swap));
            if (!direct)
                TTinyAvi::SerPlaneFrom(source, bytes, plane);
            ok = true;
        } catch (const EPixelharvestError&) {
            ok = false;
        }
    }
    if (!ok) {
        // A frame the reader cannot deliver is unusable: nothing is prepared from it, and the
        // driver leaves it out of the ranking, the reference and every stack.
        std::lock_guard guard(state.RecordLock);
        info.Unreadable = true;
        info.Quality = QualityUnreadable;
        info.Analysed = true;
        info.Empty = true;
        ForgetWindow(info);
        return false;
    }

    // Only the surface pass reads the binned frame afterwards; elsewhere it is scratch, one per
    // thread, rather than a picture kept with every frame record.
    thread_local TImgWord scratch;
    TImgWord& binned = surfacePass ? info.Binned : scratch;
    auto record = [&](const TCentreMeasurement& m) {
        std::lock_guard guard(state.RecordLock);
        info.BrightCount = m.BrightCount;
        info.MaxLevel = m.MaxLevel;
        info.DarkLevel = m.DarkLevel;
        info.SkyLevel = m.SkyLevel;
        info.MeanLevel = m.MeanLevel;
        info.CentreX = m.CentreX;
        info.CentreY = m.CentreY;
        info.Empty = m.Empty;
        info.Analysed = true;
    };

    info.VerticalBlurred = false;
    info.HorizontalBlurred = false;
    // The plane's own work; a frame taken from its bytes has none (nothing changes it).
    if (!direct) {
        CalibratePlane(state.Calibration, plane);
        RepairDeadPixels(plane, state.DeadPixels);
        if (derotate) {
            const double angle = options.DerotationFirst +
                static_cast<double>(options.DerotationLast - options.DerotationFirst) / readerFrames * frame;
            RotateImage(plane, static_cast<float>(-angle / 100.0));
        }
        if (!noFilters) {
            double gain = options.BrightnessModifier;
            if (options.VerticalBlur) {
                BlurVertical(plane, gain, options.VerticalSigma);
                info.VerticalBlurred = true;
                gain = 1.0;
            }
            if (options.HorizontalBlur) {
                BlurHorizontal(plane, gain, options.HorizontalSigma);
                info.HorizontalBlurred = true;
            }
            if (options.GammaPower)
                PowerCurve(plane, 0.33);
        }
    }

    if (measure && direct)
        record((source.Depth <= 8 ? MeasureCentreOfBytes : MeasureCentreOfWords)(
            bytes.data(), source.Width, source.Height, source.Shift, binned, options.CogDynamic,
            state.Window.CogThreshold, options.SurfaceMode));
    else if (measure)
        record(MeasureCentre(plane, binned, options.CogDynamic, state.Window.CogThreshold, options.SurfaceMode));

    if (surfacePass)
        return false;  // the binned picture waits for the frame's registration

    info.FrameIndex = frame;
    const bool profiles = wantQuality && options.EdgeQuality;
    if (direct) {
        const std::uint8_t* frameBytes = bytes.data();
        CutWindowRows(info, source.Width, source.Height,
                      CentreOfWindow(state, options, info, source.Width, source.Height), state.Window, profiles,
                      [&](int y, int x, int n, std::uint16_t* out) {
                          TTinyAvi::SerRowPlusOne(source, frameBytes, y, x, n, out);
                      });
    } else {
        const auto [cx, cy] = CentreOfWindow(state, options, info, plane.Width, plane.Height);
        CutWindow(info, plane, cx, cy, state.Window, profiles);
    }
    if (wantQuality)
        EstimateQuality(state, options, frame, runActive);
    return true;
}

}  // namespace

bool AnalyseFrame(TPipelineState& state, const TOptions& options, int frame, bool wantQuality, bool noFilters,
                  bool surfacePass, bool forceAnalysis)
{
    if (frame < 0 || static_cast<std::size_t>(frame) >= state.Frames.Info.size())
        return false;
    return AnalyseInto(state, options, frame, state.Frames.Frame(frame), wantQuality, noFilters, surfacePass,
                       forceAnalysis);
}

double PrepareAgainSeconds(TPipelineState& state, const TOptions& options)
{
    const int count = std::min<int>(state.Frames.Count, static_cast<int>(state.Frames.Info.size()));
    std::vector<double> times;
    for (int k = 0; k < 3 && count > 0; ++k) {
        const int f = static_cast<int>(static_cast<long long>(count - 1) * (2 * k + 1) / 6);
        const TFrameInformation& own = state.Frames.Frame(f);
        // A scratch record as a later stage finds the frame: measured and, on a surface, registered.
        TFrameInformation scratch;
        scratch.Analysed = true;
        scratch.CentreX = state.Reader.FrameWidth() / 2.0;
        scratch.CentreY = state.Reader.FrameHeight() / 2.0;
        scratch.SurfaceShiftX = own.SurfaceShiftX;
        scratch.SurfaceShiftY = own.SurfaceShiftY;
        // The first preparation brings the frame into the page cache; the second is timed.
        if (!AnalyseInto(state, options, f, scratch, false, false, false, false))
            continue;
        const auto started = std::chrono::steady_clock::now();
        if (AnalyseInto(state, options, f, scratch, false, false, false, false))
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    if (times.empty())
        return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void CutWindow(TFrameInformation& info, const TImgWord& plane, int cx, int cy, const TFrameWindow& window,
               bool profiles)
{
    CutWindowRows(
        info, plane.Width, plane.Height, {cx, cy}, window, profiles,
        [&plane](int y, int x, int n, std::uint16_t* out) { CopyRowPlusOne(plane.Data[y].data() + x, out, n); });
}

void RepairDeadPixels(TImgWord& plane, const std::vector<TDeadPixel>& deadPixels)
{
    if (deadPixels.empty())
        return;
    thread_local std::minstd_rand random(std::random_device{}());
    for (const auto& p : deadPixels) {
        if (p.X <= 0 || p.X >= plane.Width - 1 || p.Y <= 0 || p.Y >= plane.Height - 1)
            continue;
        const bool vertical = (random() & 1) != 0;
        const int step = (random() & 1) != 0 ? 1 : -1;
        const int x = vertical ? p.X : p.X + step;
        const int y = vertical ? p.Y + step : p.Y;
        plane.Data[p.Y][p.X] = plane.Data[y][x];
    }
}

namespace {

/// A frame whose window goes keeps its gradient-energy map in the contrast store rather than in
/// memory; the column and row energies were only needed while its quality was measured.
void ReleaseWindowAndMap(TPipelineState& state, int frame)
{
    TFrameInformation& info = state.Frames.Frame(frame);
    ForgetWindow(info);
    TContrastImg& c = info.Contrast;
    if (!c.Map.Empty() && state.ContrastStore.Put(frame, c)) {
        c.Map.Resize(0, 0);
        info.ContrastStored = true;
    }
    std::vector<float>().swap(c.ColumnEnergy);
    std::vector<float>().swap(c.RowEnergy);
}

}  // namespace

const TContrastImg& ContrastMap(const TPipelineState& state, int frame, TContrastImg& scratch)
{
    const TFrameInformation& info = state.Frames.Frame(frame);
    if (!info.ContrastStored || !info.Contrast.Map.Empty())
        return info.Contrast;
    if (!state.ContrastStore.Get(frame, scratch)) {
        // Cannot happen short of a failing disk; the frame then shows no contrast anywhere.
        scratch.Map.Resize(0, 0);
        scratch.HalfWidth = scratch.HalfHeight = 0;
    }
    return scratch;
}

void ReleaseFrame(TPipelineState& state, int frame, bool force)
{
    CheckLowMemory(state);
    if (frame < 0 || frame >= state.Frames.Count || static_cast<std::size_t>(frame) >= state.Frames.Info.size())
        return;
    if (state.BufferingMode == 1 && !state.LowMemory && !force)
        return;
    ReleaseWindowAndMap(state, frame);
}

void ReleaseAllFrames(TPipelineState& state, bool force, int keep)
{
    if (!force && (!state.LowMemory || state.BuffersReleased))
        return;
    const int n = std::min<int>(state.Frames.Count, static_cast<int>(state.Frames.Info.size()));
    for (int i = 0; i < n; ++i)
        if (i != keep && state.Frames.Frame(i).PreparedWidth > 0)
            ReleaseWindowAndMap(state, i);
    state.BuffersReleased = true;
}

}  // namespace ph
