/*
 * Scores stacked pictures against the known truth of a synthetic recording, and builds reference
 * stacks from the same frames to compare them with. Each score comes from CompareWithTruth, which
 * registers an image on the truth, fits gain and offset by least squares and then measures error,
 * fine detail and kept contrast. The sample folder's options rebuild the TSampleModel, whose
 * per-frame shifts and blurs say how to align and rank the frames, so sample.txt has to be read
 * before the other steps. Offsets have one meaning throughout: image pixel x shows truth pixel x +
 * offset, the opposite sign to a frame's shift.
 */
#include "samplegen/truthComparison.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <numeric>
#include <sstream>

#include "analysis/filters.h"
#include "analysis/fourier.h"
#include "analysis/quality.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "samplegen/sampleGenerator.h"

namespace ph::samplegen {

namespace {

/// Bilinear sample of a w x h image; 0 outside.
double SampleAt(const std::vector<double>& v, int w, int h, double x, double y)
{
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    // The right and lower neighbours are read even at weight 0, so a point exactly on the last
    // column or row counts as outside too: with w = 640, x must be below 639.
    if (ix < 0 || iy < 0 || ix + 1 >= w || iy + 1 >= h)
        return 0.0;
    const double fx = x - ix, fy = y - iy;
    const auto image = PlaneView(v, w, h);
    auto t = [&](int a, int b) { return image[b][a]; };
    return (t(ix, iy) * (1 - fx) + t(ix + 1, iy) * fx) * (1 - fy) +
        (t(ix, iy + 1) * (1 - fx) + t(ix + 1, iy + 1) * fx) * fy;
}

/// Bicubic (Catmull-Rom) sample of a w x h image; 0 where the 4 x 4 neighbourhood leaves it. It
/// shifts an image by a fraction of a pixel with far less blur than the bilinear sample.
double SampleCubic(const std::vector<double>& v, int w, int h, double x, double y)
{
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    // The kernel reads columns ix - 1 to ix + 2, so x has to lie in 1 <= x < w - 2, and y
    // likewise. Callers that average samples must bear in mind that the 0 given outside looks like
    // a dark pixel.
    if (ix < 1 || iy < 1 || ix + 2 >= w || iy + 2 >= h)
        return 0.0;
    double kx[4], ky[4];
    CatmullRomWeights(x - ix, kx);
    CatmullRomWeights(y - iy, ky);
    const auto image = PlaneView(v, w, h);
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        // Points at the leftmost of the four columns, so row[1] is the pixel at ix and carries the
        // weight kx[1].
        const double* row = image[iy - 1 + j].data() + (ix - 1);
        sum += ky[j] * (kx[0] * row[0] + kx[1] * row[1] + kx[2] * row[2] + kx[3] * row[3]);
    }
    return sum;
}

/// Separable Gaussian blur of a w x h image, edges clamped.
std::vector<double> Blur(const std::vector<double>& v, int w, int h, double sigma)
{
    // The kernel is cut at three sigma: sigma 1 gives r = 3 and 7 taps, sigma 3 gives r = 9 and 19
    // taps. Sigma must be above 0, because the weights divide by its square.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(2 * r + 1);
    for (int i = -r; i <= r; ++i)
        k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    const double total = std::accumulate(k.begin(), k.end(), 0.0);
    // The cut kernel is scaled to sum 1, so a flat area keeps its level and the difference of two
    // blurs is 0 there.
    for (double& x : k)
        x /= total;
    std::vector<double> tmp(v.size()), out(v.size());
    const auto in = PlaneView(v, w, h);
    const auto across = PlaneView(tmp, w, h), blurred = PlaneView(out, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * in[y][std::clamp(x + i, 0, w - 1)];
            across[y][x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * across[std::clamp(y + i, 0, h - 1)][x];
            blurred[y][x] = s;
        }
    return out;
}

/// The 2-D transform of a w x h image (rows, then columns), Hann-windowed after its mean is taken out.
std::vector<TComplex> WindowedSpectrum(const std::vector<double>& v, int w, int h)
{
    // The mean goes before the window is applied; otherwise the window would turn the constant
    // level into strong low-frequency terms that hide the image's own.
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    std::vector<TComplex> out(v.size());
    const auto in = PlaneView(v, w, h);
    const auto spectrum = PlaneView(out, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The window falls to nearly 0 at the borders, so the jump between opposite edges,
            // which the transform treats as neighbours, does not spread false power over the
            // frequencies.
            const double hann = (0.5 - 0.5 * std::cos(2 * std::numbers::pi * (x + 0.5) / w)) *
                (0.5 - 0.5 * std::cos(2 * std::numbers::pi * (y + 0.5) / h));
            spectrum[y][x] = (in[y][x] - mean) * hann;
        }
    const TFourier rows(w), columns(h);
    std::vector<TComplex> line(w);
    for (int y = 0; y < h; ++y) {
        std::copy_n(spectrum[y].begin(), w, line.begin());
        rows.Forward(line);
        std::copy(line.begin(), line.end(), spectrum[y].begin());
    }
    // The one line buffer serves both passes, so it takes the column length h before the columns
    // are transformed.
    line.resize(h);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[y] = spectrum[y][x];
        columns.Forward(line);
        for (int y = 0; y < h; ++y)
            spectrum[y][x] = line[y];
    }
    return out;
}

/// The contrast an image a keeps of the truth t at 0.18..0.22 cycles per pixel, where a(x) shows
/// t(x + (dx, dy)) (both w x h): the cross spectrum with the sub-pixel offset taken out as a phase,
/// over the truth's power.
double KeptContrast(const std::vector<double>& a, const std::vector<double>& t, int w, int h, double dx, double dy)
{
    // Both images get the same window and the same removal of the mean, so these largely cancel in
    // the ratio and an image equal to the truth gives 1.
    const auto aSpectrum = WindowedSpectrum(a, w, h), tSpectrum = WindowedSpectrum(t, w, h);
    const auto A = PlaneView(aSpectrum, w, h), T = PlaneView(tSpectrum, w, h);
    double cross = 0.0, power = 0.0;
    for (int ky = 0; ky < h; ++ky)
        for (int kx = 0; kx < w; ++kx) {
            // Indices past the middle stand for negative frequencies: with w = 320, kx = 64 is 0.2
            // cycles per pixel and kx = 256 is -0.2. The phase below needs the sign, not only the
            // size.
            const double fx = (kx <= w / 2 ? kx : kx - w) / static_cast<double>(w);
            const double fy = (ky <= h / 2 ? ky : ky - h) / static_cast<double>(h);
            const double f = std::hypot(fx, fy);
            if (f < 0.18 || f > 0.22)
                continue;
            // If a(x) = t(x + d), then A = T * exp(2 pi i f d); the factor with the minus sign
            // undoes that, leaving the truth's power times the contrast kept. Only the real part
            // in step with the truth adds up, so noise unrelated to the truth tends to cancel
            // instead of counting as contrast.
            cross += (A[ky][kx] * std::conj(T[ky][kx]) * std::polar(1.0, -2 * std::numbers::pi * (fx * dx + fy * dy)))
                         .real();
            power += std::norm(T[ky][kx]);
        }
    return power > 0.0 ? cross / power : 0.0;
}

// Pearson correlation of two equally long lists, from -1 to 1. Neither a gain above 0 nor an added
// constant changes it, so callers need not match brightness first. Where either list is constant,
// or both are empty, the result is 0 instead of a division by zero.
double Correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

}  // namespace

