// A recording stacked from an AVI or from a folder of images gives the same stack as from the SER
// holding the same frames.
#include <gtest/gtest.h>

#include <filesystem>

#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "support/aviWriter.h"
#include "support/imageWriters.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

/// Every channel of the stack in file, one after another (empty, failing the test, when it cannot
/// be read).
std::vector<std::uint16_t> StackChannels(const std::string& file)
{
    TImgWordRGB image;
    int samples = 0;
    std::string error;
    if (!ReadTiff16(file, image, samples, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<std::uint16_t> all;
    for (const TImgWord* plane : {&image.R, &image.G, &image.B})
        all.insert(all.end(), plane->Data.All().begin(), plane->Data.All().end());
    return all;
}

/// Stacks the SER and the AVI of the same frames alike; returns every channel of both stacks.
std::vector<std::vector<std::uint16_t>> StackBoth(test::TSampleRun& ser, test::TSampleRun& avi)
{
    std::vector<std::vector<std::uint16_t>> stacks;
    for (test::TSampleRun* run : {&ser, &avi}) {
        run->Options.TrackWidth = 30;
        run->Options.TrackHeight = 30;
        run->Options.ThreadCount = 1;  // one job adds the frames in one order: sums equal to the last bit
        run->StackOneShare(25, 50);
        EXPECT_EQ(run->Analyse(), TRunResult::Completed);
        EXPECT_GE(run->PlaceGrid(), 4);
        EXPECT_EQ(run->Stack(), TRunResult::Completed);
        if (run->State.WrittenFiles.size() != 1u) {
            ADD_FAILURE() << "no stack written";
            return {};
        }
        stacks.push_back(StackChannels(run->State.WrittenFiles[0]));
    }
    EXPECT_EQ(avi.State.Frames.APCount, ser.State.Frames.APCount);
    EXPECT_EQ(avi.State.Frames.ColourMode, ser.State.Frames.ColourMode);
    return stacks;
}

samplegen::TSampleOptions Sample(bool rgb, bool bayer = false)
{
    samplegen::TSampleOptions sample;
    sample.Width = 320;
    sample.Height = 240;
    sample.Frames = 60;
    sample.BitDepth = 8;
    sample.Seed = 12;
    sample.Rgb = rgb;
    sample.Bayer = bayer;
    return sample;
}

/// Every channel of the one stack a run of sample with jobs jobs writes.
std::vector<std::uint16_t> StackWithJobs(const samplegen::TSampleOptions& sample, int jobs)
{
    test::TSampleRun run(sample);
    run.Options.TrackWidth = 30;
    run.Options.TrackHeight = 30;
    run.Options.ThreadCount = jobs;
    run.StackOneShare(25, 50);
    const std::string file = run.StackToOneFile();
    if (file.empty()) {
        ADD_FAILURE() << "no stack written";
        return {};
    }
    return StackChannels(file);
}

// A point adds its frames in one order whichever job has them: with several jobs (more than the
// machine has processors, so that they interleave) the stack equals one job's to the last bit.
TEST(StackJobs, SeveralJobsGiveOneJobsStack)
{
    for (const bool rgb : {false, true}) {
        const std::vector<std::uint16_t> one = StackWithJobs(Sample(rgb), 1);
        ASSERT_FALSE(one.empty());
        for (int round = 0; round < 2; ++round)
            EXPECT_TRUE(StackWithJobs(Sample(rgb), 6) == one) << (rgb ? "colour" : "mono") << ", round " << round;
    }
}

TEST(AviStack, SameFramesAsSerGiveTheSameStack)
{
    // A mono recording, and a raw RGGB mosaic whose AVI carries no pattern: the colour test finds it.
    for (const bool bayer : {false, true}) {
        SCOPED_TRACE(bayer ? "Bayer mosaic" : "mono");
        test::TSampleRun ser(Sample(false, bayer));
        test::TSampleRun avi(Sample(false, bayer));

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

        const auto stacks = StackBoth(ser, avi);
        ASSERT_EQ(stacks.size(), 2u);
        EXPECT_EQ(ser.State.Frames.ColourMode, bayer ? 8 : 0);
        EXPECT_TRUE(stacks[0] == stacks[1]) << "the AVI's stack differs from the SER's";
    }
}

TEST(AviStack, AColourAviIsDetectedAndStacksLikeTheRgbSer)
{
    // The frames of an RGB SER as a 24-bit bitmap AVI (bottom row first, B G R): the colour test
    // makes it RGB, and it stacks in colour to the SER's stack.
    test::TSampleRun ser(Sample(true));
    test::TSampleRun avi(Sample(true));
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(avi.File("sample.ser"), 0, 999999));
    test::TAviSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    spec.BitCount = 24;
    spec.Handler = "DIB ";
    spec.Compression = "";
    for (int f = 0; f < reader.FrameCount(); ++f) {
        TImgWordRGB frame;
        ASSERT_TRUE(reader.ReadRGBFrame(f, frame));
        std::vector<std::uint8_t> bytes;
        for (int y = 239; y >= 0; --y)
            for (int x = 0; x < 320; ++x)
                for (const TImgWord* plane : {&frame.B, &frame.G, &frame.R})
                    bytes.push_back(static_cast<std::uint8_t>(plane->Data[y][x] >> 8));
        spec.Frames.push_back(std::move(bytes));
    }
    reader.CloseRecording();
    test::WriteAviFile(avi.File("sample.avi"), spec);
    avi.State.OpenFiles.Items[0].FileName = avi.File("sample.avi");

    const auto stacks = StackBoth(ser, avi);
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_EQ(avi.State.Frames.ColourMode, 1);
    EXPECT_TRUE(stacks[0] == stacks[1]) << "the AVI's colour stack differs from the SER's";
}

TEST(ImageFolderStack, FoldersOfImagesStackLikeTheSer)
{
    // Lossless formats give the SER's stack to the last bit; JPEG (quality 100) comes close.
    struct {
        const char* Ext;
        bool Rgb;
        int Mode;
    } cases[] = {{"fit", false, 0}, {"tif", false, 0}, {"png", false, 0}, {"bmp", false, 0},
                 {"jpg", false, 0}, {"tif", true, 1},  {"bmp", true, 1},  {"png", true, 1}};
    // The SER's stack of each sample, made once.
    std::vector<std::uint16_t> serStacks[2];
    int serPoints[2] = {0, 0};
    for (const bool rgb : {false, true}) {
        test::TSampleRun ser(Sample(rgb));
        ser.Options.TrackWidth = 30;
        ser.Options.TrackHeight = 30;
        ser.Options.ThreadCount = 1;
        ser.StackOneShare(25, 50);
        const std::string file = ser.StackToOneFile();
        ASSERT_FALSE(file.empty());
        serStacks[rgb] = StackChannels(file);
        ASSERT_FALSE(serStacks[rgb].empty());
        serPoints[rgb] = ser.State.Frames.APCount;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + (c.Rgb ? " colour" : " mono"));
        test::TSampleRun images(Sample(c.Rgb));
        const std::string folder = images.File("frames");
        test::WriteFramesAsImages(images.File("sample.ser"), folder, c.Ext);
        std::filesystem::remove(images.File("sample.ser"));
        images.State.Reader.ClearFolders();
        ASSERT_TRUE(images.State.Reader.AddFolder(folder)) << images.State.Reader.LastError();
        images.Options.TrackWidth = 30;
        images.Options.TrackHeight = 30;
        images.Options.ThreadCount = 1;
        images.StackOneShare(25, 50);
        const std::string file = images.StackToOneFile();
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(images.State.Frames.ColourMode, c.Mode);
        EXPECT_EQ(images.State.Frames.APCount, serPoints[c.Rgb]);
        EXPECT_EQ(file, images.File("frames_PX_p25_m3_ap" + std::to_string(images.State.Frames.APCount) + ".tif"));
        const std::vector<std::uint16_t> stack = StackChannels(file);
        const auto& reference = serStacks[c.Rgb];
        ASSERT_EQ(stack.size(), reference.size());
        if (std::string(c.Ext) != "jpg") {
            EXPECT_TRUE(stack == reference) << "the folder's stack differs from the SER's";
            continue;
        }
        double difference = 0;
        for (std::size_t k = 0; k < stack.size(); ++k)
            difference += std::abs(stack[k] - reference[k]);
        EXPECT_LT(difference / static_cast<double>(stack.size()), 200.0);
    }
}

}  // namespace
}  // namespace ph
