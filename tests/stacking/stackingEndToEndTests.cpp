// The quality proof: a stack of a generated recording against the generator's truth must beat the
// sharpest single frame by 3 dB, and a plain stack of the same share of the best frames shifted by
// the known global shifts in both error and fine detail. That second part is what shows that
// multi-point alignment and local stacking work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "analysis/filters.h"
#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "driver/processRecordings.h"
#include "recordings/calibration.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "samplegen/truthComparison.h"
#include "stacking/alignmentPoints.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

struct TProofCase {
    const char* Name;
    int Bits;
    bool Bayer;
    double SeeingMin = 0.3, SeeingMax = 3.2;  ///< Gaussian sigma of the seeing blur, pixels
    double Diffraction = 0.8;
    double LocalAmplitude = 2.0;  ///< moderate seeing: local distortions of a couple of pixels
};

class TQualityProof : public ::testing::TestWithParam<TProofCase> { };

TEST_P(TQualityProof, StackBeatsTheSharpestFrameAndAGlobalStack)
{
    const TProofCase& c = GetParam();
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 200;
    sample.Seed = 3;
    sample.BitDepth = c.Bits;
    sample.Bayer = c.Bayer;
    sample.SeeingMin = c.SeeingMin;
    sample.SeeingMax = c.SeeingMax;
    sample.DiffractionSigma = c.Diffraction;
    sample.LocalAmplitude = c.LocalAmplitude;
    test::TSampleRun run(sample);
    run.Options.TrackWidth = 30;
    run.Options.TrackHeight = 30;
    run.StackOneShare(10, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    ASSERT_GE(run.PlaceGrid(), 4);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    ASSERT_EQ(run.State.WrittenFiles.size(), 1u);

    std::string error;
    samplegen::TStackProof proof;
    ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), run.State.WrittenFiles[0], 10.0, proof, error, {}, 1, true))
        << error;
    std::printf("%s: stack %.2f dB / %.3f / MTF %.3f, sharpest frame %.2f dB / %.3f, global stack %.2f dB / %.3f, "
                "strong plain stack %.2f dB / %.3f / MTF %.3f\n",
                c.Name, proof.Stack.Psnr, proof.Stack.Detail, proof.Stack.Mtf, proof.SharpestFrame.Psnr,
                proof.SharpestFrame.Detail, proof.GlobalStack.Psnr, proof.GlobalStack.Detail, proof.StrongStack.Psnr,
                proof.StrongStack.Detail, proof.StrongStack.Mtf);
    EXPECT_GE(proof.Stack.Psnr, proof.SharpestFrame.Psnr + 3.0);
    EXPECT_GT(proof.Stack.Psnr, proof.GlobalStack.Psnr);
    EXPECT_GT(proof.Stack.Detail, proof.GlobalStack.Detail);
    // The strongest plain competitor: beaten in PSNR everywhere, and in the contrast kept at 0.2
    // cycles per pixel where the seeing varies (in excellent seeing its frames, every one about as
    // sharp, keep 0.82 where the stack keeps 0.79).
    EXPECT_GT(proof.Stack.Psnr, proof.StrongStack.Psnr);
    if (c.SeeingMax > 1.0) {
        EXPECT_GT(proof.Stack.Mtf, proof.StrongStack.Mtf);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, TQualityProof,
                         ::testing::Values(TProofCase{"Mono8", 8, false}, TProofCase{"BayerRGGB", 16, true},
                                           // excellent seeing on an undersampled telescope: every frame
                                           // about half a pixel, barely any local distortion
                                           TProofCase{"ExcellentSeeing", 16, false, 0.2, 0.35, 0.4, 0.3}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(QualityProof, AnRgbRecordingStacksToColourBetterThanItsFramesInEveryChannel)
{
    // Three colour samples per pixel (an RGB SER): stacked in colour through the frame cache, each
    // channel against its own truth. The global-shift stack takes the frames the stack used.
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 200;
    sample.Seed = 3;
    sample.BitDepth = 16;
    sample.Rgb = true;
    sample.LocalAmplitude = 2.0;
    test::TSampleRun run(sample);
    run.Options.TrackWidth = 30;
    run.Options.TrackHeight = 30;
    run.Options.LocalQuality = false;
    run.StackOneShare(10, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    EXPECT_EQ(run.State.Frames.ColourMode, 1);
    ASSERT_GE(run.PlaceGrid(), 4);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    ASSERT_EQ(run.State.WrittenFiles.size(), 1u);
    // Every pair's frame came from the cache; each frame was read once per stacking pass.
    EXPECT_EQ(run.State.ColourCacheLoads, 20);
    EXPECT_GT(run.State.ColourCacheHits, 0);
    const std::vector<int> chosen(run.State.Frames.Order.begin(), run.State.Frames.Order.begin() + 20);
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        std::string error;
        samplegen::TStackProof proof;
        ASSERT_TRUE(
            samplegen::ProveStack(run.Dir.Path(), run.State.WrittenFiles[0], 10.0, proof, error, chosen, channel))
            << error;
        std::printf("RGB channel %d: stack %.2f dB / %.3f, sharpest frame %.2f dB, global stack %.2f dB / %.3f\n",
                    channel, proof.Stack.Psnr, proof.Stack.Detail, proof.SharpestFrame.Psnr, proof.GlobalStack.Psnr,
                    proof.GlobalStack.Detail);
        EXPECT_GE(proof.Stack.Psnr, proof.SharpestFrame.Psnr + 3.0);
        EXPECT_GT(proof.Stack.Psnr, proof.GlobalStack.Psnr);
        EXPECT_GT(proof.Stack.Detail, proof.GlobalStack.Detail);
    }
}

TEST(QualityProof, CalibratedStackComesCloseToACleanCamerasStack)
{
    // The same sky through a camera with a dark pattern (offset, amp glow, hot pixels) and a flat
    // pattern (vignetting, dust donuts), and through a clean camera.
    double psnr[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        samplegen::TSampleOptions sample;
        sample.Width = 320;
        sample.Height = 240;
        sample.Frames = 120;
        sample.Seed = 3;
        sample.BitDepth = 16;
        sample.Calibration = k < 2;
        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;
        run.Options.TrackHeight = 30;
        run.StackOneShare(10, 50);
        if (k == 1) {
            std::string error;
            ASSERT_TRUE(LoadMaster(run.State.Calibration, false, run.File("master_dark.tif"), run.State.Reader, error))
                << error;
            ASSERT_TRUE(LoadMaster(run.State.Calibration, true, run.File("master_flat.tif"), run.State.Reader, error))
                << error;
        }
        const std::string file = run.StackToOneFile();
        ASSERT_FALSE(file.empty());
        std::string error;
        samplegen::TStackProof proof;
        ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), file, 10.0, proof, error)) << error;
        psnr[k] = proof.Stack.Psnr;
    }
    std::printf("uncalibrated %.2f dB, calibrated %.2f dB, clean camera %.2f dB\n", psnr[0], psnr[1], psnr[2]);
    EXPECT_GE(psnr[1], psnr[2] - 1.0);
    EXPECT_GE(psnr[1], psnr[0] + 3.0);
}

