// The finishing stage on small scenes made here: deconvolution against the scene it was blurred from,
// the PSF estimate on a limb of known blur, the wavelet layers, the range hold and the preset text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "restoration/deconvolution.h"
#include "restoration/finishImage.h"
#include "restoration/finishSettings.h"
#include "restoration/psf.h"
#include "restoration/psfEstimate.h"
#include "restoration/wavelets.h"

namespace ph {
namespace {

/// A w x h scene of fine detail: a bright disc with dark spots, bars 2 and 3 pixels wide and single
/// bright points, on a dark sky (fractions of full scale).
TFloatPlane Scene(int w, int h)
{
    TFloatPlane v(static_cast<std::size_t>(w) * h, 0.05f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& p = v[static_cast<std::size_t>(y) * w + x];
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            if (r < w * 0.35)
                p = 0.6f + 0.2f * static_cast<float>((x / 3 + y / 5) % 2);
            if (std::hypot(x - w * 0.4, y - h * 0.45) < 2.5)
                p = 0.2f;
            if (y > h / 2 + 4 && y < h / 2 + 12 && x > w / 2 && x % 5 < 2)
                p = 0.95f;
            if ((x == 6 || x == w - 7) && y % 9 == 4)
                p = 0.9f;
        }
    return v;
}

TFloatPlane Blurred(const TFloatPlane& v, int w, int h, const TPsf& psf, double noise, unsigned seed)
{
    TFloatPlane out(v.size());
    Convolve(v.data(), out.data(), w, h, psf, 2);
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(noise));
    if (noise > 0)
        for (float& p : out)
            p += gauss(random);
    return out;
}

double RmsError(const TFloatPlane& a, const TFloatPlane& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST(Deconvolution, ASceneBlurredByAKnownPsfComesBackCloserToItself)
{
    const int w = 96, h = 80;
    const TFloatPlane scene = Scene(w, h);
    struct {
        const char* Name;
        TPsf Psf;
        TDeconvolutionKind Kind;
        double MaxShare;  ///< the error left, at most this share of the blurred image's
    } cases[] = {
        {"Richardson-Lucy, Gaussian 1.5", GaussianPsf(1.5), TDeconvolutionKind::RichardsonLucy, 0.7},
        {"Richardson-Lucy, Airy 2.5 with obstruction 0.3", AiryPsf(2.5, 0.3), TDeconvolutionKind::RichardsonLucy, 0.75},
        {"Wiener, Gaussian 1.5", GaussianPsf(1.5), TDeconvolutionKind::Wiener, 0.8},
    };
    for (const auto& c : cases) {
        const TFloatPlane blurred = Blurred(scene, w, h, c.Psf, 0.002, 7);
        TFloatPlane restored = blurred;
        if (c.Kind == TDeconvolutionKind::RichardsonLucy) {
            TRichardsonLucySettings settings;
            settings.Noise = 0.002;
            settings.MaxIterations = 200;
            (void)RichardsonLucy(restored, w, h, c.Psf, settings, 2);
        } else {
            WienerFilter(restored, w, h, c.Psf, 1e-3, 2);
        }
        EXPECT_LT(RmsError(restored, scene), c.MaxShare * RmsError(blurred, scene)) << c.Name;
    }
}

TEST(Deconvolution, TheNoiseMeasuredInTheDataDecidesWhenRichardsonLucyStops)
{
    const int w = 96, h = 80;
    const TFloatPlane scene = Scene(w, h);
    const TPsf psf = GaussianPsf(1.5);
    struct {
        double Noise;
        const char* Stop;
        int AtMost;
    } cases[] = {
        {0.03, "fit reached the noise", 5},  // noisy: a few steps and the noise would be fitted
        {0.003, nullptr, 40},                // cleaner: more steps are worth taking
        {0.0, "limit", 40},                  // no noise measured: only the limit stops it
    };
    int before = 0;
    for (const auto& c : cases) {
        TFloatPlane restored = Blurred(scene, w, h, psf, c.Noise, 9);
        TRichardsonLucySettings settings;
        settings.Noise = c.Noise;
        settings.MaxIterations = 40;
        const TDeconvolutionReport report = RichardsonLucy(restored, w, h, psf, settings, 2);
        if (c.Stop) {
            EXPECT_EQ(report.Stop, c.Stop) << c.Noise;
        }
        EXPECT_LE(report.Iterations, c.AtMost) << c.Noise;
        EXPECT_GE(report.Iterations, before) << c.Noise << ": less noise, no fewer iterations";
        before = report.Iterations;
    }
}

TEST(Psf, EveryKindSumsToOneAndItsSeparableTermsRebuildItsTaps)
{
    for (const TPsf& psf : {GaussianPsf(0.7), GaussianPsf(2.2), AiryPsf(1.8, 0.0), AiryPsf(3.0, 0.35)}) {
        const int n = 2 * psf.Radius + 1;
        double total = 0.0, worst = 0.0, peak = 0.0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double rebuilt = 0.0;
                for (std::size_t k = 0; k < psf.Terms.size(); ++k)
                    rebuilt += psf.Weights[k] * psf.Terms[k][static_cast<std::size_t>(x)] *
                        psf.Terms[k][static_cast<std::size_t>(y)];
                const double tap = psf.Taps[static_cast<std::size_t>(y) * n + x];
                total += tap;
                peak = std::max(peak, tap);
                worst = std::max(worst, std::abs(rebuilt - tap));
            }
        EXPECT_NEAR(total, 1.0, 1e-5) << psf.Description;
        EXPECT_LT(worst, 0.01 * peak) << psf.Description;
    }
    // One term for a Gaussian: it is separable.
    EXPECT_EQ(GaussianPsf(1.3).Terms.size(), 1u);
    // 1.22 x 550 nm x 2000 mm / 200 mm = 6.71 micrometres: 1.86 pixels of 3.6 micrometres.
    EXPECT_NEAR(AiryRadiusPixels(200, 2000, 3.6), 1.864, 0.01);
}

TEST(PsfEstimate, TheBlurOfALimbIsFoundOnAPlanetOfKnownBlur)
{
    const int w = 160, h = 140;
    // A flat disc with an exact, anti-aliased edge (8 x 8 samples a pixel) on a dark sky.
    TFloatPlane disc(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int inside = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                    inside += std::hypot(x + (i + 0.5) / 8 - 80.0, y + (j + 0.5) / 8 - 70.0) < 50.0;
            disc[static_cast<std::size_t>(y) * w + x] = 0.02f + 0.7f * static_cast<float>(inside) / 64.0f;
        }
    for (const double sigma : {0.9, 1.5, 2.5}) {
        const TFloatPlane blurred = Blurred(disc, w, h, GaussianPsf(sigma), 0.002, 3);
        const TPsfEstimate estimate = EstimatePsf(blurred, w, h, 0.002);
        ASSERT_TRUE(estimate.Found) << sigma << ": " << estimate.Problem;
        EXPECT_TRUE(estimate.Limb) << sigma;
        EXPECT_NEAR(estimate.EdgeSigma, sigma, 0.1 * sigma) << "the limb's blur";
        EXPECT_LT(estimate.Sigma, estimate.EdgeSigma) << "the disc's PSF is taken narrower than the limb's";
    }
    // A banded disc: inside, bands that brighten steadily and drop back every 16 pixels, whose many
    // edges (on sloping ground) must not outvote the limb.
    TFloatPlane banded = disc;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::hypot(x + 0.5 - 80.0, y + 0.5 - 70.0) < 47.0) {
                banded[static_cast<std::size_t>(y) * w + x] += 0.5f * static_cast<float>((y % 16) / 16.0) - 0.25f;
            }
    const TPsfEstimate bands = EstimatePsf(Blurred(banded, w, h, GaussianPsf(1.5), 0.002, 4), w, h, 0.002);
    ASSERT_TRUE(bands.Found) << bands.Problem;
    EXPECT_TRUE(bands.Limb) << "the bands' edges outvoted the limb";
    // Nothing but noise has no edges to measure.
    const TFloatPlane noise = Blurred(TFloatPlane(disc.size(), 0.3f), w, h, GaussianPsf(1.0), 0.002, 5);
    EXPECT_FALSE(EstimatePsf(noise, w, h, 0.002).Found);
}

