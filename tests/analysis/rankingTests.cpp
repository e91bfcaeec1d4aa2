#include <gtest/gtest.h>

#include "analysis/artifacts.h"
#include "analysis/frameAccess.h"
#include "analysis/qualityGraph.h"
#include "analysis/ranking.h"
#include "support/recordingView.h"

namespace ph {
namespace {

TFrames WithQualities(const std::vector<double>& qualities)
{
    TFrames frames;
    frames.Count = static_cast<int>(qualities.size());
    frames.Info.resize(qualities.size() + 1);
    for (std::size_t i = 0; i < qualities.size(); ++i)
        frames.Info[i].Quality = qualities[i];
    EnableAllFrames(frames, frames.Count);
    return frames;
}

TEST(QuickSortByKey, EqualKeysFollowThePartitionOrder)
{
    std::vector<TIndexKey> list = {{0, 5}, {1, 5}, {2, 5}, {3, 5}};
    QuickSortByKey(list, 0, 3);
    std::vector<int> order;
    for (const auto& k : list)
        order.push_back(k.Index);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 0, 1}));

    std::vector<TIndexKey> mixed = {{0, 3}, {1, -1}, {2, 7}, {3, 3}, {4, 0}};
    QuickSortByKey(mixed, 0, 4);
    for (std::size_t k = 1; k < mixed.size(); ++k)
        EXPECT_LE(mixed[k - 1].Key, mixed[k].Key);
}