// Registers the image near (ox, oy) on the truth and scores its central half. With refine, offsets
// up to 3 pixels away are tried first; without it the image is judged exactly at (ox, oy), so a
// misplaced plane pays for its displacement. The fit maps the image onto the truth's brightness,
// so differences in gain and background do not count as error.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th, double ox, double oy, bool refine)
{
    const auto imageRows = PlaneView(image, w, h);
    auto pixel = [&](int x, int y) { return imageRows[y][x]; };
    // Only the central half in each direction is scored, for instance columns 160 to 479 of 640,
    // which keeps the edges of a stack or a shifted frame out of the result.
    const int x0 = w / 4, x1 = 3 * w / 4, y0 = h / 4, y1 = 3 * h / 4;
    TComparison best;
    double bestError = 1e300, bestA = 1, bestB = 0;
    // Tries one offset in two passes: the first gathers the sums of the line fit truth = a * image
    // + b, the second measures what error that fit leaves. The best offset so far is kept together
    // with its a and b, which the detail and contrast measures reuse later.
    auto evaluate = [&](double sx0, double sy0) {
        double sxx = 0, sx = 0, sxy = 0, sy = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double t = SampleAt(truth, tw, th, x + sx0, y + sy0), v = pixel(x, y);
                sxx += v * v;
                sx += v;
                sxy += v * t;
                sy += t;
                n += 1;
            }
        // This is 0 when the image is constant over the region; no line can be fitted then, and
        // the offset is passed over.
        const double denominator = n * sxx - sx * sx;
        if (n == 0 || denominator == 0)
            return;
        // Closed form of the least-squares line. Image values 10 and 20 against truth values 25
        // and 45 give a = (2 * 1150 - 30 * 70) / (2 * 500 - 900) = 2 and b = (70 - 60) / 2 = 5.
        const double a = (n * sxy - sx * sy) / denominator, b = (sy - a * sx) / n;
        double e2 = 0, peak = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double t = SampleAt(truth, tw, th, x + sx0, y + sy0);
                const double v = a * pixel(x, y) + b;
                e2 += (v - t) * (v - t);
                peak = std::max(peak, t);
            }
        const double rms = std::sqrt(e2 / n);
        if (rms < bestError && rms > 0) {
            bestError = rms;
            // The peak is the truth's largest value inside the region, not full scale: a peak of
            // 40000 with an rms of 400 gives 20 * log10(100) = 40 dB. Scores are therefore
            // comparable only where they cover the same part of the scene.
            best.Psnr = 20 * std::log10(peak / rms);
            best.OffsetX = sx0;
            best.OffsetY = sy0;
            bestA = a;
            bestB = b;
        }
    };
    // Quarter pixels over +-3, then twentieths around the best: a stack whose geometry lies between
    // the quarter-pixel steps would otherwise be compared a little out of register (on the sharp
    // truth of excellent seeing that alone costs up to 2 dB), and one that lies on them (as the
    // global-shift stack does) would not.
    const double reach = refine ? 3.0 : 0.0;
    // A quarter is exact in binary, so the loops reach +3 without rounding drift: 25 steps each
    // way, 625 offsets. With a reach of 0 they run once, at (ox, oy) itself.
    for (double dy = -reach; dy <= reach; dy += 0.25)
        for (double dx = -reach; dx <= reach; dx += 0.25)
            evaluate(ox + dx, oy + dy);
    // The centre is copied first because evaluate changes best while the finer search runs. Five
    // steps of 0.05 reach the neighbouring quarter-pixel positions, and the centre itself has
    // already been measured.
    const double cx = best.OffsetX, cy = best.OffsetY;
    for (int j = -5; j <= 5 && refine; ++j)
        for (int i = -5; i <= 5; ++i)
            if (i != 0 || j != 0)
                evaluate(cx + 0.05 * i, cy + 0.05 * j);
    // Fine detail: the band-pass of the fitted image against the band-pass of the truth.
    const int margin = 10;
    // The region is widened by 10 pixels because the wider blur below reaches 9 pixels. After the
    // margin is cut off again, the band-pass values left have seen no clamped edge of the cut-out.
    const int rx0 = std::max(0, x0 - margin), rx1 = std::min(w, x1 + margin);
    const int ry0 = std::max(0, y0 - margin), ry1 = std::min(h, y1 + margin);
    const int rw = rx1 - rx0, rh = ry1 - ry0;
    // An image of 20 pixels or fewer in width or height leaves nothing inside the margins; it
    // returns with the error and offset measured, but without detail or kept contrast.
    if (rw <= 2 * margin || rh <= 2 * margin)
        return best;
    std::vector<double> a(static_cast<std::size_t>(rw) * rh), t(a.size());
    const auto fitted = PlaneView(a, rw, rh), expected = PlaneView(t, rw, rh);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            fitted[y][x] = bestA * pixel(rx0 + x, ry0 + y) + bestB;
            expected[y][x] = SampleAt(truth, tw, th, rx0 + x + best.OffsetX, ry0 + y + best.OffsetY);
        }
    // The difference of a blur of sigma 1 and one of sigma 3 drops both pixel noise and broad
    // shading, leaving structure a few pixels in size. The correlation of these bands then judges
    // detail that the large-scale brightness would otherwise dominate.
    auto band = [&](const std::vector<double>& v) {
        const auto finePlane = Blur(v, rw, rh, 1.0), coarsePlane = Blur(v, rw, rh, 3.0);
        const auto fine = PlaneView(finePlane, rw, rh), coarse = PlaneView(coarsePlane, rw, rh);
        std::vector<double> inner;
        for (int y = margin; y < rh - margin; ++y)
            for (int x = margin; x < rw - margin; ++x)
                inner.push_back(fine[y][x] - coarse[y][x]);
        return inner;
    };
    best.Detail = Correlation(band(a), band(t));
    // Kept contrast: the truth taken at the whole part of the offset, its fraction as a phase.
    const int cw = x1 - x0, chh = y1 - y0;
    // Rounding down keeps the fraction in 0..1 for negative offsets too: -2.3 becomes -3 and 0.7.
    // Taking the truth at whole pixels avoids interpolating it, which would lower its contrast in
    // the very band being measured.
    const double nx = std::floor(best.OffsetX), ny = std::floor(best.OffsetY);
    std::vector<double> own(static_cast<std::size_t>(cw) * chh), theirs(own.size());
    const auto ownRows = PlaneView(own, cw, chh), theirRows = PlaneView(theirs, cw, chh);
    const auto truthRows = PlaneView(truth, tw, th);
    for (int y = 0; y < chh; ++y)
        for (int x = 0; x < cw; ++x) {
            // The fitted gain matters here, unlike in the detail correlation: kept contrast is an
            // amplitude ratio, so the image has to be in the truth's units. The constant bestB
            // drops out with the mean.
            ownRows[y][x] = bestA * pixel(x0 + x, y0 + y) + bestB;
            // Positions beyond the truth repeat its edge pixel here, whereas SampleAt gives 0
            // there.
            const int tx = std::clamp(x0 + x + static_cast<int>(nx), 0, tw - 1),
                      ty = std::clamp(y0 + y + static_cast<int>(ny), 0, th - 1);
            theirRows[y][x] = truthRows[ty][tx];
        }
    best.Mtf = KeptContrast(own, theirs, cw, chh, best.OffsetX - nx, best.OffsetY - ny);
    return best;
}