TEST(PsfEstimate, TheBlurOfASurfaceIsFoundWhereRimsDropIntoShadowsFromSlopingWalls)
{
    // Craters lit from one side on a mid-grey ground: inside, the wall brightens linearly towards the
    // lit rim and darkens towards the shadowed one; the rim is a step; outside, the ground slopes back
    // to its level within 0.4 radii. No edge has level ground on either side. Anti-aliased (6 x 6
    // samples a pixel).
    const int w = 220, h = 180;
    struct TCrater {
        double X, Y, R;
    };
    const TCrater craters[] = {{40, 40, 14},   {110, 45, 10}, {180, 50, 18}, {50, 120, 20},
                               {120, 125, 12}, {180, 135, 9}, {85, 85, 8},   {150, 90, 11}};
    TFloatPlane ground(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int j = 0; j < 6; ++j)
                for (int i = 0; i < 6; ++i) {
                    const double px = x + (i + 0.5) / 6, py = y + (j + 0.5) / 6;
                    double v = 0.45;
                    for (const TCrater& c : craters) {
                        const double dx = (px - c.X) / c.R, dy = (py - c.Y) / c.R, d = std::hypot(dx, dy);
                        const double facing = d > 0 ? (0.8 * dx + 0.6 * dy) / d : 0.0;
                        if (d < 1.0)
                            v += 0.22 * facing * d - 0.04;
                        else if (d < 1.4)
                            v += (0.05 - 0.12 * facing) * (1.4 - d) / 0.4;
                    }
                    sum += v;
                }
            ground[static_cast<std::size_t>(y) * w + x] = static_cast<float>(sum / 36);
        }
    for (const double sigma : {0.8, 1.6}) {
        const TFloatPlane blurred = Blurred(ground, w, h, GaussianPsf(sigma), 0.002, 7);
        const TPsfEstimate estimate = EstimatePsf(blurred, w, h, 0.002);
        ASSERT_TRUE(estimate.Found) << sigma << ": " << estimate.Problem;
        EXPECT_FALSE(estimate.Limb) << sigma;
        EXPECT_NEAR(estimate.Sigma, sigma, 0.12 * sigma) << "the surface's blur";
    }
}

