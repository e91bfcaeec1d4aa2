// Surface recordings end to end: stabilisation against the generator's drift, the quality proof,
// and two recordings queued together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "samplegen/truthComparison.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

using test::SurfaceSample;

TEST(SurfaceEndToEnd, StabilisationFollowsTheDrift)
{
    // Mild seeing, so that what the anchor sees is mostly the drift.
    test::TSampleRun run(SurfaceSample(150, 4, 0.6));
    run.Options.SurfaceMode = true;
    run.StackOneShare(10, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    EXPECT_TRUE(run.View.Saw("icon 1 1"));
    const TFrames& frames = run.State.Frames;
    ASSERT_TRUE(frames.StabilisationDone);

    // Shifts relative to frame 0 against the known drift of what the anchor sees: the global shift
    // plus the seeing's local displacement averaged over the anchor (the centre 80 x 56 pixels).
    const samplegen::TSampleModel model(run.Sample);
    auto anchorShift = [&](int f, double& x, double& y) {
        x = y = 0;
        int n = 0;
        for (int py = 120 - 28; py <= 120 + 28; py += 4)
            for (int px = 160 - 40; px <= 160 + 40; px += 4, ++n) {
                const samplegen::TShift d = model.Displacement(f, px, py);
                x += d.X;
                y += d.Y;
            }
        x /= n;
        y /= n;
    };
    double x0 = 0, y0 = 0, squares = 0.0, drift = 0.0;
    anchorShift(0, x0, y0);
    for (int f = 0; f < frames.Count; ++f) {
        double x = 0, y = 0;
        anchorShift(f, x, y);
        const double ex = frames.Frame(f).SurfaceShiftX - (x - x0);
        const double ey = frames.Frame(f).SurfaceShiftY - (y - y0);
        squares += ex * ex + ey * ey;
        if (std::getenv("PH_DEBUG"))
            std::printf("%d %7.2f %7.2f | %7.2f %7.2f | seeing %.2f\n", f, frames.Frame(f).SurfaceShiftX,
                        frames.Frame(f).SurfaceShiftY, x - x0, y - y0, model.Truth(f).SeeingSigma);
        drift = std::max(drift, std::hypot(x - x0, y - y0));
    }
    EXPECT_GT(drift, 20.0);  // tens of pixels of drift were followed
    EXPECT_LT(std::sqrt(squares / frames.Count), 1.0);
    // "Expand" grows the window by the drift.
    EXPECT_GT(run.State.Window.WindowWidth, 320);
}

TEST(SurfaceEndToEnd, StackPassesTheQualityProof)
{
    test::TSampleRun run(SurfaceSample(150, 4, 2.0));
    run.Options.SurfaceMode = true;
    run.StackOneShare(10, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);

    ASSERT_GE(run.PlaceGrid(), 4);
    run.View.Events.clear();
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    EXPECT_FALSE(run.View.Saw("icon 1 3"));  // stabilisation was not repeated
    ASSERT_EQ(run.State.WrittenFiles.size(), 1u);
    samplegen::TStackProof proof;
    std::string error;
    ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), run.State.WrittenFiles[0], 10.0, proof, error)) << error;
    std::printf("surface: stack %.2f dB / %.3f, sharpest frame %.2f dB / %.3f, global stack %.2f dB / %.3f\n",
                proof.Stack.Psnr, proof.Stack.Detail, proof.SharpestFrame.Psnr, proof.SharpestFrame.Detail,
                proof.GlobalStack.Psnr, proof.GlobalStack.Detail);
    EXPECT_GE(proof.Stack.Psnr, proof.SharpestFrame.Psnr + 3.0);
    EXPECT_GT(proof.Stack.Psnr, proof.GlobalStack.Psnr);
    EXPECT_GT(proof.Stack.Detail, proof.GlobalStack.Detail);
}

