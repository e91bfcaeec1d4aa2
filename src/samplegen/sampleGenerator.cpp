/*
 * Builds a synthetic planetary recording together with the truth behind it. The model's
 * constructor paints a still object on a canvas larger than the frame, then draws seeing, shift
 * and transparency for the whole sequence. RenderFrame moves, blurs, bins and adds noise for one
 * frame; it changes nothing in the model, so WriteSample can run it on several threads while
 * writing the frames in order. Random numbers come from streams derived from one seed, so the same
 * options give the same sample, and the order of draws within a stream is part of the result.
 */
#include "samplegen/sampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "analysis/filters.h"
#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"

namespace ph::samplegen {

namespace {

constexpr double Pi = std::numbers::pi;

// Adds a constant before mixing, so an input of 0 does not come out as 0. The steps can be undone,
// so two different inputs never give the same output.
std::uint64_t SplitMix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

/// A small, fast generator (xoshiro256**) that every part of the model seeds from the options.
class TRandom {
public:
    // Each state word is the mix of the one before. The generator would return zeros forever from
    // an all-zero state; that cannot arise here, because a word of 0 is followed by the mix of 0,
    // which is not 0.
    explicit TRandom(std::uint64_t seed)
    {
        for (auto& s : State) {
            seed = SplitMix(seed);
            s = seed;
        }
    }
    std::uint64_t Next()
    {
        // The result is taken from State[1] before the state moves on, and the updates below use
        // values already changed by the lines above them, so their order must stay.
        const std::uint64_t result = Rotl(State[1] * 5, 7) * 9;
        const std::uint64_t t = State[1] << 17;
        State[2] ^= State[0];
        State[3] ^= State[1];
        State[1] ^= State[2];
        State[0] ^= State[3];
        State[2] ^= t;
        State[3] = Rotl(State[3], 45);
        return result;
    }
    /// Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Takes one draw, so a call costs the stream the same whatever the range.
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    /// Standard normal (Box-Muller).
    double Normal()
    {
        // Uniform can return exactly 0, whose logarithm is minus infinity; the floor keeps the
        // result finite. Two separate statements also fix which draw becomes u1. A call uses two
        // draws and drops the second normal value the method could give.
        const double u1 = std::max(Uniform(), 1e-300);
        const double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * Pi * u2);
    }
    /// Approximately standard normal and cheap: the sum of four 16-bit uniforms.
    float FastNormal()
    {
        // One 64-bit draw is cut into its four 16-bit parts, so a noise value costs a single step
        // of the generator.
        const std::uint64_t r = Next();
        const float sum = static_cast<float>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
        // The scaled sum lies in 0..4 around 2 with variance 4/12 = 1/3; multiplying by the square
        // root of 3 makes the variance 1. The tails end at about 3.46 on either side.
        return (sum * (1.0f / 65536.0f) - 2.0f) * 1.7320508f;
    }

private:
    // k must lie in 1..63, since a shift by 64 bits is undefined; the callers pass 7 and 45.
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t State[4];
};

namespace {

// Derives an independent-looking seed from the user's seed, a stream number and, for the frame
// noise, an index. The index is added after a first mix and mixed again, so neighbouring frames
// get unrelated states. Changing a stream number changes the samples of existing seeds.
std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream, std::uint64_t index = 0)
{
    return SplitMix(SplitMix(seed ^ (stream * 0xD1B54A32D192ED03ull)) + index);
}

/// Multi-octave value noise in about -1..1 on a w x h canvas; the coarsest cell is baseCell pixels,
/// the finest finestCell.
std::vector<float> FractalNoise(int w, int h, double baseCell, double finestCell, double persistence, TRandom& rng)
{
    // Adds up lattices of random values, halving the cell and multiplying the strength by
    // persistence each round. baseCell must not be below finestCell, or no round runs and the
    // division by total has nothing to divide by. The number of draws depends on the canvas size,
    // so another size also changes what the caller draws next.
    std::vector<float> out(static_cast<std::size_t>(w) * h, 0.0f);
    const auto outRows = PlaneView(out, w, h);
    double amplitude = 1.0;
    double total = 0.0;
    // The factor 0.999 keeps the last octave when halving lands on finestCell with a rounding
    // error. From 24 down to 1.5 the cells are 24, 12, 6, 3 and 1.5.
    for (double cell = baseCell; cell >= finestCell * 0.999; cell /= 2.0) {
        // The extra nodes keep ix + 1 and iy + 1 inside the lattice. With w = 100 and a cell of 24
        // there are 7 columns; x = 99 falls in cell 4 and reads nodes 4 and 5.
        const int nx = static_cast<int>(w / cell) + 3;
        const int ny = static_cast<int>(h / cell) + 3;
        std::vector<float> lattice(static_cast<std::size_t>(nx) * ny);
        for (auto& v : lattice)
            v = static_cast<float>(rng.Uniform(-1.0, 1.0));
        const auto grid = PlaneView(lattice, nx, ny);
        for (int y = 0; y < h; ++y) {
            const double gy = y / cell;
            const int iy = static_cast<int>(gy);
            double fy = gy - iy;
            // Smoothstep: the slope is zero at the nodes, so the cell borders show no creases. A
            // fraction of 0.25 becomes 0.0625 * 2.5 = 0.156.
            fy = fy * fy * (3 - 2 * fy);
            for (int x = 0; x < w; ++x) {
                const double gx = x / cell;
                const int ix = static_cast<int>(gx);
                double fx = gx - ix;
                fx = fx * fx * (3 - 2 * fx);
                const auto at = [&](int a, int b) { return grid[b][a]; };
                const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
                const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
                outRows[y][x] += static_cast<float>(amplitude * (top + (bottom - top) * fy));
            }
        }
        total += amplitude;
        amplitude *= persistence;
    }
    // Dividing by the summed strengths bounds the noise to -1..1, but octaves seldom peak
    // together, so 1.8 stretches it back. Single values can therefore pass 1, up to 1.8.
    for (auto& v : out)
        v = static_cast<float>(v / total * 1.8);
    return out;
}

/// Bilinear sample of a canvas plane; outside the canvas the nearest edge.
inline float Sample(TPlaneView<const float> plane, double x, double y)
{
    // Stopping 1.001 short of the size leaves room for the right and lower neighbours. On a plane
    // 100 wide, x = 150 becomes 98.999 and reads columns 98 and 99. The plane must be at least 2 x
    // 2.
    x = std::clamp(x, 0.0, plane.Width() - 1.001);
    y = std::clamp(y, 0.0, plane.Height() - 1.001);
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float fx = static_cast<float>(x - ix);
    const float fy = static_cast<float>(y - iy);
    const float* p = plane[iy].data() + ix;
    const float* below = plane[iy + 1].data() + ix;
    const float top = p[0] + (p[1] - p[0]) * fx;
    const float bottom = below[0] + (below[1] - below[0]) * fx;
    return top + (bottom - top) * fy;
}

// Turns a standard normal value into its rank in 0..1; DrawFrameTruth uses it to give the
// correlated seeing value an even spread.
double NormalCdf(double z)
{
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

}  // namespace

// Brings the options into the ranges the model relies on. WriteSample calls it and the model's
// constructor calls it again, so applying it twice must change nothing more than applying it once.
TSampleOptions Normalised(TSampleOptions o)
{
    o.Width = std::max(o.Width, 16);
    o.Height = std::max(o.Height, 16);
    o.Frames = std::max(o.Frames, 1);
    // Any depth other than 8 becomes 16, so the code that follows needs to tell just two cases
    // apart.
    o.BitDepth = o.BitDepth == 8 ? 8 : 16;
    // A surface with exactly zero drift on both axes gets this default one; a drift set on either
    // axis is kept as given.
    if (o.Surface && o.DriftX == 0.0 && o.DriftY == 0.0) {
        o.DriftX = 36.0;
        o.DriftY = -22.0;
    }
    // The gap keeps SeeingMax - SeeingMin above zero, which DrawFrameTruth divides by.
    o.SeeingMax = std::max(o.SeeingMax, o.SeeingMin + 0.01);
    if (o.Target != "saturn" && o.Target != "mars")
        o.Target = "jupiter";
    o.Brightness = std::clamp(o.Brightness, 0.01, 1.2);
    o.Binning = std::clamp(o.Binning, 1, 4);
    // Width and Height count drawn pixels and must be whole multiples of the binning: 641 at
    // binning 2 becomes 640, and 16 at binning 4 becomes 64. Calibration is switched off because
    // its patterns are laid out in drawn pixels, while RecordSamples would index them by recorded
    // ones.
    if (o.Binning > 1) {
        o.Width = std::max(o.Width / o.Binning, 16) * o.Binning;
        o.Height = std::max(o.Height / o.Binning, 16) * o.Binning;
        o.Calibration = false;
    }
    return o;
}

/// A banded gas giant: limb darkening, wavy bands, ovals and fine turbulence (Saturn with its
/// rings, Mars with dark markings and a polar cap).
void TSampleModel::PaintPlanet(TRandom& rng, TPlaneView<float> (&object)[3])
{
    const int w = Opt.Width;
    const int h = Opt.Height;
    // The background level as a fraction of full scale. It is added when samples or truth images
    // are made, not painted into the object, so neither Brightness nor transparency scales it.
    Sky = 0.015;
    const double cx = CanvasWidth / 2.0 + rng.Uniform(-0.05, 0.05) * w;
    const double cy = CanvasHeight / 2.0 + rng.Uniform(-0.05, 0.05) * h;
    const bool saturn = Opt.Target == "saturn", mars = Opt.Target == "mars";
    // Measured against the frame and not the canvas, so a wider margin leaves the disc's size
    // alone: at 640 x 480 Jupiter gets 0.32 * 480 = 154 pixels. Saturn's disc is small because its
    // rings reach out to 2.25 radii.
    const double radius = (saturn ? 0.17 : mars ? 0.2 : 0.32) * std::min(w, h);
    const double oblate = saturn ? 0.9 : mars ? 0.99 : 0.93;
    // Two textures: the coarse one bends the bands (or lays out the markings of Mars), the fine
    // one adds turbulence. They are drawn before the ovals, and swapping them would change the
    // planet of a given seed.
    const auto wavesPlane = FractalNoise(CanvasWidth, CanvasHeight, radius / 2.0, radius / 16.0, 0.5, rng);
    const auto finePlane = FractalNoise(CanvasWidth, CanvasHeight, 24.0, 1.5, 0.7, rng);
    const auto waves = PlaneView(wavesPlane, CanvasWidth, CanvasHeight);
    const auto fine = PlaneView(finePlane, CanvasWidth, CanvasHeight);
    // An oval that brightens (Strength above 0) or darkens (below 0) the disc with a Gaussian
    // falloff; Rx and Ry are its half-widths in pixels.
    struct TSpot {
        double X, Y, Rx, Ry, Strength;
    };
    std::vector<TSpot> spots;
    for (int i = 0; i < 24; ++i) {
        const double lat = rng.Uniform(-0.7, 0.7);
        const double lon = rng.Uniform(-0.75, 0.75);
        const double size = radius * rng.Uniform(0.015, 0.09);
        // The draws sit in a braced list, which the language evaluates from left to right. Two in
        // five ovals on average are bright, the others dark.
        spots.push_back({cx + lon * radius, cy + lat * radius * oblate, size * 1.6, size,
                         rng.Uniform() < 0.4 ? rng.Uniform(0.2, 0.4) : -rng.Uniform(0.2, 0.45)});
    }
    const double bandPhase = rng.Uniform(0.0, 2 * Pi);
    for (int y = 0; y < CanvasHeight; ++y) {
        for (int x = 0; x < CanvasWidth; ++x) {
            const double u = (x - cx) / radius;
            const double v = (y - cy) / (radius * oblate);
            const double r = std::sqrt(u * u + v * v);
            // Softens the disc's border over one pixel: (1 - r) * radius is roughly the distance
            // inside it, so a pixel on the border gets 0.5. Pixels outside are skipped and stay
            // exactly 0, which the ring code below relies on.
            const double edge = std::clamp((1.0 - r) * radius + 0.5, 0.0, 1.0);
            if (edge <= 0.0)
                continue;
            // mu is the height of the sphere above this pixel, 1 at the centre and 0 at the
            // border. Capping r at 1 keeps the root real for the soft pixels just outside. The
            // limb factor then falls from 1 to 0.4.
            const double mu = std::sqrt(std::max(0.0, 1.0 - std::min(r, 1.0) * std::min(r, 1.0)));
            const double limb = 1.0 - 0.6 * (1.0 - std::pow(mu, 0.8));
            const double lat = v + 0.06 * waves[y][x];
            // Across the disc lat runs over about 2, that is 19 radians or three pairs of bands.
            // The result in 0..1 also tints the colour planes below.
            const double band = 0.5 + 0.5 * std::sin(lat * 9.5 + bandPhase);
            double value = 0.72 + 0.16 * band + 0.07 * std::sin(lat * 23.0 + 1.3 + bandPhase) +
                0.04 * std::sin(lat * 47.0 + 2.1) + 0.12 * fine[y][x];
            if (saturn)  // softer bands
                value = 0.8 + 0.08 * band + 0.03 * std::sin(lat * 23.0 + 1.3 + bandPhase) + 0.06 * fine[y][x];
            if (mars) {  // dark markings on a bright desert, and a polar cap
                value = 0.78 - 0.3 * std::max(0.0, static_cast<double>(waves[y][x])) + 0.1 * fine[y][x];
                // v is negative above the centre, so the cap lies at the top of the disc; the
                // coarse noise makes its border uneven.
                if (v < -0.78 + 0.05 * waves[y][x])
                    value = 1.05;
            }
            for (const auto& s : spots) {
                const double dx = (x - s.X) / s.Rx;
                const double dy = (y - s.Y) / s.Ry;
                const double d2 = dx * dx + dy * dy;
                // Beyond three half-widths the falloff is under 0.00013, so the exponential is
                // skipped.
                if (d2 < 9.0)
                    value *= 1.0 + s.Strength * std::exp(-d2);
            }
            const double l = std::max(0.0, 0.78 * edge * limb * value);
            if (Channels == 1) {
                object[0][y][x] = static_cast<float>(l);
            } else {
                object[0][y][x] = static_cast<float>(l);
                // Bright bands come out redder: green goes from 0.86 of red at band 0 to 0.76 at
                // band 1, blue from 0.70 to 0.52.
                object[1][y][x] = static_cast<float>(l * (0.86 - 0.10 * band));
                object[2][y][x] = static_cast<float>(l * (0.70 - 0.18 * band));
            }
        }
    }
    if (saturn) {
        // Rings seen at a tilt, with the Cassini division; in front of the disc below its
        // centre, behind it above.
        const double tilt = 0.38;
        // Needs the finished disc, since a pixel above 0 is what marks the disc as being in the
        // way. The rings replace the pixels they cover instead of adding to them.
        for (int y = 0; y < CanvasHeight; ++y)
            for (int x = 0; x < CanvasWidth; ++x) {
                // The distance from the centre in disc radii, measured in the ring's own plane by
                // undoing the tilt's vertical squeeze.
                const double rr = std::hypot((x - cx) / radius, (y - cy) / (radius * tilt));
                if (rr < 1.25 || rr > 2.25 || (rr > 1.86 && rr < 1.94))
                    continue;
                if (object[0][y][x] > 0.0f && y < cy)
                    continue;
                const double ring = (rr < 1.55 ? 0.35 : rr < 1.86 ? 0.62 : 0.5) + 0.05 * fine[y][x];
                // Fades the outermost and innermost borders over about a pixel of height; the
                // borders of the division stay hard.
                const double soft = std::clamp(std::min(rr - 1.25, 2.25 - rr) * radius * tilt + 0.3, 0.0, 1.0);
                const double l = 0.78 * ring * soft;
                for (int c = 0; c < Channels; ++c)
                    object[c][y][x] = static_cast<float>(l * (c == 0 ? 1.0 : c == 1 ? 0.9 : 0.75));
            }
    }
}

/// A cratered surface lit from one side, filling the frame.
void TSampleModel::PaintSurface(TRandom& rng, TPlaneView<float> (&object)[3])
{
    const std::size_t canvasSize = static_cast<std::size_t>(CanvasWidth) * CanvasHeight;
    Sky = 0.0;
    const auto terrain = FractalNoise(CanvasWidth, CanvasHeight, 96.0, 2.0, 0.62, rng);
    // The same memory as object[0]: the terrain is written through this name and the craters
    // through the view.
    std::vector<float>& l = Object[0];
    for (std::size_t k = 0; k < canvasSize; ++k)
        l[k] = static_cast<float>(0.45 + 0.16 * terrain[k]);
    const double lightX = 0.8, lightY = 0.6;
    // The count follows the canvas area, so the density stays about the same: 1000 x 800 gives 160
    // + 10 craters.
    const int craters = static_cast<int>(canvasSize / 5000) + 10;
    for (int i = 0; i < craters; ++i) {
        // The cube favours small craters: a draw of 0.5 gives a radius of 3 + 45 * 0.125 = 8.6,
        // and only draws near 1 approach 48.
        const double r = 3.0 + 45.0 * std::pow(rng.Uniform(), 3.0);
        const double ccx = rng.Uniform(0.0, CanvasWidth);
        const double ccy = rng.Uniform(0.0, CanvasHeight);
        // The box around the crater and its ejecta, which end at 1.4 radii, cut to the canvas so
        // that craters may hang over its border.
        const int x0 = std::max(0, static_cast<int>(ccx - 1.4 * r));
        const int x1 = std::min(CanvasWidth - 1, static_cast<int>(ccx + 1.4 * r));
        const int y0 = std::max(0, static_cast<int>(ccy - 1.4 * r));
        const int y1 = std::min(CanvasHeight - 1, static_cast<int>(ccy + 1.4 * r));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double dx = (x - ccx) / r;
                const double dy = (y - ccy) / r;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d >= 1.4)
                    continue;
                // The cosine between the direction from the centre and the light, whose vector
                // (0.8, 0.6) has length 1. The direction is undefined at the centre itself, hence
                // the 0.
                const double facing = d > 1e-9 ? (dx * lightX + dy * lightY) / d : 0.0;
                // At d = 0.9 the bowl changes by +0.158 on the wall facing the light and by -0.238
                // on the opposite one. Past the rim the sign of the shading flips, as on an outer
                // slope, and fades to 0 at 1.4 radii.
                double change;
                if (d < 1.0)  // bowl: the wall facing the light is bright, the other in shadow
                    change = 0.22 * facing * d - 0.04;
                else  // rim and ejecta fading out
                    change = -0.12 * facing * (1.4 - d) / 0.4 + 0.05 * (1.4 - d) / 0.4;
                float& v = object[0][y][x];
                // Craters add to what is already there, and the limits apply after each one, so
                // later craters mark earlier ones and the order of draws matters.
                v = static_cast<float>(std::clamp(v + change, 0.02, 0.95));
            }
        }
    }
    // The colour planes are tinted copies made after the craters, so the three share the same
    // relief.
    if (Channels == 3) {
        for (std::size_t k = 0; k < canvasSize; ++k) {
            Object[1][k] = l[k] * 0.95f;
            Object[2][k] = l[k] * 0.85f;
        }
    }
}

