// AVI recordings: every frame format as the conversion rules say, both indexes, MJPG with and
// without its own Huffman tables, the codec library's path, real files from other writers, and
// broken files refused with a clear message.
#include <gtest/gtest.h>

#include <algorithm>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <filesystem>
#include <functional>

#include "recordings/aviFormat.h"
#include "recordings/errors.h"
#include "recordings/mjpegFrames.h"
#include "recordings/tinyAvi.h"
#include "support/aviWriter.h"
#include "support/testFiles.h"

namespace ph {
namespace {

using test::TAviIndex;
using test::TAviSpec;

/// A frame of n bytes whose byte k is f(k).
std::vector<std::uint8_t> Bytes(std::size_t n, const std::function<std::uint8_t(std::size_t)>& f)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t k = 0; k < n; ++k)
        b[k] = f(k);
    return b;
}

struct TOpened {
    test::TTempDir Dir;
    TTinyAvi Reader;
    bool Open(const TAviSpec& spec)
    {
        test::WriteAviFile(Dir.File("a.avi"), spec);
        return Reader.OpenRecording(Dir.File("a.avi"), 0, 999999);
    }
};

/// Our parser on a file holding bytes; false with its message.
bool ParseAviBytes(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    test::TTempDir dir;
    test::WriteBytes(dir.File("a.avi"), bytes);
    TLargeFile file;
    if (!file.Open(dir.File("a.avi"), error))
        return false;
    TAviLayout layout;
    return ParseAvi(file, layout, error);
}

std::uint16_t Gray(int r, int g, int b)
{
    return static_cast<std::uint16_t>(70 * r + 156 * g + 30 * b);
}