// Finds the starting offset itself, for images whose place in the truth is unknown, then hands
// over to the overload above. The coarse search works in steps of 4 pixels, so a correct guess is
// about 2 pixels off at worst, within the 3 pixels the refinement covers.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th)
{
    // The first guess: the best correlation of 4 x 4-binned copies, the image's central half
    // against every placement in the truth.
    const int f = 4;
    // Sums each 4 x 4 block without dividing, since the correlation ignores scale. Columns and
    // rows that do not fill a block are dropped: a width of 642 gives 160 blocks. The binned size
    // is returned through bw and bh.
    auto bin = [f](const std::vector<double>& v, int width, int height, int& bw, int& bh) {
        bw = width / f;
        bh = height / f;
        std::vector<double> out(static_cast<std::size_t>(bw) * bh, 0.0);
        const auto in = PlaneView(v, width, height);
        const auto binned = PlaneView(out, bw, bh);
        for (int y = 0; y < bh * f; ++y)
            for (int x = 0; x < bw * f; ++x)
                binned[y / f][x / f] += in[y][x];
        return out;
    };
    int iw = 0, ih = 0, bw = 0, bh = 0;
    const auto smallPlane = bin(image, w, h, iw, ih);
    const auto truthSmallPlane = bin(truth, tw, th, bw, bh);
    const auto small = PlaneView(smallPlane, iw, ih), truthSmall = PlaneView(truthSmallPlane, bw, bh);
    const int x0 = iw / 4, x1 = 3 * iw / 4, y0 = ih / 4, y1 = 3 * ih / 4;
    // Lower than any correlation can be, so the first placement tried is always taken. If the
    // central half fits nowhere in the truth, the guess stays at (0, 0).
    double best = -2.0;
    int bestX = 0, bestY = 0;
    // The limits keep the image's central half wholly inside the truth while its outer parts may
    // hang over. With both 160 blocks wide, x0 = 40 and x1 = 120, so ox runs from -40 to 40, or
    // 160 pixels either way.
    for (int oy = -y0; oy + y1 <= bh; ++oy)
        for (int ox = -x0; ox + x1 <= bw; ++ox) {
            std::vector<double> a, b;
            a.reserve(static_cast<std::size_t>(x1 - x0) * (y1 - y0));
            b.reserve(a.capacity());
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    a.push_back(small[y][x]);
                    b.push_back(truthSmall[y + oy][x + ox]);
                }
            const double c = Correlation(a, b);
            if (c > best) {
                best = c;
                bestX = ox;
                bestY = oy;
            }
        }
    return CompareWithTruth(image, w, h, truth, tw, th, f * bestX, f * bestY);
}

