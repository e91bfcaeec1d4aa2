// Calibration: the dark and flat arithmetic, loading masters, switching off a master of another
// size, and a master frame made from a recording and used again.
#include <gtest/gtest.h>

#include <filesystem>

#include "recordings/calibration.h"
#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"
#include "run/pipelineState.h"
#include "stacking/masterFrame.h"
#include "support/imageWriters.h"
#include "support/recordingView.h"
#include "support/testFiles.h"

namespace ph {
namespace {

// One calibration state is carried through the whole test: flat alone, dark plus flat, both
// switched off, a failed load, then cleared. Each stage relies on what the one before it left, so
// the blocks can't be reordered.
TEST(Calibration, DarkAndFlatArithmetic)
{
    // Each result is sample + 256 - dark, held within 0..65535: 900 + 256 - 1000 = 156, 700 + 256
    // - 1000 = -44 gives 0, and 65500 + 256 gives 65535.
    struct {
        std::uint16_t Sample, Dark, Expected;
    } darks[] = {{900, 1000, 156}, {700, 1000, 0}, {5000, 0, 5256}, {65500, 0, 65535}};
    for (const auto& c : darks) {
        TImgWord plane = test::FlatPlane(2, 2, c.Sample);
        ApplyDark(plane, test::FlatPlane(2, 2, c.Dark));
        EXPECT_EQ(plane.Data[1][1], c.Expected) << c.Sample << " - " << c.Dark;
    }
    // A flat of mean 20000 with one pixel at 10000 (gain 2) and one at 0 (gain mean / 1).
    test::TTempDir dir;
    TImgWord flat = test::FlatPlane(4, 1, 20000);
    flat.Data[0][1] = 10000;
    flat.Data[0][2] = 0;
    // The fourth value brings the mean back to exactly 20000, so the gains are round numbers; its
    // own gain is 20000 / 50000 = 0.4.
    flat.Data[0][3] = 50000;  // mean (20000 + 10000 + 0 + 50000) / 4 = 20000
    std::string error;
    ASSERT_TRUE(WriteTiff16(dir.File("flat.tif"), flat, error)) << error;
    TCalibration calibration;
    TTinyAvi reader;
    // The second argument picks the master: true loads the flat, false the dark. No recording is
    // open in the reader here, and a TIF loads all the same.
    ASSERT_TRUE(LoadMaster(calibration, true, dir.File("flat.tif"), reader, error)) << error;
    EXPECT_TRUE(calibration.FlatActive);
    EXPECT_EQ(calibration.Flat.MeanG, 20000);
    EXPECT_EQ(calibration.Flat.MaxG, 50000);
    EXPECT_FLOAT_EQ(calibration.Flat.Gain.G.Data[0][1], 2.0f);
    EXPECT_FLOAT_EQ(calibration.Flat.Gain.G.Data[0][2], 20000.0f);
    TImgWord frame = test::FlatPlane(4, 1, 40000);
    frame.Data[0][3] = 1000;
    CalibratePlane(calibration, frame);
    // Gain 1 and no dark active: the sample comes back unchanged, without the pedestal of 256 that
    // a dark adds.
    EXPECT_EQ(frame.Data[0][0], 40000);
    EXPECT_EQ(frame.Data[0][1], 65535);  // clamped from 80000
    EXPECT_EQ(frame.Data[0][3], 400);
    EXPECT_EQ(CalibrationSummary(calibration), ", flat ");

    // A colour (RGB TIF) dark on a mono plane: its green is subtracted.
    TImgWordRGB dark;
    SetImageSize(dark, 4, 1);
    // Red and blue are far above the frame's 1000, so subtracting either of them by mistake would
    // give 0 instead of 956.
    dark.R.Data.Fill(9000);
    dark.G.Data.Fill(300);
    dark.B.Data.Fill(9000);
    ASSERT_TRUE(WriteTiff16(dir.File("dark.tif"), dark, error)) << error;
    ASSERT_TRUE(LoadMaster(calibration, false, dir.File("dark.tif"), reader, error)) << error;
    frame = test::FlatPlane(4, 1, 1000);
    CalibratePlane(calibration, frame);
    EXPECT_EQ(frame.Data[0][0], 956);      // 1000 + 256 - 300, gain 1
    // The order shows in the number: dark first gives (1000 + 256 - 300) x 2 = 1912, while flat
    // first would give 2000 + 256 - 300 = 1956.
    EXPECT_EQ(frame.Data[0][1], 956 * 2);  // then the flat
    EXPECT_EQ(CalibrationSummary(calibration), ", dark , flat ");

    // A frame of another size: both masters switch themselves off, once, and say so.
    TImgWord other = test::FlatPlane(8, 2, 1000);
    CalibratePlane(calibration, other);
    // Neither master touches the plane, not even with the pedestal: the size is settled before any
    // sample changes.
    EXPECT_EQ(other.Data[0][0], 1000);
    EXPECT_FALSE(calibration.DarkActive);
    EXPECT_FALSE(calibration.FlatActive);
    EXPECT_TRUE(calibration.DarkSizeMismatch);
    EXPECT_TRUE(calibration.FlatSizeMismatch);
    EXPECT_EQ(CalibrationSummary(calibration), "");

    // A file that is no image leaves the state as it was.
    test::WriteBytes(dir.File("bad.tif"), {1, 2, 3});
    EXPECT_FALSE(LoadMaster(calibration, false, dir.File("bad.tif"), reader, error));
    EXPECT_FALSE(calibration.DarkActive);
    // A dark switched off for its size keeps its picture, and the failed load didn't replace it;
    // only clearing empties it.
    EXPECT_EQ(calibration.Dark.Image.Width, 4);
    ClearCalibration(calibration);
    EXPECT_EQ(calibration.Dark.Image.Width, 0);
}

TEST(Calibration, FitsMastersHaveTheRecordingsSize)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("dark.fits"), test::FitsBytes(16, 4, 3, std::vector<double>(12, 200.0)));
    test::WriteSerFile(dir.File("a.ser"), test::MakeSerHeader(4, 3, 16, 1), {test::Flat(12, 1000, 1000)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    TCalibration calibration;
    std::string error;
    ASSERT_TRUE(LoadMaster(calibration, false, dir.File("dark.fits"), reader, error)) << error;
    // Rows come first: [2][3] is the last pixel of the 4 x 3 picture, so swapped dimensions would
    // not pass unnoticed.
    EXPECT_EQ(calibration.Dark.Image.G.Data[2][3], 200);  // no scale found yet: the values as they are
    // Reopening the same reader changes the size a FITS master is held against: the 4 x 3 file
    // accepted above is now refused for a 5 x 3 recording.
    test::WriteSerFile(dir.File("b.ser"), test::MakeSerHeader(5, 3, 16, 1), {test::Flat(15, 1000, 1000)});
    ASSERT_TRUE(reader.OpenRecording(dir.File("b.ser"), 0, 999999));
    EXPECT_FALSE(LoadMaster(calibration, false, dir.File("dark.fits"), reader, error));
    EXPECT_NE(error.find("instead of 5 x 3"), std::string::npos) << error;
}

TEST(MasterFrame, MeanOfARecordingLoadsBackAndCalibratesItsFrames)
{
    // A "dark" recording: a fixed pattern plus frame-to-frame noise.
    test::TTempDir dir;
    constexpr int W = 16, H = 8, Frames = 40;
    std::vector<std::vector<std::uint16_t>> frames;
    std::uint32_t seed = 5;
    for (int f = 0; f < Frames; ++f) {
        std::vector<std::uint16_t> samples(W * H);
        for (int k = 0; k < W * H; ++k) {
            // A fixed seed and wrapping unsigned arithmetic give the same noise on every run, so
            // the tolerances below can't fail by chance.
            seed = seed * 1664525u + 1013904223u;
            // The top three bits add noise of 0..7, mean 3.5. Sample 37 lies in row 2, column 5 (2
            // x 16 + 5) and reaches at most 200 + 150 + 3000 + 7 = 3357, well inside 16 bits.
            samples[k] = static_cast<std::uint16_t>(200 + 30 * (k % W) + (k == 37 ? 3000 : 0) + (seed >> 29));
        }
        frames.push_back(samples);
    }
    test::WriteSerFile(dir.File("dark.ser"), test::MakeSerHeader(W, H, 16, Frames), frames);
    TPipelineState state;
    // With a multiplier of 1 the samples keep the values written, which the expected means below
    // count on.
    state.Reader.SetSerMultiplier(1);
    ASSERT_TRUE(state.Reader.OpenRecording(dir.File("dark.ser"), 0, 999999));
    test::TRecordingView view;
    std::string error;
    // The first flag applies the loaded dark to the frames, the second allows an existing file to
    // be replaced.
    ASSERT_TRUE(CreateMasterFrame(state, view, dir.File("master.tif"), false, false, error)) << error;
    EXPECT_TRUE(view.Saw("notes Creating Master Stack.."));
    // Never replaced unasked; replaced when asked.
    EXPECT_FALSE(CreateMasterFrame(state, view, dir.File("master.tif"), false, false, error));
    EXPECT_NE(error.find("already exists"), std::string::npos);
    ASSERT_TRUE(CreateMasterFrame(state, view, dir.File("master.tif"), false, true, error)) << error;

    TImgWordRGB master;
    int channels = 0;
    ASSERT_TRUE(ReadTiff16(dir.File("master.tif"), master, channels, error)) << error;
    EXPECT_TRUE(master.R.Data == master.G.Data && master.G.Data == master.B.Data) << "a mono recording: equal channels";
    // Averaging 40 frames shrinks the noise to a few tenths around 3.5, so a tolerance of 1 is
    // enough.
    EXPECT_NEAR(master.G.Data[2][5], 200 + 30 * 5 + 3000 + 3.5, 1.0);  // pixel 37, the hot one

    // Loaded as the master dark, it takes every frame down to the pedestal of 256 (within noise).
    ASSERT_TRUE(LoadMaster(state.Calibration, false, dir.File("master.tif"), state.Reader, error)) << error;
    TImgWord frame;
    ASSERT_TRUE(state.Reader.ReadMonoFrame(7, frame));
    // A single frame still has its own noise: the hot pixel with noise 0 gives 3350 + 256 - about
    // 3353.5, some 252. The pedestal keeps such values below the mean from being cut off at 0.
    CalibratePlane(state.Calibration, frame);
    for (std::uint16_t v : frame.Data.All())
        EXPECT_NEAR(v, 256, 5);
    // A master made after that dark: the pedestal, hot pixel gone.
    ASSERT_TRUE(CreateMasterFrame(state, view, dir.File("flat.tif"), true, false, error)) << error;
    ASSERT_TRUE(ReadTiff16(dir.File("flat.tif"), master, channels, error)) << error;
    EXPECT_NEAR(master.G.Data[2][5], 256, 1.0);
    EXPECT_TRUE(view.Saw("written " + dir.File("flat.tif")));
}

TEST(MasterFrame, ADarkOfAnotherSizeOrNoReadableFrameWritesNothingAndSaysSo)
{
    test::TTempDir dir;
    constexpr int W = 16, H = 8;
    test::WriteSerFile(dir.File("small.ser"), test::MakeSerHeader(W / 2, H, 16, 3),
                       std::vector<std::vector<std::uint16_t>>(3, std::vector<std::uint16_t>(W / 2 * H, 100)));
    test::WriteSerFile(dir.File("rec.ser"), test::MakeSerHeader(W, H, 16, 3),
                       std::vector<std::vector<std::uint16_t>>(3, std::vector<std::uint16_t>(W * H, 500)));
    // A header that promises three frames of a file that holds none.
    const auto head = EncodeSerHeader(test::MakeSerHeader(W, H, 16, 3));
    test::WriteBytes(dir.File("empty.ser"), std::vector<std::uint8_t>(head.begin(), head.end()));
    TPipelineState state;
    state.Reader.SetSerMultiplier(1);
    std::string error;
    test::TRecordingView view;
    ASSERT_TRUE(state.Reader.OpenRecording(dir.File("small.ser"), 0, 999999));
    ASSERT_TRUE(CreateMasterFrame(state, view, dir.File("dark.tif"), false, false, error)) << error;
    // The 8 x 8 dark stays loaded for both cases below.
    ASSERT_TRUE(LoadMaster(state.Calibration, false, dir.File("dark.tif"), state.Reader, error)) << error;

    struct TCase {
        const char* Recording;
        bool UseDark;
        const char* Reason;
    };
    // The first case asks for the dark and fails on its size. The second leaves it out, so the
    // unreadable frames are the only reason to refuse.
    for (const TCase& c : {TCase{"rec.ser", true, "(8 x 8) does not fit the frames of the recording (16 x 8)"},
                           TCase{"empty.ser", false, "no frame of the recording could be read"}}) {
        ASSERT_TRUE(state.Reader.OpenRecording(dir.File(c.Recording), 0, 999999)) << c.Recording;
        // The successful run that made the dark has already reported to this view; its events
        // would spoil the checks for absent ones.
        view.Events.clear();
        EXPECT_FALSE(CreateMasterFrame(state, view, dir.File("master.tif"), c.UseDark, false, error));
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        // Both cases share this path with replacing off, so a file left by the first would make
        // the second fail for the wrong reason.
        EXPECT_FALSE(std::filesystem::exists(dir.File("master.tif"))) << c.Recording;
        EXPECT_FALSE(view.Saw("notes Done!")) << c.Recording;
        EXPECT_TRUE(view.With("written ").empty()) << c.Recording;
    }
}

}  // namespace
}  // namespace ph