TEST(AviFormats, EveryLayoutGivesThePictureTheRightWayUp)
{
    // Each case: a 6 x 2 frame whose top-left and bottom-right pixels the test knows.
    struct TCase {
        const char* Name;
        TAviSpec Spec;
        int Format;
        std::uint16_t TopLeft, BottomRight;  ///< mono samples
        int Channels;
    };
    auto spec = [](const char* handler, const char* compression, int bits, int height,
                   std::vector<std::uint8_t> frame) {
        TAviSpec s;
        s.Width = 6;
        s.Height = height;
        s.BitCount = bits;
        s.Handler = handler;
        s.Compression = compression;
        s.Frames = {frame, frame};
        return s;
    };
    // 8-bit rows are 6 bytes (Y800 top first, DIB bottom first); 24-bit rows 18 bytes padded to 20.
    const auto rows8 = Bytes(12, [](std::size_t k) { return static_cast<std::uint8_t>(10 + k); });
    std::vector<std::uint8_t> bgr24(40, 0);
    auto pixel = [&](int row, int x, int b, int g, int r) {
        const int at = row * 20 + x * 3;
        bgr24[at] = static_cast<std::uint8_t>(b), bgr24[at + 1] = static_cast<std::uint8_t>(g);
        bgr24[at + 2] = static_cast<std::uint8_t>(r);
    };
    pixel(0, 0, 1, 2, 3), pixel(0, 5, 4, 5, 6), pixel(1, 0, 7, 8, 9), pixel(1, 5, 10, 11, 12);  // stored rows
    // The same rows without padding (a writer that packs them; found by the fuzzer: the colour read
    // took 20-byte rows and ran past the frame).
    std::vector<std::uint8_t> packed24(36, 0);
    for (int row = 0; row < 2; ++row)
        std::copy_n(bgr24.begin() + row * 20, 18, packed24.begin() + row * 18);
    std::vector<std::uint8_t> rgb16(24, 0);
    rgb16[12 + 0] = 0x00, rgb16[12 + 1] = 0x7C;  // stored row 1 (the top row), pixel 0: pure red
    std::vector<std::uint8_t> yuy2(24, 0), uyvy(24, 0), i420(18, 0);
    yuy2[0] = 50, yuy2[23 - 1] = 60;  // Y of the first pixel; Y of the last pixel (byte 22)
    uyvy[1] = 50, uyvy[23] = 60;
    i420[0] = 50, i420[11] = 60;
    const TCase cases[] = {
        {"Y800 top first", spec("Y800", "Y800", 8, 2, rows8), AviY800, 10 << 8, 21 << 8, 1},
        {"GREY under handler code 0", spec("", "GREY", 8, 2, rows8), AviY800, 10 << 8, 21 << 8, 1},
        {"8-bit DIB bottom first", spec("", "", 8, 2, rows8), AviBitmap8, 16 << 8, 15 << 8, 1},
        {"24-bit DIB, odd row length", spec("DIB", "", 24, 2, bgr24), AviDib, Gray(9, 8, 7), Gray(6, 5, 4), 3},
        {"24-bit DIB stored top-down", spec("DIB", "", 24, -2, bgr24), AviDib, Gray(3, 2, 1), Gray(12, 11, 10), 3},
        {"24-bit DIB, rows not padded", spec("DIB", "", 24, 2, packed24), AviDib, Gray(9, 8, 7), Gray(6, 5, 4), 3},
        {"16-bit DIB 0x7C00 is red", spec("", "", 16, 2, rgb16), AviRaw, 70 * 248, 0, 3},
        {"YUY2", spec("YUY2", "YUY2", 16, 2, yuy2), AviYuy2, 50 << 8, 60 << 8, 3},
        {"UYVY", spec("UYVY", "UYVY", 16, 2, uyvy), AviUyvy, 50 << 8, 60 << 8, 3},
        {"I420", spec("I420", "I420", 12, 2, i420), AviI420, 50 << 8, 60 << 8, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOpened o;
        ASSERT_TRUE(o.Open(c.Spec)) << o.Reader.LastError();
        EXPECT_EQ(o.Reader.AviLayout().PixelFormat, c.Format);
        EXPECT_EQ(o.Reader.FrameCount(), 2);
        EXPECT_EQ(o.Reader.SourceChannels(), c.Channels);
        TImgWord mono;
        ASSERT_TRUE(o.Reader.ReadMonoFrame(1, mono));
        ASSERT_EQ(mono.Width, 6);
        EXPECT_EQ(mono.Data[0][0], c.TopLeft);
        EXPECT_EQ(mono.Data[1][5], c.BottomRight);
        TImgWordRGB colour;
        EXPECT_EQ(o.Reader.ReadRGBFrame(0, colour), c.Channels == 3);
        // The DIBs' colour reads show the mono read's picture.
        if (c.Format == AviDib) {
            EXPECT_EQ(Gray(colour.R.Data[0][0] >> 8, colour.G.Data[0][0] >> 8, colour.B.Data[0][0] >> 8), c.TopLeft);
            EXPECT_EQ(Gray(colour.R.Data[1][5] >> 8, colour.G.Data[1][5] >> 8, colour.B.Data[1][5] >> 8),
                      c.BottomRight);
        }
    }
    // The colour read of the red word: R full, G and B nothing.
    TOpened o;
    ASSERT_TRUE(o.Open(cases[6].Spec));
    TImgWordRGB colour;
    ASSERT_TRUE(o.Reader.ReadRGBFrame(0, colour));
    EXPECT_EQ(colour.R.Data[0][0], 63488);
    EXPECT_EQ(colour.G.Data[0][0], 0);
    EXPECT_EQ(colour.B.Data[0][0], 0);
}

TEST(AviIndexes, Idx1AbsoluteRelativeOpenDmlAndAnAudioStreamFirst)
{
    for (const auto& [name, index, audio] : {std::tuple{"idx1 relative", TAviIndex::Idx1Relative, false},
                                             std::tuple{"idx1 absolute", TAviIndex::Idx1Absolute, false},
                                             std::tuple{"OpenDML, three RIFF lists", TAviIndex::OpenDml, false},
                                             std::tuple{"audio stream first", TAviIndex::Idx1Relative, true}}) {
        SCOPED_TRACE(name);
        TAviSpec s;
        s.Width = 4;
        s.Height = 2;
        s.Index = index;
        s.StandardIndexes = 3;
        s.AudioStreamFirst = audio;
        for (int f = 0; f < 7; ++f)
            s.Frames.push_back(Bytes(8, [f](std::size_t) { return static_cast<std::uint8_t>(f * 10); }));
        TOpened o;
        ASSERT_TRUE(o.Open(s)) << o.Reader.LastError();
        ASSERT_EQ(o.Reader.FrameCount(), 7);
        for (int f = 0; f < 7; ++f) {
            TImgWord mono;
            ASSERT_TRUE(o.Reader.ReadMonoFrame(f, mono));
            EXPECT_EQ(mono.Data[1][3], (f * 10) << 8) << f;
        }
    }
    // A main header that gives no frame count: the index says how many.
    TAviSpec s;
    s.TotalFrames = 0;
    s.Frames = {std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(8, 2), std::vector<std::uint8_t>(8, 3)};
    TOpened o;
    ASSERT_TRUE(o.Open(s));
    EXPECT_EQ(o.Reader.FrameCount(), 3);
}

/// A JPEG of a gray gradient made by TurboJPEG with the standard tables, and the same stream with
/// its DHT segments taken out, as AVI motion JPEG writers store it.
void MakeJpeg(int w, int h, std::vector<std::uint8_t>& full, std::vector<std::uint8_t>& stripped)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(y * w + x) * 3 + c] = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 40) & 0xFF);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0), 0);
    full.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    // Copy byte by byte, leaving out the DHT segments before the scan.
    stripped.clear();
    std::vector<bool> keep(full.size(), true);
    std::size_t p = 2;
    while (p + 4 <= full.size() && full[p] == 0xFF && full[p + 1] != 0xDA) {
        const std::size_t length = 2 + (static_cast<std::size_t>(full[p + 2]) << 8 | full[p + 3]);
        if (full[p + 1] == 0xC4)
            for (std::size_t k = p; k < p + length && k < full.size(); ++k)
                keep[k] = false;
        p += length;
    }
    for (std::size_t k = 0; k < full.size(); ++k)
        if (keep[k])
            stripped.push_back(full[k]);
}

