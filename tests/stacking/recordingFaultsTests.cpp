// Recordings unlike the sample generator's usual output: a capture cut short, a faint planet,
// excellent seeing, a drifting surface. Each test shows one way a stack used to be damaged or poor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"
#include "run/memory.h"
#include "samplegen/truthComparison.h"
#include "stacking/alignment.h"
#include "support/aviWriter.h"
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
            values.push_back(image.G.Data[y][x]);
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

TEST(TruncatedRecording, ColourFramesLostAfterTheAnalysisAreSkippedOnceEach)
{
    // An RGB recording cut short between analysis and stacking (a drive unplugged): the colour
    // frames the stacking needs cannot be read. Each is left out with one log line and the run
    // still writes a stack of the frames it can read; nothing waits forever.
    samplegen::TSampleOptions sample = SmallPlanet(30);
    sample.Rgb = true;
    test::TSampleRun run(sample);
    std::vector<std::string> log;
    run.State.Log.Listener = [&](const std::string& line) { log.push_back(line); };
    run.Options.TrackWidth = 30;
    run.Options.TrackHeight = 30;
    run.StackOneShare(100, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    ASSERT_GE(run.PlaceGrid(), 4);
    std::filesystem::resize_file(run.File("sample.ser"), SerHeaderSize + 20 * 320 * 240 * 3);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    EXPECT_EQ(run.State.WrittenFiles.size(), 1u);
    for (int f = 20; f < 30; ++f) {
        const std::string line = "  frame " + std::to_string(f) + " could not be read in colour and is left out";
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }), 1)
            << f;
    }
    EXPECT_EQ(run.State.ColourCacheLoads, 20);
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
        EXPECT_LT(frames.Order[k], Present) << "rank " << k;
    for (int f = Present; f < Frames; ++f) {
        EXPECT_TRUE(frames.Frame(f).Unreadable) << f;
        for (int ap = 1; ap <= frames.APCount; ++ap)
            EXPECT_FALSE(FrameShift(frames, cut.Options, ap, f).Valid) << f;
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

TEST(SurfaceBorder, ExpandLeavesNoPartOfTheStackWithoutData)
{
    // A lunar recording drifting 80 x 40 pixels, stacked with "Expand": the window grows by the
    // drift, so its border is seen by only part of the frames. (Points only where every frame shows
    // the surface aligned the border from 30 to 80 pixels away: 1.4 dB below what its frames allow.)
    test::TSampleRun run(test::SurfaceSample(80, 15, 1.2, 80.0, 40.0));
    run.Options.SurfaceMode = true;
    run.Options.SurfaceExpand = true;
    run.StackOneShare(25, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    ASSERT_GE(run.PlaceGrid(), 4);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    ASSERT_EQ(run.State.WrittenFiles.size(), 1u);
    int w = 0, h = 0;
    const std::vector<double> stack = ReadStack(run.State.WrittenFiles[0], w, h);
    ASSERT_GT(w, 320 + 60);

    // Every pixel against the median of the 32 x 32 block around it: no notch, no black corner.
    // Places that no point stack and no frame filled are empty (0); the deepest crater shadows of
    // the generator's surfaces reach 5 to 12 % of their block's median on other seeds.
    int dark = 0;
    for (int by = 0; by < h; by += 32)
        for (int bx = 0; bx < w; bx += 32) {
            std::vector<double> block;
            for (int y = by; y < std::min(by + 32, h); ++y)
                for (int x = bx; x < std::min(bx + 32, w); ++x)
                    block.push_back(stack[y * w + x]);
            std::nth_element(block.begin(), block.begin() + static_cast<long>(block.size() / 2), block.end());
            const double median = block[block.size() / 2];
            for (double v : block)
                dark += v < 0.02 * median;
        }
    EXPECT_EQ(dark, 0);

    // The border against the truth, next to the inside: 96 x 96 crops at the right edge (the left
    // one lies outside what the truth, frame 0's view, shows) and in the middle, each registered
    // from the whole stack's registration. The border is seen by fewer frames and lies farther
    // from the points, so it trails the inside; by how much is held here.
    int tw = 0, th = 0;
    const std::vector<double> truth = ReadStack(run.File("truth_diffraction.tif"), tw, th);
    const samplegen::TComparison whole = samplegen::CompareWithTruth(stack, w, h, truth, tw, th);
    auto crop = [&](int x0, int y0) {
        std::vector<double> part;
        for (int y = y0; y < y0 + 96; ++y)
            for (int x = x0; x < x0 + 96; ++x)
                part.push_back(stack[y * w + x]);
        return samplegen::CompareWithTruth(part, 96, 96, truth, tw, th, whole.OffsetX + x0, whole.OffsetY + y0).Psnr;
    };
    const int y0 = h / 2 - 48;
    // (4 pixels in from the right: the global stack below samples bicubically.)
    const double right = crop(w - 100, y0), inside = crop(w / 2 - 48, y0);

    // What the frames allow there: at every pixel the global-shift stack (known shifts) of the
    // sharpest frames that show it, as many as the stack set takes. Crops differ in content (a strip
    // of bright crater rims scores lower than a smooth mare whatever the stacker does), and the
    // border is shown by fewer frames, so each crop is measured against its own allowance.
    const samplegen::TSampleModel model(run.Sample);
    std::vector<int> ranked(run.Sample.Frames);
    std::iota(ranked.begin(), ranked.end(), 0);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](int a, int b) { return model.Truth(a).BlurSigma < model.Truth(b).BlurSigma; });
    std::string error;
    const std::vector<double> global =
        samplegen::GlobalShiftStack(run.Dir.Path(), ranked, run.Sample.Frames / 4, error);
    ASSERT_EQ(global.size(), truth.size()) << error;
    auto allowed = [&](int x0) {
        const int tx0 = static_cast<int>(std::lround(whole.OffsetX)) + x0;
        const int ty0 = static_cast<int>(std::lround(whole.OffsetY)) + y0;
        std::vector<double> part;
        for (int y = ty0; y < ty0 + 96; ++y)
            for (int x = tx0; x < tx0 + 96; ++x)
                part.push_back(global[y * tw + x]);
        return samplegen::CompareWithTruth(part, 96, 96, truth, tw, th, tx0, ty0).Psnr;
    };
    const double rightAllowed = allowed(w - 100), insideAllowed = allowed(w / 2 - 48);
    std::printf(
        "whole %.2f dB; right border %.2f dB (the frames that show it allow %.2f dB), inside %.2f dB (%.2f dB)\n",
        whole.Psnr, right, rightAllowed, inside, insideAllowed);
    // The border gains over what its frames allow at least what the inside gains, less 1 dB.
    EXPECT_GT(right - rightAllowed, inside - insideAllowed - 1.0);
}

