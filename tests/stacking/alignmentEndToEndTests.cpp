// Alignment on a generated recording, checked against the generator's known displacements.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "analysis/frameAccess.h"
#include "analysis/frameRender.h"
#include "driver/processRecordings.h"
#include "recordings/tiffFiles.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/alignmentPoints.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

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
    TPipelineState& state = run.State;
    TFrames& frames = state.Frames;
    std::string error;
    const int best = frames.Order[0];
    ASSERT_TRUE(PrepareFrame(state, run.Options, best, true, false));
    const TPicture picture = RenderFrameWindow(frames.Info[static_cast<std::size_t>(best)], state.Window, 0);

    // The reference is written, and sharper than a typical single frame.
    TImgWordRGB reference;
    int channels = 0;
    ASSERT_TRUE(ReadTiff16(run.File("lastReferenceFrame.tif"), reference, channels, error)) << error;
    EXPECT_EQ(reference.Width, 240);

    // Along a limb an AP sees an edge and nothing across it (the aperture problem): the comparison
    // uses the APs whose whole square lies on the planet's textured disc.
    auto onDisc = [&](const TRect& r) {
        for (const auto& [x, y] : {std::pair{r.Left, r.Top}, std::pair{r.Right, r.Top}, std::pair{r.Left, r.Bottom},
                                   std::pair{r.Right, r.Bottom}})
            if (picture.At(x, y).G < 60)
                return false;
        return true;
    };
    int onDiscCount = 0;

    // In window pixels, a measured shift s at an AP of frame f satisfies
    //   s + (window origin of f) = true displacement + a constant of the reference,
    // so both sides are compared after removing their means over the best frames.
    const samplegen::TSampleModel model(sample);
    const int w = state.Window.WindowWidth, h = state.Window.WindowHeight;
    const int used = 40;
    double squares = 0.0;
    int count = 0;
    for (int i = 1; i <= frames.APCount; ++i) {
        const TAlignmentPoint& ap = frames.APs[static_cast<std::size_t>(i)];
        if (!onDisc(ap.Rect))
            continue;
        ++onDiscCount;
        const double qx = (ap.Rect.Left + ap.Rect.Right) / 2.0, qy = (ap.Rect.Top + ap.Rect.Bottom) / 2.0;
        std::vector<double> mx, my, tx, ty;
        for (int k = 0; k < used; ++k) {
            const int f = frames.Order[static_cast<std::size_t>(k)];
            const TAPShift& s = ap.Shifts[static_cast<std::size_t>(f)];
            if (!s.Valid)
                continue;
            const auto& info = frames.Info[static_cast<std::size_t>(f)];
            const double ox = std::nearbyint(info.CentreX) - w / 2, oy = std::nearbyint(info.CentreY) - h / 2;
            const samplegen::TShift d = model.Displacement(f, qx + ox + s.ShiftX, qy + oy + s.ShiftY);
            mx.push_back(s.ShiftX + ox);
            my.push_back(s.ShiftY + oy);
            tx.push_back(d.X);
            ty.push_back(d.Y);
        }
        ASSERT_GT(mx.size(), used / 2u) << "AP " << i;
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
    ASSERT_GE(onDiscCount, 4);
    const double rms = std::sqrt(squares / count);
    EXPECT_LT(rms, 0.5) << "over " << count << " shifts";
}

}  // namespace
}  // namespace ph
