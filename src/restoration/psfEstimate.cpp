#include "restoration/psfEstimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

#include "analysis/filters.h"

namespace ph {

namespace {

constexpr double Reach = 10.0;  ///< profile half-length, pixels
constexpr double Step = 0.25;   ///< profile sample spacing, pixels
/// The blur a limb has beyond the disc's, pixels, as a Gaussian's sigma added in quadrature (see
/// EstimatePsf).
constexpr double LimbExtra = 0.65;

/// The plane at (x, y) by Catmull-Rom interpolation: a bilinear sample would blur the profile by up
/// to a third of a pixel itself, which a sharp edge's fit would take for the PSF's.
double Bicubic(const std::vector<float>& v, int w, int h, double x, double y)
{
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    double kx[4], ky[4];
    CatmullRomWeights(x - ix, kx);
    CatmullRomWeights(y - iy, ky);
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        const int row = std::clamp(iy - 1 + j, 0, h - 1);
        double across = 0.0;
        for (int i = 0; i < 4; ++i)
            across += kx[i] *
                v[static_cast<std::size_t>(row) * w + static_cast<std::size_t>(std::clamp(ix - 1 + i, 0, w - 1))];
        sum += ky[j] * across;
    }
    return sum;
}

/// Solves the n x n system m p = r by elimination with partial pivoting (m and r are overwritten);
/// false when singular.
template <int N> bool Solve(double (&m)[N][N], double (&r)[N], double (&p)[N])
{
    for (int c = 0; c < N; ++c) {
        int pivot = c;
        for (int i = c + 1; i < N; ++i)
            if (std::abs(m[i][c]) > std::abs(m[pivot][c]))
                pivot = i;
        if (std::abs(m[pivot][c]) < 1e-12)
            return false;
        if (pivot != c) {
            std::swap(m[pivot], m[c]);
            std::swap(r[pivot], r[c]);
        }
        for (int i = c + 1; i < N; ++i) {
            const double f = m[i][c] / m[c][c];
            for (int j = c; j < N; ++j)
                m[i][j] -= f * m[c][j];
            r[i] -= f * r[c];
        }
    }
    for (int c = N - 1; c >= 0; --c) {
        double v = r[c];
        for (int j = c + 1; j < N; ++j)
            v -= m[c][j] * p[j];
        p[c] = v / m[c][c];
    }
    return true;
}

/// The profiles an edge is fitted with, tabulated once: for each power beta and blur s, the object
/// ((t / 10)^beta for t > 0, 0 below; beta 0 is the plain step) blurred by a Gaussian of sigma s, at
/// offsets t from -TableReach to +TableReach in steps of TableStep.
constexpr double TableStep = 0.05;
constexpr double TableReach = 13.0;
constexpr int TableSize = static_cast<int>(2 * TableReach / TableStep) + 1;
constexpr double Powers[] = {0.0, 0.25, 0.4, 0.6, 1.0};
constexpr int PowerCount = static_cast<int>(std::size(Powers));

std::vector<double> Blurs()
{
    std::vector<double> s;
    for (double v = 0.3; v <= 6.0; v *= 1.05)
        s.push_back(v);
    return s;
}

struct TEdgeTables {
    std::vector<double> Sigma;
    std::vector<std::vector<float>> Profile;  ///< [power * Sigma.size() + blur][offset index]
};

const TEdgeTables& EdgeTables()
{
    static const TEdgeTables tables = [] {
        TEdgeTables t;
        t.Sigma = Blurs();
        const int origin = static_cast<int>(std::lround(TableReach / TableStep));
        for (const double beta : Powers) {
            std::vector<double> object(static_cast<std::size_t>(2 * origin + 1));
            for (std::size_t j = 0; j < object.size(); ++j)
                object[j] = std::pow((static_cast<double>(j) + 0.5) * TableStep / 10.0, beta);
            for (const double s : t.Sigma) {
                // The Gaussian's share of each grid step at d steps from x: Phi(d) - Phi(d - 1).
                const int reach = static_cast<int>(std::ceil(5 * s / TableStep));
                std::vector<double> share(static_cast<std::size_t>(2 * reach + 2));
                auto phi = [s](double d) { return 0.5 * std::erfc(-d * TableStep / (s * std::numbers::sqrt2)); };
                for (int d = -reach; d <= reach + 1; ++d)
                    share[static_cast<std::size_t>(d + reach)] = phi(d) - phi(d - 1);
                std::vector<float> profile(TableSize);
                for (int i = 0; i < TableSize; ++i) {
                    // x = (i - origin) steps; the object's step j lies at j steps: d = i - origin - j.
                    double sum = 0.0;
                    for (int d = -reach; d <= reach + 1; ++d) {
                        const int j = i - origin - d;
                        if (j >= 0 && j < static_cast<int>(object.size()))
                            sum += object[static_cast<std::size_t>(j)] * share[static_cast<std::size_t>(d + reach)];
                        else if (j >= static_cast<int>(object.size()))
                            sum += object.back() * share[static_cast<std::size_t>(d + reach)];
                    }
                    profile[static_cast<std::size_t>(i)] = static_cast<float>(sum);
                }
                t.Profile.push_back(std::move(profile));
            }
        }
        return t;
    }();
    return tables;
}

/// The offsets along an edge's profile at which it is sampled, -Reach to +Reach in steps of Step.
const std::vector<double>& Offsets()
{
    static const std::vector<double> offsets = [] {
        std::vector<double> t;
        for (int i = 0; i <= static_cast<int>(std::lround(2 * Reach / Step)); ++i)
            t.push_back(-Reach + i * Step);
        return t;
    }();
    return offsets;
}

/// The edge's position t0 is tried on the table's grid within +-1.5 pixels (every other grid step),
/// so that every sample's offset from it is a table index.
constexpr int T0Steps = static_cast<int>(1.5 / TableStep);
constexpr int T0Count = T0Steps + 1;  // k = -T0Steps, -T0Steps + 2, ..., T0Steps

/// The terms of an edge's model: a pedestal, the step, the rise and the slope (see FitEdge).
constexpr int Terms = 4;

/// The inverse normal matrices of every model the fit tries (blur, power, position), with the slope
/// and without it: they depend on the sample offsets alone, not on the profile, so each edge needs
/// only the profile's products with the terms.
struct TFitInverses {
    std::vector<std::array<double, Terms * Terms>> Sloped;
    std::vector<std::array<double, 9>> Level;
    std::vector<char> Usable;  ///< both matrices regular
    static std::size_t Index(std::size_t blur, int power, int k)
    {
        return (blur * PowerCount + static_cast<std::size_t>(power)) * T0Count +
            static_cast<std::size_t>((k + T0Steps) / 2);
    }
};

/// The table index of the offset t from an edge at k table steps.
int TableIndex(double t, int k)
{
    return static_cast<int>(std::lround((t - k * TableStep + TableReach) / TableStep));
}

/// The inverse of the n x n matrix m (the top left corner of a Terms x Terms one); false when singular.
template <int N> bool Invert(const double (&m)[Terms][Terms], double* inverse)
{
    for (int c = 0; c < N; ++c) {
        double a[N][N], r[N], x[N];
        for (int i = 0; i < N; ++i) {
            r[i] = i == c ? 1.0 : 0.0;
            for (int j = 0; j < N; ++j)
                a[i][j] = m[i][j];
        }
        if (!Solve(a, r, x))
            return false;
        for (int i = 0; i < N; ++i)
            inverse[i * N + c] = x[i];
    }
    return true;
}

const TFitInverses& FitInverses()
{
    static const TFitInverses inverses = [] {
        const TEdgeTables& tables = EdgeTables();
        const std::vector<double>& t = Offsets();
        const std::size_t blurs = tables.Sigma.size();
        TFitInverses v;
        const std::size_t count = blurs * PowerCount * T0Count;
        v.Sloped.resize(count);
        v.Level.resize(count);
        v.Usable.assign(count, 0);
        for (std::size_t b = 0; b < blurs; ++b) {
            const std::vector<float>& step = tables.Profile[b];
            for (int power = 1; power < PowerCount; ++power) {
                const std::vector<float>& rise = tables.Profile[static_cast<std::size_t>(power) * blurs + b];
                for (int k = -T0Steps; k <= T0Steps; k += 2) {
                    double m[Terms][Terms] = {};
                    for (const double ti : t) {
                        const auto index = static_cast<std::size_t>(TableIndex(ti, k));
                        const double f[Terms] = {1.0, step[index], rise[index], ti / Reach};
                        for (int x = 0; x < Terms; ++x)
                            for (int y = 0; y < Terms; ++y)
                                m[x][y] += f[x] * f[y];
                    }
                    const std::size_t i = TFitInverses::Index(b, power, k);
                    v.Usable[i] = Invert<Terms>(m, v.Sloped[i].data()) && Invert<3>(m, v.Level[i].data());
                }
            }
        }
        return v;
    }();
    return inverses;
}

/// The best fit of a blurred edge: a pedestal a, a step of height b at t0, a rise c (t - t0)^beta on
/// its bright side (the limb's darkening, a shadow's soft side) and, in the sloped fit, a slope d t
/// across the whole profile, all blurred by a Gaussian of sigma s (a slope stays itself under any
/// blur). The slope is the ground an edge of a surface stands on: a crater's rim drops into its
/// shadow from a wall that rises towards it, and a fit without the slope takes the ramps on both
/// sides for a narrower step (on a generated surface blurred by 0.8 px the median edge read 0.49 px).
/// The level fit, without the slope, is the model of a limb against the sky, which is flat.
struct TEdgeFit {
    double Sigma = 0.0, Explained = 0.0;
    double Height = 0.0;  ///< the step's height b + the rise over the first pixel
    double Dark = 0.0;    ///< the level at the edge on its dark side
};
struct TEdgeFits {
    TEdgeFit Level, Sloped;
};
/// p: the profile sampled at Offsets().
TEdgeFits FitEdge(const std::vector<double>& p)
{
    TEdgeFits best;
    const TEdgeTables& tables = EdgeTables();
    const TFitInverses& inverses = FitInverses();
    const std::vector<double>& t = Offsets();
    double mean = 0.0, squares = 0.0, sloping = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        mean += p[i];
        squares += p[i] * p[i];
        sloping += p[i] * t[i] / Reach;
    }
    const double sum = mean;
    mean /= static_cast<double>(p.size());
    const double total = squares - mean * mean * static_cast<double>(p.size());
    if (total <= 0)
        return best;
    const std::size_t blurs = tables.Sigma.size();
    double bestError[2] = {1e300, 1e300};
    for (std::size_t b = 0; b < blurs; ++b) {
        const std::vector<float>& step = tables.Profile[b];  // beta 0
        for (int k = -T0Steps; k <= T0Steps; k += 2) {
            double stepping = 0.0;
            for (std::size_t i = 0; i < t.size(); ++i)
                stepping += step[static_cast<std::size_t>(TableIndex(t[i], k))] * p[i];
            for (int power = 1; power < PowerCount; ++power) {
                const std::size_t candidate = TFitInverses::Index(b, power, k);
                if (!inverses.Usable[candidate])
                    continue;
                const std::vector<float>& rise = tables.Profile[static_cast<std::size_t>(power) * blurs + b];
                double rising = 0.0;
                for (std::size_t i = 0; i < t.size(); ++i)
                    rising += rise[static_cast<std::size_t>(TableIndex(t[i], k))] * p[i];
                // The profile's products with the terms; the level fit uses the first three.
                const double r[Terms] = {sum, stepping, rising, sloping};
                for (int sloped = 0; sloped < 2; ++sloped) {
                    const int n = sloped ? Terms : 3;
                    const double* inverse =
                        sloped ? inverses.Sloped[candidate].data() : inverses.Level[candidate].data();
                    double q[Terms] = {};
                    for (int x = 0; x < n; ++x)
                        for (int y = 0; y < n; ++y)
                            q[x] += inverse[x * n + y] * r[y];
                    if (q[1] < 0 || q[2] < 0)
                        continue;
                    double explained = 0.0;
                    for (int x = 0; x < n; ++x)
                        explained += q[x] * r[x];
                    const double error = squares - explained;
                    if (error < bestError[sloped]) {
                        bestError[sloped] = error;
                        TEdgeFit& fit = sloped ? best.Sloped : best.Level;
                        fit.Sigma = tables.Sigma[b];
                        fit.Height = q[1] + q[2] * std::pow(0.1, Powers[power]);
                        fit.Explained = 1.0 - error / total;
                        fit.Dark = q[0] + q[3] * k * TableStep / Reach;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace

TPsfEstimate EstimatePsf(const std::vector<float>& plane, int w, int h, double noise)
{
    TPsfEstimate estimate;
    const int margin = static_cast<int>(Reach) + 3;
    if (w < 2 * margin + 8 || h < 2 * margin + 8) {
        estimate.Problem = "the image is too small to find edges in";
        return estimate;
    }
    // Gradients of a lightly smoothed copy, so that noise does not make edges of its own.
    std::vector<float> smooth(plane.size());
    Convolve(plane.data(), smooth.data(), w, h, GaussianPsf(1.0), 1);
    std::vector<float> gx(plane.size()), gy(plane.size()), magnitude(plane.size(), 0.0f);
    auto at = [&](int x, int y) { return smooth[static_cast<std::size_t>(y) * w + x]; };
    float strongest = 0.0f;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const float sx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float sy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            gx[i] = sx / 8;
            gy[i] = sy / 8;
            magnitude[i] = std::hypot(gx[i], gy[i]);
        }
    // Edge points: the gradient's maxima across the edge, away from the border.
    struct TPoint {
        float Magnitude;
        int X, Y;
    };
    std::vector<TPoint> points;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const float m = magnitude[i];
            if (m <= 0)
                continue;
            const int dx = static_cast<int>(std::lround(gx[i] / m)), dy = static_cast<int>(std::lround(gy[i] / m));
            if (m >= magnitude[i + static_cast<std::ptrdiff_t>(dy) * w + dx] &&
                m > magnitude[i - static_cast<std::ptrdiff_t>(dy) * w - dx])
                points.push_back({m, x, y});
            strongest = std::max(strongest, m);
        }
    std::sort(points.begin(), points.end(), [](const TPoint& a, const TPoint& b) { return a.Magnitude > b.Magnitude; });
    // The strongest edges, spread out (no two closer than 6 pixels), at least a third of the strongest.
    std::vector<TPoint> chosen;
    for (const TPoint& p : points) {
        if (p.Magnitude < strongest / 3 || chosen.size() >= 120)
            break;
        bool near = false;
        for (const TPoint& c : chosen)
            near = near || (c.X - p.X) * (c.X - p.X) + (c.Y - p.Y) * (c.Y - p.Y) < 36;
        if (!near)
            chosen.push_back(p);
    }
    const auto [lowest, highest] = std::minmax_element(plane.begin(), plane.end());
    const double range = std::max(1e-6, static_cast<double>(*highest - *lowest));
    const std::vector<double>& t = Offsets();
    std::vector<double> profile, level, ground, limb;
    for (const TPoint& p : chosen) {
        const std::size_t i = static_cast<std::size_t>(p.Y) * w + p.X;
        const double nx = gx[i] / p.Magnitude, ny = gy[i] / p.Magnitude;
        profile.clear();
        for (const double s : t)
            profile.push_back(Bicubic(plane, w, h, p.X + s * nx, p.Y + s * ny));
        const TEdgeFits fits = FitEdge(profile);
        // A clean step (the model explains nearly all of the profile) that stands well above the noise.
        auto clean = [&](const TEdgeFit& fit) {
            return fit.Explained > 0.97 && fit.Height > 10 * noise && fit.Sigma > 0.3 && fit.Sigma < 5.9;
        };
        // A limb: the dark side is the sky (within a twentieth of the range of the darkest level), which
        // is level. Whether the edges are a limb is decided among the edges the level fit fits cleanly,
        // so that the inner edges of a planet (bands, a ring's gaps), which the sloped fit takes in more
        // often, do not outnumber its limb.
        const bool sky = fits.Level.Dark - *lowest < 0.05 * range;
        if (clean(fits.Level)) {
            level.push_back(fits.Level.Sigma);
            if (sky)
                limb.push_back(fits.Level.Sigma);
        }
        // Any other edge stands on sloping ground.
        if (const TEdgeFit& fit = sky ? fits.Level : fits.Sloped; clean(fit))
            ground.push_back(fit.Sigma);
    }
    // The middle of a sorted list, and the spread between its quartiles.
    auto quantile = [](const std::vector<double>& v, double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::sort(level.begin(), level.end());
    std::sort(ground.begin(), ground.end());
    std::sort(limb.begin(), limb.end());
    estimate.Limb = level.size() >= 5 && limb.size() * 2 > level.size();
    const std::vector<double>& sigmas = estimate.Limb ? level : ground;
    estimate.Edges = static_cast<int>(sigmas.size());
    if (sigmas.size() < 5) {
        estimate.Problem = "too few clean edges (" + std::to_string(sigmas.size()) + ") to measure the blur on";
        return estimate;
    }
    estimate.Spread = quantile(sigmas, 0.75) - quantile(sigmas, 0.25);
    if (estimate.Limb) {
        // A planet's limb: blurred beyond the disc, whose detail the stack's alignment points follow
        // closely, by what they cannot follow at the edge of the sky (points half on the sky align
        // poorly) and by the limb's own darkening: blurs of their own, which add in quadrature. On
        // generated planets of good to poor seeing the PSF that restores the disc best lies 0.55 to
        // 0.8 pixels below the limb's in quadrature (at least half the limb's sigma is kept).
        estimate.EdgeSigma = limb[limb.size() / 2];
        const double edge = estimate.EdgeSigma;
        estimate.Sigma = std::sqrt(std::max(edge * edge - LimbExtra * LimbExtra, 0.25 * edge * edge));
    } else {
        // A surface: the object's own edges are soft as often as sharp; the middle of them.
        estimate.EdgeSigma = quantile(sigmas, 0.5);
        estimate.Sigma = estimate.EdgeSigma;
    }
    estimate.Found = true;
    return estimate;
}

}  // namespace ph