/// The camera's own patterns: a bias offset, amp glow from the top-right corner, hot pixels;
/// vignetting towards the corners and a few dust donuts, two of them across the middle.
void TSampleModel::MakeCalibrationPatterns()
{
    // Seeded apart from the painting and the frame sequence, so switching calibration on leaves
    // the object and the motion of a sample unchanged.
    TRandom cal(StreamSeed(Opt.Seed, 4));
    const int fw = Opt.Width, fh = Opt.Height;
    // DarkPattern is kept in recorded units, to be added, while FlatPattern is a factor around 1,
    // to be multiplied.
    const double full = Opt.BitDepth == 8 ? 255.0 : 4095.0;
    DarkPattern.assign(static_cast<std::size_t>(fw) * fh, 0.0f);
    FlatPattern.assign(DarkPattern.size(), 1.0f);
    const auto dark = PlaneView(DarkPattern, fw, fh), flat = PlaneView(FlatPattern, fw, fh);
    // A dust shadow: Depth is the share of light lost where its ring is darkest.
    struct TDonut {
        double X, Y, Radius, Depth;
    };
    std::vector<TDonut> donuts{{0.5 * fw - 0.08 * fw, 0.5 * fh - 0.05 * fh, 0.06 * fw, 0.35},
                               {0.5 * fw + 0.12 * fw, 0.5 * fh + 0.1 * fh, 0.045 * fw, 0.3}};
    for (int k = 0; k < 3; ++k)
        donuts.push_back({cal.Uniform(0.1, 0.9) * fw, cal.Uniform(0.1, 0.9) * fh, cal.Uniform(0.03, 0.06) * fw, 0.3});
    // The distance from the middle to a corner, so r reaches 1 there and the vignetting leaves 60%
    // of the light.
    const double half = std::hypot(0.5 * fw, 0.5 * fh);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
            // Strongest at the top-right pixel and down to 1/e of that after 18% of the width.
            // With 4095 as full scale the corner holds 4095 * (0.06 + 0.22) = 1147.
            const double glow = 0.22 * std::exp(-std::hypot(fw - 1 - x, y) / (0.18 * fw));
            dark[y][x] = static_cast<float>(full * (0.06 + glow));
            const double r = std::hypot(x - 0.5 * fw, y - 0.5 * fh) / half;
            double light = 1.0 - 0.4 * r * r;
            for (const auto& d : donuts) {
                // The shadow is a ring: inside 0.35 of the radius the clamp gives sin 0 and the
                // light passes, the loss peaks at 0.675 and ends at 1.
                const double e = std::hypot(x - d.X, y - d.Y) / d.Radius;
                if (e < 1.0)
                    light *= 1.0 - d.Depth * std::sin(Pi * std::clamp((e - 0.35) / 0.65, 0.0, 1.0));
            }
            flat[y][x] = static_cast<float>(light);
        }
    // One pixel in 2000, but at least 20: 640 x 480 gives 153. Two draws may hit the same pixel;
    // the later value then stands.
    const int hot = std::max(20, fw * fh / 2000);
    for (int k = 0; k < hot; ++k) {
        const auto x = static_cast<int>(cal.Uniform(0, fw - 1)), y = static_cast<int>(cal.Uniform(0, fh - 1));
        dark[y][x] = static_cast<float>(full * cal.Uniform(0.3, 0.9));
    }
}