TEST(QualityProof, SubPixelStacksBeatWholePixelStacksOfTheSameFrames)
{
    // The same frames at the same points, added at their exact shift and at the nearest whole pixel.
    struct {
        const char* Name;
        samplegen::TSampleOptions Sample;
    } cases[] = {{"mono", {}}, {"Bayer", {}}, {"surface", test::SurfaceSample(60, 31)}};
    cases[0].Sample.Seed = 32;
    cases[1].Sample.Seed = 33;
    cases[1].Sample.Bayer = true;
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Sample.Width = 320;
        c.Sample.Height = 240;
        if (c.Sample.Frames == 300)
            c.Sample.Frames = 80;
        samplegen::TStackProof proofs[2];
        for (int k = 0; k < 2; ++k) {
            test::TSampleRun run(c.Sample);
            run.Options.SurfaceMode = c.Sample.Surface;
            if (!c.Sample.Surface) {
                run.Options.TrackWidth = 30;
                run.Options.TrackHeight = 30;
            }
            run.Options.SubPixelStacking = k == 0;
            run.StackOneShare(25, 50);
            const std::string file = run.StackToOneFile();
            ASSERT_FALSE(file.empty());
            std::string error;
            ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), file, 25.0, proofs[k], error)) << error;
        }
        std::printf("%s: sub-pixel %.2f dB / %.3f, whole pixels %.2f dB / %.3f\n", c.Name, proofs[0].Stack.Psnr,
                    proofs[0].Stack.Detail, proofs[1].Stack.Psnr, proofs[1].Stack.Detail);
        EXPECT_GT(proofs[0].Stack.Psnr, proofs[1].Stack.Psnr);
        // Bayer planes are shared between four cells (a slight blur) where mono frames are
        // sampled with the cubic: as much fine detail within a thousandth.
        EXPECT_GE(proofs[0].Stack.Detail, proofs[1].Stack.Detail - 0.001);
    }
}