TEST(QualityProof, WhereTheSeeingVariesAcrossTheFieldEachPointTakesItsOwnSharpestFrames)
{
    // Sharp and blurred patches that move from frame to frame, and thin cloud (the frames' light
    // varies by some per cent): ranking the frames per point must beat ranking them as a whole. It
    // did not while each point's stack kept its own frames' light: neighbouring points, stacked
    // from different frames, came out brighter or darker than each other.
    samplegen::TSampleOptions sample = SurfaceSample(150, 11);
    sample.SeeingSpread = 0.6;
    double psnr[2] = {};
    for (const bool local : {true, false}) {
        test::TSampleRun run(sample);
        run.Options.SurfaceMode = true;
        run.Options.LocalQuality = local;
        run.StackOneShare(50, 50);
        const std::string stack = run.StackToOneFile(4);
        ASSERT_FALSE(stack.empty());
        samplegen::TStackProof proof;
        std::string error;
        ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), stack, 50.0, proof, error)) << error;
        psnr[local ? 0 : 1] = proof.Stack.Psnr;
        EXPECT_GT(proof.Stack.Psnr, proof.GlobalStack.Psnr) << (local ? "local" : "global");
    }
    std::printf("varying seeing: ranked per point %.2f dB, as a whole %.2f dB\n", psnr[0], psnr[1]);
    EXPECT_GT(psnr[0], psnr[1] + 0.3);
}

TEST(QualityProof, InExcellentSeeingALunarStackBeatsAGlobalStackOfTheSameFrames)
{
    // Every frame about half a pixel and barely any local distortion, drifting far across a small
    // frame ("Expand"): the global-shift stack of the frames the analysis ranked best, shifted back by
    // their true shifts, is what the points and the stacking must not fall behind.
    samplegen::TSampleOptions sample = SurfaceSample(100, 21, 0.3, 70.0, -40.0);
    sample.SeeingMin = 0.3;
    sample.SeeingMax = 0.7;
    test::TSampleRun run(sample);
    run.Options.SurfaceMode = true;
    run.Options.HQRefine = true;  // as both programs start (the settings file's default)
    run.StackOneShare(50, 50);
    const std::string stack = run.StackToOneFile(4);
    ASSERT_FALSE(stack.empty());
    const std::vector<int> chosen(run.State.Frames.Order.begin(), run.State.Frames.Order.begin() + 50);
    samplegen::TStackProof proof;
    std::string error;
    ASSERT_TRUE(samplegen::ProveStack(run.Dir.Path(), stack, 50.0, proof, error, chosen)) << error;
    std::printf("lunar, excellent seeing: stack %.2f dB / %.3f, global stack of the same %d frames %.2f dB / %.3f\n",
                proof.Stack.Psnr, proof.Stack.Detail, proof.GlobalFrames, proof.GlobalStack.Psnr,
                proof.GlobalStack.Detail);
    EXPECT_GE(proof.Stack.Psnr, proof.GlobalStack.Psnr);
    EXPECT_GE(proof.Stack.Detail, proof.GlobalStack.Detail);
}

TEST(SurfaceEndToEnd, TwoRecordingsQueuedTogetherEachGetTheirOwnGrid)
{
    test::TSampleRun first(SurfaceSample(40, 5));
    const std::string second = first.File("second");
    std::filesystem::create_directories(second);
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(SurfaceSample(40, 6), second, false, nullptr, error)) << error;
    std::filesystem::rename(second + "/sample.ser", first.File("other.ser"));

    TPipelineState& state = first.State;
    state.OpenFiles = {};
    state.OpenFiles.Items.resize(2);
    AddOpenFile(state.OpenFiles, first.File("sample.ser"), 0, 999999);
    AddOpenFile(state.OpenFiles, first.File("other.ser"), 0, 999999);
    first.Options.SurfaceMode = true;
    first.StackOneShare(25, 50);
    ASSERT_EQ(first.Stack(), TRunResult::Completed);
    ASSERT_EQ(state.WrittenFiles.size(), 2u);
    EXPECT_NE(state.WrittenFiles[0].find("/sample_PX_p25_g3_ap"), std::string::npos) << state.WrittenFiles[0];
    EXPECT_NE(state.WrittenFiles[1].find("/other_PX_p25_g3_ap"), std::string::npos) << state.WrittenFiles[1];
    int stabilised = 0;
    for (const auto& e : first.View.Events)
        stabilised += e == "icon 1 1";
    EXPECT_EQ(stabilised, 2);
    EXPECT_FALSE(first.View.Saw("message " + std::string(NoValidAPsMessage)));
}

}  // namespace
}  // namespace ph