/// The options a sample folder was made with ("sample.txt").
static bool ReadSampleFolderOptions(const std::string& folder, TSampleOptions& options, std::string& error)
{
    std::ifstream optionsFile(folder + "/sample.txt");
    std::ostringstream text;
    text << optionsFile.rdbuf();
    // A file that did not open and text that does not parse share one message; the parser's own
    // reason is appended when it gave one.
    if (optionsFile && ParseSampleOptions(text.str(), options, error))
        return true;
    error = "cannot read " + folder + "/sample.txt" + (error.empty() ? "" : ": " + error);
    return false;
}

/// The mean of the frames, each shifted back by its known global shift: bicubic, or with exact
/// set exactly (a Fourier shift).
static std::vector<double> ShiftedMean(const TSampleModel& model, const std::vector<int>& frames,
                                       const std::function<std::vector<double>(int)>& frameImage, int w, int h,
                                       bool exact = false)
{
    std::vector<double> mean(static_cast<std::size_t>(w) * h, 0.0);
    const auto meanRows = PlaneView(mean, w, h);
    for (const int f : frames) {
        auto image = frameImage(f);
        // The model's shifts are drawn pixels; the frames are binned.
        const double n = model.Options().Binning;
        // A feature at p lies at p + shift in the frame, so the pixel for x is read at x + shift.
        // A shift of 6 drawn pixels at binning 2 is 3 recorded pixels.
        const TShift t{model.Truth(f).ShiftX / n, model.Truth(f).ShiftY / n};
        if (exact) {
            FourierShift(image, w, h, t.X, t.Y);
            for (std::size_t k = 0; k < mean.size(); ++k)
                mean[k] += image[k];
            continue;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                meanRows[y][x] += SampleCubic(image, w, h, x + t.X, y + t.Y);
    }
    // Divides by the number of frames at every pixel, including those where a shifted frame had no
    // data and added 0. GlobalShiftStack counts frames per pixel instead. An empty list gives an
    // image of zeros.
    for (double& v : mean)
        v /= static_cast<double>(std::max<std::size_t>(frames.size(), 1));
    return mean;
}

/// The frames ranked by the sharpness measure on the whole frame, best first.
static std::vector<int> RankedBySharpness(int frames, const std::function<std::vector<double>(int)>& frameImage, int w,
                                          int h)
{
    std::vector<std::pair<double, int>> scored;
    TFrameInformation info;
    for (int f = 0; f < frames; ++f) {
        const auto image = frameImage(f);
        info.Image.Resize(w, h);
        auto all = info.Image.All();
        // Lifting by 1 and clamping hands the measure values from 1 to 65535, so no sample is 0
        // and the cast cannot overflow.
        for (std::size_t k = 0; k < image.size(); ++k)
            all[k] = static_cast<std::uint16_t>(std::clamp(std::nearbyint(image[k]) + 1.0, 1.0, 65535.0));
        // The score is negated so that the ascending sort puts the sharpest frame first; equal
        // scores fall back on the lower frame number.
        scored.emplace_back(-SharpnessQuality(info, 3, false, false), f);
    }
    std::stable_sort(scored.begin(), scored.end());
    std::vector<int> ranked;
    for (const auto& [score, f] : scored)
        ranked.push_back(f);
    return ranked;
}

/// How far image b leaves a's range at a's hard edges (a spans more than a quarter of its range within 3
/// pixels there), percent of a's range.
static double EdgeOvershoot(const std::vector<double>& a, const std::vector<double>& b, int w, int h)
{
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    // The floor on the range keeps a constant image from dividing by zero; it has no edges either,
    // so its result is 0. The image must not be empty, as both iterators are read.
    const double low = *lo, range = std::max(*hi - low, 1e-9);
    const auto rows = PlaneView(a, w, h), finished = PlaneView(b, w, h);
    double worst = 0.0;
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            double least = rows[y][x], most = rows[y][x];
            for (int j = -3; j <= 3; ++j)
                for (int i = -3; i <= 3; ++i) {
                    least = std::min(least, rows[y + j][x + i]);
                    most = std::max(most, rows[y + j][x + i]);
                }
            if (most - least <= 0.25 * range)
                continue;
            const double v = finished[y][x];
            // The excess is taken beyond the darkest and brightest values of the whole of a, not
            // of the neighbourhood. If a spans 1000 to 41000 and b reaches 42000 beside an edge,
            // that is 100 * 1000 / 40000 = 2.5 percent. Values inside the range leave worst at 0.
            worst = std::max({worst, v - (low + range), low - v});
        }
    return 100.0 * worst / range;
}

