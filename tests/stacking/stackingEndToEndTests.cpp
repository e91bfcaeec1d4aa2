// The quality proof: a stack of a generated recording against the generator's truth must beat the
// sharpest single frame by 3 dB, and a plain stack of the same share of the best frames shifted by
// the known global shifts in both error and fine detail. That second part is what shows that
// multi-point alignment and local stacking work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "pipeline/processRecordings.h"
#include "samplegen/sampleGenerator.h"
#include "samplegen/truthComparison.h"
#include "stacking/alignmentPoints.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

struct TProofCase {
    const char* Name;
    int Bits;
    bool Bayer;
};

class TQualityProof : public ::testing::TestWithParam<TProofCase> {};

TEST_P(TQualityProof, StackBeatsTheSharpestFrameAndAGlobalStack)
{
    const TProofCase& c = GetParam();
    test::TTempDir dir;
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 200;
    sample.Seed = 3;
    sample.BitDepth = c.Bits;
    sample.Bayer = c.Bayer;
    sample.LocalAmplitude = 2.0;  // moderate seeing: local distortions of a couple of pixels
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(sample, dir.Path(), false, nullptr, error)) << error;

    TPipelineState state;
    state.DebugFolder = dir.Path() + "/";
    TOptions options;
    options.TrackWidth = 30;
    options.TrackHeight = 30;
    options.APSize = 50;
    options.StackFrames = {0, 0, 0, 0};
    options.StackPercents = {10, 0, 0, 0};
    options.OutputConvolved = false;
    options.OutputFolder = dir.Path();
    test::TRecordingView view;
    state.OpenFiles.Items.resize(1);
    AddOpenFile(state.OpenFiles, dir.File("sample.ser"), 0, 999999);
    ASSERT_EQ(btnAnalyzeClick(state, options, view), TRunResult::Completed);
    TFrames& frames = state.Frames;
    const int best = frames.Order[0];
    ASSERT_TRUE(PrepareFrame(state, options, best, true, false));
    PlaceAPsInGrid(frames, state.Window, options,
                   RenderFrameWindow(frames.Info[static_cast<std::size_t>(best)], state.Window, frames.ColourMode));
    ASSERT_GE(frames.APCount, 4);
    ASSERT_EQ(btnProcessClick(state, options, view), TRunResult::Completed);
    ASSERT_EQ(state.WrittenFiles.size(), 1u);

    samplegen::TStackProof proof;
    ASSERT_TRUE(samplegen::ProveStack(dir.Path(), state.WrittenFiles[0], 10.0, proof, error)) << error;
    std::printf("%s: stack %.2f dB / %.3f, sharpest frame %.2f dB / %.3f, global stack %.2f dB / %.3f\n", c.Name,
                proof.Stack.Psnr, proof.Stack.Detail, proof.SharpestFrame.Psnr, proof.SharpestFrame.Detail,
                proof.GlobalStack.Psnr, proof.GlobalStack.Detail);
    EXPECT_GE(proof.Stack.Psnr, proof.SharpestFrame.Psnr + 3.0);
    EXPECT_GT(proof.Stack.Psnr, proof.GlobalStack.Psnr);
    EXPECT_GT(proof.Stack.Detail, proof.GlobalStack.Detail);
}

INSTANTIATE_TEST_SUITE_P(Samples, TQualityProof,
                         ::testing::Values(TProofCase{"Mono8", 8, false}, TProofCase{"BayerRGGB", 16, true}),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace ph
