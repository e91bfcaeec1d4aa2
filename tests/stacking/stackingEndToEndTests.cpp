// The stacked result of a generated recording measured against the generator's truth: it must beat
// the sharpest single frame clearly, and a plain stack of the same frames that only follows the
// planet's centre, in both overall error and fine detail.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "pipeline/processRecordings.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "samplegen/truthComparison.h"
#include "stacking/alignmentPoints.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

using samplegen::TComparison;
using samplegen::CompareWithTruth;
using TImage = std::vector<double>;

TEST(StackingEndToEnd, StackBeatsTheSharpestFrameAndAGlobalStack)
{
    test::TTempDir dir;
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 200;
    sample.Seed = 3;
    sample.LocalAmplitude = 2.0;
    std::string error;
    ASSERT_TRUE(samplegen::WriteSample(sample, dir.Path(), false, nullptr, error)) << error;

    TPipelineState state;
    state.DebugFolder = dir.Path() + "/";
    TOptions options;
    options.TrackWidth = 30;
    options.TrackHeight = 30;
    options.APSize = 50;
    options.StackFrames = {20, 0, 0, 0};
    options.StackPercents = {0, 0, 0, 0};
    options.OutputConvolved = false;
    options.OutputFolder = dir.Path();
    test::TRecordingView view;
    state.OpenFiles.Items.resize(1);
    AddOpenFile(state.OpenFiles, dir.File("sample.ser"), 0, 999999);
    ASSERT_EQ(btnAnalyzeClick(state, options, view), TRunResult::Completed);
    TFrames& frames = state.Frames;
    ASSERT_TRUE(PrepareFrame(state, options, frames.Order[0], true, false));
    PlaceAPsInGrid(frames, state.Window, options, RenderFrameWindow(frames.Info[static_cast<std::size_t>(frames.Order[0])], state.Window, 0));
    ASSERT_GE(frames.APCount, 4);
    ASSERT_EQ(btnProcessClick(state, options, view), TRunResult::Completed);
    const std::string stackFile = dir.File("sample_PX_f20_g3_ap" + std::to_string(frames.APCount) + ".tif");
    ASSERT_TRUE(std::filesystem::exists(stackFile)) << stackFile;

    const samplegen::TSampleModel model(sample);
    TImgWordRGB truthPicture;
    model.RenderTruth(sample.DiffractionSigma, truthPicture);
    TImage truth(truthPicture.R.Data.All().begin(), truthPicture.R.Data.All().end());
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;

    // The window of frame f shows truth pixels from (round(CentreX) - W/2 - shift) onwards.
    auto origin = [&](int f, double& ox, double& oy) {
        const auto& info = frames.Info[static_cast<std::size_t>(f)];
        ox = std::nearbyint(info.CentreX) - w / 2 - model.Truth(f).ShiftX;
        oy = std::nearbyint(info.CentreY) - h / 2 - model.Truth(f).ShiftY;
    };
    auto windowImage = [&](int f) {
        PrepareFrame(state, options, f, false, true);
        const auto all = frames.Info[static_cast<std::size_t>(f)].Image.All();
        return TImage(all.begin(), all.end());
    };

    // The sharpest single frame by the generator's own blur.
    int sharpest = 0;
    for (int f = 1; f < sample.Frames; ++f)
        if (model.Truth(f).BlurSigma < model.Truth(sharpest).BlurSigma)
            sharpest = f;
    double ox = 0, oy = 0;
    origin(sharpest, ox, oy);
    const TComparison single = CompareWithTruth(windowImage(sharpest), w, h, truth, sample.Width, sample.Height, ox, oy);

    // A plain stack of the same 40 best frames, centred on the planet only.
    TImage global(static_cast<std::size_t>(w) * h, 0.0);
    double gx = 0, gy = 0;
    for (int k = 0; k < 20; ++k) {
        const int f = frames.Order[static_cast<std::size_t>(k)];
        const TImage image = windowImage(f);
        for (std::size_t i = 0; i < image.size(); ++i)
            global[i] += image[i] / 20.0;
        double fx = 0, fy = 0;
        origin(f, fx, fy);
        gx += fx / 20.0;
        gy += fy / 20.0;
    }
    const TComparison plain = CompareWithTruth(global, w, h, truth, sample.Width, sample.Height, std::nearbyint(gx), std::nearbyint(gy));

    TImgWordRGB stacked;
    int channels = 0;
    ASSERT_TRUE(ReadTiff16(stackFile, stacked, channels, error)) << error;
    const TImage result(stacked.R.Data.All().begin(), stacked.R.Data.All().end());
    const TComparison multi = CompareWithTruth(result, w, h, truth, sample.Width, sample.Height, std::nearbyint(gx), std::nearbyint(gy));

    RecordProperty("psnr_single", std::to_string(single.Psnr));
    RecordProperty("psnr_global", std::to_string(plain.Psnr));
    RecordProperty("psnr_stack", std::to_string(multi.Psnr));
    std::printf("PSNR single %.2f dB, global stack %.2f dB, multi-point stack %.2f dB; detail error %.0f / %.0f / %.0f\n",
                single.Psnr, plain.Psnr, multi.Psnr, single.DetailError, plain.DetailError, multi.DetailError);
    EXPECT_GE(multi.Psnr, single.Psnr + 3.0);
    EXPECT_GT(multi.Psnr, plain.Psnr);
    EXPECT_LT(multi.DetailError, plain.DetailError);
}

}  // namespace
}  // namespace ph