// Scores a stack beside references made from the same recording: the sharpest single frame, a mean
// of frames aligned by their true global shifts and, on request, one whose frames are picked by
// measured sharpness. Share is the percentage of frames to use; chosen, when given, replaces the
// ranking by true blur. On failure it returns false with error set, and proof may be partly
// filled.
bool ProveStack(const std::string& folder, const std::string& stackFile, double share, TStackProof& proof,
                std::string& error, const std::vector<int>& chosen, int channel, bool strongStack,
                const std::string& finishedFile)
{
    TSampleOptions options;
    if (!ReadSampleFolderOptions(folder, options, error))
        return false;
    const TSampleModel model(options);
    const bool bayer = options.Bayer;
    TImgWordRGB truthPicture, stackPicture;
    int channels = 0;
    if (!ReadTiff16(folder + "/truth_diffraction.tif", truthPicture, channels, error))
        return false;
    auto readPicture = [&](const std::string& file, TImgWordRGB& picture) {
        const bool png = file.size() > 4 && file.substr(file.size() - 4) == ".png";
        return png ? ReadPng(file, picture, channels, error) : ReadTiff16(file, picture, channels, error);
    };
    if (!readPicture(stackFile, stackPicture))
        return false;
    TImgWordRGB objectPicture, finishedPicture;
    // The object truth is optional: without that file the scores against the object, and the edge
    // overshoot, are not computed.
    const bool haveObject = std::ifstream(folder + "/truth_object.tif").good();
    if (haveObject && !ReadTiff16(folder + "/truth_object.tif", objectPicture, channels, error))
        return false;
    proof.Finished = !finishedFile.empty();
    if (proof.Finished && !readPicture(finishedFile, finishedPicture))
        return false;
    // The finished copy is later indexed with the stack's width and offsets, so a different size
    // would read the wrong pixels.
    if (proof.Finished &&
        (finishedPicture.Width != stackPicture.Width || finishedPicture.Height != stackPicture.Height)) {
        error = finishedFile + " is not of the stack's size";
        return false;
    }
    // Mono pictures hold the same samples in every channel.
    const int c = options.Rgb ? std::clamp(channel, 0, 2) : 1;
    auto plane = [c](const TImgWordRGB& picture) {
        return (c == 0 ? picture.R : c == 1 ? picture.G : picture.B).Data.All();
    };
    const auto truthG = plane(truthPicture), stackG = plane(stackPicture);
    const std::vector<double> truth(truthG.begin(), truthG.end()), stack(stackG.begin(), stackG.end());
    const int tw = truthPicture.Width, th = truthPicture.Height;

    TTinyAvi reader;
    // Brings samples to the 16-bit scale of the truth pictures: 255 * 256 = 65280 for 8-bit and
    // 4095 * 16 = 65520 for 12-bit data.
    reader.SetSerMultiplier(options.BitDepth == 8 ? 256 : 16);
    if (!reader.OpenRecording(folder + "/sample.ser", 0, 999999)) {
        error = "cannot open " + folder + "/sample.ser: " + reader.LastError();
        return false;
    }
    // A frame as an image of its channel (Bayer: green sites, the others from their four neighbours).
    TImgWord frame;
    TImgWordRGB colourFrame;
    auto frameImage = [&](int f) {
        if (options.Rgb) {
            (void)reader.ReadRGBFrame(f, colourFrame);
            frame = c == 0 ? colourFrame.R : c == 1 ? colourFrame.G : colourFrame.B;
        } else {
            (void)reader.ReadMonoFrame(f, frame);
        }
        // Frames are taken at the truth's size, which works because the truth files are written at
        // the recording's scale.
        std::vector<double> v(static_cast<std::size_t>(tw) * th);
        const auto image = PlaneView(v, tw, th);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const bool green = ((x + y) & 1) == 1;  // RGGB
                double value = frame.Data[y][x];
                // All direct neighbours of a red or blue site are green, so their mean estimates
                // green there. At the border only those inside count: the corner (0, 0) uses the
                // two at (1, 0) and (0, 1).
                if (bayer && !green) {
                    double s = 0;
                    int n = 0;
                    for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                        if (x + dx >= 0 && x + dx < tw && y + dy >= 0 && y + dy < th) {
                            s += frame.Data[y + dy][x + dx];
                            ++n;
                        }
                    value = s / n;
                }
                image[y][x] = value;
            }
        return v;
    };

    const int frames = options.Frames;
    std::vector<int> byBlur(frames);
    std::iota(byBlur.begin(), byBlur.end(), 0);
    std::stable_sort(byBlur.begin(), byBlur.end(),
                     [&](int a, int b) { return model.Truth(a).BlurSigma < model.Truth(b).BlurSigma; });

    proof.SharpestIndex = byBlur[0];
    const auto& sharpestTruth = model.Truth(proof.SharpestIndex);
    // The offset is minus the shift, since frame pixel x shows truth pixel x - shift. A ShiftX of
    // 7.6 at binning 2 is 3.8 recorded pixels and gives a starting offset of -4.
    proof.SharpestFrame = CompareWithTruth(frameImage(proof.SharpestIndex), tw, th, truth, tw, th,
                                           -std::nearbyint(sharpestTruth.ShiftX / options.Binning),
                                           -std::nearbyint(sharpestTruth.ShiftY / options.Binning));

    // The global-shift stack of the same share of the best frames.
    const int shareFrames = std::max(1, static_cast<int>(std::nearbyint(share / 100.0 * frames)));
    // A share of 10 percent of 300 frames gives 30, and a tiny share still gives one. The share
    // must not exceed 100, because the count marks the end of a range within byBlur.
    proof.GlobalFrames = shareFrames;
    std::vector<int> globalFrames(byBlur.begin(), byBlur.begin() + proof.GlobalFrames);
    // Frame numbers outside the recording are dropped, and one listed twice weighs twice.
    // GlobalFrames then reports the number really averaged, while the strong stack keeps the count
    // from share.
    if (!chosen.empty()) {
        globalFrames.clear();
        for (int f : chosen)
            if (f >= 0 && f < frames)
                globalFrames.push_back(f);
        if (globalFrames.empty()) {
            error = "none of the frames given lies in the recording";
            return false;
        }
        proof.GlobalFrames = static_cast<int>(globalFrames.size());
    }
    const std::vector<double> global = ShiftedMean(model, globalFrames, frameImage, tw, th);
    std::vector<double> strong;
    if (strongStack) {
        // This choice uses only what the images show, not the model's true blur; the true shifts
        // still align the frames, here by the exact Fourier shift.
        std::vector<int> best = RankedBySharpness(frames, frameImage, tw, th);
        best.resize(std::min(best.size(), static_cast<std::size_t>(shareFrames)));
        strong = ShiftedMean(model, best, frameImage, tw, th, true);
    }
    const int sw = stackPicture.Width, sh = stackPicture.Height;
    if (c == 1) {
        proof.Stack = CompareWithTruth(stack, sw, sh, truth, tw, th);
    } else {
        // Red and blue are scored where green registers, as a viewer sees the planes together: a
        // plane the stack left displaced against green (atmospheric dispersion) counts as displaced.
        const auto truthGreen = truthPicture.G.Data.All(), stackGreen = stackPicture.G.Data.All();
        const TComparison green = CompareWithTruth(std::vector<double>(stackGreen.begin(), stackGreen.end()), sw, sh,
                                                   std::vector<double>(truthGreen.begin(), truthGreen.end()), tw, th);
        proof.Stack = CompareWithTruth(stack, sw, sh, truth, tw, th, green.OffsetX, green.OffsetY, false);
    }

    // Both stacks are measured on the same part of the scene: where the stack shows the truth's view.
    // (Each comparison takes the central half of what it is given, and a stack's window is not the
    // frame: a planet's window, or a surface window grown or shrunk by the drift, would otherwise be
    // measured on other features than the global-shift stack, and features differ in what they score.)
    const int ox = static_cast<int>(std::lround(proof.Stack.OffsetX)),
              oy = static_cast<int>(std::lround(proof.Stack.OffsetY));
    // The overlap of the stack's window with the truth, in truth pixels; stack pixel (x - ox, y -
    // oy) shows truth pixel (x, y). With ox = -12 the overlap starts at truth column 0, which is
    // stack column 12.
    const int tx0 = std::max(0, ox), ty0 = std::max(0, oy);
    const int tx1 = std::min(tw, ox + sw), ty1 = std::min(th, oy + sh);
    const int rw = tx1 - tx0, rh = ty1 - ty0;
    if (rw >= 32 && rh >= 32) {
        std::vector<double> ownPart, globalPart, strongPart;
        const auto stackRows = PlaneView(stack, sw, sh), globalRows = PlaneView(global, tw, th);
        // Without a strong stack the vector is empty, so its view gets size 0 x 0 to match.
        const auto strongRows = PlaneView(strong, strongStack ? tw : 0, strongStack ? th : 0);
        for (int y = ty0; y < ty1; ++y)
            for (int x = tx0; x < tx1; ++x) {
                ownPart.push_back(stackRows[y - oy][x - ox]);
                globalPart.push_back(globalRows[y][x]);
                if (strongStack)
                    strongPart.push_back(strongRows[y][x]);
            }
        // The offset is re-based to the cut-out, whose first column is stack column tx0 - ox: an
        // offset of -12.4 with ox = -12 and tx0 = 0 becomes -0.4. From here on proof.Stack's
        // offsets refer to the cut-out, not to the stack file. Red and blue stay unrefined, so
        // their displacement against green still counts.
        proof.Stack = CompareWithTruth(ownPart, rw, rh, truth, tw, th, proof.Stack.OffsetX + (tx0 - ox),
                                       proof.Stack.OffsetY + (ty0 - oy), c == 1);
        // The global stack already lies on the truth's grid at zero shift, so its cut-out starts
        // at (tx0, ty0).
        proof.GlobalStack = CompareWithTruth(globalPart, rw, rh, truth, tw, th, tx0, ty0);
        if (strongStack)
            proof.StrongStack = CompareWithTruth(strongPart, rw, rh, truth, tw, th, tx0, ty0);
        if (haveObject) {
            // The same part of the scene against the object without optics: the stack where it was
            // registered above, the diffraction-limited image in place, the finished copy as the stack.
            const auto objectPlane = plane(objectPicture);
            const std::vector<double> object(objectPlane.begin(), objectPlane.end());
            const auto truthRows = PlaneView(truth, tw, th);
            std::vector<double> diffractionPart, finishedPart;
            const auto finishedPlane = proof.Finished ? plane(finishedPicture) : std::span<const std::uint16_t>();
            for (int y = ty0; y < ty1; ++y)
                for (int x = tx0; x < tx1; ++x) {
                    diffractionPart.push_back(truthRows[y][x]);
                    if (proof.Finished)
                        finishedPart.push_back(finishedPlane[static_cast<std::size_t>(y - oy) * sw + (x - ox)]);
                }
            const double sx = proof.Stack.OffsetX, sy = proof.Stack.OffsetY;
            proof.StackObject = CompareWithTruth(ownPart, rw, rh, object, tw, th, sx, sy, c == 1);
            proof.DiffractionObject = CompareWithTruth(diffractionPart, rw, rh, object, tw, th, tx0, ty0);
            if (proof.Finished) {
                // The finished copy starts from the stack's registration, as both cut-outs cover
                // the same pixels. The overshoot below takes the whole stack instead, because its
                // range and edges are needed.
                proof.FinishedObject = CompareWithTruth(finishedPart, rw, rh, object, tw, th, sx, sy, c == 1);
                proof.EdgeOvershoot =
                    EdgeOvershoot(stack, std::vector<double>(finishedPlane.begin(), finishedPlane.end()), sw, sh);
            }
        }
    } else {
        // With an overlap under 32 pixels either way there is no common part worth scoring: the
        // references are measured on the whole frame, the stack keeps its first score, and the
        // object scores are left out.
        proof.GlobalStack = CompareWithTruth(global, tw, th, truth, tw, th, 0.0, 0.0);
        if (strongStack)
            proof.StrongStack = CompareWithTruth(strong, tw, th, truth, tw, th, 0.0, 0.0);
    }
    return true;
}