TEST(QualityProof, DrizzledAndResampledStacksMatchTheFramesScaleStack)
{
    // An undersampled recording (telescope blur under half a pixel, good seeing), stacked at scale 1
    // (whole pixels), drizzled 1.5 X and 3.0 X, and resampled 200 %. Brought back to the frames'
    // scale, every stack must show the object where the scale-1 stack does, as sharp and as clean.
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 60;
    sample.Seed = 4;
    sample.BitDepth = 16;
    sample.DiffractionSigma = 0.4;
    sample.SeeingMin = 0.3;
    sample.SeeingMax = 0.9;
    struct {
        const char* Name;
        int Drizzle;
        bool Resample;
        int Written;  ///< width of the written image (the window is 240)
        const char* Part;
    } modes[] = {{"scale 1", 0, false, 240, "_ap"},
                 {"1.5 X", 1, false, 360, "_Drizzle15.tif"},
                 {"3.0 X", 2, false, 720, "_Drizzle30.tif"},
                 {"200 %", 0, true, 480, "_ap"}};
    samplegen::TStackProof proofs[4];
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(modes[k].Name);
        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;
        run.Options.TrackHeight = 30;
        run.Options.SubPixelStacking = false;
        run.Options.Drizzle = modes[k].Drizzle;
        run.Options.Resample200 = modes[k].Resample;
        run.StackOneShare(25, 50);
        std::string file = run.StackToOneFile(), error;
        ASSERT_FALSE(file.empty());
        EXPECT_NE(file.find(modes[k].Part), std::string::npos) << file;
        TImgWordRGB image, back;
        int channels = 0;
        ASSERT_TRUE(ReadTiff16(file, image, channels, error)) << error;
        ASSERT_EQ(image.Width, modes[k].Written);
        if (image.Width % 240 == 0 && image.Width > 240) {
            // A whole factor: each frame pixel is the mean of its block of the finer grid.
            const int f = image.Width / 240;
            SetImageSize(back.G, 240, 240);
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 240; ++x) {
                    double sum = 0;
                    for (int j = 0; j < f; ++j)
                        for (int i = 0; i < f; ++i)
                            sum += image.G.Data[f * y + j][f * x + i];
                    back.G.Data[y][x] = ClampToWord(sum / (f * f));
                }
        } else if (image.Width != 240) {
            ResizeCatmullRom(image.G, 240, 240, back.G);
        }
        if (image.Width != 240) {
            file = run.File("back.tif");
            ASSERT_TRUE(WriteTiff16(file, back.G, error)) << error;
        }
        ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), file, 25.0, proofs[k], error)) << error;
        std::printf("%s: %.2f dB / %.3f, offset (%.2f, %.2f)\n", modes[k].Name, proofs[k].Stack.Psnr,
                    proofs[k].Stack.Detail, proofs[k].Stack.OffsetX, proofs[k].Stack.OffsetY);
    }
    for (int k = 1; k < 4; ++k) {
        EXPECT_GT(proofs[k].Stack.Psnr, proofs[0].Stack.Psnr - 0.5) << modes[k].Name;
        EXPECT_GT(proofs[k].Stack.Detail, proofs[0].Stack.Detail - 0.003) << modes[k].Name;
        EXPECT_NEAR(proofs[k].Stack.OffsetX, proofs[0].Stack.OffsetX, 0.3) << modes[k].Name;
        EXPECT_NEAR(proofs[k].Stack.OffsetY, proofs[0].Stack.OffsetY, 0.3) << modes[k].Name;
    }
}