/// Per-frame seeing, tip-tilt, drift and transparency, and thin cloud where asked for.
void TSampleModel::DrawFrameTruth(TRandom& seq)
{
    FrameTruth.resize(Opt.Frames);
    const double walkA = 0.97;
    // Scaling the step this way gives the walk a long-run spread of TipTiltSigma whatever walkA
    // is. With 0.97 a frame keeps about 22% of its offset after 50 frames.
    const double walkStep = Opt.TipTiltSigma * std::sqrt(1.0 - walkA * walkA);
    const double seeingA = 0.8;
    // The walk starts at exactly 0, so frame 0 has no tip-tilt, while the seeing starts from a
    // random draw already at its long-run spread.
    double wx = 0.0, wy = 0.0, z = seq.Normal();
    const double flickerPhase = seq.Uniform(0.0, 2 * Pi);
    for (int f = 0; f < Opt.Frames; ++f) {
        if (f > 0) {
            wx = walkA * wx + walkStep * seq.Normal();
            wy = walkA * wy + walkStep * seq.Normal();
            z = seeingA * z + std::sqrt(1.0 - seeingA * seeingA) * seq.Normal();
        }
        auto& t = FrameTruth[f];
        // z is correlated from frame to frame, yet its rank u is spread evenly over 0..1. The
        // power 0.6 then leans towards bad seeing: u = 0.5 gives 0.66 of the way from SeeingMin to
        // SeeingMax, so sharp frames are the rarer ones.
        const double u = NormalCdf(z);
        t.SeeingSigma = Opt.SeeingMin + (Opt.SeeingMax - Opt.SeeingMin) * std::pow(u, 0.6);
        // Blurring by two Gaussians in turn equals one whose sigma is the root of the summed
        // squares.
        t.BlurSigma = std::sqrt(t.SeeingSigma * t.SeeingSigma + Opt.DiffractionSigma * Opt.DiffractionSigma);
        // Runs from 0 at the first frame to 1 at the last, so the drift options are totals for the
        // sequence. A single frame would otherwise divide 0 by 0.
        const double progress = Opt.Frames > 1 ? static_cast<double>(f) / (Opt.Frames - 1) : 0.0;
        // The jump stays in force from its frame to the end; a JumpFrame of 0 or less means none.
        const bool jumped = Opt.JumpFrame > 0 && f >= Opt.JumpFrame;
        t.ShiftX = wx + Opt.DriftX * progress + (jumped ? Opt.JumpX : 0.0);
        t.ShiftY = wy + Opt.DriftY * progress + (jumped ? Opt.JumpY : 0.0);
        t.Transparency = std::clamp(0.92 + 0.05 * std::sin(f * 0.05 + flickerPhase) + 0.02 * seq.Normal(), 0.7, 1.0);
        // Ties the local distortion to the seeing: 0.3 in the sharpest possible frame, 1.0 in the
        // worst.
        t.LocalGain = 0.3 + 0.7 * (t.SeeingSigma - Opt.SeeingMin) / (Opt.SeeingMax - Opt.SeeingMin);
    }
    // Thin cloud: frame-to-frame transparency that has nothing to do with the seeing, from a stream
    // of its own so that samples without it stay as they were.
    if (Opt.TransparencySpread > 0.0) {
        TRandom cloud(StreamSeed(Opt.Seed, 5));
        double c = cloud.Uniform(0.0, 1.0);
        for (auto& t : FrameTruth) {
            c = std::clamp(0.6 * c + 0.4 * cloud.Uniform(0.0, 1.0), 0.0, 1.0);
            // Replaces the flicker set above. A spread of 0.5 with c = 0.6 gives 1 - 0.3 = 0.7;
            // the floor of 0.05 keeps some light in the frame.
            t.Transparency = std::clamp(1.0 - Opt.TransparencySpread * c, 0.05, 1.0);
        }
    }
}

