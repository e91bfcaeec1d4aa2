// The analysis of a generated recording, checked against the generator's known seeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "analysis/matchQuality.h"
#include "driver/processRecordings.h"
#include "samplegen/sampleGenerator.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

// Turns values into ranks by sorting indices and then inverting that permutation: {5, 1, 3} sorts
// to the order {1, 2, 0}, which gives the ranks {2, 0, 1}. Equal values get different ranks in no
// fixed order, because std::sort is not stable.
std::vector<double> Ranks(const std::vector<double>& values)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        ranks[order[k]] = static_cast<double>(k);
    return ranks;
}

// Rank correlation from the squared rank differences, exact when there are no ties. Ranks 0, 1, 2
// against 2, 1, 0 give d2 = 8 and 1 - 48/24 = -1. It needs two or more values, since n = 1 divides
// by zero, and b must be as long as a.
double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const auto ra = Ranks(a), rb = Ranks(b);
    double d2 = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const double n = static_cast<double>(a.size());
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

// Each measure on a steady night, and the default (match) also under thin cloud that dims each frame
// by up to 20-30 %, on a faint Mars and on Saturn: the order follows the blur, not the light.
TEST(AnalysisEndToEnd, QualityRanksFramesByTheirKnownBlur)
{
    struct TCase {
        const char* Name;
        bool Match;
        const char* Target;
        double Brightness, Cloud;
    };
    for (const TCase& c : {TCase{"gradient", false, "jupiter", 1.0, 0.0}, TCase{"match", true, "jupiter", 1.0, 0.0},
                           TCase{"match, faint Mars under cloud", true, "mars", 0.4, 0.3},
                           TCase{"match, Saturn under cloud", true, "saturn", 1.0, 0.2}}) {
        SCOPED_TRACE(c.Name);
        samplegen::TSampleOptions sample;
        sample.Width = 320;
        sample.Height = 240;
        sample.Frames = 200;
        sample.Seed = 21;
        sample.Target = c.Target;
        sample.Brightness = c.Brightness;
        sample.TransparencySpread = c.Cloud;
        // Built from the same options as the recording below, so Truth(f) describes the blur of
        // the frame that is analysed as f.
        const samplegen::TSampleModel model(sample);
        std::vector<double> blur;
        double meanBlur = 0.0;
        for (int f = 0; f < sample.Frames; ++f) {
            blur.push_back(model.Truth(f).BlurSigma);
            meanBlur += blur.back() / sample.Frames;
        }

        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;  // a 240 x 240 window around the planet
        run.Options.TrackHeight = 30;
        run.Options.MatchQuality = c.Match;
        ASSERT_EQ(run.Analyse(), TRunResult::Completed);
        TPipelineState& state = run.State;
        // The kernel's frame count tells which measure ran: it stays 0 for the gradient cases.
        EXPECT_EQ(state.MatchKernel.Frames, c.Match ? MatchSampleFrames : 0);

        std::vector<double> quality;
        for (int f = 0; f < sample.Frames; ++f)
            quality.push_back(state.Frames.Frame(f).Quality);
        // A sharper frame has less blur and more quality, so a good ranking gives a correlation
        // near -1.
        EXPECT_LE(Spearman(quality, blur), -0.8);

        // Order lists frames from best to worst, so its first tenth, 20 of 200, must be clearly
        // sharper than the average frame.
        double bestBlur = 0.0;
        const int best = sample.Frames / 10;
        for (int k = 0; k < best; ++k)
            bestBlur += blur[state.Frames.Order[k]] / best;
        EXPECT_LT(bestBlur, 0.75 * meanBlur);
        EXPECT_GE(state.ReferenceCount, 10);
        EXPECT_TRUE(run.View.Saw("refcount " + std::to_string(state.ReferenceCount)));
    }
}

}  // namespace
}  // namespace ph
