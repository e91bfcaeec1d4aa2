/*
 * Finds how far the red and blue planes of a colour stack lie from green and resamples them back
 * onto it. AlignColourPlanes turns the summed cells into plain mean planes, measures both offsets
 * on a central crop, and only then changes the stack. Each measurement runs in two stages on
 * band-passed copies: a phase correlation gives a starting offset, which least-squares steps then
 * refine. An offset (x, y) has the same sense throughout: moving(p + offset) shows fixed(p), so
 * ShiftPlane can take the measured value without a change of sign. Green is the reference and is
 * never altered.
 */
#include "stacking/planeAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <type_traits>

#include "analysis/filters.h"
#include "analysis/fourier.h"
#include "stacking/shiftFit.h"

namespace ph {

namespace {

/// The farthest offset the phase correlation looks for, pixels.
constexpr int LargestOffset = 12;

/// The smallest length >= n whose prime factors are 2, 3 and 5 (fast transforms).
int SmoothLength(int n)
{
    // The search ends because a power of two is reached sooner or later. For n = 131 it passes 132
    // (factor 11), 133 (7 and 19) and 134 (67) and returns 135 = 3 x 3 x 3 x 5.
    for (int m = std::max(n, 1);; ++m) {
        int r = m;
        for (int p : {2, 3, 5})
            while (r % p == 0)
                r /= p;
        // What is left after dividing out 2, 3 and 5 is 1 only when m has no other prime factor.
        if (r == 1)
            return m;
    }
}

/// A 2-D transform of a w x h block (row after row) in place.
void Transform2D(std::vector<TComplex>& data, int w, int h, bool inverse)
{
    // Rows and columns need a transform each, as w and h may differ.
    const TFourier rows(w), columns(h);
    std::vector<TComplex> line(static_cast<std::size_t>(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        line.assign(data.begin() + static_cast<std::ptrdiff_t>(y) * w,
                    data.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
        inverse ? rows.Inverse(line) : rows.Forward(line);
        std::copy(line.begin(), line.end(), data.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
    // The row pass left line with w elements; the column transform needs exactly h.
    line.resize(h);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[y] = data[static_cast<std::size_t>(y) * w + x];
        inverse ? columns.Inverse(line) : columns.Forward(line);
        for (int y = 0; y < h; ++y)
            data[static_cast<std::size_t>(y) * w + x] = line[y];
    }
}

/// The plane's detail at the scales dispersion moves: a difference of two Gaussian blurs. Places
/// without data take the mean of those with it first, so that their border is no edge.
std::vector<float> BandPass(const std::vector<float>& plane, const std::vector<std::uint8_t>& valid, int w, int h)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < plane.size(); ++i)
        if (valid.empty() || valid[i]) {
            sum += plane[i];
            ++n;
        }
    // With no valid place at all the mean is 0, which avoids a division by zero.
    const float mean = n > 0 ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    std::vector<float> fine(plane), coarse, scratch;
    if (!valid.empty())
        for (std::size_t i = 0; i < fine.size(); ++i)
            if (!valid[i])
                fine[i] = mean;
    coarse = fine;
    // The narrow blur (0.8) damps pixel noise; subtracting the wide one (5.0) takes out slow
    // brightness changes, so that mostly detail of the sizes in between is left to compare.
    GaussianBlur(fine, w, h, 0.8, scratch);
    GaussianBlur(coarse, w, h, 5.0, scratch);
    for (std::size_t i = 0; i < fine.size(); ++i)
        fine[i] -= coarse[i];
    return fine;
}

/// The places the fit uses: with data, and at least margin pixels from the border and from any place
/// without data.
std::vector<std::uint8_t> Interior(const std::vector<std::uint8_t>& valid, int w, int h, int margin)
{
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(w) * h, 0);
    // Distance to the nearest place without data along rows, then columns (a square neighbourhood).
    std::vector<int> run(inside.size(), 0);
    for (int y = 0; y < h; ++y) {
        // The far-off start value makes a row without gaps count as distant from any; the plane's
        // own border is tested separately at the end.
        int last = -1000000;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!valid.empty() && !valid[i])
                last = x;
            run[i] = x - last;
        }
        last = 1000000;
        for (int x = w - 1; x >= 0; --x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!valid.empty() && !valid[i])
                last = x;
            run[i] = std::min(run[i], last - x);
        }
    }
    for (int x = 0; x < w; ++x) {
        int last = -1000000;
        std::vector<int> up(h);
        for (int y = 0; y < h; ++y) {
            // A place whose row distance is within margin counts as a gap for its whole column,
            // which turns the two line passes into a square test. With margin 16, a single gap at
            // (100, 100) rules out x and y from 84 to 116, a block of 33 x 33.
            last = run[static_cast<std::size_t>(y) * w + x] <= margin ? y : last;
            up[y] = y - last;
        }
        last = 1000000;
        for (int y = h - 1; y >= 0; --y) {
            last = run[static_cast<std::size_t>(y) * w + x] <= margin ? y : last;
            const bool far = std::min(up[y], last - y) > margin;
            inside[static_cast<std::size_t>(y) * w + x] =
                far && x >= margin && x < w - margin && y >= margin && y < h - margin;
        }
    }
    return inside;
}