// The order matters: painting needs the canvas size and channel count, and the distortion modes
// take their draws from the sequence stream after the frames have taken theirs. Another frame
// count therefore also gives another distortion field.
TSampleModel::TSampleModel(const TSampleOptions& options) : Opt(Normalised(options))
{
    const int w = Opt.Width;
    const int h = Opt.Height;
    // Spare canvas on each side, so that shifted frames still find painted object. With a
    // TipTiltSigma of 2, a drift of 36 and -22 and a LocalAmplitude of 1 it is 8 + 36 + 4 + 16 =
    // 64 pixels. Rare larger shifts repeat the canvas edge through Sample.
    Margin = static_cast<int>(std::ceil(4.0 * Opt.TipTiltSigma + std::max(std::abs(Opt.DriftX), std::abs(Opt.DriftY)) +
                                        std::max(std::abs(Opt.JumpX), std::abs(Opt.JumpY)) + 4.0 * Opt.LocalAmplitude +
                                        0.5 * Opt.Dispersion + 16.0));
    CanvasWidth = w + 2 * Margin;
    CanvasHeight = h + 2 * Margin;
    Channels = Opt.Bayer || Opt.Rgb ? 3 : 1;
    const std::size_t canvasSize = static_cast<std::size_t>(CanvasWidth) * CanvasHeight;
    for (int c = 0; c < Channels; ++c)
        Object[c].assign(canvasSize, 0.0f);
    TPlaneView<float> object[3];
    for (int c = 0; c < Channels; ++c)
        object[c] = PlaneView(Object[c], CanvasWidth, CanvasHeight);

    TRandom rng(StreamSeed(Opt.Seed, 1));
    if (!Opt.Surface)
        PaintPlanet(rng, object);
    else
        PaintSurface(rng, object);

    // Scales the painted object once, so the frames and the truth images dim alike.
    if (Opt.Brightness != 1.0)
        for (int c = 0; c < Channels; ++c)
            for (float& v : Object[c])
                v = static_cast<float>(v * Opt.Brightness);

    if (Opt.Calibration)
        MakeCalibrationPatterns();

    TRandom seq(StreamSeed(Opt.Seed, 2));
    DrawFrameTruth(seq);

    // The local field: a few travelling sine modes per axis whose amplitudes breathe over time.
    const int modes = 6;
    // A product of two sines has a mean square of 1/4, so six modes of this amplitude give a root
    // mean square of LocalAmplitude, before the frame's LocalGain. With LocalAmplitude 1 a mode
    // gets 0.816.
    const double amplitude = 2.0 * Opt.LocalAmplitude / std::sqrt(static_cast<double>(modes));
    for (auto* list : {&ModesX, &ModesY}) {
        for (int m = 0; m < modes; ++m) {
            // The wavelengths are 2 to 4 times LocalScale, so LocalScale sets how far apart two
            // points must be to move differently.
            const double wavelength = Opt.LocalScale * seq.Uniform(2.0, 4.0);
            const double angle = seq.Uniform(0.0, 2 * Pi);
            const double k = 2 * Pi / wavelength;
            // Keep the braces: they fix the order of the four draws, which the arguments of an
            // ordinary call would not. The rate of 0.15 to 0.6 radians per frame makes a mode
            // swing once in about 42 to 10 frames.
            list->push_back({k * std::cos(angle), k * std::sin(angle), seq.Uniform(0.0, 2 * Pi), seq.Uniform(0.15, 0.6),
                             seq.Uniform(0.0, 2 * Pi), amplitude});
        }
    }

    // The seeing's pattern across the field, from a stream of its own so that samples with even
    // seeing stay as they were: slowly changing patches 200 to 400 pixels across.
    if (Opt.SeeingSpread > 0.0) {
        TRandom cells(StreamSeed(Opt.Seed, 4));
        const int seeingModes = 4;
        for (int m = 0; m < seeingModes; ++m) {
            const double k = 2 * Pi / cells.Uniform(200.0, 400.0);
            const double angle = cells.Uniform(0.0, 2 * Pi);
            SeeingModes.push_back({k * std::cos(angle), k * std::sin(angle), cells.Uniform(0.0, 2 * Pi),
                                   cells.Uniform(0.04, 0.15), cells.Uniform(0.0, 2 * Pi), 1.0});
        }
    }
}