TEST(Mjpg, AFrameFarTooShortForThePictureItsHeaderClaimsIsRefused)
{
    std::vector<std::uint8_t> full, stripped;
    MakeJpeg(48, 32, full, stripped);
    std::vector<std::uint8_t> bgr;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(DecodeJpegBgr(full.data(), full.size(), bgr, w, h, error)) << error;
    EXPECT_TRUE(JpegDataCanHoldPicture(full.data(), full.size(), w, h));
    // The same few hundred bytes with a frame header that claims 60 000 rows (as a cut or damaged
    // file may): refused at once instead of decoded from nothing for seconds.
    std::vector<std::uint8_t> claims = full;
    std::size_t p = 2;
    while (p + 8 < claims.size() && !(claims[p] == 0xFF && claims[p + 1] == 0xC0))
        p += 2 + (static_cast<std::size_t>(claims[p + 2]) << 8 | claims[p + 3]);
    ASSERT_LT(p + 8, claims.size());
    claims[p + 5] = 60000 >> 8;  // SOF0: length (2), precision (1), then the height
    claims[p + 6] = 60000 & 0xFF;
    EXPECT_FALSE(DecodeJpegBgr(claims.data(), claims.size(), bgr, w, h, error));
    EXPECT_NE(error.find("cannot hold a 48 x 60000 picture"), std::string::npos) << error;
    // Arithmetic-coded frames are not judged by the Huffman bound.
    claims[p + 1] = 0xC9;
    EXPECT_TRUE(JpegDataCanHoldPicture(claims.data(), claims.size(), 48, 60000));
}

TEST(Mjpg, AHeaderClaimingAHugePictureOverAFrameThatIsNoJpegMakesNoPicture)
{
    // Found by the fuzzer: 1000 bytes whose stream header claims 24592 x 1808 pixels took and
    // cleared a picture of that size (three planes to try the colour read at opening) before
    // finding that the frame is no JPEG.
    TAviSpec spec;
    spec.Width = 8000;
    spec.Height = 5000;
    spec.BitCount = 24;
    spec.Handler = spec.Compression = "MJPG";
    spec.Frames = {std::vector<std::uint8_t>(600, 0x66)};
    test::TTempDir dir;
    test::WriteAviFile(dir.File("claims.avi"), spec);
    const std::int64_t before = test::ProcessMemoryBytes("VmRSS");
    TTinyAvi reader;
    EXPECT_FALSE(reader.OpenRecording(dir.File("claims.avi"), 0, 999999));
    EXPECT_NE(reader.LastError().find("frame 0 cannot be read in colour"), std::string::npos) << reader.LastError();
    EXPECT_LT(test::ProcessMemoryBytes("VmRSS") - before, std::int64_t{50} << 20);
}