/// The whole-pixel offset and its parabola-fitted fraction from the phase correlation of the two
/// band-passed planes, tapered at their border.
bool PhaseCorrelate(const std::vector<float>& moving, const std::vector<float>& fixed, int w, int h, double& x,
                    double& y)
{
    // The planes are padded with zeros up to lengths that transform fast. Hence the two indices
    // below: i steps by w in the planes, j by pw in the padded blocks.
    const int pw = SmoothLength(w), ph = SmoothLength(h);
    std::vector<TComplex> a(static_cast<std::size_t>(pw) * ph), b(a.size());
    // A raised cosine over the outer eighth of each side. The transform treats the block as
    // periodic, and without the fade the jump between opposite borders would correlate with itself
    // at offset zero.
    auto taper = [](int i, int n) {
        const int edge = std::max(1, n / 8);
        if (i >= edge && i < n - edge)
            return 1.0;
        const double t = (i < edge ? i + 0.5 : n - i - 0.5) / edge;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * t);
    };
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const double t = taper(xx, w) * taper(yy, h);
            const std::size_t i = static_cast<std::size_t>(yy) * w + xx, j = static_cast<std::size_t>(yy) * pw + xx;
            a[j] = moving[i] * t;
            b[j] = fixed[i] * t;
        }
    Transform2D(a, pw, ph, false);
    Transform2D(b, pw, ph, false);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Multiplying by the conjugate of the fixed plane's spectrum puts the peak at the moving
        // plane's offset; swapping a and b would turn its sign.
        const TComplex c = a[i] * std::conj(b[i]);
        const double m = std::abs(c);
        // Only the phase is kept, so a difference in brightness between the planes has no
        // influence on the peak. Frequencies with practically no content are set to zero instead
        // of being divided by almost nothing.
        a[i] = m > 1e-20 ? c / m : TComplex{};
    }
    Transform2D(a, pw, ph, true);
    // Negative offsets are found at the far end of the periodic result: dx = -3 with pw = 128
    // reads column 125.
    auto at = [&](int dx, int dy) { return a[static_cast<std::size_t>((dy + ph) % ph) * pw + (dx + pw) % pw].real(); };
    int bx = 0, by = 0;
    double best = -1e300;
    for (int dy = -LargestOffset; dy <= LargestOffset; ++dy)
        for (int dx = -LargestOffset; dx <= LargestOffset; ++dx)
            if (at(dx, dy) > best) {
                best = at(dx, dy);
                bx = dx;
                by = dy;
            }
    if (best <= 0.0)
        return false;
    // The top of the parabola through three neighbouring values, relative to the middle one. For
    // 0.4, 1.0, 0.6 the curvature d is -1.0 and the result 0.5 * (-0.2) / (-1.0) = +0.1, towards
    // the larger neighbour. The clamp matters when the best value lies at the edge of the search
    // window, where a neighbour outside may be larger.
    auto vertex = [](double l, double c, double r) {
        const double d = l - 2.0 * c + r;
        return d < 0.0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    };
    x = bx + vertex(at(bx - 1, by), best, at(bx + 1, by));
    y = by + vertex(at(bx, by - 1), best, at(bx, by + 1));
    return true;
}

/// The plane sampled at p + (x, y) by bilinear interpolation (for the fit's own use).
float Bilinear(const std::vector<float>& plane, int w, int h, double px, double py)
{
    px = std::clamp(px, 0.0, w - 1.0);
    py = std::clamp(py, 0.0, h - 1.0);
    // The base cell stops one short of the last column and row so that the right and lower
    // neighbours exist; at px = w - 1 the fraction fx becomes 1 instead. Both sides must therefore
    // be at least 2.
    const int x0 = std::min(static_cast<int>(px), w - 2), y0 = std::min(static_cast<int>(py), h - 2);
    const double fx = px - x0, fy = py - y0;
    const float* r0 = plane.data() + static_cast<std::size_t>(y0) * w + x0;
    const float* r1 = r0 + w;
    return static_cast<float>((r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy);
}

}  // namespace