TEST(SurfaceJump, FramesBeyondTheSearchAreCountedLoggedAndLeftOut)
{
    // A lunar recording whose pointing jumps by 60 pixels at frame 40: farther than the normal
    // search (10 binned pixels, 40 pixels) reaches from the last registered frame.
    samplegen::TSampleOptions sample = test::SurfaceSample(60, 4, 0.6, 2.0, 1.0);
    sample.JumpFrame = 40;
    sample.JumpX = 60.0;
    sample.JumpY = -8.0;
    test::TSampleRun run(sample);
    std::vector<std::string> log;
    run.State.Log.Listener = [&](const std::string& line) { log.push_back(line); };
    run.Options.SurfaceMode = true;
    run.StackOneShare(50, 50);
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);

    const TFrames& frames = run.State.Frames;
    EXPECT_EQ(frames.SurfaceFailedCount, 20);
    for (int f = 0; f < 60; ++f)
        EXPECT_EQ(frames.Frame(f).SurfaceFailed, f >= 40) << f;
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "  20 of 60 frames could not be registered on the surface anchor and are left out "
                        "(\"Jumpy Recordings\" searches farther)"),
              log.end());
    // The frames left out are ranked last and never aligned or stacked.
    for (int k = 0; k < 40; ++k)
        EXPECT_LT(frames.Order[k], 40) << "rank " << k;
    ASSERT_GE(run.PlaceGrid(), 1);
    ASSERT_EQ(run.Stack(), TRunResult::Completed);
    for (int f = 40; f < 60; ++f)
        for (int ap = 1; ap <= frames.APCount; ++ap)
            EXPECT_FALSE(FrameShift(frames, run.Options, ap, f).Valid) << f;

    // "Jumpy Recordings" searches twice as far and registers them all.
    run.Options.JumpyRecordings = true;
    ASSERT_EQ(run.Analyse(), TRunResult::Completed);
    EXPECT_EQ(frames.SurfaceFailedCount, 0);
}