TEST(Mjpg, TablesAreInsertedOnlyWhereMissingAndFramesDecodeAlike)
{
    std::vector<std::uint8_t> full, stripped;
    MakeJpeg(48, 32, full, stripped);
    ASSERT_TRUE(HasHuffmanTables(full.data(), full.size()));
    ASSERT_FALSE(HasHuffmanTables(stripped.data(), stripped.size()));
    EXPECT_EQ(CompleteMjpegFrame(full.data(), full.size()), full);
    const auto completed = CompleteMjpegFrame(stripped.data(), stripped.size());
    ASSERT_EQ(completed.size(), stripped.size() + 420);
    // Inserted after the first segment behind the start of image (here the 18-byte APP0).
    const std::size_t at = 4 + (static_cast<std::size_t>(stripped[4]) << 8 | stripped[5]);
    EXPECT_EQ(completed[at], 0xFF);
    EXPECT_EQ(completed[at + 1], 0xC4);

    TAviSpec s;
    s.Width = 48;
    s.Height = 32;
    s.BitCount = 24;
    s.Handler = s.Compression = "MJPG";
    s.Frames = {stripped, full, stripped};
    TOpened o;
    ASSERT_TRUE(o.Open(s)) << o.Reader.LastError();
    TImgWord a, b;
    ASSERT_TRUE(o.Reader.ReadMonoFrame(0, a));
    ASSERT_TRUE(o.Reader.ReadMonoFrame(1, b));
    EXPECT_TRUE(std::equal(a.Data.All().begin(), a.Data.All().end(), b.Data.All().begin()));
    EXPECT_GT(a.Data[10][20], 0);

    // A frame that is not a JPEG fails its read with the reason; the others still read.
    s.Frames[2] = std::vector<std::uint8_t>(64, 0x55);
    ASSERT_TRUE(o.Open(s));
    EXPECT_THROW((void)o.Reader.ReadMonoFrame(2, a), EPixelharvestError);
    EXPECT_TRUE(o.Reader.ReadMonoFrame(1, a));
}