// Correlates first, because the refinement only follows local slopes and needs a start close to
// the answer. x and y are changed along the way, so they mean something only when the result is
// true.
bool MeasurePlaneOffset(const std::vector<float>& moving, const std::vector<float>& fixed,
                        const std::vector<std::uint8_t>& valid, int w, int h, double& x, double& y)
{
    x = y = 0.0;
    if (w < 32 || h < 32)
        return false;
    const std::vector<float> m = BandPass(moving, valid, w, h), f = BandPass(fixed, valid, w, h);
    if (!PhaseCorrelate(m, f, w, h, x, y))
        return false;
    // Refined by Gauss-Newton steps on the band-passed planes over the interior: the shift and a gain
    // (the planes differ in brightness) that make the moved plane fit the fixed one best.
    const std::vector<std::uint8_t> inside = Interior(valid, w, h, LargestOffset + 4);
    for (int step = 0; step < 20; ++step) {
        double sgg = 0, sgf = 0;
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                const std::size_t i = static_cast<std::size_t>(yy) * w + xx;
                if (!inside[i])
                    continue;
                const double s = Bilinear(m, w, h, xx + x, yy + y);
                sgg += s * s;
                sgf += s * f[i];
            }
        // The gain must be positive: without detail sgg is 0, and a negative sgf means that the
        // planes are opposed at this offset.
        if (sgg <= 0.0 || sgf <= 0.0)
            return false;
        // The least-squares factor that brings the moved plane to the fixed one. It is worked out
        // anew in each step, since it depends on the current offset.
        const double gain = sgf / sgg;
        TShiftFit fit;
        for (int yy = 1; yy < h - 1; ++yy)
            for (int xx = 1; xx < w - 1; ++xx) {
                const std::size_t i = static_cast<std::size_t>(yy) * w + xx;
                if (!inside[i])
                    continue;
                const double px = xx + x, py = yy + y;
                const double s = Bilinear(m, w, h, px, py);
                // One equation per place: the moving plane's central-difference slopes times the
                // sought step should equal what is still missing. Dividing f by the gain keeps
                // both sides in the moving plane's units.
                fit.Add(0.5 * (Bilinear(m, w, h, px + 1, py) - Bilinear(m, w, h, px - 1, py)),
                        0.5 * (Bilinear(m, w, h, px, py + 1) - Bilinear(m, w, h, px, py - 1)), f[i] / gain - s);
            }
        double dx = 0.0, dy = 0.0;
        if (!fit.Solve(dx, dy))
            return false;
        // A step is held to one pixel per axis because the slopes describe the plane only close
        // by.
        x += std::clamp(dx, -1.0, 1.0);
        y += std::clamp(dy, -1.0, 1.0);
        // This limit belongs to the interior's margin of 16: an offset of 13, one pixel for the
        // slope and one for the interpolation reach 15 pixels at most, so no sample is clamped at
        // the border. Change them together.
        if (std::abs(x) > LargestOffset + 1 || std::abs(y) > LargestOffset + 1)
            return false;
        if (std::abs(dx) < 1e-4 && std::abs(dy) < 1e-4)
            break;
    }
    return true;
}

void ShiftPlane(std::vector<float>& plane, const std::vector<std::uint8_t>& valid, int w, int h, double x, double y,
                TResampling kernel)
{
    const bool lanczos = kernel == TResampling::Lanczos3;
    // before is the number of taps left of the base pixel: Lanczos-3 covers -2 to 3, Catmull-Rom
    // -1 to 2.
    const int taps = lanczos ? 6 : 4, before = lanczos ? 2 : 1;
    // One pass along the rows, one along the columns: the weights are the same for every place.
    auto weights = [&](double offset, double(&out)[6], int& whole) {
        // floor, not truncation, keeps the fraction in 0 to 1 for negative offsets too: -0.3
        // becomes whole -1 and t = 0.7.
        whole = static_cast<int>(std::floor(offset));
        const double t = offset - whole;
        if (lanczos) {
            LanczosWeights(t, out);
        } else {
            double c[4];
            CatmullRomWeights(t, c);
            std::copy(std::begin(c), std::end(c), out);
        }
    };
    double wx[6] = {}, wy[6] = {};
    int ix = 0, iy = 0;
    weights(x, wx, ix);
    weights(y, wy, iy);
    // Places without data give none: their neighbours' values stand in for them.
    std::vector<float> source(plane);
    auto good = [&](std::size_t i) { return valid.empty() || valid[i] != 0; };
    std::vector<float> rows(plane.size());
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const std::size_t i = static_cast<std::size_t>(yy) * w + xx;
            double s = 0.0;
            for (int k = 0; k < taps; ++k) {
                const int sx = std::clamp(xx + ix + k - before, 0, w - 1);
                const std::size_t j = static_cast<std::size_t>(yy) * w + sx;
                // A tap without data takes the value of the place being computed, so the weights
                // need no rescaling. Results for places that have no data themselves are never
                // read by the column pass.
                s += wx[k] * (good(j) ? source[j] : source[i]);
            }
            rows[i] = static_cast<float>(s);
        }
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const std::size_t i = static_cast<std::size_t>(yy) * w + xx;
            if (!good(i))
                continue;
            double s = 0.0;
            for (int k = 0; k < taps; ++k) {
                const int sy = std::clamp(yy + iy + k - before, 0, h - 1);
                const std::size_t j = static_cast<std::size_t>(sy) * w + xx;
                s += wy[k] * (good(j) ? rows[j] : rows[i]);
            }
            plane[i] = static_cast<float>(s);
        }
}

