/*
 * Checks the synthetic recordings and the tools that score a stack against their known truth. A
 * TSampleModel is built from TSampleOptions and renders frames, a truth image and the shift, blur
 * and transparency of each frame, so the tests can measure the pixels and compare them with what
 * the model reports. WriteSample puts the same data into a folder, from which ProveStack and
 * GlobalShiftStack work. Fixed seeds keep the results repeatable, and tolerances absorb noise and
 * search steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "samplegen/sampleGenerator.h"
#include "samplegen/truthComparison.h"
#include "support/testFiles.h"

namespace ph::samplegen {
namespace {

// Small frames and few of them keep rendering quick, and the fixed seed makes two models built
// from the same options comparable pixel by pixel.
TSampleOptions Small(bool surface)
{
    TSampleOptions o;
    o.Width = 192;
    o.Height = 160;
    o.Frames = 6;
    o.Surface = surface;
    o.Seed = 11;
    return o;
}

TEST(SampleModel, SameSeedSameFramesOtherSeedOtherFrames)
{
    const TSampleModel a(Small(false)), b(Small(false));
    TSampleOptions other = Small(false);
    other.Seed = 12;
    const TSampleModel c(other);
    std::vector<std::uint16_t> fa, fb, fc;
    a.RenderFrame(4, fa);
    b.RenderFrame(4, fb);
    c.RenderFrame(4, fc);
    EXPECT_EQ(fa, fb);
    EXPECT_NE(fa, fc);
    EXPECT_DOUBLE_EQ(a.Displacement(3, 50.5, 20.25).X, b.Displacement(3, 50.5, 20.25).X);
    // 4095 is the largest 12-bit value, so noise and highlights must have been limited to the
    // sample range.
    EXPECT_LE(*std::max_element(fa.begin(), fa.end()), 4095);
}

/// The planet's centroid in a frame moves by the frame's global shift.
TEST(SampleModel, PlanetCentroidFollowsTheGlobalShift)
{
    TSampleOptions o = Small(false);
    // Without local distortion only the global shift moves the planet. The wide tip-tilt makes
    // that shift large against the tolerance of 0.25 pixel.
    o.LocalAmplitude = 0.0;
    o.TipTiltSigma = 4.0;
    const TSampleModel model(o);
    TImgWordRGB truth;
    model.RenderTruth(0.0, truth);
    // Brightness-weighted mean position. Values below the sky level count as zero, since a
    // negative weight would push the result away from the object.
    auto centroid = [&](auto value) {
        double sx = 0, sy = 0, s = 0;
        for (int y = 0; y < o.Height; ++y)
            for (int x = 0; x < o.Width; ++x) {
                const double v = std::max(0.0, value(x, y));
                sx += v * x;
                sy += v * y;
                s += v;
            }
        return TShift{sx / s, sy / s};
    };
    // The sky has to be subtracted, because an even background pulls the centroid towards the
    // image centre and hides part of the shift. The truth is stored multiplied by SampleScale and
    // the frames are not, so each gets its own sky level.
    const double sky = 0.015 * model.FullScale() * model.SampleScale();
    const TShift still = centroid([&](int x, int y) { return truth.R.Data[y][x] - sky; });
    for (int f = 0; f < o.Frames; ++f) {
        std::vector<std::uint16_t> frame;
        model.RenderFrame(f, frame);
        const double frameSky = 0.015 * model.FullScale();
        const TShift moved = centroid([&](int x, int y) { return frame[y * o.Width + x] - frameSky; });
        EXPECT_NEAR(moved.X - still.X, model.Truth(f).ShiftX, 0.25) << f;
        EXPECT_NEAR(moved.Y - still.Y, model.Truth(f).ShiftY, 0.25) << f;
    }
}

/// Block matching against the truth finds the displacement the model reports at that point.
TEST(SampleModel, LocalDisplacementMatchesThePixels)
{
    TSampleOptions o = Small(true);
    // A field smooth enough to be nearly uniform over the matched block.
    o.LocalAmplitude = 2.0;
    o.LocalScale = 80.0;
    o.SeeingMin = 0.2;
    o.SeeingMax = 0.25;
    o.DriftX = 3.0;
    o.DriftY = -2.0;
    const TSampleModel model(o);
    const int half = 8;
    for (int f : {1, 4}) {
        std::vector<std::uint16_t> frame;
        model.RenderFrame(f, frame);
        TImgWordRGB truth;
        // Rendered with the frame's own blur, so that displacement is the main difference left for
        // the matching to find.
        model.RenderTruth(model.Truth(f).BlurSigma, truth);
        // Brings frame samples to the truth's level: up by the sample scale, and up again by what
        // the transparency took away.
        const double scale = model.SampleScale() / model.Truth(f).Transparency;
        // Bilinear reading between pixels: at x = 10.25 the columns 10 and 11 weigh 0.75 and 0.25.
        // It has no bounds check, so blocks and search range must stay clear of the border; the
        // lowest row touched here is 50 - 8 - 7 = 35.
        auto truthAt = [&](double x, double y) {
            const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
            const double fx = x - ix, fy = y - iy;
            auto t = [&](int a, int b) { return static_cast<double>(truth.R.Data[b][a]); };
            return (t(ix, iy) * (1 - fx) + t(ix + 1, iy) * fx) * (1 - fy) +
                (t(ix, iy + 1) * (1 - fx) + t(ix + 1, iy + 1) * fx) * fy;
        };
        for (const auto& [px, py] : {std::pair{60, 50}, std::pair{130, 100}, std::pair{96, 80}}) {
            double best = 1e300, bestX = 0, bestY = 0;
            // Tries every shift within 7 pixels in steps of 0.1. The drift of 3 and -2 plus the
            // local part must fit in that range, and the tolerance of 0.3 allows for three steps.
            for (double sy = -7; sy <= 7; sy += 0.1)
                for (double sx = -7; sx <= 7; sx += 0.1) {
                    double cost = 0;
                    for (int y = py - half; y < py + half; ++y)
                        for (int x = px - half; x < px + half; ++x) {
                            // What lies at x in the frame came from x - sx in the truth, which
                            // gives the shift found the same sign as Displacement.
                            const double d = frame[y * o.Width + x] * scale - truthAt(x - sx, y - sy);
                            cost += d * d;
                        }
                    if (cost < best) {
                        best = cost;
                        bestX = sx;
                        bestY = sy;
                    }
                }
            const TShift d = model.Displacement(f, px, py);
            EXPECT_NEAR(bestX, d.X, 0.3) << "frame " << f << " at " << px << "," << py;
            EXPECT_NEAR(bestY, d.Y, 0.3) << "frame " << f << " at " << px << "," << py;
        }
    }
}

TEST(SampleModel, SeeingVariesStronglyAndFewFramesAreSharp)
{
    TSampleOptions o;
    o.Frames = 2000;
    o.Width = 64;
    o.Height = 48;
    const TSampleModel model(o);
    int sharp = 0;
    double lo = 1e9, hi = 0, localSq = 0;
    for (int f = 0; f < o.Frames; ++f) {
        const auto& t = model.Truth(f);
        lo = std::min(lo, t.BlurSigma);
        hi = std::max(hi, t.BlurSigma);
        // Counts frames whose seeing lies in the lowest quarter of its range. Of 2000 frames, more
        // than 40 and fewer than 500 may be that sharp.
        sharp += t.SeeingSigma < o.SeeingMin + 0.25 * (o.SeeingMax - o.SeeingMin);
        const TShift l = model.LocalDisplacement(f, 31.0, 17.0);
        localSq += l.X * l.X + l.Y * l.Y;
        EXPECT_GE(t.Transparency, 0.7);
        EXPECT_LE(t.Transparency, 1.0);
    }
    EXPECT_GT(hi / lo, 2.5);
    EXPECT_GT(sharp, o.Frames / 50);
    EXPECT_LT(sharp, o.Frames / 4);
    // The sum holds the squares of both axes, so the further division by 2 gives the rms along one
    // axis.
    const double rms = std::sqrt(localSq / o.Frames / 2);
    EXPECT_GT(rms, 0.2 * o.LocalAmplitude);
    EXPECT_LT(rms, 2.0 * o.LocalAmplitude);
}

TEST(SampleModel, SeeingThatVariesAcrossTheFieldBlursSomePlacesMoreThanOthers)
{
    TSampleOptions even = Small(true);
    even.Width = 320;
    even.Height = 240;
    // Copied after the size is set, so the two models differ in SeeingSpread alone.
    TSampleOptions varied = even;
    varied.SeeingSpread = 0.6;
    const TSampleModel a(even), b(varied);
    // Gradient energy per 40 x 40 block, the varied frame's against the even frame's (same seed:
    // same object, shifts, noise stream): the ratio changes across the field only when it varies.
    auto blockRatios = [&](int frame) {
        std::vector<std::uint16_t> fa, fb;
        a.RenderFrame(frame, fa);
        b.RenderFrame(frame, fb);
        std::vector<double> ratios;
        for (int by = 0; by < 6; ++by)
            for (int bx = 0; bx < 8; ++bx) {
                double ea = 0, eb = 0;
                // Starts one column into the block, so the left neighbour belongs to the same
                // block and, in the first column of blocks, to the same row.
                for (int y = by * 40; y < by * 40 + 40; ++y)
                    for (int x = bx * 40 + 1; x < bx * 40 + 40; ++x) {
                        const int k = y * 320 + x;
                        // The 16-bit samples are promoted to int before the subtraction, so a
                        // falling edge gives a negative difference and does not wrap round.
                        ea += std::pow(fa[k] - fa[k - 1], 2);
                        eb += std::pow(fb[k] - fb[k - 1], 2);
                    }
                // Both frames show the same scene, so the ratio largely removes how much detail a
                // block happens to contain and leaves the difference in blur.
                ratios.push_back(eb / ea);
            }
        return ratios;
    };
    for (int frame : {0, 5}) {
        const std::vector<double> r = blockRatios(frame);
        const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
        EXPECT_GT(*hi / *lo, 1.3) << frame;
    }
    TSampleOptions parsed;
    std::string error;
    ASSERT_TRUE(ParseSampleOptions(FormatSampleOptions(varied), parsed, error)) << error;
    EXPECT_EQ(parsed, varied);
}

TEST(CompareWithTruth, FindsTheRegisterBetweenQuarterPixels)
{
    // An image that is the truth seen from (x + 10.35, y + 20.6): on the quarter-pixel grid alone it
    // would be compared 0.1 pixel out of register.
    auto scene = [](double x, double y) {
        return 1000 + 400 * std::sin(x * 0.45) * std::cos(y * 0.37) + 300 * std::sin((x + y) * 0.21);
    };
    const int tw = 160, th = 120, w = 96, h = 64;
    std::vector<double> truth(static_cast<std::size_t>(tw) * th), image(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            truth[y * tw + x] = scene(x, y);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image[y * w + x] = scene(x + 10.35, y + 20.6);
    // The last two arguments lie 0.35 and 0.6 pixel away from the true register, so merely keeping
    // them would fail the checks below.
    const TComparison c = CompareWithTruth(image, w, h, truth, tw, th, 10.0, 20.0);
    EXPECT_NEAR(c.OffsetX, 10.35, 0.03);
    EXPECT_NEAR(c.OffsetY, 20.6, 0.03);
    EXPECT_GT(c.Psnr, 50.0);
}

TEST(ProveStack, TheStackAndTheGlobalStackAreMeasuredOnTheSamePartOfTheScene)
{
    // The global-shift stack itself, cut to an off-centre window as a stack's window may be, must
    // score as the global-shift stack does.
    TSampleOptions o = Small(true);
    o.Width = 256;
    o.Height = 192;
    o.Frames = 12;
    test::TTempDir dir;
    std::string error;
    ASSERT_TRUE(WriteSample(o, dir.Path(), false, nullptr, error)) << error;
    const TSampleModel model(o);
    std::vector<int> ranked(o.Frames);
    std::iota(ranked.begin(), ranked.end(), 0);
    // Sharpest first by the model's own blur. The stable sort keeps frames of equal blur in
    // recording order, so the ranking is repeatable.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](int a, int b) { return model.Truth(a).BlurSigma < model.Truth(b).BlurSigma; });
    const std::vector<double> global = GlobalShiftStack(dir.Path(), ranked, 6, error);
    // An ASSERT, because the loop below indexes into this stack and a failed call may return fewer
    // pixels.
    ASSERT_EQ(global.size(), static_cast<std::size_t>(o.Width) * o.Height) << error;
    TImgWord cut;
    SetImageSize(cut, 150, 110);
    // Takes columns 90 to 239 and rows 60 to 169 of the 256 x 192 stack. Clamping before adding
    // 0.5 rounds to the nearest value without overflow: 1234.6 becomes 1235, and 65535 stays
    // 65535.
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 150; ++x)
            cut.Data[y][x] =
                static_cast<std::uint16_t>(std::clamp(global[(y + 60) * o.Width + x + 90], 0.0, 65535.0) + 0.5);
    ASSERT_TRUE(WriteTiff16(dir.File("cut.tif"), cut, error)) << error;
    TStackProof proof;
    ASSERT_TRUE(ProveStack(dir.Path(), dir.File("cut.tif"), 50.0, proof, error, {}, 1, true)) << error;
    EXPECT_NEAR(proof.Stack.Psnr, proof.GlobalStack.Psnr, 0.2);
    EXPECT_NEAR(proof.Stack.Detail, proof.GlobalStack.Detail, 0.002);
    // The strong plain stack ranks the frames itself (by sharpness, not by the truth) and moves
    // them back exactly: close to the global stack of the truly sharpest frames.
    EXPECT_NEAR(proof.StrongStack.Psnr, proof.GlobalStack.Psnr, 1.0);
    EXPECT_NEAR(proof.StrongStack.Detail, proof.GlobalStack.Detail, 0.02);
}

TEST(SampleModel, SurfaceRecordingsDriftByTensOfPixels)
{
    TSampleOptions o = Small(true);
    o.Frames = 100;
    const TSampleModel model(o);
    // Measured from frame 0, as the first frame may already have a shift of its own.
    const double dx = model.Truth(99).ShiftX - model.Truth(0).ShiftX;
    const double dy = model.Truth(99).ShiftY - model.Truth(0).ShiftY;
    EXPECT_GT(std::hypot(dx, dy), 20.0);
}

TEST(WriteSample, WritesAReadableRecordingWithItsTruthAndKeepsExistingFiles)
{
    test::TTempDir dir;
    TSampleOptions o;
    o.Width = 64;
    o.Height = 48;
    o.Frames = 5;
    o.BitDepth = 8;
    o.Bayer = true;
    std::string error;
    int lastProgress = 0;
    ASSERT_TRUE(WriteSample(
        o, dir.Path(), false, [&](int done, int) { lastProgress = done; }, error))
        << error;
    EXPECT_EQ(lastProgress, 5);

    TTinyAvi reader;
    // The requested range reaches far beyond the recording, and the reader is expected to cut it
    // to the 5 frames present.
    ASSERT_TRUE(reader.OpenRecording(dir.File("sample.ser"), 0, 999999));
    EXPECT_EQ(reader.FrameCount(), 5);
    EXPECT_EQ(reader.ColorMode(), 8);
    EXPECT_EQ(reader.SerInfo().Camera, "ASI");
    TImgWord frame;
    ASSERT_TRUE(reader.ReadMonoFrame(4, frame));
    const TSampleModel model(o);
    std::vector<std::uint16_t> expected;
    model.RenderFrame(4, expected);
    // 8-bit samples are read into the upper byte of 16 bits, so a rendered 200 arrives as 51200.
    // The index is row 10, column 20 of a frame 64 wide.
    EXPECT_EQ(frame.Data[10][20], expected[10 * 64 + 20] * 256);

    TImgWordRGB truth;
    int channels = 0;
    ASSERT_TRUE(ReadTiff16(dir.File("truth_diffraction.tif"), truth, channels, error)) << error;
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(truth.Width, 64);

    std::ifstream csv(dir.File("truth.csv"));
    std::string header;
    // Takes the header line off first, so the loop below counts one row per frame.
    std::getline(csv, header);
    EXPECT_EQ(header, "frame,blur_sigma,seeing_sigma,shift_x,shift_y,transparency");
    int rows = 0;
    for (std::string line; std::getline(csv, line);)
        ++rows;
    EXPECT_EQ(rows, 5);

    std::ifstream optionsFile(dir.File("sample.txt"));
    std::stringstream text;
    text << optionsFile.rdbuf();
    TSampleOptions back;
    ASSERT_TRUE(ParseSampleOptions(text.str(), back, error)) << error;
    // The file holds the options as normalised for writing, so the comparison is with
    // Normalised(o) and not with o itself.
    EXPECT_EQ(back, Normalised(o));

    // The size shows what happened to the file: unchanged after the refused write, and smaller
    // after the permitted one, since 2 frames replace 5 and nothing of the longer recording may
    // remain.
    const auto size = std::filesystem::file_size(dir.File("sample.ser"));
    o.Frames = 2;
    EXPECT_FALSE(WriteSample(o, dir.Path(), false, nullptr, error));
    EXPECT_NE(error.find("already exists"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(dir.File("sample.ser")), size);
    EXPECT_TRUE(WriteSample(o, dir.Path(), true, nullptr, error)) << error;
    EXPECT_LT(std::filesystem::file_size(dir.File("sample.ser")), size);
}

}  // namespace
}  // namespace ph::samplegen
