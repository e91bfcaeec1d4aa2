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

double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const auto ra = Ranks(a), rb = Ranks(b);
    double d2 = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const double n = static_cast<double>(a.size());
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

TEST(AnalysisEndToEnd, QualityRanksFramesByTheirKnownBlur)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 300;
    sample.Seed = 21;
    const samplegen::TSampleModel model(sample);
    std::vector<double> blur;
    double meanBlur = 0.0;
    for (int f = 0; f < sample.Frames; ++f) {
        blur.push_back(model.Truth(f).BlurSigma);
        meanBlur += blur.back() / sample.Frames;
    }
    struct TCase {
        const char* Name;
        bool Sharpness, Match;
    };
    for (const TCase& c : {TCase{"gradient", false, false}, TCase{"match", false, true}}) {
        test::TSampleRun run(sample);
        run.Options.TrackWidth = 30;  // a 240 x 240 window around the planet
        run.Options.TrackHeight = 30;
        run.Options.SharpnessQuality = c.Sharpness;
        run.Options.MatchQuality = c.Match;
        ASSERT_EQ(run.Analyse(), TRunResult::Completed) << c.Name;
        TPipelineState& state = run.State;
        EXPECT_EQ(state.MatchKernel.Frames, c.Match ? MatchSampleFrames : 0) << c.Name;

        std::vector<double> quality;
        for (int f = 0; f < sample.Frames; ++f)
            quality.push_back(state.Frames.Frame(f).Quality);
        EXPECT_LE(Spearman(quality, blur), -0.8) << c.Name;

        double bestBlur = 0.0;
        const int best = sample.Frames / 10;
        for (int k = 0; k < best; ++k)
            bestBlur += blur[state.Frames.Order[k]] / best;
        EXPECT_LT(bestBlur, 0.75 * meanBlur) << c.Name;
        EXPECT_GE(state.ReferenceCount, 10) << c.Name;
        EXPECT_TRUE(run.View.Saw("refcount " + std::to_string(state.ReferenceCount))) << c.Name;
    }
}

}  // namespace
}  // namespace ph