// Returns with the stack untouched whenever Problem is set, since no plane is moved before both
// offsets are known.
TPlaneOffsets AlignColourPlanes(TImageStack& stack, TResampling kernel)
{
    TPlaneOffsets result;
    if (!stack.Colour)
        return result;
    const int w = stack.Width, h = stack.Height;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<float> planes[3];
    std::vector<std::uint8_t> valid(n, 1);
    TPlane<TStackCell>* sums[3] = {&stack.SumR, &stack.SumG, &stack.SumB};
    for (int c = 0; c < 3; ++c) {
        const auto cells = sums[c]->All();
        if (cells.size() != n) {
            result.Problem = "the stack's colour planes are incomplete";
            return result;
        }
        planes[c].resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            planes[c][i] = cells[i].Weight > 0 ? cells[i].Value / cells[i].Weight : 0.0f;
            // A place counts only if all three colours have data there, so one mask serves both
            // comparisons.
            valid[i] = valid[i] && cells[i].Weight > 0;
        }
    }
    // Measured on the middle of the stack, at most MeasuredSide a side: the offsets are the same all
    // over, and a large surface stack need not be fitted whole.
    constexpr int MeasuredSide = 512;
    const int cw = std::min(w, MeasuredSide), ch = std::min(h, MeasuredSide);
    // The crop is centred: a stack 1200 wide is measured from column 344 on, for 512 columns.
    const int left = (w - cw) / 2, top = (h - ch) / 2;
    auto crop = [&](const auto& whole) {
        std::remove_cvref_t<decltype(whole)> part(static_cast<std::size_t>(cw) * ch);
        for (int y = 0; y < ch; ++y)
            std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(y + top) * w + left, cw,
                        part.begin() + static_cast<std::ptrdiff_t>(y) * cw);
        return part;
    };
    const std::vector<float> green = crop(planes[1]);
    const std::vector<std::uint8_t> validPart = crop(valid);
    TPlaneOffset* offsets[2] = {&result.Red, &result.Blue};
    for (int k = 0; k < 2; ++k)
        if (!MeasurePlaneOffset(crop(planes[k == 0 ? 0 : 2]), green, validPart, cw, ch, offsets[k]->X, offsets[k]->Y)) {
            result.Problem = "the stack holds too little detail to compare its colour planes";
            return result;
        }
    result.Measured = true;
    for (int k = 0; k < 2; ++k) {
        TPlaneOffset& o = *offsets[k];
        // Both axes must be below the limit to skip the plane: (0.02, 0.41) is moved by its full
        // offset on both axes.
        if (std::abs(o.X) < SmallestPlaneShift && std::abs(o.Y) < SmallestPlaneShift)
            continue;
        std::vector<float>& plane = planes[k == 0 ? 0 : 2];
        ShiftPlane(plane, valid, w, h, o.X, o.Y, kernel);
        auto cells = sums[k == 0 ? 0 : 2]->All();
        // The moved mean is multiplied by the unchanged weight, so that Value / Weight gives it
        // back. The kernels have negative weights and can undershoot beside bright edges, hence
        // the floor at 0.
        for (std::size_t i = 0; i < n; ++i)
            if (cells[i].Weight > 0)
                cells[i].Value = std::max(plane[i], 0.0f) * cells[i].Weight;
        o.Shifted = true;
    }
    return result;
}

std::string PlaneOffsetsText(const TPlaneOffsets& offsets)
{
    // A mono stack ends up here with an empty Problem and gets "not measured".
    if (!offsets.Measured)
        return "colour planes not aligned: " +
            (offsets.Problem.empty() ? std::string("not measured") : offsets.Problem);
    char text[200];
    auto one = [](const TPlaneOffset& o) {
        char part[80];
        std::snprintf(part, sizeof part, "%+.2f, %+.2f px%s", o.X, o.Y, o.Shifted ? " (moved back)" : " (left)");
        return std::string(part);
    };
    // The strings returned by one live until the end of this statement, which keeps the c_str
    // pointers valid during the call.
    std::snprintf(text, sizeof text, "colour planes against green: red %s, blue %s", one(offsets.Red).c_str(),
                  one(offsets.Blue).c_str());
    return text;
}

}  // namespace ph