/// A 16-bit TIF or PNG picture.
static bool ReadPicture(const std::string& file, TImgWordRGB& picture, std::string& error)
{
    int channels = 0;
    const bool png = file.size() > 4 && file.substr(file.size() - 4) == ".png";
    return png ? ReadPng(file, picture, channels, error) : ReadTiff16(file, picture, channels, error);
}

// Scores a stack drawn scale times finer than the recording and, when ordinaryFile is given, an
// ordinary stack enlarged to the same grid as the baseline to beat. The truth is rendered from the
// model, since the folder's files hold it only at the recording's scale.
bool ProveScaledStack(const std::string& folder, const std::string& stackFile, double scale,
                      const std::string& ordinaryFile, TScaledProof& proof, std::string& error, int channel)
{
    TSampleOptions options;
    if (!ReadSampleFolderOptions(folder, options, error))
        return false;
    const TSampleModel model(options);
    TImgWordRGB truthPicture, stackPicture;
    model.RenderTruth(options.DiffractionSigma, truthPicture, scale);
    if (!ReadPicture(stackFile, stackPicture, error))
        return false;
    // Mono pictures hold the same samples in every channel; Bayer samples are scored in green.
    const int c = options.Rgb ? std::clamp(channel, 0, 2) : 1;
    auto plane = [c](const TImgWordRGB& picture) -> const TImgWord& {
        return c == 0 ? picture.R : c == 1 ? picture.G : picture.B;
    };
    auto values = [](const TImgWord& p) {
        const auto all = p.Data.All();
        return std::vector<double>(all.begin(), all.end());
    };
    const std::vector<double> truth = values(plane(truthPicture));
    const int tw = truthPicture.Width, th = truthPicture.Height;
    // The registration found samples the truth between its pixels, which blurs it (and favours a
    // blurred image): the image is moved by the offset's fraction instead (exactly, a Fourier shift)
    // and compared at its whole part.
    auto compare = [&](std::vector<double> image, int w, int h) {
        // This first pass only supplies the sub-pixel registration; its scores are discarded. The
        // image is taken by value because the shift below changes it in place.
        const TComparison first = CompareWithTruth(image, w, h, truth, tw, th);
        const double ix = std::floor(first.OffsetX), iy = std::floor(first.OffsetY);
        // An offset of 5.3 has whole part 5, so the image is moved by -0.3 and its pixel x then
        // shows truth pixel x + 5. At a whole offset SampleAt returns the truth's pixels
        // unblended, and the search is switched off so that it stays there.
        FourierShift(image, w, h, ix - first.OffsetX, iy - first.OffsetY);
        TComparison exact = CompareWithTruth(image, w, h, truth, tw, th, ix, iy, false);
        // The second comparison knows only the whole offset, so the measured sub-pixel one is put
        // back for the caller.
        exact.OffsetX = first.OffsetX;
        exact.OffsetY = first.OffsetY;
        return exact;
    };
    proof.Stack = compare(values(plane(stackPicture)), stackPicture.Width, stackPicture.Height);
    proof.HasEnlarged = !ordinaryFile.empty();
    if (!proof.HasEnlarged)
        return true;
    TImgWordRGB ordinary;
    if (!ReadPicture(ordinaryFile, ordinary, error))
        return false;
    TImgWord enlarged;
    // Rounded to the nearest pixel: a width of 333 at scale 1.5 becomes 500. The comparison finds
    // its own offset, so this size need not equal the truth's.
    ResizeLanczos3(plane(ordinary), static_cast<int>(std::lround(ordinary.Width * scale)),
                   static_cast<int>(std::lround(ordinary.Height * scale)), enlarged);
    proof.Enlarged = compare(values(enlarged), enlarged.Width, enlarged.Height);
    return true;
}