// Gives each drawn pixel a weight between 0 (sharpest seeing) and 1 (most blurred), for
// RenderFrame to mix its two blurs. The pattern depends on the frame number alone, so the colour
// planes of a frame share it.
void TSampleModel::SeeingWeights(int frame, std::vector<float>& weights) const
{
    const int w = Opt.Width, h = Opt.Height;
    std::vector<double> field(static_cast<std::size_t>(w) * h, 0.0);
    std::vector<double> sa(w), ca(sa.size());
    const auto fieldRows = PlaneView(field, w, h);
    for (const auto& m : SeeingModes) {
        const double amplitude = m.Amplitude * std::sin(m.Omega * frame + m.TimePhase) * std::sqrt(2.0);
        for (int x = 0; x < w; ++x) {
            // As in FieldGrid, the sine of a sum is split into a part per column and a part per
            // row, which saves a sine per pixel.
            sa[x] = amplitude * std::sin(m.Kx * x + m.Phase);
            ca[x] = amplitude * std::cos(m.Kx * x + m.Phase);
        }
        for (int y = 0; y < h; ++y) {
            const double sb = std::sin(m.Ky * y), cb = std::cos(m.Ky * y);
            double* row = fieldRows[y].data();
            for (int x = 0; x < w; ++x)
                row[x] += sa[x] * cb + ca[x] * sb;
        }
    }
    // tanh squeezes the unbounded sum into the range: a field of 0 gives 0.5, a field of 1 gives
    // 0.88.
    weights.resize(field.size());
    for (std::size_t k = 0; k < field.size(); ++k)
        weights[k] = static_cast<float>(0.5 + 0.5 * std::tanh(field[k]));
}

// The distortion of one axis at one point, evaluated directly. It must stay the same formula as
// FieldGrid, or the reported truth would no longer match the drawn frames.
double TSampleModel::FieldAt(const std::vector<TMode>& modes, int frame, double x, double y) const
{
    double sum = 0.0;
    for (const auto& m : modes)
        sum += m.Amplitude * std::sin(m.Omega * frame + m.TimePhase) * std::sin(m.Kx * x + m.Ky * y + m.Phase);
    return Truth(frame).LocalGain * sum;
}

// Returns what the renderer applies and not the smooth field itself: the two agree at the grid
// nodes and differ slightly between them. Positions and results are in drawn pixels, before
// binning.
TShift TSampleModel::LocalDisplacement(int frame, double x, double y) const
{
    // The same bilinear interpolation between grid nodes that the renderer uses.
    const double gx = std::floor(x / FieldGridStep);
    // floor instead of a cast, so that positions left of or above the frame also land between the
    // right two nodes.
    const double gy = std::floor(y / FieldGridStep);
    const double fx = x / FieldGridStep - gx;
    const double fy = y / FieldGridStep - gy;
    const double x0 = gx * FieldGridStep, x1 = x0 + FieldGridStep;
    const double y0 = gy * FieldGridStep, y1 = y0 + FieldGridStep;
    auto interpolate = [&](const std::vector<TMode>& modes) {
        const double a = FieldAt(modes, frame, x0, y0), b = FieldAt(modes, frame, x1, y0);
        const double c = FieldAt(modes, frame, x0, y1), d = FieldAt(modes, frame, x1, y1);
        const double top = a + (b - a) * fx;
        const double bottom = c + (d - c) * fx;
        return top + (bottom - top) * fy;
    };
    return {interpolate(ModesX), interpolate(ModesY)};
}

// The whole movement of the content shown at (x, y): the frame's shift plus the local part.
// Dispersion is not included, so for colour samples this is the green plane.
TShift TSampleModel::Displacement(int frame, double x, double y) const
{
    const TShift local = LocalDisplacement(frame, x, y);
    const auto& t = Truth(frame);
    return {t.ShiftX + local.X, t.ShiftY + local.Y};
}

// Fills the two distortion grids for one frame, with a node every FieldGridStep drawn pixels.
void TSampleModel::FieldGrid(int frame, std::vector<float>& dx, std::vector<float>& dy) const
{
    // sin(kx x + ky y + phase) = sin(kx x + phase) cos(ky y) + cos(kx x + phase) sin(ky y): one table
    // per column and per row instead of a sine per node.
    const int nx = Opt.Width / FieldGridStep + 2;
    // The two extra nodes give the last pixels a right and a lower neighbour. RenderFrame computes
    // the same sizes to read the grids, so both places must change together.
    const int ny = Opt.Height / FieldGridStep + 2;
    const double gain = Truth(frame).LocalGain;
    auto fill = [&](const std::vector<TMode>& modes, std::vector<float>& out) {
        // The modes are added up below, so the grid must start from 0 even when the caller reuses
        // its vector.
        out.assign(static_cast<std::size_t>(nx) * ny, 0.0f);
        std::vector<double> sa(nx), ca(sa.size());
        const auto outRows = PlaneView(out, nx, ny);
        for (const auto& m : modes) {
            const double amplitude = gain * m.Amplitude * std::sin(m.Omega * frame + m.TimePhase);
            for (int i = 0; i < nx; ++i) {
                const double a = m.Kx * i * FieldGridStep + m.Phase;
                sa[i] = amplitude * std::sin(a);
                ca[i] = amplitude * std::cos(a);
            }
            for (int j = 0; j < ny; ++j) {
                const double b = m.Ky * j * FieldGridStep;
                const double sb = std::sin(b), cb = std::cos(b);
                float* row = outRows[j].data();
                for (int i = 0; i < nx; ++i)
                    row[i] += static_cast<float>(sa[i] * cb + ca[i] * sb);
            }
        }
    };
    fill(ModesX, dx);
    fill(ModesY, dy);
}

