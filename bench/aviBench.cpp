// Reading AVI recordings: every frame of a 1280 x 960 8-bit recording of 1000 frames from an AVI
// against the same frames from a SER, and MJPG decoding in frames per second on one core.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recordings/mjpegFrames.h"
#include "recordings/serFormat.h"
#include "recordings/tinyAvi.h"

namespace ph::bench {

namespace {

// Measures two costs: reading a recording through TTinyAvi from two containers, and decoding one
// JPEG frame. The first read benchmark to run makes Recordings() write both files from the same
// Frame() bytes, so the two readings differ in the container and not in the pixels. ReadEveryFrame
// does the timed work for both, while the JPEG benchmark builds its own input in memory and
// touches no file. The files take about 1.23 GB each in the temporary directory and go when the
// process exits normally.
constexpr int W = 1280, H = 960, Frames = 1000;

// Writes the low byte first, as RIFF fields need, whatever the byte order of the host: 1280
// (0x500) comes out as 00 05 00 00.
void Put32(std::ofstream& out, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.write(b, 4);
}

/// The frame's bytes: a gradient that moves with the frame number.
void Frame(int f, std::vector<char>& bytes)
{
    bytes.resize(static_cast<std::size_t>(W) * H);
    // The sum wraps at 256, so frames f and f + 256 are identical; the last pixel of frame 999 is
    // (1279 + 959 + 999) & 0xFF = 165.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            bytes[y * W + x] = static_cast<char>((x + y + f) & 0xFF);
}

/// The same 1000 frames as a SER and as a Y800 AVI (idx1 absolute), written once per run.
struct TRecordings {
    std::string Folder, Ser, Avi;
    TRecordings()
    {
        Folder = (std::filesystem::temp_directory_path() / "phbench-avi").string();
        std::filesystem::create_directories(Folder);
        Ser = Folder + "/frames.ser";
        Avi = Folder + "/frames.avi";
        std::vector<char> bytes;
        {
            TSerHeader h;
            h.Width = W;
            h.Height = H;
            h.PixelDepth = 8;
            h.FrameCount = Frames;
            const auto head = EncodeSerHeader(h);
            std::ofstream out(Ser, std::ios::binary);
            out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
            for (int f = 0; f < Frames; ++f) {
                Frame(f, bytes);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
        std::ofstream out(Avi, std::ios::binary);
        // RIFF sizes count what follows the size field, and each chunk adds 8 bytes for its own
        // tag and size. The sizes are written before the data, so they must be worked out ahead:
        // hdrlSize is 4 + 64 + 12 + 64 + 48 = 192 and moviSize is 4 + 1000 * 1228808 = 1228808004,
        // which still fits in 32 bits. A change to a header below has to be matched here.
        const std::uint32_t frameBytes = W * H, moviSize = 4 + Frames * (8 + frameBytes);
        const std::uint32_t hdrlSize = 4 + (8 + 56) + (12 + (8 + 56) + (8 + 40));
        out.write("RIFF", 4);
        Put32(out, 4 + (8 + hdrlSize) + (8 + moviSize) + (8 + 16 * Frames));
        out.write("AVI LIST", 8);
        Put32(out, hdrlSize);
        out.write("hdrlavih", 8);
        Put32(out, 56);
        for (std::uint32_t v : {0u, 0u, 0u, 0u, static_cast<std::uint32_t>(Frames), 0u, 1u, 0u,
                                static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), 0u, 0u, 0u, 0u})
            Put32(out, v);
        out.write("LIST", 4);
        Put32(out, 4 + (8 + 56) + (8 + 40));
        out.write("strlstrh", 8);
        Put32(out, 56);
        out.write("vidsY800", 8);
        for (int k = 0; k < 12; ++k)
            Put32(out, 0);
        out.write("strf", 4);
        Put32(out, 40);
        for (std::uint32_t v : {40u, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)})
            Put32(out, v);
        // Two 16-bit fields in one write: 1 plane in the low half and 8 bits per pixel in the high
        // half.
        Put32(out, 1 | 8 << 16);
        out.write("Y800", 4);
        for (int k = 0; k < 5; ++k)
            Put32(out, 0);
        out.write("LIST", 4);
        Put32(out, moviSize);
        // The position is taken before the "movi" tag, hence the 4: 220 + 4 = 224 is where the
        // first "00dc" starts. Frame f then starts at 224 + f * 1228808, the offset its index
        // entry carries.
        const std::uint32_t firstChunk = static_cast<std::uint32_t>(out.tellp()) + 4;
        out.write("movi", 4);
        for (int f = 0; f < Frames; ++f) {
            Frame(f, bytes);
            out.write("00dc", 4);
            Put32(out, frameBytes);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        out.write("idx1", 4);
        Put32(out, 16 * Frames);
        for (int f = 0; f < Frames; ++f) {
            out.write("00dc", 4);
            Put32(out, 0x10);
            Put32(out, firstChunk + static_cast<std::uint32_t>(f) * (8 + frameBytes));
            Put32(out, frameBytes);
        }
    }
    ~TRecordings()
    {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
};

// The files are written on the first call and removed when the static is destroyed. Both callers
// evaluate this before their timed loop starts, so the writing is not measured.
const TRecordings& Recordings()
{
    static const TRecordings recordings;
    return recordings;
}

void ReadEveryFrame(benchmark::State& state, const std::string& file)
{
    TTinyAvi reader;
    TImgWord frame;
    for (auto _ : state) {
        // Opening lies inside the timed loop, so the cost of parsing the headers and index counts
        // towards each pass.
        if (!reader.OpenRecording(file, 0, 999999)) {
            state.SkipWithError(reader.LastError().c_str());
            return;
        }
        for (int f = 0; f < reader.FrameCount(); ++f)
            benchmark::DoNotOptimize(reader.ReadMonoFrame(f, frame));
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

void SerRead1280(benchmark::State& state)
{
    ReadEveryFrame(state, Recordings().Ser);
}

void AviRead1280(benchmark::State& state)
{
    ReadEveryFrame(state, Recordings().Avi);
}

/// One 1280 x 960 MJPG frame (4:2:0, quality 90, without its Huffman tables) completed and decoded.
void MjpgDecode1280(benchmark::State& state)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(W) * H * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
        rgb[k] = static_cast<unsigned char>((k / 3 % W + k / 3 / W * 2 + k % 3 * 50) & 0xFF);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), W, W * 3, H, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    // The stream is copied because the buffer belongs to TurboJPEG, which allocated it for the
    // null pointer and must free it with tjFree.
    const std::vector<std::uint8_t> stream(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    std::vector<std::uint8_t> bgr;
    int w = 0, h = 0;
    std::string error;
    for (auto _ : state) {
        const auto complete = CompleteMjpegFrame(stream.data(), stream.size());
        benchmark::DoNotOptimize(DecodeJpegBgr(complete.data(), complete.size(), bgr, w, h, error));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The fixed iteration count and real time become part of the reported name,
// "SerRead1280/iterations:2/real_time", by which main looks the result up for its ratios.
BENCHMARK(SerRead1280)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(AviRead1280)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(MjpgDecode1280)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace ph::bench