TEST(RankFrames, OrderRankAndMinimumPositiveQuality)
{
    TFrames frames = WithQualities({0.5, 2.0, 0.0, -2.0, 1.0, -5.0});
    frames.Enabled[4] = 0;
    RankFrames(frames);
    EXPECT_EQ(frames.Info[4].Quality, QualityDisabled);
    EXPECT_EQ(frames.Order, (std::vector<std::int32_t>{1, 0, 2, 3, 4, 5}));
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(frames.Frame(frames.Order[k]).Rank, k);
    EXPECT_DOUBLE_EQ(frames.MinPositiveQuality, 0.5);  // 0 is never taken

    // Equal qualities: the partition order, reversed.
    TFrames equal = WithQualities({1, 1, 1, 1});
    RankFrames(equal);
    EXPECT_EQ(equal.Order, (std::vector<std::int32_t>{1, 0, 3, 2}));

    // Nothing positive keeps the previous minimum; all disabled still gives a permutation.
    TFrames none = WithQualities({1, 2, 3});
    none.MinPositiveQuality = 0.25;
    none.Enabled.assign(3, 0);
    RankFrames(none);
    EXPECT_DOUBLE_EQ(none.MinPositiveQuality, 0.25);
    std::vector<std::int32_t> sorted = none.Order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(AutoReferenceCount, LeadingFramesAtHalfQualityClamped)
{
    TFrames frames = WithQualities({10, 9, 8, 5.5, 5, 1, -2});
    RankFrames(frames);
    // Relative to 1..10: 100, 89, 78, 50, 44, 0 %.
    EXPECT_EQ(AutoReferenceCount(frames, 1, 1000), 4);
    EXPECT_EQ(AutoReferenceCount(frames, 10, 1000), 10);
    TFrames all = WithQualities({4, 4, 4});
    RankFrames(all);
    EXPECT_EQ(AutoReferenceCount(all, 10, 1000), 100);
    EXPECT_EQ(AutoReferenceCount(all, 10, 50), 50);
}

/// RankPositions must give, for every frame and n, what RankPosition gives.
void ExpectPositionsAgree(const TFrames& frames, const TOptions& options, int ap)
{
    std::vector<std::int32_t> positions;
    for (int n = 0; n <= frames.Count + 1; ++n) {
        RankPositions(frames, options, n, ap, positions);
        ASSERT_EQ(positions.size(), static_cast<std::size_t>(frames.Count));
        for (int f = 0; f < frames.Count; ++f)
            EXPECT_EQ(positions[f], RankPosition(frames, options, f, n, ap)) << "frame " << f << ", n " << n;
    }
}

TEST(RankPosition, FindsTheFrameUpToNAndNoFurther)
{
    TFrames frames = WithQualities({1, 5, 3, 4});
    RankFrames(frames);  // order 1, 3, 2, 0
    TOptions global;
    global.LocalQuality = false;
    EXPECT_EQ(RankPosition(frames, global, 2, 2, 1), 2);
    EXPECT_EQ(RankPosition(frames, global, 2, 1, 1), -1);
    EXPECT_EQ(RankPosition(frames, global, 1, 0, 1), 0);
    ExpectPositionsAgree(frames, global, 1);
    frames.Enabled[1] = 0;
    EXPECT_EQ(RankPosition(frames, global, 1, 3, 1), -1);
    ExpectPositionsAgree(frames, global, 1);

    // Local mode reads the AP's own order; with the edge measure it falls back to the global one.
    TOptions local;
    frames.APs.resize(2);
    frames.APs[1].LocalOrder = {{0, 9}, {2, 8}, {3, 7}, {1, 1}};
    EXPECT_EQ(RankPosition(frames, local, 0, 0, 1), 0);
    EXPECT_EQ(RankPosition(frames, local, 3, 5, 1), 2);
    ExpectPositionsAgree(frames, local, 1);
    local.EdgeQuality = true;
    EXPECT_EQ(RankPosition(frames, local, 3, 5, 1), 1);
    ExpectPositionsAgree(frames, local, 1);
    local.EdgeQuality = false;
    // A point that half of the frames show takes half of a set's frames: the best of those.
    frames.APs[1].ShownShare = 0.5;
    EXPECT_EQ(RankPosition(frames, local, 2, 3, 1), 1);
    EXPECT_EQ(RankPosition(frames, local, 3, 3, 1), -1);
    EXPECT_EQ(RankPosition(frames, local, 2, 1, 1), -1);
    ExpectPositionsAgree(frames, local, 1);
    // An order naming a frame twice or one beyond the recording (as a damaged or stale order may).
    frames.APs[1].LocalOrder = {{3, 9}, {9, 8}, {3, 7}, {2, 1}};
    ExpectPositionsAgree(frames, local, 1);
    frames.APs[1].LocalOrder.clear();
    EXPECT_EQ(RankPosition(frames, local, 0, 5, 1), -1);
    ExpectPositionsAgree(frames, local, 1);
    ExpectPositionsAgree(frames, local, 7);  // no such point
}

/// Five frames with contrast maps, sharp on the left for small f and on the right for large f, and
/// two points, one on each side.
void SetUpLeftAndRight(TPipelineState& state)
{
    TFrames& frames = state.Frames;
    frames = WithQualities({1, 1, 1, 1, -2});
    frames.FirstFrame = 0;
    frames.LastFrame = 3;  // frame 4 is outside the range as well as rejected
    state.Window.WindowWidth = state.Window.WindowHeight = 32;
    state.Window.GradientScale = 2;
    for (int f = 0; f < 5; ++f) {
        auto& c = frames.Frame(f).Contrast;
        c.HalfWidth = c.HalfHeight = 8;
        c.Map.Resize(8, 8);
        // Frame f is sharp on the left for small f and on the right for large f.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                c.Map[y][x] = x < 4 ? 10.0f - f : 1.0f + f;
    }
    frames.APCount = 2;
    frames.APs.resize(3);
    frames.APs[1].Rect = {2, 10, 6, 14};    // left
    frames.APs[2].Rect = {26, 10, 30, 14};  // right
    state.Processing = true;
}

struct TRankLocalFixture : ::testing::Test {
    TPipelineState state;
    TOptions options;
    test::TRecordingView view;
    TFrames& frames = state.Frames;

    void SetUp() override { SetUpLeftAndRight(state); }
};

TEST_F(TRankLocalFixture, EveryAPRanksTheFramesByItsOwnSharpness)
{
    ASSERT_TRUE(RankLocal(state, options, view));
    std::vector<int> left, right;
    for (const auto& k : frames.APs[1].LocalOrder)
        left.push_back(k.Index);
    for (const auto& k : frames.APs[2].LocalOrder)
        right.push_back(k.Index);
    EXPECT_EQ(left, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(right, (std::vector<int>{3, 2, 1, 0, 4}));
    EXPECT_EQ(frames.APs[1].LocalOrder.back().Key, -1.0f);
    EXPECT_GT(frames.APs[1].LocalOrder[0].Key, frames.APs[1].LocalOrder[3].Key);
    EXPECT_TRUE(frames.APs[1].LocalQuality.empty()) << "the per-frame qualities go once ranked";

    // A run keeps each order as far as its stack sets reach: the same leading entries.
    ASSERT_TRUE(RankLocal(state, options, view, 2));
    ASSERT_EQ(frames.APs[2].LocalOrder.size(), 2u);
    EXPECT_EQ(frames.APs[2].LocalOrder[0].Index, 3);
    EXPECT_EQ(frames.APs[2].LocalOrder[1].Index, 2);
}

TEST_F(TRankLocalFixture, MapsOfReleasedWindowsAreReadBackFromTheStore)
{
    ASSERT_TRUE(RankLocal(state, options, view));
    const auto orders = std::vector{frames.APs[1].LocalOrder, frames.APs[2].LocalOrder};

    // Without buffering a released window takes its map out of memory.
    state.BufferingMode = 0;
    for (int f = 0; f < frames.Count; ++f) {
        ReleaseFrame(state, f, false);
        EXPECT_TRUE(frames.Frame(f).Contrast.Map.Empty());
        EXPECT_TRUE(frames.Frame(f).ContrastStored);
    }
    for (int ap = 1; ap <= 2; ++ap) {
        frames.AP(ap).LocalOrder.clear();
        frames.AP(ap).LocalQuality.clear();
    }
    ASSERT_TRUE(RankLocal(state, options, view));
    for (int ap = 1; ap <= 2; ++ap) {
        const auto& point = frames.AP(ap);
        ASSERT_EQ(point.LocalOrder.size(), orders[ap - 1].size());
        for (std::size_t k = 0; k < point.LocalOrder.size(); ++k) {
            EXPECT_EQ(point.LocalOrder[k].Index, orders[ap - 1][k].Index);
            EXPECT_EQ(point.LocalOrder[k].Key, orders[ap - 1][k].Key);
        }
    }

    // A map of another size (another window) starts the store afresh.
    TContrastImg other, back;
    other.HalfWidth = 3;
    other.HalfHeight = 2;
    other.Map.Resize(3, 2);
    other.Map[1][2] = 7.5f;
    ASSERT_TRUE(state.ContrastStore.Put(1, other));
    ASSERT_TRUE(state.ContrastStore.Get(1, back));
    EXPECT_EQ(back.HalfWidth, 3);
    EXPECT_EQ(back.Map[1][2], 7.5f);
    EXPECT_FALSE(state.ContrastStore.Put(2, TContrastImg{}));
}

TEST(Artifacts, OutstandingJumpsAndDuplicatesAreRejected)
{
    TFrameInformation small;
    small.Contrast.ColumnEnergy.assign(16, 1.0f);
    small.Contrast.RowEnergy.assign(40, 1.0f);
    small.Contrast.ColumnEnergy[5] = 1000.0f;
    MeasureArtifact(small);
    EXPECT_EQ(small.ArtifactRatio, 0.0);  // 16 block columns are too few

    auto frameWith = [](float spike) {
        TFrameInformation info;
        info.Contrast.ColumnEnergy.resize(30);
        info.Contrast.RowEnergy.resize(30);
        for (int i = 0; i < 30; ++i) {
            info.Contrast.ColumnEnergy[i] = (i % 2) * 10.0f;  // jumps of 10
            info.Contrast.RowEnergy[i] = (i % 2) * 10.0f;
        }
        info.Contrast.RowEnergy[15] = spike;
        MeasureArtifact(info);
        return info;
    };
    const TFrameInformation normal = frameWith(10.0f), striped = frameWith(500.0f);
    EXPECT_DOUBLE_EQ(normal.ArtifactRatio, 1.0);
    EXPECT_DOUBLE_EQ(striped.ArtifactRatio, 50.0);

    TFrames frames = WithQualities({3, 3, 3, 3, 3, 3, 3});
    for (int f = 0; f < 7; ++f)
        frames.Frame(f).ArtifactRatio = f == 2 ? 50.0 : 1.0;
    frames.Info[4].Duplicate = true;
    frames.Info[2].Duplicate = true;
    RejectArtifacts(frames);
    EXPECT_DOUBLE_EQ(frames.Info[0].Quality, 3.0);
    EXPECT_DOUBLE_EQ(frames.Info[2].Quality, QualityDuplicate);  // artifact and duplicate
    EXPECT_DOUBLE_EQ(frames.Info[4].Quality, QualityDuplicate);
    EXPECT_DOUBLE_EQ(frames.Info[2].ArtifactScore, 10.0);
    frames.Info[2].Duplicate = false;
    frames.Info[2].Quality = 3;
    RejectArtifacts(frames);
    EXPECT_DOUBLE_EQ(frames.Info[2].Quality, QualityArtifact);

    // Mostly zero ratios reject nothing for artifacts; a single frame never rejects itself.
    TFrames quiet = WithQualities({1, 1, 1});
    quiet.Info[0].ArtifactRatio = 9.0;
    quiet.Info[1].Duplicate = true;
    RejectArtifacts(quiet);
    EXPECT_DOUBLE_EQ(quiet.Info[0].Quality, 1.0);
    EXPECT_DOUBLE_EQ(quiet.Info[1].Quality, QualityDuplicate);
    TFrames one = WithQualities({1});
    one.Info[0].ArtifactRatio = 9.0;
    RejectArtifacts(one);
    EXPECT_DOUBLE_EQ(one.Info[0].Quality, 1.0);
}

TEST(QualityGraph, CurvesMarkerAndRejectedTail)
{
    TFrames frames = WithQualities({3, 2, 1, -2, -4});
    RankFrames(frames);
    const int w = 101, h = 61;  // a = 60, b = 100
    TPicture sorted = UpdateQualityGraph(frames, w, h, -1, true);
    const TColour green{0, 128, 0}, red{255, 0, 0};
    EXPECT_EQ(sorted.At(0, 0), green);             // the best frame at the top edge
    EXPECT_EQ(sorted.At(100 * 2 / 5, 60), green);  // the worst usable one at the bottom
    EXPECT_EQ(sorted.At(100 * 4 / 5, 58), red);    // rejected frames: a thick red line above the bottom
    EXPECT_TRUE(frames.AnalysisDone == false);     // untouched: it was never set

    frames.AnalysisDone = true;
    TPicture standard = UpdateQualityGraph(frames, w, h, 1, false);
    EXPECT_EQ(standard.At(100 / 5, 10), (TColour{0, 0, 0}));  // the marker at the frame on show
    EXPECT_TRUE(frames.AnalysisDone);

    TFrames rejected = WithQualities({-2, -4});
    RankFrames(rejected);
    rejected.AnalysisDone = true;
    const TPicture none = UpdateQualityGraph(rejected, w, h, 0, true);
    EXPECT_FALSE(rejected.AnalysisDone);
    int dark = 0;
    for (int y = 20; y < 27; ++y)
        for (int x = 10; x < 100; ++x)
            dark += none.At(x, y) == TColour{0, 0, 0};
    EXPECT_GT(dark, 50);  // the message is written
}

}  // namespace
}  // namespace ph
