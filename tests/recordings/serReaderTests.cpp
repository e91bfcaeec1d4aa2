/*
 * Exercises reading of SER recordings through TTinyAvi, together with the time and header-text
 * helpers that go with it. The file-based tests write a small recording into a temporary
 * directory, open it with a frame range, and compare the 16-bit planes or error text that come
 * back. No reader or file is shared between tests. Order matters within a test: a forced
 * multiplier is set before opening, frame indexes count from the start of the opened range, and an
 * automatic scale is settled only by the first frame read. The remaining tests call the time
 * formatting, parsing and averaging code or the header text parser directly, without a reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "recordings/errors.h"
#include "recordings/tinyAvi.h"
#include "support/testFiles.h"

namespace ph {
namespace {

using test::Flat;
using test::MakeSerHeader;
using test::TTempDir;
using test::WriteSerFile;

// Width and height differ so that swapping them shows up in the dimension checks and in the pixel
// lookups. Planes are indexed row first, so Data[2][3] is the last of the 12 samples.
constexpr int W = 4;
constexpr int H = 3;
constexpr std::size_t N = W * H;

/// Reads frame i and returns it; fails the test when the read reports false.
TImgWord Read(TTinyAvi& reader, int i)
{
    TImgWord frame;
    // A fatal ASSERT cannot be used here because gtest allows it only in functions returning void.
    // After a false result the test goes on with whatever the frame holds.
    EXPECT_TRUE(reader.ReadMonoFrame(i, frame));
    return frame;
}

// Turns the exception of a failing read into its text, so that callers can compare messages. A
// read that returns without throwing gives "no error", even if it returned false, and that text
// matches none of the messages the tests look for.
std::string ReadError(TTinyAvi& reader, int i)
{
    TImgWord frame;
    try {
        (void)reader.ReadMonoFrame(i, frame);
    } catch (const EPixelharvestError& e) {
        return e.what();
    }
    return "no error";
}

TEST(SerReader, EightBitIsScaledBy256InEveryFrame)
{
    TTempDir dir;
    // The last argument of Flat is the value of the first sample and the middle one fills the
    // rest: Flat(N, 200, 255) gives 255 at [0][0] and 200 everywhere else, which become 65280 and
    // 51200.
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 3), {Flat(N, 200, 255), Flat(N, 200, 0), Flat(N, 1, 200)});
    TTinyAvi reader;
    // The end of 999999 lies far beyond the file and is cut back to the frames it holds, so this
    // range means "everything from frame 0".
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    EXPECT_EQ(reader.FrameCount(), 3);
    EXPECT_EQ(reader.FrameWidth(), W);
    EXPECT_EQ(reader.FrameHeight(), H);
    const TImgWord f0 = Read(reader, 0);
    EXPECT_EQ(f0.Data[0][0], 65280);
    EXPECT_EQ(f0.Data[2][3], 51200);
    EXPECT_EQ(Read(reader, 1).Data[0][0], 0);
    EXPECT_EQ(Read(reader, 2).Data[0][0], 51200);
    EXPECT_EQ(Read(reader, 2).Data[1][1], 256);
}

TEST(SerReader, AutomaticScaleComesFromTheFirstFrameAndSaturates)
{
    TTempDir dir;
    // Frame 0 peaks at 3000, which fits 12 bits, so the shift becomes 4 and 3000 turns into 48000.
    // Frame 1 is brighter on purpose: its 5000 would become 80000 under the same shift.
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 12, 2), {Flat(N, 100, 3000), Flat(N, 3000, 5000)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    EXPECT_EQ(Read(reader, 0).Data[0][0], 48000);
    EXPECT_EQ(reader.SerShiftInEffect(), 4);
    const TImgWord f1 = Read(reader, 1);
    // The shift found on frame 0 is kept for frame 1. Choosing it anew from the peak of 5000 would
    // give shift 0 and leave this sample at 3000.
    EXPECT_EQ(f1.Data[0][1], 48000);
    // 5000 << 4 leaves 16 bits: full scale, never a wrapped dark value.
    EXPECT_EQ(f1.Data[0][0], 65535);
}

TEST(SerReader, AutomaticScaleTable)
{
    // The maxima sit on both sides of each step: up to 255 shifts by 8, 256 to 4095 by 4, and from
    // 4096 on the samples stay as they are. The depth of 16 in the header does not decide it; the
    // brightest sample does.
    struct {
        int Depth;
        std::uint16_t Max;
        int Shift;
    } cases[] = {{16, 255, 8}, {16, 256, 4}, {16, 4095, 4}, {16, 4096, 0}, {16, 65535, 0}, {8, 255, 8}};
    for (const auto& c : cases) {
        TTempDir dir;
        WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, c.Depth, 1), {Flat(N, 1, c.Max)});
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        const TImgWord f = Read(reader, 0);
        // The shift is asked for only after the read above, since that read is what settles it.
        EXPECT_EQ(reader.SerShiftInEffect(), c.Shift) << c.Max;
        EXPECT_EQ(f.Data[0][0], static_cast<std::uint16_t>(c.Max << c.Shift)) << c.Max;
    }
}

TEST(SerReader, ForcedMultiplierIsRoundedToAPowerOfTwo)
{
    TTempDir dir;
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 12, 1), {Flat(N, 7, 4095)});
    // A multiplier of 10 is no power of two and acts as 8, so 4095 becomes 32760. With 16 the
    // result is 65520, which still fits 16 bits, so no case here depends on saturation.
    struct {
        int Multiplier;
        std::uint16_t Expected;
    } cases[] = {{16, 4095 * 16}, {10, 4095 * 8}, {1, 4095}};
    for (const auto& c : cases) {
        TTinyAvi reader;
        // The multiplier has to be in place before the recording is opened and read; otherwise the
        // scale would be chosen from the peak, and 4095 would be multiplied by 16 in all three
        // cases.
        reader.SetSerMultiplier(c.Multiplier);
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        EXPECT_EQ(Read(reader, 0).Data[0][0], c.Expected) << c.Multiplier;
    }
}

TEST(SerReader, LittleEndianFlagOneMeansMostSignificantByteFirst)
{
    TTempDir dir;
    // Stored bytes 0x01 0x02 for the first sample.
    for (int flag : {1, 0}) {
        // The same bytes are written for both flags, so only the header differs between the two
        // passes. Flag 1 yields 0x0102 and flag 0 yields 0x0201, the reverse of what the field's
        // name suggests.
        TSerHeader h = MakeSerHeader(W, H, 16, 1);
        h.LittleEndian = flag;
        WriteSerFile(dir.File("a.ser"), h, {Flat(N, 0, 0x0102)}, /*msbFirst=*/true);
        TTinyAvi reader;
        // A multiplier of 1 keeps the samples as stored, so the expected values show the byte
        // order alone.
        reader.SetSerMultiplier(1);
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        EXPECT_EQ(Read(reader, 0).Data[0][0], flag == 1 ? 0x0102 : 0x0201);
    }
}