TEST(QualityProof, InExcellentSeeingTheStackBeatsAGlobalStackOfTheSameFrames)
{
    // Every frame about half a pixel: whatever the points and the stacking add must not cost more
    // than the seeing. The global-shift stack takes the very frames the stack used (frame quality,
    // not per point), shifted back by their true global shifts.
    for (const char* target : {"jupiter", "mars"}) {
        SCOPED_TRACE(target);
        samplegen::TSampleOptions sample;
        sample.Width = 320;
        sample.Height = 240;
        sample.Frames = 160;
        sample.Seed = 5;
        sample.BitDepth = 8;
        sample.Target = target;
        sample.SeeingMin = 0.3;
        sample.SeeingMax = 0.6;
        sample.LocalAmplitude = 0.3;
        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;
        run.Options.TrackHeight = 30;
        run.Options.LocalQuality = false;
        run.Options.MinBrightAuto = true;
        run.StackOneShare(25, 50);
        ASSERT_EQ(run.Analyse(), TRunResult::Completed);
        ASSERT_GE(run.PlaceGrid(), 3);
        ASSERT_EQ(run.Stack(), TRunResult::Completed);
        ASSERT_EQ(run.State.WrittenFiles.size(), 1u);
        const std::vector<int> chosen(run.State.Frames.Order.begin(), run.State.Frames.Order.begin() + 40);
        std::string error;
        samplegen::TStackProof proof;
        ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), run.State.WrittenFiles[0], 25.0, proof, error, chosen))
            << error;
        std::printf("%s: stack %.2f dB / %.3f, global stack of the same %d frames %.2f dB / %.3f\n", target,
                    proof.Stack.Psnr, proof.Stack.Detail, proof.GlobalFrames, proof.GlobalStack.Psnr,
                    proof.GlobalStack.Detail);
        EXPECT_EQ(proof.GlobalFrames, 40);
        EXPECT_GE(proof.Stack.Psnr, proof.GlobalStack.Psnr);
        EXPECT_GE(proof.Stack.Detail, proof.GlobalStack.Detail);
    }
}

}  // namespace
}  // namespace ph

namespace ph {
namespace {

TEST(QualityProof, DrizzleHoldsItsOwnAgainstTheEnlargedStack)
{
    // An undersampled recording (a camera binning 2 x 2: the telescope's blur a quarter of its
    // pixel), stacked plainly and drizzled, the drizzled stack scored against the truth at its scale
    // beside the plain stack enlarged with Lanczos-3. With frames enough the finer grid adds what
    // the frames agree on; with too few it adds nothing and says so. Either way it is no worse.
    struct {
        const char* Name;
        int Percent;  ///< of 80 frames
        int Drizzle;
        double Scale;
        bool Advice;  ///< "too few frames" expected
    } cases[] = {{"1.5 X, 24 frames", 30, 1, 1.5, false},
                 {"3.0 X, 24 frames", 30, 2, 3.0, false},
                 {"1.5 X, 4 frames", 5, 1, 1.5, true},
                 {"3.0 X, 4 frames", 5, 2, 3.0, true}};
    samplegen::TSampleOptions sample;
    sample.Width = 480;
    sample.Height = 360;
    sample.Binning = 2;
    sample.Frames = 80;
    sample.Seed = 46;
    sample.DiffractionSigma = 0.8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TSampleRun plain(sample), drizzled(sample);
        drizzled.Options.Drizzle = c.Drizzle;
        std::string files[2];
        test::TSampleRun* runs[2] = {&plain, &drizzled};
        for (int k = 0; k < 2; ++k) {
            runs[k]->StackOneShare(c.Percent, 40);
            files[k] = runs[k]->StackToOneFile();
            ASSERT_FALSE(files[k].empty());
        }
        bool advised = false;
        for (const std::string& e : drizzled.View.With("drizzle advice "))
            advised |= e.find("too few") != std::string::npos;
        samplegen::TScaledProof proof;
        std::string error;
        ASSERT_TRUE(samplegen::ProveScaledStack(drizzled.Dir.Path(), files[1], c.Scale, files[0], proof, error))
            << error;
        EXPECT_GT(proof.Stack.Psnr, proof.Enlarged.Psnr - 0.1);
        EXPECT_GT(proof.Stack.Mtf, proof.Enlarged.Mtf - 0.03);
        EXPECT_EQ(advised, c.Advice);
    }
}

}  // namespace
}  // namespace ph
