#include "stacking/turbulenceScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "analysis/frameAccess.h"
#include "analysis/surfaceStabilisation.h"
#include "run/poolStage.h"
#include "stacking/alignment.h"

namespace ph {

namespace {

/// Probe squares: 2 x ProbeHalf + 1 pixels a side, one beside the other without overlap (so that
/// two probes never share a pixel's noise).
constexpr int ProbeHalf = 8;
constexpr int ProbeSide = 2 * ProbeHalf + 1;
/// Frames the scale is measured on, and probes at most (the ones nearest the object's middle).
constexpr int SampleFrames = 24;
constexpr int MaxProbes = 1500;
/// The smallest point the automatic size gives.
constexpr int SmallestAutomaticSize = 30;
/// A point's shift may be off by this much (RMS, pixels) from noise alone: the contrast's bound.
constexpr double ToleratedNoise = 0.5;

}  // namespace

std::vector<TStructureBin> StructureFunction(const std::vector<std::vector<std::pair<double, double>>>& shifts,
                                             const std::vector<std::vector<bool>>& valid,
                                             const std::vector<std::pair<int, int>>& centres, double binWidth,
                                             double maxDistance)
{
    const std::size_t frames = shifts.size(), probes = centres.size();
    // Left-over shifts: each frame's shift field less its best affine fit (the whole shift, and the
    // shift that grows across the object when a blurred limb swells or the field turns), then each
    // probe's mean over the frames (the reference's own distortion and any bias of the probe's
    // detail).
    std::vector<std::vector<std::pair<double, double>>> rest(frames, std::vector<std::pair<double, double>>(probes));
    double cx = 0, cy = 0;
    for (const auto& c : centres) {
        cx += c.first;
        cy += c.second;
    }
    cx /= std::max<double>(1.0, static_cast<double>(probes));
    cy /= std::max<double>(1.0, static_cast<double>(probes));
    for (std::size_t f = 0; f < frames; ++f) {
        // Normal equations of s = a + b (x - cx) + c (y - cy), for x and y shifts at once.
        double m[3][3] = {}, vx[3] = {}, vy[3] = {};
        for (std::size_t p = 0; p < probes; ++p) {
            if (!valid[f][p])
                continue;
            const double b[3] = {1.0, centres[p].first - cx, centres[p].second - cy};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    m[i][j] += b[i] * b[j];
                vx[i] += b[i] * shifts[f][p].first;
                vy[i] += b[i] * shifts[f][p].second;
            }
        }
        // Solved by Cramer's rule; a degenerate spread of probes keeps the mean only.
        auto det3 = [](const double(&a)[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        const double d = det3(m);
        double ax[3] = {m[0][0] > 0 ? vx[0] / m[0][0] : 0.0, 0.0, 0.0};
        double ay[3] = {m[0][0] > 0 ? vy[0] / m[0][0] : 0.0, 0.0, 0.0};
        if (std::abs(d) > 1e-9 * std::max(1.0, m[0][0] * m[1][1] * m[2][2]))
            for (int k = 0; k < 3; ++k) {
                double mx[3][3], my[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        mx[i][j] = j == k ? vx[i] : m[i][j];
                        my[i][j] = j == k ? vy[i] : m[i][j];
                    }
                ax[k] = det3(mx) / d;
                ay[k] = det3(my) / d;
            }
        for (std::size_t p = 0; p < probes; ++p) {
            const double u = centres[p].first - cx, v = centres[p].second - cy;
            rest[f][p] = {shifts[f][p].first - (ax[0] + ax[1] * u + ax[2] * v),
                          shifts[f][p].second - (ay[0] + ay[1] * u + ay[2] * v)};
        }
    }
    for (std::size_t p = 0; p < probes; ++p) {
        double sx = 0, sy = 0;
        int n = 0;
        for (std::size_t f = 0; f < frames; ++f)
            if (valid[f][p]) {
                sx += rest[f][p].first;
                sy += rest[f][p].second;
                ++n;
            }
        if (n > 0)
            for (std::size_t f = 0; f < frames; ++f) {
                rest[f][p].first -= sx / n;
                rest[f][p].second -= sy / n;
            }
    }
    const int binCount = std::max(1, static_cast<int>(std::ceil(maxDistance / binWidth)));
    std::vector<double> sum(binCount, 0.0), distance(binCount, 0.0);
    std::vector<long long> pairs(binCount, 0);
    // A shift that lies far from all others is a failed match, not turbulence.
    constexpr double Outlier = 16.0;  // squared pixels
    for (std::size_t p = 0; p < probes; ++p)
        for (std::size_t q = p + 1; q < probes; ++q) {
            const double dx = centres[p].first - centres[q].first, dy = centres[p].second - centres[q].second;
            const double d = std::sqrt(dx * dx + dy * dy);
            const int bin = static_cast<int>(d / binWidth);
            if (bin >= binCount)
                continue;
            for (std::size_t f = 0; f < frames; ++f) {
                if (!valid[f][p] || !valid[f][q])
                    continue;
                const double ex = rest[f][p].first - rest[f][q].first, ey = rest[f][p].second - rest[f][q].second;
                const double e = ex * ex + ey * ey;
                if (e > Outlier)
                    continue;
                sum[bin] += e;
                distance[bin] += d;
                ++pairs[bin];
            }
        }
    std::vector<TStructureBin> bins;
    for (int b = 0; b < binCount; ++b)
        if (pairs[b] > 0)
            bins.push_back(
                {distance[b] / static_cast<double>(pairs[b]), sum[b] / static_cast<double>(pairs[b]), pairs[b]});
    return bins;
}

namespace {

/// Least squares of bins' means on the chosen terms (1, g(d), d / 100) weighted by pairs; false
/// when singular. x: the coefficients of the chosen terms, in that order.
bool FitTerms(const std::vector<TStructureBin>& bins, double length, const bool (&use)[3], double (&x)[3],
              double& error)
{
    int k = 0;
    int index[3];
    for (int i = 0; i < 3; ++i)
        if (use[i])
            index[k++] = i;
    auto terms = [&](const TStructureBin& b, double(&t)[3]) {
        t[0] = 1.0;
        t[1] = 1.0 - std::exp(-b.Distance * b.Distance / (2.0 * length * length));
        t[2] = b.Distance / 100.0;
    };
    double a[3][4] = {};
    for (const auto& b : bins) {
        double t[3];
        terms(b, t);
        const double w = static_cast<double>(b.Pairs);
        for (int i = 0; i < k; ++i) {
            for (int j = 0; j < k; ++j)
                a[i][j] += w * t[index[i]] * t[index[j]];
            a[i][k] += w * t[index[i]] * b.Mean;
        }
    }
    // Gauss-Jordan with partial pivoting on the k x k system.
    for (int c = 0; c < k; ++c) {
        int p = c;
        for (int r = c + 1; r < k; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        for (int j = 0; j <= k; ++j)
            std::swap(a[c][j], a[p][j]);
        if (std::abs(a[c][c]) < 1e-12)
            return false;
        for (int r = 0; r < k; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c] / a[c][c];
            for (int j = 0; j <= k; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    x[0] = x[1] = x[2] = 0.0;
    for (int i = 0; i < k; ++i)
        x[index[i]] = a[i][k] / a[i][i];
    error = 0.0;
    for (const auto& b : bins) {
        double t[3];
        terms(b, t);
        const double r = b.Mean - (x[0] * t[0] + x[1] * t[1] + x[2] * t[2]);
        error += static_cast<double>(b.Pairs) * r * r;
    }
    return true;
}

}  // namespace

TStructureFit FitStructureFunction(const std::vector<TStructureBin>& bins, double shortest, double longest)
{
    // D(d) = Noise + Field (1 - exp(-d^2 / (2 L^2))) + Drift d: the drift takes the slow rise that
    // differences of the limb's or the field's response to each frame's blur give over the whole
    // object, so that the turbulence's own rise is not stretched to cover it. Every term at least 0:
    // each subset of terms that holds the field is fitted and the best one with no negative term kept.
    TStructureFit best;
    if (bins.size() < 3)
        return best;
    double bestError = 0.0;
    for (double length = 2.0; length <= longest * 1.0001; length *= 1.03) {
        for (const bool withNoise : {true, false})
            for (const bool withDrift : {true, false}) {
                const bool use[3] = {withNoise, true, withDrift};
                double x[3], error = 0.0;
                if (!FitTerms(bins, length, use, x, error) || x[0] < 0.0 || x[1] <= 0.0 || x[2] < 0.0)
                    continue;
                if (!best.Valid || error < bestError) {
                    best = {true, x[0], x[1], length, length * std::sqrt(2.0 * std::log(2.0)), false};
                    bestError = error;
                }
            }
    }
    if (best.Valid && best.Length * 1.03 > longest)
        best.Beyond = true;
    // A rise whose half lies before the nearest distance measured looks the same as noise beside a
    // slower rise: on a generated Jupiter whose distortions were 240 to 480 pixels long the fit took
    // the noise for a 11-pixel scale, and 30-pixel points lost 0.9 dB against 70.
    if (best.Valid && best.Scale < shortest)
        best.Within = true;
    return best;
}

int LowestPointSize(double noiseShift, int probeSize)
{
    // A shift's noise falls with the square root of the area, that is with the side.
    const double side = probeSize * noiseShift / ToleratedNoise;
    return std::clamp(static_cast<int>(std::ceil(side / 5.0)) * 5, 20, 400);
}

int PointSizeForScale(double scale, bool unresolved, int lowest, int setSize)
{
    // Three quarters of the distance over which the distortions stay half alike, so that a point's
    // shift is one shift, but never below SmallestAutomaticSize: below it a point holds too little
    // detail for its shift, and the recombination's feathered masks already blend neighbouring
    // points. A rise that the fit places beyond every distance measured is not told apart from
    // noise and the limb's slow drift (distortions finer than the probes' spacing look the same),
    // nor one that is over before the nearest distance: the set size stays.
    const double wanted = std::max(0.75 * scale, static_cast<double>(SmallestAutomaticSize));
    const int size = unresolved ? setSize : static_cast<int>(std::lround(wanted / 5.0)) * 5;
    return std::clamp(std::max(size, lowest), 20, 400);
}

int PointSizeInUse(const TFrames& frames, const TOptions& options)
{
    return options.APSizeAuto && frames.Turbulence.Measured ? frames.Turbulence.Size : options.APSize;
}

std::string TurbulenceScaleText(const TTurbulenceScale& t, const TOptions& options)
{
    if (!t.Measured)
        return "alignment point size " + std::to_string(options.APSize) +
            " (the turbulence's scale was not measured: " + t.Problem + ")";
    char measured[160];
    std::snprintf(measured, sizeof measured,
                  "RMS %.2f px, probe noise %.2f px on %d probes of %d px, %d frames; contrast allows %d and up",
                  t.FieldShift, t.NoiseShift, t.Probes, t.ProbeSize, t.Frames, t.LowestSize);
    char text[400];
    if (t.Beyond || t.Within)
        std::snprintf(text, sizeof text,
                      "alignment point size %d (the turbulence's scale was not resolved: local shifts %s %.0f px, the "
                      "%s distance measured; %s)",
                      t.Size, t.Beyond ? "stay half alike beyond" : "are half as alike under", t.Scale,
                      t.Beyond ? "farthest" : "nearest", measured);
    else
        std::snprintf(text, sizeof text,
                      "alignment point size %d from the turbulence's scale: local shifts half as alike %.0f px apart "
                      "(%s)",
                      t.Size, t.Scale, measured);
    return text;
}

TTurbulenceScale MeasureTurbulenceScale(TPipelineState& state, const TOptions& options, TPipelineView& view)
{
    TFrames& frames = state.Frames;
    const TFrameWindow& window = state.Window;
    TTurbulenceScale t;
    t.ProbeSize = ProbeSide;

    // The sample: frames spread over the best quarter of the usable ones (at least SampleFrames).
    std::vector<int> usable;
    for (const int f : frames.Order)
        if (f >= 0 && f < frames.Count && FrameUsable(frames, f))
            usable.push_back(f);
    if (static_cast<int>(usable.size()) < 8) {
        t.Problem = "fewer than 8 usable frames";
        return t;
    }
    const int pool = std::min<int>(static_cast<int>(usable.size()),
                                   std::max<int>(SampleFrames, static_cast<int>(usable.size()) / 4));
    const int k = std::min(SampleFrames, pool);
    std::vector<int> sample;
    for (int i = 0; i < k; ++i)
        sample.push_back(usable[static_cast<std::size_t>(static_cast<long long>(i) * pool / k)]);
    std::sort(sample.begin(), sample.end());  // file order

    // Their mean: the object without the distortions (they average out), where every frame has data.
    const int w = window.WindowWidth, h = window.WindowHeight;
    std::vector<std::uint32_t> sum(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint8_t> seen(sum.size(), 0);
    std::mutex sumLock;
    const int jobs = StageJobCount(options);
    std::vector<std::uint8_t> prepared(sample.size(), 0);
    if (!RunPoolItems(state, view, TStage::None, jobs, static_cast<int>(sample.size()), [&](int i) {
            const int f = sample[i];
            if (!PrepareFrame(state, options, f, false, false))
                return;
            const TDoubleWordArray& image = frames.Frame(f).Image;
            if (image.Width() == w && image.Height() == h) {
                std::lock_guard guard(sumLock);
                prepared[i] = 1;
                const auto all = image.All();
                for (std::size_t p = 0; p < all.size(); ++p) {
                    sum[p] += all[p];
                    seen[p] += all[p] > 0;
                }
            }
            ReleaseFrame(state, f, false);
        }))
        return t;
    const int taken = static_cast<int>(std::count(prepared.begin(), prepared.end(), 1));
    if (taken < 8) {
        t.Problem = "fewer than 8 frames could be prepared";
        return t;
    }
    TDoubleWordArray reference;
    reference.Resize(w, h);
    {
        auto all = reference.All();
        for (std::size_t p = 0; p < all.size(); ++p)
            all[p] = seen[p] == taken ? static_cast<std::uint16_t>((sum[p] + taken / 2) / taken) : 0;
    }
    TSquareFrame referenceHalf;
    MakeHalfImage(reference, referenceHalf);

    // Probes over the area points may use, where the mean holds detail: the gradient energy of a
    // probe against the object's typical one, so that sky and flat ground are left out.
    const TRect area = ValidArea(frames, window, options.SurfaceMode, 20);
    const int margin = 8;  // room for the search
    struct TProbe {
        int X, Y;
        double Energy;
    };
    std::vector<TProbe> candidates;
    for (int y = area.Top + margin + ProbeHalf; y + ProbeHalf + margin <= area.Bottom; y += ProbeSide)
        for (int x = area.Left + margin + ProbeHalf; x + ProbeHalf + margin <= area.Right; x += ProbeSide) {
            double energy = 0.0;
            bool whole = true;
            for (int yy = y - ProbeHalf; yy <= y + ProbeHalf && whole; ++yy) {
                const auto row = reference[yy];
                const auto next = reference[yy + 1];
                for (int xx = x - ProbeHalf; xx <= x + ProbeHalf; ++xx) {
                    if (row[xx] == 0 || row[xx + 1] == 0 || next[xx] == 0) {
                        whole = false;
                        break;
                    }
                    const double gx = static_cast<double>(row[xx + 1]) - row[xx];
                    const double gy = static_cast<double>(next[xx]) - row[xx];
                    energy += gx * gx + gy * gy;
                }
            }
            if (whole)
                candidates.push_back({x, y, energy});
        }
    if (candidates.size() < 12) {
        t.Problem = "the object holds too few probes";
        return t;
    }
    std::vector<double> energies;
    for (const auto& c : candidates)
        energies.push_back(c.Energy);
    std::nth_element(energies.begin(), energies.begin() + static_cast<std::ptrdiff_t>(energies.size() * 9 / 10),
                     energies.end());
    const double typical = energies[energies.size() * 9 / 10];
    std::vector<TProbe> probes;
    for (const auto& c : candidates)
        if (c.Energy >= 0.1 * typical)
            probes.push_back(c);
    if (probes.size() < 12) {
        t.Problem = "the object holds too few probes with detail";
        return t;
    }
    if (static_cast<int>(probes.size()) > MaxProbes) {
        double cx = 0, cy = 0;
        for (const auto& p : probes) {
            cx += p.X;
            cy += p.Y;
        }
        cx /= static_cast<double>(probes.size());
        cy /= static_cast<double>(probes.size());
        std::nth_element(probes.begin(), probes.begin() + MaxProbes, probes.end(),
                         [&](const TProbe& a, const TProbe& b) {
                             return std::hypot(a.X - cx, a.Y - cy) < std::hypot(b.X - cx, b.Y - cy);
                         });
        probes.resize(MaxProbes);
    }

    // Every probe aligned on every frame of the sample, as points are aligned.
    const std::size_t n = probes.size();
    std::vector<std::vector<std::pair<double, double>>> shifts(sample.size(),
                                                               std::vector<std::pair<double, double>>(n));
    std::vector<std::vector<bool>> valid(sample.size(), std::vector<bool>(n, false));
    if (!RunPoolItems(state, view, TStage::None, jobs, static_cast<int>(sample.size()), [&](int i) {
            const int f = sample[i];
            if (!prepared[i] || !PrepareFrame(state, options, f, false, false))
                return;
            TFrameInformation& info = frames.Frame(f);
            TSquareFrame half;
            MakeHalfImage(info.Image, half);
            std::vector<bool> ok(n, false);
            for (std::size_t p = 0; p < n; ++p) {
                const TRect rect{probes[p].X - ProbeHalf, probes[p].Y - ProbeHalf, probes[p].X + ProbeHalf,
                                 probes[p].Y + ProbeHalf};
                if (options.SurfaceMode &&
                    !FrameShowsPoint(info, window, state.Reader.FrameWidth(), state.Reader.FrameHeight(), rect))
                    continue;
                const TAlignResult r = AlignAP(rect, half, info.Image, referenceHalf, reference, false, 2);
                if (r.Valid) {
                    shifts[i][p] = {r.ShiftX, r.ShiftY};
                    ok[p] = true;
                }
            }
            valid[i] = std::move(ok);
            ReleaseFrame(state, f, false);
        }))
        return t;

    std::vector<std::pair<int, int>> centres;
    int minX = w, maxX = 0, minY = h, maxY = 0;
    for (const auto& p : probes) {
        centres.emplace_back(p.X, p.Y);
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    // Distances up to half the probed extent (farther pairs are few, and lie at its opposite edges).
    const double extent = std::max(maxX - minX, maxY - minY);
    const double longest = std::clamp(0.5 * extent, 2.0 * ProbeSide, 400.0);
    const auto bins = StructureFunction(shifts, valid, centres, 0.5 * ProbeSide, longest);
    // Probes lie side by side: the nearest two are a probe's side apart.
    const TStructureFit fit = FitStructureFunction(bins, ProbeSide, longest);
    if (!fit.Valid) {
        t.Problem = "too few probe pairs";
        return t;
    }
    t.Measured = true;
    t.Scale = fit.Beyond ? longest : fit.Within ? ProbeSide : fit.Scale;
    t.Beyond = fit.Beyond;
    t.Within = fit.Within;
    t.NoiseShift = std::sqrt(fit.Noise / 2.0);
    t.FieldShift = std::sqrt(fit.Field / 2.0);
    t.Probes = static_cast<int>(n);
    t.Frames = taken;
    t.LowestSize = LowestPointSize(t.NoiseShift, ProbeSide);
    t.Size = PointSizeForScale(t.Scale, t.Beyond || t.Within, t.LowestSize, options.APSize);
    // On a surface the window's border strips (shown by fewer frames once the drift expands the
    // window) lose more with points smaller than the set size than the middle gains: there the
    // scale may only make the points larger.
    if (options.SurfaceMode)
        t.Size = std::max(t.Size, options.APSize);
    return t;
}

}  // namespace ph