TEST(AviBadInput, RefusedWithAMessageNamingTheProblem)
{
    TAviSpec good;
    good.Frames = {std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(8, 2)};
    const std::vector<std::uint8_t> bytes = test::AviBytes(good);
    struct TCase {
        const char* Name;
        std::function<std::vector<std::uint8_t>()> Make;
        const char* Message;
    };
    auto patched = [&](std::size_t at, std::uint32_t value) {
        auto b = bytes;
        for (int k = 0; k < 4; ++k)
            b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
        return b;
    };
    auto withSpec = [](const std::function<void(TAviSpec&)>& change) {
        TAviSpec s;
        s.Frames = {std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(8, 2)};
        change(s);
        return test::AviBytes(s);
    };
    // An OpenDML file whose standard index counts its frames from base (qwBaseOffset).
    auto withBase = [&](std::uint64_t base) {
        auto b = withSpec([](TAviSpec& s) { s.Index = test::TAviIndex::OpenDml; });
        const auto at = static_cast<std::size_t>(
            std::search(b.begin(), b.end(), std::begin("ix00"), std::end("ix00") - 1) - b.begin());
        for (int k = 0; k < 8; ++k)
            b[at + 20 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(base >> (8 * k));
        return b;
    };
    const TCase cases[] = {
        {"not a RIFF file", [] { return std::vector<std::uint8_t>(300, 7); }, "not an AVI file"},
        {"cut inside the headers", [&] { return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100); }, ""},
        {"cut before the index", [&] { return std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 40); }, "index"},
        {"zero width", [&] { return withSpec([](TAviSpec& s) { s.Width = 0; }); }, "frame size of 0 x 2"},
        // Found by the fuzzer: a super index whose size and entry count claim 4 GB made the parser
        // allocate that much before finding the file shorter.
        {"a super index claiming 4 GB",
         [&] {
             auto b = withSpec([](TAviSpec& s) { s.Index = test::TAviIndex::OpenDml; });
             const auto at = static_cast<std::size_t>(
                 std::search(b.begin(), b.end(), std::begin("indx"), std::end("indx") - 1) - b.begin());
             for (const auto& [offset, value] : {std::pair{at + 4, 0xFFFFFF00u}, std::pair{at + 12, 0x0FFFFFFFu}})
                 for (int k = 0; k < 4; ++k)
                     b[offset + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
             return b;
         },
         "the super index entries"},
        // Found by the fuzzer: with an odd width the chroma samples of the last pixels lay beyond
        // the frame (the V plane starts at a fixed fraction of the frame; the packed formats' odd
        // last pixel is in the next test).
        {"an I420 frame too small for its odd width",
         [&] {
             return withSpec([](TAviSpec& s) {
                 s.Handler = s.Compression = "I420";
                 s.BitCount = 12;
                 s.Width = 21;
                 s.Height = 1;
                 s.Frames = {std::vector<std::uint8_t>(48, 1), std::vector<std::uint8_t>(48, 2)};
             });
         },
         "too small for 21 x 1 pixels"},
        {"a bit count of 7",
         [&] {
             return withSpec([](TAviSpec& s) {
                 s.Handler = s.Compression = "";
                 s.BitCount = 7;
             });
         },
         "7 bits per pixel"},
        {"an unknown codec", [&] { return withSpec([](TAviSpec& s) { s.Handler = s.Compression = "H264"; }); },
         "Invalid codec H264"},
        {"an index pointing outside the file", [&] { return patched(bytes.size() - 32 + 8, 1u << 30); },
         "outside the file"},
        // Found by the fuzzer: a standard index whose 64-bit base lies at either end of the range
        // overflowed the offsets' and the read-ahead's arithmetic.
        {"an index based near the end of the 64-bit range", [&] { return withBase(0x7FFFFFFFFFFF8000ull); },
         "outside the file"},
        {"an index naming the wrong chunk size", [&] { return patched(bytes.size() - 16 + 12, 9); }, "the index says"},
        {"2 billion frames and a short index", [&] { return patched(32 + 16, 2000000000u); }, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        test::WriteBytes(dir.File("bad.avi"), c.Make());
        // Our parser names the problem...
        TLargeFile file;
        std::string error;
        ASSERT_TRUE(file.Open(dir.File("bad.avi"), error));
        TAviLayout layout;
        const bool parsed = ParseAvi(file, layout, error);
        if (c.Message == nullptr) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(layout.FileFrameCount, 2);
        } else {
            EXPECT_FALSE(parsed);
            EXPECT_NE(error.find(c.Message), std::string::npos) << error;
        }
        // ...and the reader, which then tries the codec library, either refuses the file with that
        // reason or reads it; it never crashes or hangs.
        TTinyAvi reader;
        if (reader.OpenRecording(dir.File("bad.avi"), 0, 999999)) {
            for (int f = 0; f < reader.FrameCount(); ++f) {
                TImgWord frame;
                try {
                    (void)reader.ReadMonoFrame(f, frame);
                } catch (const EPixelharvestError&) {
                }
            }
        } else if (c.Message != nullptr) {
            EXPECT_NE(reader.LastError().find(c.Message), std::string::npos) << reader.LastError();
            EXPECT_EQ(reader.FrameCount(), 0);
        }
    }
    // The most negative base with a first entry at offset 0 (the offset arithmetic overflowed): our
    // parser refuses it (the codec library may then read the file its own way, its business).
    auto negative = withBase(0x8000000000000000ull);
    const auto ix = static_cast<std::size_t>(
        std::search(negative.begin(), negative.end(), std::begin("ix00"), std::end("ix00") - 1) - negative.begin());
    std::fill_n(negative.begin() + static_cast<std::ptrdiff_t>(ix + 32), 4, std::uint8_t{0});  // first entry's offset
    std::string error;
    EXPECT_FALSE(ParseAviBytes(negative, error));
    EXPECT_NE(error.find("outside the file"), std::string::npos) << error;
}