// Draws one frame from the frame number alone, with its buffers local and its noise seeded per
// frame. Frames can thus be rendered in any order and on several threads, provided each call has
// its own samples vector.
void TSampleModel::RenderFrame(int frame, std::vector<std::uint16_t>& samples) const
{
    const int w = Opt.Width;
    const int h = Opt.Height;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    const auto& t = Truth(frame);
    std::vector<float> gridX, gridY;
    FieldGrid(frame, gridX, gridY);
    const int nx = w / FieldGridStep + 2, ny = h / FieldGridStep + 2;

    std::vector<float> planes[3];
    std::vector<float> scratch;
    for (int c = 0; c < Channels; ++c) {
        planes[c].resize(count);
        const auto rows = PlaneView(planes[c], w, h);
        const auto object = PlaneView(Object[c], CanvasWidth, CanvasHeight);
        // Atmospheric dispersion: red lower, blue higher than green (mono and green: none).
        const double dispersion = Channels == 3 && c != 1 ? (c == 0 ? 0.5 : -0.5) * Opt.Dispersion : 0.0;
        for (int y = 0; y < h; ++y) {
            // Integer division finds the grid cell, and the remainder, as a share of the step, the
            // place within it.
            const int gy = y / FieldGridStep;
            const float fy = static_cast<float>(y - gy * FieldGridStep) / FieldGridStep;
            for (int x = 0; x < w; ++x) {
                const int gx = x / FieldGridStep;
                const float fx = static_cast<float>(x - gx * FieldGridStep) / FieldGridStep;
                auto bilinear = [&](const std::vector<float>& grid) {
                    const auto g = PlaneView(grid, nx, ny);
                    const float* upper = g[gy].data() + gx;
                    const float* lower = g[gy + 1].data() + gx;
                    const float top = upper[0] + (upper[1] - upper[0]) * fx;
                    const float bottom = lower[0] + (lower[1] - lower[0]) * fx;
                    return top + (bottom - top) * fy;
                };
                // Works backwards: for each output pixel it looks up the canvas point that ends up
                // there. With a margin of 64 and a shift of 3, pixel 10 reads canvas column 71,
                // which is frame position 7; the content has moved right by 3.
                const double sx = x + Margin - (t.ShiftX + bilinear(gridX));
                const double sy = y + Margin - (t.ShiftY + bilinear(gridY) + dispersion);
                rows[y][x] = Sample(object, sx, sy);
            }
        }
        // Without SeeingSpread there are no modes, and one blur serves the whole plane.
        if (SeeingModes.empty()) {
            GaussianBlur(planes[c], w, h, t.BlurSigma, scratch);
            continue;
        }
        // Seeing that varies across the field: each pixel between the frame drawn with its sharpest
        // and with its most blurred seeing.
        std::vector<float> blurred = planes[c];
        // Diffraction is combined after the seeing is scaled, since the spread varies the air and
        // not the telescope.
        auto total = [&](double seeing) {
            return std::sqrt(seeing * seeing + Opt.DiffractionSigma * Opt.DiffractionSigma);
        };
        // A spread of 0.3 blurs one copy with 0.7 and the other with 1.3 times the frame's seeing.
        // The copy was taken above because the blur works in place.
        GaussianBlur(planes[c], w, h, total(t.SeeingSigma * (1.0 - Opt.SeeingSpread)), scratch);
        GaussianBlur(blurred, w, h, total(t.SeeingSigma * (1.0 + Opt.SeeingSpread)), scratch);
        std::vector<float> weights;
        SeeingWeights(frame, weights);
        // A weight of 0 keeps the sharper plane, 1 takes the more blurred one and 0.5 their mean.
        for (std::size_t k = 0; k < count; ++k)
            planes[c][k] += (blurred[k] - planes[c][k]) * weights[k];
    }

    // A camera with coarse pixels: each takes the mean of the drawn pixels it covers.
    const int n = Opt.Binning;
    if (n > 1) {
        // Normalised made both sizes multiples of n, so no drawn pixel is left over. Binning comes
        // before the noise, because noise belongs to the recorded pixel.
        const int bw = w / n, bh = h / n;
        for (int c = 0; c < Channels; ++c) {
            std::vector<float> binned(static_cast<std::size_t>(bw) * bh, 0.0f);
            const auto in = PlaneView(planes[c], w, h);
            const auto out = PlaneView(binned, bw, bh);
            for (int y = 0; y < bh * n; ++y)
                for (int x = 0; x < bw * n; ++x)
                    out[y / n][x / n] += in[y][x];
            for (float& v : binned)
                v /= static_cast<float>(n * n);
            planes[c] = std::move(binned);
        }
    }
    RecordSamples(frame, planes, samples);
}

// Turns the finished planes, already at the recording's size, into noisy integer samples:
// interleaved for RGB, one value per pixel for Bayer and mono.
void TSampleModel::RecordSamples(int frame, const std::vector<float> (&planes)[3],
                                 std::vector<std::uint16_t>& samples) const
{
    const int w = RecordingWidth(), h = RecordingHeight();
    const std::size_t count = static_cast<std::size_t>(w) * h;
    const auto& t = Truth(frame);
    // Photon and read noise, then quantisation to the recording's depth.
    const double fullScale = FullScale();
    const double fullWellElectrons = 12000.0;
    // Photon noise has a variance equal to the electron count, which in recorded units is signal *
    // gain. With a full scale of 4095 the gain is 0.341, so a signal of 2000 has a variance of
    // 682.5 + 9 and a sigma of 26.3.
    const float gain = static_cast<float>(fullScale / fullWellElectrons);  // ADU per electron
    const float readNoise = Opt.BitDepth == 8 ? 0.5f : 3.0f;
    // Transparency dims the object but not the sky, which is added separately.
    const float scale = static_cast<float>(fullScale * t.Transparency);
    const float sky = static_cast<float>(Sky * fullScale);
    // Seeded by frame, so the noise does not depend on which thread draws the frame or when.
    TRandom rng(StreamSeed(Opt.Seed, 3, static_cast<std::uint64_t>(frame)));
    const int perPixel = Opt.Rgb ? 3 : 1;
    samples.resize(count * perPixel);
    const bool calibration = !DarkPattern.empty();
    std::size_t pixel = 0;  // the pixel being drawn (row after row), for the calibration patterns
    // The flat acts on the light, sky included, and the dark is added after it, so subtracting the
    // dark and then dividing by the flat undoes both. The noise is sized for light and dark
    // together.
    auto noisy = [&](float signal) {
        float dark = 0.0f;
        if (calibration) {
            signal *= FlatPattern[pixel];
            dark = DarkPattern[pixel];
        }
        const float sigma = std::sqrt(std::max(signal + dark, 0.0f) * gain + readNoise * readNoise);
        const float value = signal + dark + sigma * rng.FastNormal();
        // Clamping comes before the 0.5, which makes the cast round to nearest; the result cannot
        // pass full scale.
        return static_cast<std::uint16_t>(std::clamp(value, 0.0f, static_cast<float>(fullScale)) + 0.5f);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, ++pixel) {
            if (Opt.Rgb) {
                for (int c = 0; c < 3; ++c)
                    samples[3 * pixel + c] = noisy(sky + scale * planes[c][pixel]);
                continue;
            }
            // Even rows alternate red and green, odd rows green and blue, starting with red at the
            // top left. WriteSample names this pattern in the SER header, so the two must agree.
            // Mono stays with plane 0.
            int channel = 0;
            if (Channels == 3)
                channel = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            samples[pixel] = noisy(sky + scale * planes[channel][pixel]);
        }
    }
}

