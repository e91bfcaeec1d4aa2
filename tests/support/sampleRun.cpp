/*
 * Builds generated recordings and takes one through the whole pipeline: analysis, a grid of
 * alignment points, then the stack. The constructor writes the sample and queues it, and the later
 * steps share the same State and Options. StackToOneFile runs the steps in the order they depend
 * on each other and stops at the first that fails.
 */
#include "support/sampleRun.h"

#include <gtest/gtest.h>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "stacking/alignmentPoints.h"

namespace ph::test {

samplegen::TSampleOptions SurfaceSample(int frames, std::uint64_t seed, double localAmplitude, double driftX,
                                        double driftY)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = frames;
    sample.Seed = seed;
    sample.Surface = true;
    sample.LocalAmplitude = localAmplitude;
    sample.DriftX = driftX;
    sample.DriftY = driftY;
    return sample;
}

TImgWord BlurredPlanet(double sigma)
{
    samplegen::TSampleOptions o;
    o.Width = 200;
    o.Height = 160;
    o.Frames = 1;
    const samplegen::TSampleModel model(o);
    TImgWordRGB truth;
    model.RenderTruth(sigma, truth);
    return truth.R;
}

TSampleRun::TSampleRun(const samplegen::TSampleOptions& sample) : Sample(sample)
{
    std::string error;
    // A failed write marks the test as failed but does not leave the constructor, so the file is
    // queued either way.
    EXPECT_TRUE(samplegen::WriteSample(Sample, Dir.Path(), false, nullptr, error)) << error;
    State.DebugFolder = Dir.Path() + "/";
    Options.OutputFolder = Dir.Path();
    State.Log.Listener = nullptr;
    State.OpenFiles.Items.resize(1);
    AddOpenFile(State.OpenFiles, Dir.File("sample.ser"), 0, 999999);
}

void TSampleRun::StackOneShare(int percent, int apSize)
{
    Options.APSize = apSize;
    // One non-zero percentage and no frame counts: StackOneShare(25, 50) leaves StackPercents at
    // {25, 0, 0, 0}.
    Options.StackFrames = {0, 0, 0, 0};
    Options.StackPercents = {percent, 0, 0, 0};
    Options.OutputConvolved = false;
}

std::string TSampleRun::StackToOneFile(int minimumPoints)
{
    if (Analyse() != TRunResult::Completed) {
        ADD_FAILURE() << "the analysis did not complete";
        return {};
    }
    const int points = PlaceGrid();
    if (points < minimumPoints) {
        ADD_FAILURE() << points << " alignment points placed";
        return {};
    }
    // Exactly one file is expected, so Options must ask for a single stack without a sharpened
    // copy, as StackOneShare sets them.
    if (Stack() != TRunResult::Completed || State.WrittenFiles.size() != 1u) {
        ADD_FAILURE() << "the stack run wrote " << State.WrittenFiles.size() << " files";
        return {};
    }
    return State.WrittenFiles[0];
}

int TSampleRun::PlaceGrid()
{
    TFrames& frames = State.Frames;
    // Order[0] is the best frame once the analysis has sorted them; with an empty Order, frame 0
    // stands in.
    const int best = frames.Order.empty() ? 0 : frames.Order[0];
    // The frame is prepared before it is rendered below; when that fails, the 0 returned makes
    // StackToOneFile report too few points.
    if (!PrepareFrame(State, Options, best, true, false))
        return 0;
    return PlaceAPsInGrid(
        frames, State.Window, Options,
        RenderFrameWindow(frames.Info[static_cast<std::size_t>(best)], State.Window, frames.ColourMode));
}

}  // namespace ph::test
