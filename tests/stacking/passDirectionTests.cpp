// The passes over a recording go either way (each the other way than the one before, for the page
// cache's sake): what they measure and the stacks they give must not depend on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/analysisStage.h"
#include "recordings/serFormat.h"
#include "support/sampleRun.h"

namespace ph {
namespace {

// Reads the whole file unformatted, so two files compare byte for byte. A file that cannot be
// opened gives an empty string, not an error, so callers must check for that.
std::string FileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PassDirection, AnalysisEitherWayMeasuresTheSameAndMarksTheLaterOfAlikeFrames)
{
    samplegen::TSampleOptions sample;
    sample.Width = 160;
    sample.Height = 120;
    sample.Frames = 24;
    sample.BitDepth = 8;
    test::TSampleRun run(sample);
    {
        // Frames 5 and 12 repeat the ones before them.
        std::fstream file(run.File("sample.ser"), std::ios::binary | std::ios::in | std::ios::out);
        // One byte per pixel (8-bit mono), so a frame takes 19200 bytes. Frame 5 starts 96000
        // bytes after the header and receives the bytes found at 76800, those of frame 4.
        const std::streamoff frame = 160 * 120;
        std::string bytes(static_cast<std::size_t>(frame), '\0');
        for (int f : {5, 12}) {
            file.seekg(SerHeaderSize + (f - 1) * frame);
            file.read(bytes.data(), frame);
            // The seek between reading and writing is required: a file stream may not switch from
            // one to the other without it.
            file.seekp(SerHeaderSize + f * frame);
            file.write(bytes.data(), frame);
        }
    }
    run.Options.TrackWidth = 12;
    run.Options.TrackHeight = 12;
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    TFrames& frames = run.State.Frames;
    std::vector<double> quality;
    std::vector<int> duplicates;
    // The forward results are copied out here because the loop below overwrites the same records.
    for (int f = 0; f < frames.Count; ++f) {
        quality.push_back(frames.Frame(f).Quality);
        if (frames.Frame(f).Duplicate) {
            duplicates.push_back(f);
        }
    }
    EXPECT_EQ(duplicates, (std::vector<int>{5, 12}));

    // The same pass backward, on one worker and on two, on records measured afresh.
    for (int threads : {1, 2}) {
        // Cleared so that marks and qualities left by the previous pass cannot satisfy the checks
        // below.
        for (auto& info : frames.Info) {
            info.Duplicate = false;
            info.Quality = QualityNotAnalysed;
        }
        // A pass runs opposite to the one recorded here, so false makes the next one go backward.
        // It is reset for each thread count because the pass leaves it true.
        frames.LastPassBackward = false;
        run.Options.ThreadCount = threads;
        run.State.Processing = true;
        ASSERT_TRUE(BufferingAndAnalysis(run.State, run.Options, run.View, 0));
        EXPECT_TRUE(frames.LastPassBackward);
        for (int f = 0; f < frames.Count; ++f) {
            if (quality[f] >= 0) {  // the ranking gave duplicates a quality of their own
                EXPECT_EQ(frames.Frame(f).Quality, quality[f]) << f;
            }
            // Going backward, frame 5 is met before frame 4, yet the mark must still fall on 5,
            // the later of the pair.
            EXPECT_EQ(frames.Frame(f).Duplicate, f == 5 || f == 12) << f << " on " << threads;
        }
    }
}

struct TDirectionCase {
    const char* Name;
    bool Surface;
    bool Rgb;
    int Drizzle;
    int Threads;
};

TEST(PassDirection, StacksAreTheSameByteForByteWhicheverWayTheAlignmentGoes)
{
    const TDirectionCase cases[] = {
        {"planet, two workers", false, false, 0, 2},
        {"colour planet drizzled 1.5 x", false, true, 1, 2},
        {"surface, one worker", true, false, 0, 1},
    };
    for (const TDirectionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rgb is applied to planet cases only; a surface case takes its sample as the helper
        // builds it.
        samplegen::TSampleOptions sample = c.Surface ? test::SurfaceSample(30, 3) : samplegen::TSampleOptions{};
        if (!c.Surface) {
            sample.Width = 320;
            sample.Height = 240;
            sample.Frames = 30;
            sample.Rgb = c.Rgb;
        }
        test::TSampleRun run(sample);
        run.Options.SurfaceMode = c.Surface;
        run.Options.Drizzle = c.Drizzle;
        run.Options.ThreadCount = c.Threads;
        run.StackOneShare(40, 40);
        // With the automatic size off, the points keep the set size instead of one measured from
        // the turbulence.
        run.Options.APSizeAuto = false;
        // Analysis and grid are made once, so both stacks share the same ranking and points and
        // only the direction of the alignment differs.
        ASSERT_EQ(run.Analyse(), TRunResult::Completed);
        ASSERT_GE(run.PlaceGrid(), 4);
        std::vector<std::string> stacks;
        for (const char* folder : {"first", "turned"}) {
            // Each stack gets its own folder, so the second cannot collide with the first.
            run.Options.OutputFolder = run.File(folder);
            std::filesystem::create_directories(run.Options.OutputFolder);
            ASSERT_EQ(run.Stack(), TRunResult::Completed);
            ASSERT_FALSE(run.State.WrittenFiles.empty());
            stacks.push_back(FileBytes(run.State.WrittenFiles.back()));
            // The next alignment goes the other way than this one did.
            run.State.Frames.LastPassBackward = !run.State.Frames.LastPassBackward;
        }
        // Two unreadable files would both come back empty and compare equal, so this has to be
        // ruled out first.
        ASSERT_FALSE(stacks[0].empty());
        EXPECT_TRUE(stacks[0] == stacks[1]);
    }
}

}  // namespace
}  // namespace ph