// Averages, at each pixel, the first take frames of ranked that cover it, so pixels near the
// border draw on frames further down the list instead of going dark. The list must hold valid
// frame numbers, best first, and be longer than take for this to help. Returns an empty vector
// with error set on failure.
std::vector<double> GlobalShiftStack(const std::string& folder, const std::vector<int>& ranked, int take,
                                     std::string& error)
{
    TSampleOptions options;
    if (!ReadSampleFolderOptions(folder, options, error))
        return {};
    TTinyAvi reader;
    reader.SetSerMultiplier(options.BitDepth == 8 ? 256 : 16);
    if (options.Rgb || options.Bayer || !reader.OpenRecording(folder + "/sample.ser", 0, 999999)) {
        error = "cannot open " + folder + "/sample.ser as a mono recording";
        return {};
    }
    const TSampleModel model(options);
    const int w = reader.FrameWidth(), h = reader.FrameHeight();
    // All ranked frames are held at once because the loop below goes pixel by pixel. At 640 x 480
    // each takes about 2.5 MB as doubles, so 300 of them need some 740 MB.
    std::vector<std::vector<double>> images;
    TImgWord frame;
    for (const int f : ranked) {
        (void)reader.ReadMonoFrame(f, frame);
        const auto all = frame.Data.All();
        images.emplace_back(all.begin(), all.end());
    }
    std::vector<double> mean(static_cast<std::size_t>(w) * h, 0.0);
    const auto meanRows = PlaneView(mean, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            int n = 0;
            for (std::size_t k = 0; k < ranked.size() && n < take; ++k) {
                const auto& t = model.Truth(ranked[k]);
                const double sx = x + t.ShiftX / options.Binning, sy = y + t.ShiftY / options.Binning;
                // One pixel tighter than SampleCubic's own limit on the right and bottom, so its 0
                // for outside points never enters the sum. A skipped frame does not count towards
                // n, and the next one in the ranking takes its place.
                if (sx < 1 || sy < 1 || sx >= w - 3 || sy >= h - 3)
                    continue;
                sum += SampleCubic(images[k], w, h, sx, sy);
                ++n;
            }
            // A pixel that no ranked frame covers becomes 0.
            meanRows[y][x] = n > 0 ? sum / n : 0.0;
        }
    return mean;
}

}  // namespace ph::samplegen