TEST(HugeRecording, ASparseSerBeyondFourGiBIsCountedReadAtItsEndAndStackedInBoundedMemory)
{
    // 56 000 frames of 320 x 240 (4.3 GB): all but the last 20 are holes in a sparse file; the last
    // 20 are a generated planet recording. 32-bit offsets would wrap round and read the holes.
    constexpr int Frames = 56000, Carried = 20;
    test::TSampleRun run(SmallPlanet(Carried));
    const std::string small = run.File("sample.ser"), huge = run.File("huge.ser");
    std::ifstream in(small, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(SerHeaderSize));
    TSerHeader header = DecodeSerHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    const std::int64_t frameBytes = static_cast<std::int64_t>(header.Width) * header.Height;
    header.FrameCount = Frames;
    const auto encoded = EncodeSerHeader(header);
    {
        std::ofstream out(huge, std::ios::binary);
        out.write(reinterpret_cast<const char*>(encoded.data()), SerHeaderSize);
    }
    const std::int64_t tail = SerHeaderSize + static_cast<std::int64_t>(Frames - Carried) * frameBytes;
    ASSERT_GT(tail, std::int64_t{1} << 32);
    std::filesystem::resize_file(huge, static_cast<std::uintmax_t>(tail));
    {
        std::ofstream out(huge, std::ios::binary | std::ios::app);
        out.write(bytes.data() + SerHeaderSize, static_cast<std::streamsize>(Carried * frameBytes));
    }

    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(huge, 0, 999999)) << reader.LastError();
    EXPECT_EQ(reader.FrameCount(), Frames);
    TImgWord last, original, hole;
    TTinyAvi smallReader;
    ASSERT_TRUE(smallReader.OpenRecording(small, 0, 999999));
    ASSERT_TRUE(reader.ReadMonoFrame(Frames - 1, last));
    ASSERT_TRUE(smallReader.ReadMonoFrame(Carried - 1, original));
    EXPECT_TRUE(last.Data == original.Data) << "the last frame carries the recording's last frame";
    ASSERT_TRUE(reader.ReadMonoFrame(0, hole));
    EXPECT_TRUE(std::all_of(hole.Data.All().begin(), hole.Data.All().end(), [](std::uint16_t v) { return v == 0; }));
    reader.CloseRecording();

    // A run over the carried frames with buffering off and the system said to be short of memory.
    run.State.OpenFiles = TOpenFiles{};
    run.State.OpenFiles.Items.resize(1);
    AddOpenFile(run.State.OpenFiles, huge, Frames - Carried, Frames);
    run.Options.EditMinFrame = Frames - Carried;  // the run takes its range from the options (end exclusive)
    run.Options.EditMaxFrame = Frames;
    run.State.BufferingMode = 0;
    run.State.MemoryQuery = [] { return TMemoryStatus{std::int64_t{100} << 20, std::int64_t{300} << 20}; };
    run.Options.TrackWidth = 30;
    run.Options.TrackHeight = 30;
    run.StackOneShare(50, 50);
    const std::int64_t before = test::ProcessMemoryBytes("VmHWM");
    const std::string stack = run.StackToOneFile();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(run.State.Frames.Count, Carried);
    EXPECT_EQ(run.State.Frames.UnreadableCount, 0);
    // Bounded: the run's growth of the peak stays far below what 20 frames of data could justify
    // many times over (sanitizer builds allocate more, so the bound is generous but finite).
    EXPECT_LT(test::ProcessMemoryBytes("VmHWM") - before, std::int64_t{200} << 20);
}