TEST(SerReader, FrameRangeIsRelativeAndClamped)
{
    TTempDir dir;
    std::vector<std::vector<std::uint16_t>> frames;
    for (int f = 0; f < 50; ++f)
        frames.push_back(Flat(N, 0, static_cast<std::uint16_t>(f)));
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 50), frames);
    TTinyAvi reader;
    reader.SetSerMultiplier(1);

    // Starting at file frame 10 of 50 leaves 40 frames, and index 0 now means file frame 10. The
    // first sample of each frame holds its file number, which makes the offset visible.
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 10, 999999));
    EXPECT_EQ(reader.FrameCount(), 40);
    EXPECT_EQ(Read(reader, 0).Data[0][0], 10);
    EXPECT_EQ(Read(reader, 39).Data[0][0], 49);
    // The message names the frame by its number in the file, 10 + 40 = 50, and not by the index
    // passed in.
    EXPECT_EQ(ReadError(reader, 40), "Cannot find frame 50");

    // A start beyond the end is no error: it is pulled back to 50, the number of frames, and the
    // range is empty.
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 60, 999999));
    EXPECT_EQ(reader.FrameCount(), 0);
    EXPECT_EQ(reader.RangeStartFrame(), 50);

    // The end is exclusive, so 5 to 8 covers file frames 5, 6 and 7.
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 5, 8));
    EXPECT_EQ(reader.FrameCount(), 3);
}

TEST(SerReader, TrailerAfterTheLastFrameIsIgnored)
{
    TTempDir dir;
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 1), {Flat(N, 3, 3)}, false,
                 std::vector<std::uint8_t>(8, 0xEE));
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    // The count comes from the header. The 8 trailing bytes follow 12 bytes of pixels and must
    // neither add a frame nor change the one there is.
    EXPECT_EQ(reader.FrameCount(), 1);
    EXPECT_EQ(Read(reader, 0).Data[2][3], 768);
}

/// Little-endian bytes of time stamps, as a SER trailer holds them.
std::vector<std::uint8_t> Stamps(const std::vector<std::int64_t>& ticks)
{
    // Each stamp takes 8 bytes, lowest byte first. The cast to unsigned keeps the shift free of
    // sign extension.
    std::vector<std::uint8_t> bytes;
    for (const std::int64_t t : ticks)
        for (int k = 0; k < 8; ++k)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * k)));
    return bytes;
}

