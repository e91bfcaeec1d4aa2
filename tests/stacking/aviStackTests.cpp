// A recording stacked from an AVI gives the same stack as from the SER holding the same frames.
#include <gtest/gtest.h>

#include <filesystem>

#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "support/aviWriter.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

TEST(AviStack, SameFramesAsSerGiveTheSameStack)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 60;
    sample.BitDepth = 8;
    sample.Seed = 12;
    test::TSampleRun ser(sample);
    test::TSampleRun avi(sample);

    // The SER's frames as an 8-bit AVI (Y800 rows top first), indexed by OpenDML standard indexes.
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(avi.File("sample.ser"), 0, 999999));
    test::TAviSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    spec.Index = test::TAviIndex::OpenDml;
    spec.StandardIndexes = 3;
    for (int f = 0; f < reader.FrameCount(); ++f) {
        TImgWord frame;
        ASSERT_TRUE(reader.ReadMonoFrame(f, frame));
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t v : frame.Data.All())
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        spec.Frames.push_back(std::move(bytes));
    }
    reader.CloseRecording();
    test::WriteAviFile(avi.File("sample.avi"), spec);
    avi.State.OpenFiles.Items[0].FileName = avi.File("sample.avi");

    std::vector<std::vector<std::uint16_t>> stacks;
    for (test::TSampleRun* run : {&ser, &avi}) {
        run->Options.TrackWidth = 30;
        run->Options.TrackHeight = 30;
        run->Options.ThreadCount = 1;  // one job adds the frames in one order: sums equal to the last bit
        run->StackOneShare(25, 50);
        ASSERT_EQ(run->Analyse(), TRunResult::Completed);
        ASSERT_GE(run->PlaceGrid(), 4);
        ASSERT_EQ(run->Stack(), TRunResult::Completed);
        ASSERT_EQ(run->State.WrittenFiles.size(), 1u);
        TImgWordRGB image;
        int samples = 0;
        std::string error;
        ASSERT_TRUE(ReadTiff16(run->State.WrittenFiles[0], image, samples, error)) << error;
        stacks.emplace_back(image.G.Data.All().begin(), image.G.Data.All().end());
    }
    EXPECT_EQ(avi.State.Frames.APCount, ser.State.Frames.APCount);
    EXPECT_TRUE(stacks[0] == stacks[1]) << "the AVI's stack differs from the SER's";
}

}  // namespace
}  // namespace ph
