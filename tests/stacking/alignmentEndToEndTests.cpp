// Alignment on a generated recording, checked against the generator's known displacements.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "driver/processRecordings.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/alignment.h"
#include "stacking/alignmentPoints.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

/// The rms error (window pixels) of the measured shifts at the points whose square lies on the
/// planet's textured disc, against the generator's true displacements; both sides are compared
/// after removing their means over the best frames (in window pixels, a measured shift s at a point
/// of frame f satisfies s + (window origin of f) = true displacement + a constant of the reference).
/// Fails the test (and returns -1) when the run or the comparison cannot be made.
double AlignmentRms(test::TSampleRun& run, int used, int minimumPoints)
{
    const samplegen::TSampleOptions& sample = run.Sample;
    TPipelineState& state = run.State;
    TFrames& frames = state.Frames;
    const int best = frames.Order[0];
    EXPECT_TRUE(PrepareFrame(state, run.Options, best, true, false));
    const TPicture picture = RenderFrameWindow(frames.Frame(best), state.Window, 0);
    // Along a limb an AP sees an edge and nothing across it (the aperture problem): the comparison
    // uses the APs whose whole square lies on the disc.
    const int disc = static_cast<int>(60 * std::min(sample.Brightness, 1.0));
    auto onDisc = [&](const TRect& r) {
        for (const auto& [x, y] : {std::pair{r.Left, r.Top}, std::pair{r.Right, r.Top}, std::pair{r.Left, r.Bottom},
                                   std::pair{r.Right, r.Bottom}})
            if (picture.At(x, y).G < disc)
                return false;
        return true;
    };
    int onDiscCount = 0;
    const samplegen::TSampleModel model(sample);
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;
    double squares = 0.0;
    int count = 0;
    for (int i = 1; i <= frames.APCount; ++i) {
        const TAlignmentPoint& ap = frames.AP(i);
        if (!onDisc(ap.Rect))
            continue;
        ++onDiscCount;
        std::vector<double> mx, my, tx, ty;
        for (int k = 0; k < used; ++k) {
            const int f = frames.Order[k];
            const TAPShift s = FrameShift(frames, run.Options, i, f);
            if (!s.Valid)
                continue;
            const auto& info = frames.Frame(f);
            const double ox = std::nearbyint(info.CentreX) - w / 2, oy = std::nearbyint(info.CentreY) - h / 2;
            // The square's shift is the mean of the true displacement over it (the field bends
            // within a square; its centre's value alone would count that as error).
            double dx = 0.0, dy = 0.0;
            const int nodes = 5;
            for (int j = 0; j < nodes; ++j)
                for (int l = 0; l < nodes; ++l) {
                    const double px = ap.Rect.Left + (ap.Rect.Right - ap.Rect.Left) * (l + 0.5) / nodes;
                    const double py = ap.Rect.Top + (ap.Rect.Bottom - ap.Rect.Top) * (j + 0.5) / nodes;
                    const samplegen::TShift d = model.Displacement(f, px + ox + s.ShiftX, py + oy + s.ShiftY);
                    dx += d.X / (nodes * nodes);
                    dy += d.Y / (nodes * nodes);
                }
            mx.push_back(s.ShiftX + ox);
            my.push_back(s.ShiftY + oy);
            tx.push_back(dx);
            ty.push_back(dy);
        }
        EXPECT_GT(mx.size(), static_cast<std::size_t>(used / 2)) << "AP " << i;
        if (mx.empty())
            continue;
        auto mean = [](const std::vector<double>& v) {
            double t = 0;
            for (double x : v)
                t += x;
            return t / static_cast<double>(v.size());
        };
        const double mmx = mean(mx), mmy = mean(my), mtx = mean(tx), mty = mean(ty);
        for (std::size_t k = 0; k < mx.size(); ++k) {
            const double ex = (mx[k] - mmx) - (tx[k] - mtx), ey = (my[k] - mmy) - (ty[k] - mty);
            squares += ex * ex + ey * ey;
            ++count;
        }
    }
    EXPECT_GE(onDiscCount, minimumPoints);
    return count > 0 ? std::sqrt(squares / count) : -1.0;
}

TEST(AlignmentEndToEnd, MeasuredShiftsFollowTheKnownDisplacement)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 120;
    sample.Seed = 8;
    test::TSampleRun run(sample);
    run.Options.TrackWidth = 30;  // 240 x 240
    run.Options.TrackHeight = 30;
    run.Options.APSize = 50;
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    ASSERT_GE(run.PlaceGrid(), 4);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    EXPECT_TRUE(run.View.Saw("icon 3 1"));
    EXPECT_TRUE(run.View.Saw("icon 4 1"));

    // The reference is written, and sharper than a typical single frame.
    TImgWordRGB reference;
    int channels = 0;
    std::string error;
    ASSERT_TRUE(ReadTiff16(run.File("lastReferenceFrame.tif"), reference, channels, error)) << error;
    EXPECT_EQ(reference.Width, 240);
    const double rms = AlignmentRms(run, 40, 4);
    EXPECT_GE(rms, 0.0);
    EXPECT_LT(rms, 0.5);
}

TEST(QualityProof, AlignmentErrorAgainstTheTrueLocalShiftsAcrossSeeingAndContrast)
{
    // The error of every point's measured shift (full-resolution refinement on, as a new
    // installation runs) over the best third of the frames, at excellent, good and poor seeing, on
    // the full disc and on one at a quarter of the light (low contrast). Measured: 0.28, 0.25, 0.25,
    // 0.29 and 0.27 px rms, the error along Jupiter's bands (x) about twice that across them: the
    // bands tell little about a shift along them. It hardly depends on the seeing; a V-shaped fit of
    // the refinement's cost surface instead of the log-parabola changed none of it.
    struct TCase {
        const char* Name;
        double SeeingMin, SeeingMax, Brightness;
    };
    for (const TCase c : {TCase{"excellent", 0.3, 0.6, 1.0}, TCase{"good", 0.5, 1.5, 1.0}, TCase{"poor", 1.5, 3.2, 1.0},
                          TCase{"excellent, faint", 0.3, 0.6, 0.25}, TCase{"poor, faint", 1.5, 3.2, 0.25}}) {
        SCOPED_TRACE(c.Name);
        samplegen::TSampleOptions sample;
        sample.Width = 320;
        sample.Height = 240;
        sample.Frames = 120;
        sample.Seed = 18;
        sample.SeeingMin = c.SeeingMin;
        sample.SeeingMax = c.SeeingMax;
        sample.Brightness = c.Brightness;
        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;
        run.Options.TrackHeight = 30;
        run.Options.MinBrightAuto = true;
        run.Options.HQRefine = true;
        // The measurement at the set size (70): the automatic size's smaller points stack only their
        // own best frames, so fewer of the global best third are aligned at each, and their error in
        // poor seeing is larger (0.35 px at 30 pixels), the price of following finer distortions.
        run.Options.APSizeAuto = false;
        run.StackOneShare(33, 50);
        ASSERT_EQ(run.Analyse(), TRunResult::Completed);
        ASSERT_GE(run.PlaceGrid(), 4);
        ASSERT_EQ(run.Stack(), TRunResult::Completed);
        const double rms = AlignmentRms(run, 40, 3);
        std::printf("alignment error, %s seeing: %.3f px rms\n", c.Name, rms);
        EXPECT_GE(rms, 0.0);
        EXPECT_LT(rms, 0.35);
    }
}

}  // namespace
}  // namespace ph