TEST(Wavelets, LayersSumBackToTheImageAndCarryTheirShareOfTheNoise)
{
    const int w = 256, h = 256;
    TFloatPlane noise(static_cast<std::size_t>(w) * h);
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (float& v : noise)
        v = gauss(random);
    const TWaveletLayers layers = WaveletLayers(noise.data(), w, h, 2);
    TFloatPlane rebuilt(noise.size());
    RebuildFromLayers(layers, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {}, rebuilt.data(), 2);
    double worst = 0.0;
    for (std::size_t i = 0; i < noise.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(rebuilt[i] - noise[i])));
    EXPECT_LT(worst, 1e-5);
    // Unit white noise: each layer's deviation is its share (within the scatter of 65536 samples,
    // more for the coarse layers, whose samples are few independent ones).
    for (std::size_t k = 0; k < WaveletLayerCount; ++k) {
        double squares = 0.0;
        for (const float v : layers.Layer[k])
            squares += static_cast<double>(v) * v;
        const double deviation = std::sqrt(squares / static_cast<double>(layers.Layer[k].size()));
        EXPECT_NEAR(deviation, LayerNoiseShare[k], (0.03 + 0.05 * static_cast<double>(k)) * LayerNoiseShare[k])
            << "layer " << k + 1;
    }
    EXPECT_NEAR(NoiseOf(layers.Layer[0]), 1.0, 0.03);
}