/// The stack's green plane, for comparing two stacks.
TImgWord StackPlane(const std::string& file)
{
    TImgWordRGB image;
    int channels = 0;
    std::string error;
    EXPECT_TRUE(ReadTiff16(file, image, channels, error)) << error;
    return image.G;
}

TEST(HugeRecording, ASparseOpenDmlAviBeyondFourGiBIsReadAtItsEndAndStacksLikeItsCompactCopy)
{
    // The frames of a generated planet in four RIFF parts, each later part opened by a 1.5 GiB hole:
    // the last frames lie beyond 4 GiB, where 32-bit offsets would wrap round.
    constexpr int Carried = 20;
    test::TSampleRun huge(SmallPlanet(Carried)), compact(SmallPlanet(Carried));
    std::ifstream in(huge.File("sample.ser"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TSerHeader header = DecodeSerHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    const auto frameBytes = static_cast<std::size_t>(header.Width) * static_cast<std::size_t>(header.Height);
    ASSERT_GE(bytes.size(), SerHeaderSize + Carried * frameBytes);  // and the time stamps
    test::TAviSpec spec;
    spec.Width = header.Width;
    spec.Height = header.Height;
    for (int f = 0; f < Carried; ++f) {
        const char* frame = bytes.data() + SerHeaderSize + static_cast<std::size_t>(f) * frameBytes;
        spec.Frames.emplace_back(frame, frame + frameBytes);
    }
    spec.Index = test::TAviIndex::OpenDml;
    spec.StandardIndexes = 4;
    test::WriteAviFile(compact.File("compact.avi"), spec);
    spec.GapBeforeLaterParts = std::uint64_t{3} << 29;
    test::WriteSparseAviFile(huge.File("huge.avi"), spec);
    ASSERT_GT(std::filesystem::file_size(huge.File("huge.avi")), std::uintmax_t{1} << 32);

    TTinyAvi hugeReader, compactReader;
    ASSERT_TRUE(hugeReader.OpenRecording(huge.File("huge.avi"), 0, 999999)) << hugeReader.LastError();
    ASSERT_TRUE(compactReader.OpenRecording(compact.File("compact.avi"), 0, 999999)) << compactReader.LastError();
    EXPECT_EQ(hugeReader.FrameCount(), Carried);
    for (const int f : {0, 7, Carried - 1}) {
        TImgWord a, b;
        ASSERT_TRUE(hugeReader.ReadMonoFrame(f, a)) << f;
        ASSERT_TRUE(compactReader.ReadMonoFrame(f, b)) << f;
        EXPECT_TRUE(a.Data == b.Data) << "frame " << f;
    }
    hugeReader.CloseRecording();
    compactReader.CloseRecording();

    // Both stacked alike (one thread, so that the sums add in one order); the huge one with
    // buffering off and the system said to be short of memory.
    std::vector<std::string> stacks;
    for (auto* run : {&huge, &compact}) {
        run->State.OpenFiles = TOpenFiles{};
        run->State.OpenFiles.Items.resize(1);
        AddOpenFile(run->State.OpenFiles, run->File(run == &huge ? "huge.avi" : "compact.avi"), 0, 999999);
        run->Options.ThreadCount = 1;
        run->Options.TrackWidth = 30;
        run->Options.TrackHeight = 30;
        run->StackOneShare(50, 50);
        if (run == &huge) {
            run->State.BufferingMode = 0;
            run->State.MemoryQuery = [] { return TMemoryStatus{std::int64_t{100} << 20, std::int64_t{300} << 20}; };
        }
        stacks.push_back(run->StackToOneFile());
        ASSERT_FALSE(stacks.back().empty());
        EXPECT_EQ(run->State.Frames.UnreadableCount, 0);
    }
    EXPECT_TRUE(StackPlane(stacks[0]).Data == StackPlane(stacks[1]).Data);
}

}  // namespace
}  // namespace ph