TEST(SerTimes, TrailerStampsAreReadCheckedAndFollowTheFrameRange)
{
    // 2026-12-16 19:40:20 UTC and a frame every 10 ms.
    constexpr std::int64_t t0 = UnixEpochTicks + 1'797'450'020LL * TicksPerSecond, step = 100'000;
    constexpr std::int64_t future = UnixEpochTicks + 4'102'444'800LL * TicksPerSecond;  // 2100
    constexpr std::uint64_t utcKind = 1ull << 62;                                       // .NET's "UTC" kind bit
    // Each case puts one trailer behind a four-frame file. A trailer that is missing, too short or
    // all zero makes the times unusable as a whole, while a single bad stamp costs only its own
    // frame its time. Stamps out of order are reported but kept as they are.
    struct {
        const char* Name;
        std::vector<std::int64_t> Trailer;
        bool Usable;
        // Listed by file frame, though the test opens the file from frame 1. Entry 0 is therefore
        // never compared, and the "kind bits" case, whose marked stamp belongs to frame 0, is
        // judged by Usable and by the absence of problems.
        std::vector<std::int64_t> Expected;  ///< per file frame
        std::string Problem;                 ///< part of the one problem reported, or empty
    } cases[] = {
        {"well formed",
         {t0, t0 + step, t0 + 2 * step, t0 + 3 * step},
         true,
         {t0, t0 + step, t0 + 2 * step, t0 + 3 * step},
         ""},
        {"kind bits",
         {static_cast<std::int64_t>(static_cast<std::uint64_t>(t0) | utcKind), t0 + step, t0 + 2 * step, t0 + 3 * step},
         true,
         {t0, t0 + step, t0 + 2 * step, t0 + 3 * step},
         ""},
        {"none", {}, false, {}, "holds no frame time stamps"},
        {"short", {t0, t0 + step, t0 + 2 * step}, false, {}, "holds 3 time stamps for 4 frames"},
        {"all zero", {0, 0, 0, 0}, false, {}, "every frame time stamp is zero"},
        {"one zero",
         {t0, 0, t0 + 2 * step, t0 + 3 * step},
         true,
         {t0, 0, t0 + 2 * step, t0 + 3 * step},
         "1 frame time stamp is zero; that frame has no time"},
        {"future", {t0, t0 + step, future, t0 + 3 * step}, true, {t0, t0 + step, 0, t0 + 3 * step}, "in the future"},
        {"before 1900",
         {t0, 5, t0 + 2 * step, t0 + 3 * step},
         true,
         {t0, 0, t0 + 2 * step, t0 + 3 * step},
         "before 1900"},
        {"out of order",
         {t0, t0 + 2 * step, t0 + step, t0 + 3 * step},
         true,
         {t0, t0 + 2 * step, t0 + step, t0 + 3 * step},
         "first at frame 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 4),
                     {Flat(N, 1, 1), Flat(N, 2, 2), Flat(N, 3, 3), Flat(N, 4, 4)}, false, Stamps(c.Trailer));
        TTinyAvi reader;
        // Opening at frame 1 makes index i stand for file frame i + 1, which shows that the stamps
        // move with the range just as the pixels do.
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 1, 999999));
        const TCaptureTimes& times = reader.CaptureTimes();
        EXPECT_EQ(times.Usable(), c.Usable);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reader.FrameTime(i), c.Usable ? c.Expected[i + 1] : 0) << "frame " << i;
        EXPECT_EQ(reader.FrameTime(3), 0);  // beyond the range
        const auto problems = times.Problems();
        if (c.Problem.empty()) {
            // gtest evaluates the streamed front() only when the check fails, which is exactly
            // when the list has an entry.
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            // A fatal check, because the next line indexes the list. Exactly one problem is
            // expected, so a fault in the trailer must not be reported twice in different words.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find(c.Problem), std::string::npos) << problems[0];
        }
        // The frames read as they would without a trailer.
        EXPECT_EQ(Read(reader, 2).Data[0][0], 4 << 8);
    }
}

TEST(SerTimes, HeaderDateIsTheFallbackOnlyWhenPlausible)
{
    constexpr std::int64_t t0 = UnixEpochTicks + 1'797'450'020LL * TicksPerSecond;
    // A plausible date is returned as stored. Both 0 and a mere 12345 ticks, about a millisecond
    // after the start of the count, come back as 0, meaning no time.
    for (const std::int64_t stored : {t0, std::int64_t{0}, std::int64_t{12345}}) {
        TTempDir dir;
        TSerHeader header = MakeSerHeader(W, H, 8, 1);
        header.DateTimeUtc = stored;
        WriteSerFile(dir.File("a.ser"), header, {Flat(N, 1, 1)});
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        EXPECT_EQ(reader.HeaderTime(), stored == t0 ? t0 : 0);
    }
}