// Draws the still object without shift, noise or transparency, but with the sky level, on the
// recording's grid enlarged by scale. A blurSigma of 0 stands for the object itself.
void TSampleModel::RenderTruth(double blurSigma, TImgWordRGB& image, double scale) const
{
    const int n = Opt.Binning;
    const int w = static_cast<int>(std::lround(RecordingWidth() * scale));
    const int h = static_cast<int>(std::lround(RecordingHeight() * scale));
    SetImageSize(image, w, h);
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    const auto rows = PlaneView(plane, w, h);
    std::vector<float> scratch, canvas;
    TImgWord* targets[] = {&image.R, &image.G, &image.B};
    // Brings fractions of full scale to the recording's units and from there to 16-bit words.
    const double toWord = static_cast<double>(FullScale()) * SampleScale();
    for (int c = 0; c < 3; ++c) {
        // A mono object fills the three planes with the same content.
        const auto object = PlaneView(Object[Channels == 3 ? c : 0], CanvasWidth, CanvasHeight);
        if (scale == 1.0 && n == 1) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    rows[y][x] = object[y + Margin][x + Margin];
            GaussianBlur(plane, w, h, blurSigma, scratch);
        } else {
            // Blurred as drawn, then taken at the centre of each pixel of the grid: pixel x covers the
            // drawn position n (x + 0.5) / scale - 0.5.
            canvas = Object[Channels == 3 ? c : 0];
            GaussianBlur(canvas, CanvasWidth, CanvasHeight, blurSigma, scratch);
            const auto blurred = PlaneView(canvas, CanvasWidth, CanvasHeight);
            // With binning 2 and scale 1, pixel 0 reads drawn position 2 * 0.5 - 0.5 = 0.5,
            // halfway between the two pixels it covers. Leaving out the half pixels would shift
            // the truth against the recording.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    rows[y][x] =
                        Sample(blurred, n * (x + 0.5) / scale - 0.5 + Margin, n * (y + 0.5) / scale - 0.5 + Margin);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                targets[c]->Data[y][x] = ClampToWord((Sky + rows[y][x]) * toWord);
    }
}

// Gives noise-free calibration images that match the patterns RecordSamples applies. Without
// calibration both come back with size 0.
void TSampleModel::RenderMasters(TImgWordRGB& dark, TImgWordRGB& flat) const
{
    if (DarkPattern.empty()) {
        SetImageSize(dark, 0, 0);
        SetImageSize(flat, 0, 0);
        return;
    }
    SetImageSize(dark, Opt.Width, Opt.Height);
    SetImageSize(flat, Opt.Width, Opt.Height);
    // The flat is shown as an even light at half of full scale, with no dark in it; what counts is
    // its shape, not its level.
    const double scale = SampleScale(), half = 0.5 * FullScale();
    for (std::size_t k = 0; k < DarkPattern.size(); ++k) {
        const std::uint16_t d = ClampToWord(DarkPattern[k] * scale), f = ClampToWord(FlatPattern[k] * half * scale);
        for (TImgWord* p : {&dark.R, &dark.G, &dark.B})
            p->Data.All()[k] = d;
        for (TImgWord* p : {&flat.R, &flat.G, &flat.B})
            p->Data.All()[k] = f;
    }
}

// Writes one key=value line per option, in the form ParseSampleOptions reads. A new option needs
// its key in both functions, since the parser refuses unknown ones.
std::string FormatSampleOptions(const TSampleOptions& o)
{
    std::ostringstream out;
    // 17 significant digits bring a double back to exactly the same value, without which a reread
    // sample could differ.
    out.precision(17);
    out << "width=" << o.Width << "\nheight=" << o.Height << "\nframes=" << o.Frames << "\nbits=" << o.BitDepth
        << "\nbayer=" << (o.Bayer ? 1 : 0) << "\nrgb=" << (o.Rgb ? 1 : 0) << "\ncalibration=" << (o.Calibration ? 1 : 0)
        << "\nsurface=" << (o.Surface ? 1 : 0) << "\nseed=" << o.Seed << "\ndiffraction_sigma=" << o.DiffractionSigma
        << "\nseeing_min=" << o.SeeingMin << "\nseeing_max=" << o.SeeingMax << "\ntiptilt_sigma=" << o.TipTiltSigma
        << "\ndrift_x=" << o.DriftX << "\ndrift_y=" << o.DriftY << "\nlocal_amplitude=" << o.LocalAmplitude
        << "\nlocal_scale=" << o.LocalScale << "\nseeing_spread=" << o.SeeingSpread
        << "\ntransparency_spread=" << o.TransparencySpread << "\njump_frame=" << o.JumpFrame << "\njump_x=" << o.JumpX
        << "\njump_y=" << o.JumpY << "\ntarget=" << o.Target << "\nbrightness=" << o.Brightness
        << "\ndispersion=" << o.Dispersion << "\n";
    // Left out at 1; the parser leaves options without a line as they were.
    if (o.Binning > 1)
        out << "binning=" << o.Binning << "\n";
    return out.str();
}

// Writes into o line by line, so after a failure the options before the bad line have already
// changed. Ranges are not checked here; Normalised does that later.
bool ParseSampleOptions(const std::string& text, TSampleOptions& o, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Splits at the first '=', so a value may contain further ones.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = "not a key=value line: " + line;
            return false;
        }
        const std::string key = line.substr(0, eq);
        std::istringstream value(line.substr(eq + 1));
        // The classic locale reads a dot as the decimal point whatever the user's language
        // settings.
        value.imbue(std::locale::classic());
        int flag = 0;
        if (key == "width")
            value >> o.Width;
        else if (key == "height")
            value >> o.Height;
        else if (key == "frames")
            value >> o.Frames;
        else if (key == "bits")
            value >> o.BitDepth;
        else if (key == "bayer") {
            value >> flag;
            o.Bayer = flag != 0;
        } else if (key == "rgb") {
            value >> flag;
            o.Rgb = flag != 0;
        } else if (key == "calibration") {
            value >> flag;
            o.Calibration = flag != 0;
        } else if (key == "surface") {
            value >> flag;
            o.Surface = flag != 0;
        } else if (key == "seed")
            value >> o.Seed;
        else if (key == "diffraction_sigma")
            value >> o.DiffractionSigma;
        else if (key == "seeing_min")
            value >> o.SeeingMin;
        else if (key == "seeing_max")
            value >> o.SeeingMax;
        else if (key == "tiptilt_sigma")
            value >> o.TipTiltSigma;
        else if (key == "drift_x")
            value >> o.DriftX;
        else if (key == "drift_y")
            value >> o.DriftY;
        else if (key == "local_amplitude")
            value >> o.LocalAmplitude;
        else if (key == "local_scale")
            value >> o.LocalScale;
        else if (key == "dispersion")
            value >> o.Dispersion;
        else if (key == "seeing_spread")
            value >> o.SeeingSpread;
        else if (key == "transparency_spread")
            value >> o.TransparencySpread;
        else if (key == "target")
            value >> o.Target;
        else if (key == "jump_frame")
            value >> o.JumpFrame;
        else if (key == "jump_x")
            value >> o.JumpX;
        else if (key == "jump_y")
            value >> o.JumpY;
        else if (key == "brightness")
            value >> o.Brightness;
        else if (key == "binning")
            value >> o.Binning;
        else {
            error = "unknown key " + key;
            return false;
        }
        // Covers the keys above in one place; an empty value fails here too.
        if (value.fail()) {
            error = "bad value for " + key;
            return false;
        }
    }
    return true;
}

