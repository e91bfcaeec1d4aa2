// Recordings unlike the sample generator's usual output: a capture cut short, a faint planet,
// excellent seeing, a drifting surface. Each test shows one way a stack used to be damaged or poor.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"
#include "samplegen/truthComparison.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

/// The green plane of a written stack as doubles.
std::vector<double> ReadStack(const std::string& file, int& width, int& height)
{
    TImgWordRGB image;
    int samples = 0;
    std::string error;
    EXPECT_TRUE(ReadTiff16(file, image, samples, error)) << error;
    width = image.Width;
    height = image.Height;
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values.push_back(image.G.Data[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    return values;
}

samplegen::TSampleOptions SmallPlanet(int frames)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = frames;
    sample.BitDepth = 8;
    sample.Seed = 7;
    return sample;
}

TEST(TruncatedRecording, MissingFramesAreLeftOutCountedAndLogged)
{
    constexpr int Frames = 60, Present = 24;
    // The same recording whole and cut short after 24 frames and a half, stacked alike.
    test::TSampleRun whole(SmallPlanet(Frames));
    test::TSampleRun cut(SmallPlanet(Frames));
    std::filesystem::resize_file(cut.File("sample.ser"), SerHeaderSize + (Present * 320 * 240) + 320 * 120);
    std::vector<std::string> log;
    cut.State.Log.Listener = [&](const std::string& line) { log.push_back(line); };

    std::vector<std::string> stacks;
    for (test::TSampleRun* run : {&whole, &cut}) {
        run->Options.TrackWidth = 30;
        run->Options.TrackHeight = 30;
        run->StackOneShare(80, 50);  // 48 frames: more than the cut recording holds
        ASSERT_EQ(run->Analyse(), TRunResult::Completed);
        ASSERT_GE(run->PlaceGrid(), 4);
        ASSERT_EQ(run->Stack(), TRunResult::Completed);
        ASSERT_EQ(run->State.WrittenFiles.size(), 1u);
        stacks.push_back(run->State.WrittenFiles[0]);
    }

    const TFrames& frames = cut.State.Frames;
    EXPECT_EQ(frames.UnreadableCount, Frames - Present);
    EXPECT_EQ(std::count(log.begin(), log.end(), "  36 of 60 frames could not be read"), 1) << "once per recording";
    for (int k = 0; k < Present; ++k)
        EXPECT_LT(frames.Order[static_cast<std::size_t>(k)], Present) << "rank " << k;
    for (int f = Present; f < Frames; ++f) {
        EXPECT_TRUE(frames.Info[static_cast<std::size_t>(f)].Unreadable) << f;
        for (int ap = 1; ap <= frames.APCount; ++ap)
            EXPECT_FALSE(frames.APs[static_cast<std::size_t>(ap)].Shifts[static_cast<std::size_t>(f)].Valid) << f;
    }

    // Stacked from the frames that exist, the cut recording's stack looks like the whole one's: no
    // black frames darken part of it.
    int w = 0, h = 0, tw = 0, th = 0;
    const std::vector<double> a = ReadStack(stacks[1], w, h);
    const std::vector<double> b = ReadStack(stacks[0], tw, th);
    const samplegen::TComparison c = samplegen::CompareWithTruth(a, w, h, b, tw, th);
    std::printf("cut recording's stack against the whole one's: %.2f dB\n", c.Psnr);
    EXPECT_GT(c.Psnr, 30.0);
}

}  // namespace
}  // namespace ph