/// Writes frames (gray, 8 bits) through FFmpeg's libraries with the given encoder and container.
bool WriteVideo(const std::string& fileName, const char* encoderName, AVPixelFormat format, int w, int h,
                const std::vector<std::vector<std::uint8_t>>& frames)
{
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    AVFormatContext* out = nullptr;
    if (!encoder || avformat_alloc_output_context2(&out, nullptr, nullptr, fileName.c_str()) < 0)
        return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->width = w;
    c->height = h;
    c->pix_fmt = format;
    c->time_base = AVRational{1, 25};
    c->gop_size = 4;  // key frames every fourth frame: reading frame by frame must seek and decode
    c->global_quality = 2 * FF_QP2LAMBDA;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(c, encoder, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, c) >= 0;
    stream->time_base = c->time_base;
    ok = ok && avio_open(&out->pb, fileName.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, packet) == 0) {
            av_packet_rescale_ts(packet, c->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    for (std::size_t k = 0; ok && k < frames.size(); ++k) {
        frame->format = format;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int y = 0; ok && y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = frames[k][y * w + x];
                if (format == AV_PIX_FMT_GRAY8) {
                    frame->data[0][y * frame->linesize[0] + x] = v;
                } else {  // YUV 4:2:0: the gray in Y, neutral chroma
                    frame->data[0][y * frame->linesize[0] + x] = v;
                    frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = 128;
                    frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = 128;
                }
            }
        frame->pts = static_cast<std::int64_t>(k);
        ok = ok && avcodec_send_frame(c, frame) >= 0;
        drain();
        av_frame_unref(frame);
    }
    avcodec_send_frame(c, nullptr);
    drain();
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

TEST(AviBadInput, PackedYuvOfOddWidthNeedsTheLastPairWhole)
{
    // The last pixel of an odd row reads its pair's four bytes, two beyond 2 x width x height.
    for (const auto& [bytes, parsed] : {std::pair{12, false}, std::pair{14, true}}) {
        TAviSpec spec;
        spec.Handler = spec.Compression = "YUY2";
        spec.BitCount = 16;
        spec.Width = 3;
        spec.Height = 2;
        spec.Frames = {std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 1),
                       std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 2)};
        std::string error;
        EXPECT_EQ(ParseAviBytes(test::AviBytes(spec), error), parsed) << bytes << ": " << error;
        if (!parsed) {
            EXPECT_NE(error.find("frames of 12 bytes are too small for 3 x 2 pixels"), std::string::npos) << error;
        }
    }
}

TEST(CodecLibrary, ReadsOtherCodecsAndContainersFrameByFrame)
{
    constexpr int W = 64, H = 48, N = 10;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int k = 0; k < N; ++k)
        frames.push_back(Bytes(W * H, [k](std::size_t i) {
            const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
            return static_cast<std::uint8_t>(40 + ((x + 3 * k) / 8 % 2) * 100 + y);
        }));
    test::TTempDir dir;
    struct TCase {
        const char* File;
        const char* Encoder;
        AVPixelFormat Format;
        int Tolerance;  ///< 8-bit levels (the next frame differs by about 100 in half the pixels)
    };
    for (const TCase c :
         {TCase{"ffv1.mkv", "ffv1", AV_PIX_FMT_GRAY8, 0}, TCase{"mpeg4.avi", "mpeg4", AV_PIX_FMT_YUV420P, 30}}) {
        SCOPED_TRACE(c.File);
        ASSERT_TRUE(WriteVideo(dir.File(c.File), c.Encoder, c.Format, W, H, frames));
        TTinyAvi reader;
        ASSERT_TRUE(reader.OpenRecording(dir.File(c.File), 0, 999999)) << reader.LastError();
        EXPECT_TRUE(reader.DecodedByCodecLibrary());
        EXPECT_EQ(reader.CodecName(), std::string(c.Encoder) == "ffv1" ? "FFV1" : "MPEG4");
        ASSERT_EQ(reader.FrameCount(), N);
        ASSERT_EQ(reader.FrameWidth(), W);
        // Out of order: forward, back past a key frame, then on.
        for (int f : {6, 1, 2, 9, 5}) {
            TImgWord image;
            ASSERT_TRUE(reader.ReadMonoFrame(f, image)) << f;
            int worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    worst = std::max(worst, std::abs(image.Data[y][x] / 256 - frames[f][y * W + x]));
            EXPECT_LE(worst, c.Tolerance) << "frame " << f;
        }
    }
    // Not a video at all.
    test::WriteBytes(dir.File("noise.mkv"), std::vector<std::uint8_t>(5000, 0x33));
    TTinyAvi reader;
    EXPECT_FALSE(reader.OpenRecording(dir.File("noise.mkv"), 0, 999999));
    EXPECT_FALSE(reader.LastError().empty());
}