// Writes the recording first, then the truth images, the masters if asked for, the table and the
// options. On failure it returns false with error set, and files finished earlier stay in the
// folder.
bool WriteSample(const TSampleOptions& requested, const std::string& folder, bool overwrite,
                 const std::function<void(int, int)>& progress, std::string& error)
{
    // Normalised here as well, so that the header, the table and sample.txt describe what the
    // model really draws.
    const TSampleOptions options = Normalised(requested);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Tests the outcome instead of the call's error code, so a folder that already exists is fine.
    if (!fs::is_directory(folder, ec)) {
        error = "cannot create the folder " + folder;
        return false;
    }
    const fs::path base(folder);
    const fs::path serPath = base / "sample.ser";
    const fs::path objectPath = base / "truth_object.tif";
    const fs::path diffractionPath = base / "truth_diffraction.tif";
    const fs::path csvPath = base / "truth.csv";
    const fs::path optionsPath = base / "sample.txt";
    // Done before anything is rendered, so a refusal leaves the folder's files as they were.
    if (!overwrite) {
        for (const auto& p : {serPath, objectPath, diffractionPath, csvPath, optionsPath})
            if (fs::exists(p, ec)) {
                error = p.string() + " already exists";
                return false;
            }
    }

    const TSampleModel model(options);

    TSerHeader header;
    // In the SER format 8 stands for a Bayer pattern starting with red, green and 0 for mono. RGB
    // is tested first, as in RecordSamples, so it wins if both options are set.
    header.ColorId = options.Rgb ? SerColourRGB : (options.Bayer ? 8 : 0);
    header.Width = model.RecordingWidth();
    header.Height = model.RecordingHeight();
    header.PixelDepth = options.BitDepth == 8 ? 8 : 12;
    header.Observer = "Pixelharvest synthetic sample";
    header.Instrument = "ASI=SyntheticCam gain=250 temp=21.5";
    header.Telescope = "fps=120 exp=8.00";
    // The recording's start, as capture programs write it: the first frame's time stamp.
    header.DateTimeUtc = SampleFirstStamp;
    header.DateTime = SampleFirstStamp;
    TSerWriter writer;
    // Written under another name and renamed once complete, so an aborted run leaves no
    // half-finished sample.ser.
    const std::string temporary = serPath.string() + ".part";
    if (!writer.Create(temporary, header, error))
        return false;

    // Workers render frames into a small ring of slots while this thread writes them in order.
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Several slots per thread let the workers run ahead of a slow write while memory stays
    // bounded: 8 threads hold at most 32 frames.
    const int slots = 4 * threads;
    std::vector<std::vector<std::uint16_t>> ring(slots);
    // Tells whether a slot holds a finished frame. Like the two counters and stop below, it is
    // read and changed by the threads only while they hold the lock.
    std::vector<char> ready(slots, 0);
    std::mutex lock;
    std::condition_variable changed;
    int nextToRender = 0;
    int written = 0;
    bool stop = false;
    auto worker = [&] {
        std::unique_lock guard(lock);
        while (true) {
            // A frame may start once the previous user of its slot has been written. With 32 slots
            // and 5 frames written, frame 36 may be taken: it uses slot 4, and frame 4 is done.
            // The first two conditions let waiting workers leave at the end or after a failure.
            changed.wait(guard,
                         [&] { return stop || nextToRender >= options.Frames || nextToRender < written + slots; });
            if (stop || nextToRender >= options.Frames)
                return;
            const int f = nextToRender++;
            // Rendering runs without the lock, or the threads would take turns. The slot belongs
            // to this worker alone, as no other frame in the permitted window maps to it.
            guard.unlock();
            model.RenderFrame(f, ring[f % slots]);
            guard.lock();
            ready[f % slots] = 1;
            // Writer and workers wait on the same variable, so waking just one thread could pick
            // one that has nothing to do.
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    std::vector<std::int64_t> stamps;
    bool writeOk = true;
    for (int f = 0; f < options.Frames && writeOk; ++f) {
        const int slot = f % slots;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return ready[slot] != 0; });
        }
        // Needs no lock: the slot cannot be taken again until written moves past this frame.
        writeOk = writer.WriteFrame(ring[slot].data(), error);
        // Time stamps in 100 ns ticks, 120 frames per second.
        stamps.push_back(SampleFirstStamp + static_cast<std::int64_t>(f) * SampleFrameTicks);
        {
            std::lock_guard guard(lock);
            // The flag is cleared in the same locked step that advances written. Were the slot
            // released first, the writer could later take the old flag for the next frame and
            // write stale samples.
            ready[slot] = 0;
            written = f + 1;
            stop = !writeOk;
        }
        changed.notify_all();
        // Reported from the calling thread, outside the lock, after every 16th frame and after the
        // last.
        if (progress && ((f + 1) % 16 == 0 || f + 1 == options.Frames))
            progress(f + 1, options.Frames);
    }
    // Must come before any return below: destroying a running std::thread ends the program, and
    // the workers use this function's locals. They stop when no frames are left or when stop is
    // set.
    for (auto& t : pool)
        t.join();
    if (!writeOk) {
        fs::remove(temporary, ec);
        return false;
    }
    if (!writer.Finish(stamps, error)) {
        fs::remove(temporary, ec);
        return false;
    }
    // Done after Finish has succeeded, so the final name appears with the time stamps already in
    // place.
    fs::rename(temporary, serPath, ec);
    if (ec) {
        error = "cannot rename " + temporary + ": " + ec.message();
        return false;
    }

    TImgWordRGB truth;
    // Two truths: the object as painted, and the same blurred by diffraction alone, that is, as
    // seen without any air.
    for (const auto& [path, sigma] :
         {std::pair{objectPath, 0.0}, std::pair{diffractionPath, options.DiffractionSigma}}) {
        model.RenderTruth(sigma, truth);
        const bool ok = options.Bayer || options.Rgb ? WriteTiff16(path.string(), truth, error)
                                                     : WriteTiff16(path.string(), truth.R, error);
        if (!ok)
            return false;
    }

    if (options.Calibration) {
        TImgWordRGB dark, flat;
        model.RenderMasters(dark, flat);
        if (!WriteTiff16((base / "master_dark.tif").string(), dark, error) ||
            !WriteTiff16((base / "master_flat.tif").string(), flat, error))
            return false;
    }

    // One row per frame with what DrawFrameTruth drew. The local distortion is not in the table;
    // it can be had from the model through LocalDisplacement.
    std::ofstream csv(csvPath);
    csv << "frame,blur_sigma,seeing_sigma,shift_x,shift_y,transparency\n";
    char line[256];
    for (int f = 0; f < options.Frames; ++f) {
        const auto& t = model.Truth(f);
        // Shifts in the recording's pixels, blurs as drawn.
        std::snprintf(line, sizeof line, "%d,%.4f,%.4f,%.4f,%.4f,%.4f\n", f, t.BlurSigma, t.SeeingSigma,
                      t.ShiftX / options.Binning, t.ShiftY / options.Binning, t.Transparency);
        csv << line;
    }
    std::ofstream optionsFile(optionsPath);
    // Stores the normalised options; parsing this file and calling WriteSample with the result
    // draws the same sample again.
    optionsFile << FormatSampleOptions(options);
    // A stream that failed to open stays in the failed state, so one test here covers both files.
    if (!csv || !optionsFile) {
        error = "cannot write the truth files in " + folder;
        return false;
    }
    return true;
}

}  // namespace ph::samplegen