TEST(RangeHold, NothingRingsPastTheDataAtAHardEdge)
{
    const int w = 64, h = 48;
    // A hard edge between 0.1 and 0.9, blurred: the stack of a limb.
    TFloatPlane edge(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            edge[static_cast<std::size_t>(y) * w + x] = x < w / 2 ? 0.1f : 0.9f;
    // A colour stack: a second plane at half the first's brightness, which must stay within its own
    // range (not the brighter plane's).
    const TFloatPlane stack = Blurred(edge, w, h, GaussianPsf(1.5), 0.0, 1);
    TFloatPlane dim(stack.size());
    std::transform(stack.begin(), stack.end(), dim.begin(), [](float v) { return 0.5f * v; });
    TFinishSettings rl;  // a PSF too wide for the data rings
    rl.Psf = TPsfKind::Gaussian;
    rl.Sigma = 2.0;
    rl.MaxIterations = 100;
    TFinishSettings wiener = rl;
    wiener.Deconvolution = TDeconvolutionKind::Wiener;
    wiener.WienerNoise = 1e-3;
    TFinishSettings layers;
    layers.Deconvolution = TDeconvolutionKind::None;
    layers.Gains = {3, 2, 1.5, 1, 1, 1};
    const std::vector<std::pair<const char*, TFinishSettings>> cases = {
        {"Richardson-Lucy", rl}, {"Wiener", wiener}, {"wavelet gains", layers}};
    const std::vector<TFloatPlane> colours{stack, dim};
    TStackMeasure measure = MeasureStack(colours, w, h, 2);
    measure.Noise = {0.001, 0.0005};
    for (const auto& [name, settings] : cases) {
        for (const bool hold : {false, true}) {
            TFinishSettings s = settings;
            s.HoldRange = hold;
            std::vector<TFloatPlane> planes = colours;
            TFinishReport report;
            ASSERT_TRUE(FinishPlanes(planes, w, h, s, measure, 2, report)) << name << report.Problem;
            for (std::size_t p = 0; p < planes.size(); ++p) {
                const auto [low, high] = std::minmax_element(colours[p].begin(), colours[p].end());
                const auto [least, most] = std::minmax_element(planes[p].begin(), planes[p].end());
                const double beyond = std::max(*most - *high, *low - *least);
                if (hold) {
                    EXPECT_LE(beyond, 0.0025 * (*high - *low)) << name << ", plane " << p << " rings past its range";
                } else {
                    EXPECT_GT(beyond, 0.01 * (*high - *low))
                        << name << ": without the hold the scene should ring (the case tests nothing)";
                }
            }
        }
    }
}

TEST(Presets, SettingsRoundTripThroughTheTextAndBadLinesAreNamed)
{
    TFinishSettings airy;
    airy.Psf = TPsfKind::Airy;
    airy.AiryRadius = 2.37;
    airy.Obstruction = 0.33;
    airy.Gains = {1.8, 1.4, 1.1, 1, 0.9, 1};
    airy.Denoise = {2.5, 1, 0.25, 0, 0, 0};
    TFinishSettings wiener;
    wiener.Deconvolution = TDeconvolutionKind::Wiener;
    wiener.Psf = TPsfKind::Gaussian;
    wiener.Sigma = 1.15;
    wiener.WienerNoise = 0.004;
    wiener.HoldRange = false;
    TFinishSettings none;
    none.Deconvolution = TDeconvolutionKind::None;
    none.MaxIterations = 7;
    none.Regularisation = 0;
    for (const TFinishSettings& s : {TFinishSettings{}, airy, wiener, none}) {
        TFinishSettings read;
        std::string error;
        EXPECT_TRUE(ParsePreset(FormatPreset(s), read, error)) << error;
        EXPECT_EQ(read, s) << FormatPreset(s);
    }
    struct {
        const char* Text;
        const char* Error;
    } bad[] = {
        {"psf = gauss:0\n", "line 1: the Gaussian's sigma must lie from 0.2 to 10, not 0"},
        {"# comment\n\nlayers = 1,2,x\n", "line 3: takes up to 6 numbers"},
        {"denoise = 1,1,1,1,1,1,1\n", "line 1: takes up to 6 numbers"},
        {"deconvolution = blind\n", "line 1: the deconvolution is rl, wiener or none, not 'blind'"},
        {"iterations = 2.5\n", "line 1: iterations takes a whole number"},
        {"sharpness = 3\n", "line 1: unknown setting 'sharpness'"},
        {"psf airy:2\n", "line 1: no '='"},
    };
    for (const auto& b : bad) {
        TFinishSettings s;
        std::string error;
        EXPECT_FALSE(ParsePreset(b.Text, s, error)) << b.Text;
        EXPECT_NE(error.find(b.Error), std::string::npos) << error;
        EXPECT_EQ(s, TFinishSettings{}) << "a refused preset changes nothing";
    }
}

}  // namespace
}  // namespace ph