TEST(CaptureTimes, FormsOfATime)
{
    // Builds a tick count from Unix seconds. A tick is 100 ns, so the extra 1'234'567 ticks below
    // are 0.1234567 s.
    auto at = [](long long unixSeconds, std::int64_t extraTicks = 0) {
        return UnixEpochTicks + unixSeconds * TicksPerSecond + extraTicks;
    };
    // Iso keeps milliseconds; Tenths gives the minute with one decimal, so 20 s is 0.33 of a
    // minute and prints as _3. At 57.9999 s the ISO form rounds to 58.000, while 0.97 of a minute
    // rounds up to the next full one. A tick count of 0 is "no time" and gives empty texts.
    struct {
        std::int64_t Ticks;
        const char* Iso;
        const char* Tenths;
    } cases[] = {
        {at(1'797'450'020), "2026-12-16T19:40:20.000", "2026-12-16-1940_3"},
        {at(1'797'450'020, 1'234'567), "2026-12-16T19:40:20.123", "2026-12-16-1940_3"},
        // Rounding carries into the minute, the hour and the day.
        {at(1'797'450'057, 9'999'000), "2026-12-16T19:40:58.000", "2026-12-16-1941_0"},
        {at(1'797'465'598), "2026-12-16T23:59:58.000", "2026-12-17-0000_0"},
        {at(0), "1970-01-01T00:00:00.000", "1970-01-01-0000_0"},
        {at(951'782'400), "2000-02-29T00:00:00.000", "2000-02-29-0000_0"},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsoTime(c.Ticks), c.Iso);
        EXPECT_EQ(TenthMinuteTime(c.Ticks), c.Tenths);
    }
    EXPECT_EQ(IsoTime(at(1'797'450'020, 1'234'567), 0), "2026-12-16T19:40:20");

    // FITS dates read back: any number of decimals, a date alone; anything else is no time.
    struct {
        // Decimals beyond a tick are cut, not rounded: .12345678 s is 1,234,567.8 ticks and parses
        // as 1,234,567. One trailing Z is accepted. Impossible dates and hours, and a time without
        // seconds, give 0 rather than the nearest valid time.
        const char* Text;
        std::int64_t Ticks;
    } parsed[] = {
        {"2026-12-16T19:40:20.123", at(1'797'450'020, 1'230'000)},
        {"2026-12-16T19:40:20.12345678", at(1'797'450'020, 1'234'567)},
        {"2026-12-16T19:40:20", at(1'797'450'020)},
        {"2026-12-16", at(1'797'379'200)},
        {"2026-02-30T00:00:00", 0},
        {"2026-12-16T25:00:00", 0},
        {"16/12/26", 0},
        {"2026-12-16T19:40", 0},
        {"2026-12-16T19:40:20Z", at(1'797'450'020)},
        {"2026-12-16T19:40:20ZZ", 0},
        {"", 0},
    };
    for (const auto& p : parsed)
        EXPECT_EQ(ParseIsoTime(p.Text), p.Ticks) << p.Text;
}

TEST(CaptureTimes, MeanCountsEveryUseAndIgnoresFramesWithoutTime)
{
    // An accumulator that has been given nothing has no known span, so callers can tell "no times"
    // from a real result.
    TTimeAccumulator times;
    EXPECT_FALSE(times.Span().Known());
    const std::int64_t t0 = 638'700'000'000'000'000;
    // The second argument is how often the frame is used, and it weights the mean.
    times.Add(t0 + 100, 3);
    times.Add(0, 5);  // no time
    times.Add(t0, 1);
    // With a weight of 0 the frame must not stretch the span either, or Last would be t0 + 1000.
    times.Add(t0 + 1000, 0);  // not stacked
    const TTimeSpan span = times.Span();
    EXPECT_EQ(span.Samples, 4);
    EXPECT_EQ(span.First, t0);
    EXPECT_EQ(span.Last, t0 + 100);
    // Four uses count: three at +100 and one at +0, so the mean offset is 300 / 4 = 75.
    EXPECT_EQ(span.Mean, t0 + 75);
}

TEST(SerReader, UnsupportedDepthAndColourOpenButFailEveryRead)
{
    // These headers are well formed enough to open, and the reason appears only when a frame is
    // read. A depth of -8 behaves this way too, whereas a depth of 0 is refused on opening.
    struct {
        int Depth;
        int ColorId;
        const char* Error;
    } cases[] = {
        {17, 0, "Unsupported SER PixelDepth: 17"},
        {8, 102, "Unsupported SER ColorID, expected MONO, or RAW RGB, but found 102"},
        {8, -3, "Unsupported SER ColorID, expected MONO, or RAW RGB, but found -3"},
        {-8, 0, "Unsupported SER PixelDepth: -8"},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, c.Depth, 1, c.ColorId),
                     {std::vector<std::uint16_t>(N * 2, 0)});
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999)) << c.Error;
        // The whole message is compared, so a change of wording in the reader has to be made here
        // as well.
        EXPECT_EQ(ReadError(reader, 0), c.Error);
    }
}

TEST(SerReader, BadFilesAreRefusedWithAReason)
{
    struct {
        const char* Name;
        TSerHeader Header;
        // A length of 100 cuts the 178-byte header short; the other cases keep it whole and fail
        // on the field values alone.
        std::size_t Bytes;  ///< file length; 0 = header only
        const char* Reason;
    } cases[] = {
        {"short header", MakeSerHeader(W, H, 8, 1), 100, "the file ends inside the SER header (100 of 178 bytes)"},
        {"zero width", MakeSerHeader(0, H, 8, 1), 0, "frame size of 0 x 3"},
        {"zero height", MakeSerHeader(W, 0, 8, 1), 0, "frame size of 4 x 0"},
        {"negative width", MakeSerHeader(-4, H, 8, 1), 0, "frame size of -4 x 3"},
        {"zero depth", MakeSerHeader(W, H, 0, 1), 0, "pixel depth of 0"},
        {"negative count", MakeSerHeader(W, H, 8, -1), 0, "frame count of -1"},
        {"a side beyond 65535", MakeSerHeader(65536, 4, 16, 1), 0, "frame size of 65536 x 4"},
        {"more pixels than any camera", MakeSerHeader(40000, 40000, 16, 1), 0, "frame size of 40000 x 40000"},
        // Found by the fuzzer: sizes whose product overflowed 64 bits when the frame size was computed.
        {"sizes that overflow", MakeSerHeader(2147483647, 2147483647, 16, 1, 100), 0,
         "frame size of 2147483647 x 2147483647"},
    };
    // A text file named .ser is refused as what it is, not by the figures its letters make.
    {
        TTempDir dir;
        const std::string text = "This is a plain text file and not a recording at all, "
                                 "but long enough to fill a whole SER header of 178 bytes with letters. "
                                 "It goes on and on and on until the header is full.\n";
        test::WriteBytes(dir.File("notes.ser"), std::vector<std::uint8_t>(text.begin(), text.end()));
        TTinyAvi reader;
        EXPECT_FALSE(reader.OpenRecording(dir.File("notes.ser"), 0, 999999));
        // The figures decoded from these letters would be nonsense, so the signature has to be
        // judged before any size or count is reported.
        EXPECT_EQ(reader.LastError(), "not a SER recording: it does not start with LUCAM-RECORDER");
    }
    for (const auto& c : cases) {
        TTempDir dir;
        const auto head = EncodeSerHeader(c.Header);
        std::vector<std::uint8_t> bytes(head.begin(), head.end());
        // A length of 0 leaves the encoded header untouched; without this test the file would be
        // emptied.
        if (c.Bytes > 0)
            bytes.resize(c.Bytes);
        test::WriteBytes(dir.File("bad.ser"), bytes);
        TTinyAvi reader;
        EXPECT_FALSE(reader.OpenRecording(dir.File("bad.ser"), 0, 999999)) << c.Name;
        // Only part of the message is compared. The checks after it make sure that a refused file
        // leaves the reader closed and without frames.
        EXPECT_NE(reader.LastError().find(c.Reason), std::string::npos) << c.Name << ": " << reader.LastError();
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.FrameCount(), 0);
    }
    TTinyAvi reader;
    // A missing file is reported by the return value, not by an exception.
    EXPECT_FALSE(reader.OpenRecording("/nonexistent/x.ser", 0, 999999));
    EXPECT_EQ(reader.FrameCount(), 0);
}

TEST(SerReader, TruncatedFileFailsTheMissingFramesClearly)
{
    TTempDir dir;
    // The header promises 3 frames; the file holds 1 and a half.
    const auto head = EncodeSerHeader(MakeSerHeader(W, H, 16, 3));
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    const auto frame = test::FrameBytes(Flat(N, 9, 9), 16);
    // A frame takes 24 bytes, so the file holds frame 0 in full and 10 bytes of frame 1.
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), frame.begin(), frame.begin() + 10);
    test::WriteBytes(dir.File("cut.ser"), bytes);

    TTinyAvi reader;
    reader.SetSerMultiplier(1);
    ASSERT_TRUE(reader.OpenRecording(dir.File("cut.ser"), 0, 999999));
    // Truncation does not lower the count: FrameCount keeps the 3 of the header, while
    // CompleteFrameCount divides the 34 bytes present by 24 and gets 1.
    EXPECT_EQ(reader.FrameCount(), 3);
    EXPECT_EQ(reader.CompleteFrameCount(), 1);
    EXPECT_EQ(Read(reader, 0).Data[1][1], 9);
    // Frame 1 is there in part and frame 2 not at all; both must fail with their own number in the
    // message.
    for (int i : {1, 2}) {
        const std::string error = ReadError(reader, i);
        EXPECT_NE(error.find("is truncated: frame " + std::to_string(i)), std::string::npos) << error;
    }
}

// The jobs read SER frames outside the reader's lock: the same plane as the reader gives for every
// depth, byte order, range and colour layout; nothing before the scale is settled; the file stays
// readable through the hold when the reader closes it; a file cut short since is refused clearly.
TEST(SerReader, FramesReadOutsideTheReaderAreTheReadersFrames)
{
    // Each case fixes a sample layout and a scale. The planes are compared with the reader's own
    // and not with the samples written, so what is checked is that both ways of reading agree.
    struct {
        int Depth;
        int ColorId;
        bool MsbFirst;
        int Channels;
        int Multiplier = 0;  // 0: automatic
    } cases[] = {{8, 0, false, 1},   {12, 0, false, 1},   {16, 0, true, 1},       {16, 8, false, 1},
                 {8, 100, false, 3}, {12, 101, false, 3}, {8, 0, false, 1, 1024}, {12, 0, true, 1, 64}};
    // Rows long enough for the vector loops, with a tail.
    constexpr int Wide = 37;
    constexpr std::size_t Samples = Wide * H;
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.Depth) + ", colour id " + std::to_string(c.ColorId) + ", multiplier " +
                     std::to_string(c.Multiplier));
        TTempDir dir;
        // The largest value the depth can hold: 255, 4095 or 65535. The samples below wrap at top
        // + 1 to stay within it.
        const int top = (1 << c.Depth) - 1;
        std::vector<std::vector<std::uint16_t>> frames;
        for (int f = 0; f < 4; ++f) {
            std::vector<std::uint16_t> samples(c.Channels * Samples);
            for (std::size_t k = 0; k < samples.size(); ++k)
                samples[k] = static_cast<std::uint16_t>((k * 37 + f * 101) % (top + 1));
            // Puts a full-scale sample into every frame, at a different position in each. The
            // automatic scale therefore sees the true peak in whichever frame is read first, and
            // the row check below always meets a value near or at the limit.
            samples[f] = static_cast<std::uint16_t>(top);  // full scale too
            frames.push_back(samples);
        }
        WriteSerFile(dir.File("a.ser"), MakeSerHeader(Wide, H, c.Depth, 4, c.ColorId), frames, c.MsbFirst);
        TTinyAvi reader;
        if (c.Multiplier > 0)
            reader.SetSerMultiplier(c.Multiplier);
        // Starting at frame 1 means that a source which ignored the range would deliver the wrong
        // frame, and the comparison would catch it.
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 1, 999999));
        TTinyAvi::TSerFrameSource source;
        if (c.Multiplier == 0) {
            EXPECT_FALSE(reader.SerFrameSource(0, source)) << "the automatic scale is not settled before a read";
        }
        // This read settles the automatic scale, after which sources are handed out. The plane is
        // also kept for the comparison after closing.
        const TImgWord first = Read(reader, 0);
        std::vector<std::uint8_t> buffer;
        for (int i = 0; i < reader.FrameCount(); ++i) {
            ASSERT_TRUE(reader.SerFrameSource(i, source));
            TImgWord outside;
            // Leaves the raw bytes of the frame in buffer, which the row check below uses. One
            // buffer serves all frames, so the rows must be taken before the next call overwrites
            // it.
            TTinyAvi::ReadSerFrameFrom(source, buffer, outside);
            EXPECT_EQ(outside.Width, Wide);
            const TImgWord own = Read(reader, i);
            EXPECT_TRUE(std::ranges::equal(outside.Data.All(), own.Data.All())) << "frame " << i;
            // The row check applies to single-channel recordings only.
            if (c.Channels != 1)
                continue;
            // A window's rows straight from the bytes: the plane's samples plus 1, full scale kept.
            std::vector<std::uint16_t> row(Wide - 2);
            for (int y = 0; y < H; ++y) {
                // The window starts at column 1 and is 35 samples wide, so row[0] belongs to
                // column 1, and columns 0 and 36 stay out. Full scale is kept at 65535 because
                // adding 1 would wrap it to 0 in 16 bits.
                TTinyAvi::SerRowPlusOne(source, buffer.data(), y, 1, Wide - 2, row.data());
                for (int x = 1; x < Wide - 1; ++x)
                    ASSERT_EQ(row[x - 1], own.Data[y][x] == 65535 ? 65535 : own.Data[y][x] + 1)
                        << "frame " << i << " at " << x << ", " << y;
            }
        }
        EXPECT_FALSE(reader.SerFrameSource(reader.FrameCount(), source)) << "past the range";
        // The source must be taken before closing: it holds the file open by itself, so the read
        // below still works once the reader has let go.
        ASSERT_TRUE(reader.SerFrameSource(0, source));
        (void)reader.CloseRecording();
        TImgWord held;
        TTinyAvi::ReadSerFrameFrom(source, buffer, held);
        EXPECT_TRUE(std::ranges::equal(held.Data.All(), first.Data.All()))
            << "read through the hold after the reader closed";
    }

    // The file loses its last frame after the source was handed out.
    TTempDir dir;
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 2), {Flat(N, 1, 2), Flat(N, 3, 4)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    (void)Read(reader, 0);
    TTinyAvi::TSerFrameSource source;
    // The read above had to come first, since no source is given while the automatic scale is
    // open.
    ASSERT_TRUE(reader.SerFrameSource(1, source));
    // Cuts the file 3 bytes into frame 1, which needs 12. The source was valid when it was handed
    // out, so the shortfall can only be noticed while reading.
    std::filesystem::resize_file(dir.File("a.ser"), static_cast<std::uintmax_t>(source.Offset + 3));
    std::vector<std::uint8_t> buffer;
    TImgWord frame;
    try {
        TTinyAvi::ReadSerFrameFrom(source, buffer, frame);
        ADD_FAILURE() << "a frame cut short was read";
    } catch (const EPixelharvestError& e) {
        EXPECT_NE(std::string(e.what()).find("is truncated: frame 1"), std::string::npos) << e.what();
    }
    // Asking again is refused at once, so the reader goes by the present length of the file and
    // not by the one it had when opened.
    EXPECT_FALSE(reader.SerFrameSource(1, source)) << "a frame the file no longer holds";
}

TEST(SerReader, FrameCountThatLiesCostsNoMemory)
{
    TTempDir dir;
    // The header promises 2,147,483,647 frames of 12 bytes, while the file holds one. Work or
    // storage per promised frame would run to gigabytes.
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, std::numeric_limits<std::int32_t>::max()), {Flat(N, 1, 1)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, -1 + std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(Read(reader, 0).Data[0][0], 256);
    // Its position, 12 million bytes into the data, lies far beyond the end, so the read must end
    // in the truncation error.
    EXPECT_NE(ReadError(reader, 1000000).find("truncated"), std::string::npos);
}

TEST(SerReader, AFrameSizeThatLiesCostsNoMemory)
{
    // The header claims 11 000 x 11 000 16-bit frames (242 MB each) over a few bytes of data: the
    // read fails as a truncated file before a buffer for the frame is made.
    TTempDir dir;
    const auto head = EncodeSerHeader(MakeSerHeader(11000, 11000, 16, 2));
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(bytes.size() + 64, 7);
    test::WriteBytes(dir.File("claims.ser"), bytes);
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("claims.ser"), 0, 999999));
    // Measured after opening, so the difference covers the failing read alone.
    const std::int64_t before = test::ProcessMemoryBytes("VmRSS");
    EXPECT_NE(ReadError(reader, 0).find("is truncated: frame 0"), std::string::npos);
    // The limit of 50 MiB leaves room for ordinary noise, yet lies far below the 242 MB that a
    // filled frame buffer would add to resident memory.
    EXPECT_LT(test::ProcessMemoryBytes("VmRSS") - before, std::int64_t{50} << 20);
}

TEST(SerReader, FramesBeyondFourGigabytesAreAddressedIn64Bits)
{
    TTempDir dir;
    // A sparse file: frame 1100 of 4 MB frames starts beyond 4 GB.
    const int w = 2048, h = 1024;
    const int frames = 1101;
    const auto head = EncodeSerHeader(MakeSerHeader(w, h, 16, frames));
    const std::string file = dir.File("big.ser");
    test::WriteBytes(file, std::vector<std::uint8_t>(head.begin(), head.end()));
    // Widening the first factor makes the whole product 64-bit. One frame is 4,194,304 bytes.
    const std::int64_t frameBytes = std::int64_t{w} * h * 2;
    const std::int64_t last = SerHeaderSize + frameBytes * (frames - 1);
    // Guards the test itself: frame 1100 starts at byte 4,613,734,578. Cut to 32 bits, that would
    // be 318,767,282, a place in the empty part of the file that reads as zeros.
    ASSERT_GT(last, std::int64_t{1} << 32);
    {
        FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(last), SEEK_SET), 0);
        // Lowest byte first, so the sample reads back as 0x1234.
        const std::uint8_t sample[2] = {0x34, 0x12};
        std::fwrite(sample, 1, 2, f);
        // Writing the very last byte gives the file its full length. Without it frame 1100 would
        // be incomplete and the read would fail as truncated.
        ASSERT_EQ(fseeko(f, static_cast<off_t>(last + frameBytes - 1), SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    TTinyAvi reader;
    reader.SetSerMultiplier(1);
    ASSERT_TRUE(reader.OpenRecording(file, 0, 999999));
    EXPECT_EQ(Read(reader, frames - 1).Data[0][0], 0x1234);
}

TEST(SerReader, ReadsReuseTheFrameRecord)
{
    TTempDir dir;
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 2), {Flat(N, 1, 1), Flat(N, 2, 2)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    TImgWord frame;
    ASSERT_TRUE(reader.ReadMonoFrame(0, frame));
    // The address is compared after a second read of the same size: the frame's storage must be
    // reused and not allocated anew for every frame.
    const std::uint16_t* buffer = frame.Data.data();
    ASSERT_TRUE(reader.ReadMonoFrame(1, frame));
    EXPECT_EQ(frame.Data.data(), buffer);
    TImgWordRGB rgb;
    // Asking a mono recording for RGB returns false and does not throw.
    EXPECT_FALSE(reader.ReadRGBFrame(0, rgb));
}

TEST(SerReader, ColourChoiceFollowsTheHeaderUnlessForced)
{
    TTempDir dir;
    WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, 8, 1, 10), {Flat(N, 1, 1)});
    TTinyAvi reader;
    ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
    EXPECT_EQ(reader.ColorMode(), 10);
    EXPECT_EQ(reader.DetectedColorMode(), 10);
    // With 99 the choice stays with the header, which says 10.
    reader.SetColorMode(99);
    EXPECT_EQ(reader.ColorMode(), 10);
    reader.SetColorMode(1);  // a mono source cannot be RGB
    EXPECT_EQ(reader.ColorMode(), 0);
    // Another value of this kind is taken as asked, even though the header says 10.
    reader.SetColorMode(11);
    EXPECT_EQ(reader.ColorMode(), 11);
}

TEST(SerReader, RgbAndBgrRecordingsAreColourSources)
{
    // Pixel 0 holds red 10, green 20, blue 30 (stored in BGR order for id 101); pixel 1 is white.
    struct {
        int ColorId;
        int Depth;
        std::vector<std::uint16_t> Samples;
        // For 8-bit data the factor of 256 cancels the division by 256 in the gray formula, so
        // gray is simply 700 + 3120 + 900 = 4720. The 12-bit case gives 472000 * 16 / 256 = 29500.
        std::uint16_t Red, Green, Blue, Gray, White;
    } cases[] = {
        {100, 8, {10, 20, 30, 255, 255, 255}, 2560, 5120, 7680, 70 * 10 + 156 * 20 + 30 * 30, 65280},
        {101, 8, {30, 20, 10, 255, 255, 255}, 2560, 5120, 7680, 70 * 10 + 156 * 20 + 30 * 30, 65280},
        // 12-bit data: the automatic scale multiplies by 16; gray is (70 R + 156 G + 30 B) / 256
        {100,
         12,
         {1000, 2000, 3000, 4095, 4095, 4095},
         16000,
         32000,
         48000,
         (70 * 1000 + 156 * 2000 + 30 * 3000) * 16 / 256,
         65520},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        // Three interleaved samples per pixel. Only the first two pixels are set, so the last one
        // must read as 0.
        std::vector<std::uint16_t> frame(3 * N, 0);
        std::copy(c.Samples.begin(), c.Samples.end(), frame.begin());
        WriteSerFile(dir.File("a.ser"), MakeSerHeader(W, H, c.Depth, 2, c.ColorId), {frame, frame});
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        EXPECT_EQ(reader.FrameCount(), 2);
        EXPECT_EQ(reader.SourceChannels(), 3);
        EXPECT_EQ(reader.ColorMode(), 1);
        EXPECT_EQ(reader.DetectedColorMode(), 1);
        TImgWordRGB rgb;
        ASSERT_TRUE(reader.ReadRGBFrame(1, rgb));
        EXPECT_EQ(rgb.R.Data[0][0], c.Red) << c.ColorId;
        EXPECT_EQ(rgb.G.Data[0][0], c.Green) << c.ColorId;
        EXPECT_EQ(rgb.B.Data[0][0], c.Blue) << c.ColorId;
        EXPECT_EQ(rgb.R.Data[0][1], c.White);
        EXPECT_EQ(rgb.B.Data[2][3], 0);
        // A colour recording can be read as mono too, and then gives the weighted gray. The
        // weights add up to 256, so equal channels keep their value.
        const TImgWord mono = Read(reader, 0);
        EXPECT_EQ(mono.Data[0][0], c.Gray) << c.ColorId;
        // The colour choice: RGB stays, grayscale is taken as asked.
        reader.SetColorMode(1);
        EXPECT_EQ(reader.ColorMode(), 1);
        reader.SetColorMode(0);
        EXPECT_EQ(reader.ColorMode(), 0);
    }
}

TEST(SerReader, ByteOrderThatContradictsTheFlagIsCorrected)
{
    // A smooth 12-bit picture with noise: read in the wrong byte order it turns to noise.
    constexpr int w = 32, h = 16;
    // Sized for three channels; the mono cases use only the first third.
    std::vector<std::uint16_t> picture(w * h * 3);
    std::uint32_t seed = 7;
    for (std::size_t k = 0; k < picture.size(); ++k) {
        // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The top
        // four bits add 0 to 15, less than the step of 20 between columns.
        seed = seed * 1664525u + 1013904223u;
        // Values stay between 1000 and 1635. With its bytes swapped, 1000 (0x03E8) becomes 59395,
        // far above the 4095 that 12 bits allow.
        picture[k] = static_cast<std::uint16_t>(1000 + 20 * (k / 3 % w) + (seed >> 28));
    }
    struct {
        int ColorId;
        int Flag;
        bool MsbFirst;
        // True exactly where the flag and the bytes disagree: flag 1 announces the high byte
        // first, flag 0 the low byte.
        bool Corrected;
    } cases[] = {
        {0, 0, false, false},  {0, 1, true, false},  // as the flag says
        {0, 1, false, true},   {0, 0, true, true},   // the flag lies
        {100, 1, false, true},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        TSerHeader header = MakeSerHeader(w, h, 12, 1, c.ColorId);
        header.LittleEndian = c.Flag;
        const std::size_t samples = static_cast<std::size_t>(w) * h * (c.ColorId == 100 ? 3 : 1);
        WriteSerFile(dir.File("a.ser"), header,
                     {std::vector<std::uint16_t>(picture.begin(), picture.begin() + samples)}, c.MsbFirst);
        TTinyAvi reader;
        reader.SetSerMultiplier(1);
        ASSERT_TRUE(reader.OpenRecording(dir.File("a.ser"), 0, 999999));
        // Asked before any frame is read, so the order must be settled while opening.
        EXPECT_EQ(reader.SerByteOrderCorrected(), c.Corrected) << c.ColorId << " " << c.Flag << " " << c.MsbFirst;
        if (c.ColorId == 0) {
            const TImgWord frame = Read(reader, 0);
            EXPECT_EQ(frame.Data[3][5], picture[3 * w + 5]);
        } else {
            TImgWordRGB frame;
            ASSERT_TRUE(reader.ReadRGBFrame(0, frame));
            // Pixel 3 * w + 5 starts at three times that index in the interleaved samples, and
            // green is the second of the three.
            EXPECT_EQ(frame.G.Data[3][5], picture[3 * (3 * w + 5) + 1]);
        }
    }
}

TEST(SerHeaderText, CameraKeywordAndValues)
{
    TSerHeader h = MakeSerHeader(W, H, 8, 1);
    // The values are spread over three header texts, so the parser has to search all of them and
    // not just the one naming the camera.
    h.Instrument = "QHY=5III462C gain=300 temp=21.5";
    h.Telescope = "C14 exp=12.25";
    h.Observer = "fps=abc gamma=1.2.3";
    // Encoding and decoding first passes the texts through the form they have in a file.
    const TSerHeaderExtension info = ParseSerHeaderExtension(DecodeSerHeader(EncodeSerHeader(h).data()));
    EXPECT_EQ(info.Camera, "QHY");
    // The text after the keyword runs up to "temp=" and keeps its trailing space, hence 18
    // characters. The gain stays in it and is also parsed as a value of its own.
    EXPECT_EQ(info.CameraInfo, "5III462C gain=300 ");
    EXPECT_EQ(info.CameraInfo.size(), 18u);
    EXPECT_DOUBLE_EQ(info.Gain, 300.0);
    EXPECT_DOUBLE_EQ(info.Temp, 21.5);
    EXPECT_DOUBLE_EQ(info.Exp, 12.25);
    EXPECT_FALSE(SerValuePresent(info.Fps));    // not a number
    EXPECT_FALSE(SerValuePresent(info.Gamma));  // two dots
    EXPECT_FALSE(SerValuePresent(info.Black));  // absent

    // Values that are not present get no line. The order is fixed by the function: temp comes
    // before gain, although the header has them the other way round.
    const auto lines = SerInformationLines(h, info);
    const std::vector<std::string> expected = {"dimensions: 4 x 3",      "frames: 1",     "pixel depth: 8 bit/pixel",
                                               "QHY 5III462C gain=300 ", "temp: 21.50 C", "gain: 300.00",
                                               "exp: 12.25 ms"};
    EXPECT_EQ(lines, expected);
}

TEST(SerHeaderText, FirstVendorInListOrderWinsAndTextsStopAtNul)
{
    TSerHeader h = MakeSerHeader(W, H, 8, 1);
    // Two vendor keywords stand in one text, and a single camera must come out of it.
    h.Instrument = "ASI=178MM QHY=x";
    EXPECT_EQ(ParseSerHeaderExtension(h).Camera, "ASI");
    auto bytes = EncodeSerHeader(h);
    // Overwrites the "=" with a NUL, so the text ends after "ASI". The bytes behind it, "QHY=x"
    // among them, are still there but must not be searched.
    bytes[82 + 3] = 0;  // "ASI\0..." hides the keyword
    const auto info = ParseSerHeaderExtension(DecodeSerHeader(bytes.data()));
    EXPECT_EQ(info.Camera, "");
    EXPECT_EQ(info.CameraInfo, "");
}

}  // namespace
}  // namespace ph