TEST(AviBadInput, DamagedFilesNeverCrashOrHang)
{
    // Valid small files of three kinds, each damaged many times over (bytes overwritten, the file
    // cut short); every open and every frame read either works or fails cleanly. The sanitizer
    // run checks that nothing reads out of bounds.
    std::vector<std::vector<std::uint8_t>> originals;
    for (const auto index : {TAviIndex::Idx1Relative, TAviIndex::OpenDml}) {
        TAviSpec s;
        s.Width = 6;
        s.Height = -4;
        s.BitCount = 24;
        s.Handler = "DIB";
        s.Compression = "";
        s.Index = index;
        for (int f = 0; f < 4; ++f)
            s.Frames.push_back(Bytes(6 * 4 * 3 + 8, [f](std::size_t k) { return static_cast<std::uint8_t>(k + f); }));
        originals.push_back(test::AviBytes(s));
    }
    {
        std::vector<std::uint8_t> full, stripped;
        MakeJpeg(16, 16, full, stripped);
        TAviSpec s;
        s.Width = 16;
        s.Height = 16;
        s.BitCount = 24;
        s.Handler = s.Compression = "MJPG";
        s.Frames = {stripped, full};
        originals.push_back(test::AviBytes(s));
    }
    test::TTempDir dir;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = originals[static_cast<std::size_t>(round) % originals.size()];
        if (round % 5 == 4) {
            bytes.resize(next() % bytes.size());
        } else {
            for (int k = 0, n = 1 + static_cast<int>(next() % 4); k < n; ++k)
                bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next());
        }
        test::WriteBytes(dir.File("damaged.avi"), bytes);
        TTinyAvi reader;
        if (!reader.OpenRecording(dir.File("damaged.avi"), 0, 999999)) {
            EXPECT_FALSE(reader.LastError().empty()) << round;
            continue;
        }
        ++opened;
        for (int f = 0; f < reader.FrameCount(); ++f) {
            TImgWord mono;
            TImgWordRGB colour;
            try {
                (void)reader.ReadMonoFrame(f, mono);
                (void)reader.ReadRGBFrame(f, colour);
            } catch (const EPixelharvestError&) {
            }
        }
    }
    EXPECT_GT(opened, 0);  // damage in frame data leaves files that still open
}

TEST(AviRealFiles, OtherWritersAreReadRight)
{
    const std::filesystem::path folder = std::filesystem::path(PH_SOURCE_DIR) / "../shared/real-files/avi";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no real files at " << folder;
    auto read = [&](const char* name, int frame, TImgWord& image) {
        TTinyAvi reader;
        EXPECT_TRUE(reader.OpenRecording((folder / name).string(), 0, 999999)) << name << ": " << reader.LastError();
        EXPECT_TRUE(reader.ReadMonoFrame(frame, image)) << name;
        return reader.FrameCount();
    };
    // The same picture written as Y8, 24-bit and 32-bit DIB, YUY2, UYVY and YV12: their gray
    // versions agree once the 16..235 luma range is stretched (the bitmaps are full range).
    TImgWord y8;
    ASSERT_EQ(read("vdub_y8_176x144_1f.avi", 0, y8), 1);
    for (const char* name : {"vdub_dib24_176x144_1f.avi", "vdub_dib32_176x144_1f.avi", "vdub_yuy2_176x144_1f.avi",
                             "vdub_uyvy_176x144_1f.avi", "vdub_yv12_176x144_1f.avi"}) {
        TImgWord other;
        read(name, 0, other);
        ASSERT_EQ(other.Width, 176);
        double sxy = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
        const double n = 176.0 * 144.0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x) {
                const double a = y8.Data[y][x];
                const double b = other.Data[y][x];
                sx += a, sy += b, sxy += a * b, sxx += a * a, syy += b * b;
            }
        const double r = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
        EXPECT_GT(r, 0.99) << name << ": upside down or misread";
    }
    // Thirty frames indexed by absolute offsets, and MJPG frames with their own tables.
    TImgWord frame;
    EXPECT_EQ(read("dib24_absidx1_176x144_30f.avi", 29, frame), 30);
    EXPECT_EQ(read("ffmpeg_mjpg_160x120_3f.avi", 2, frame), 3);
    // One frame of MS-MPEG4v2 beside an audio stream: refused cleanly.
    TTinyAvi reader;
    EXPECT_FALSE(reader.OpenRecording((folder / "ffmpeg_mp42_adpcm_640x356_1f.avi").string(), 0, 999999));
    EXPECT_NE(reader.LastError().find("Invalid codec MP42"), std::string::npos) << reader.LastError();
}

}  // namespace
}  // namespace ph
