// Reading image folders: the same 1000 frames of 640 x 480 12-bit data from one SER, from a folder
// of 16-bit FITS files and from a folder of 16-bit TIF files (frames per second in the table, the
// ratios after it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recordings/serFormat.h"
#include "recordings/tiffFiles.h"
#include "recordings/tinyAvi.h"

namespace ph::bench {

namespace {

// The FITS header below spells out 640 and 480 as text, so a change of W or H must be made there
// too.
constexpr int W = 640, H = 480, Frames = 1000;

/// The frame's 12-bit samples: a gradient that moves with the frame number.
void Frame(int f, std::vector<std::uint16_t>& samples)
{
    samples.resize(static_cast<std::size_t>(W) * H);
    // The mask wraps the gradient to 12 bits: x = 639, y = 479, f = 999 gives 639 + 958 + 6993 =
    // 8590, stored as 398.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            samples[y * W + x] = static_cast<std::uint16_t>((x + 2 * y + 7 * f) & 0xFFF);
}

std::string FitsCard(const std::string& text)
{
    std::string card = text;
    // A FITS header card is exactly 80 characters, padded with spaces; resize would also cut a
    // longer text.
    card.resize(80, ' ');
    return card;
}

// Owns the test data on disk: the constructor writes the same frames in all three forms, the
// destructor deletes them.
struct TFolders {
    std::string Folder, Ser, Fits, Tif;
    TFolders()
    {
        Folder = (std::filesystem::temp_directory_path() / "phbench-folders").string();
        Ser = Folder + "/frames.ser";
        Fits = Folder + "/fits";
        Tif = Folder + "/tif";
        std::filesystem::create_directories(Fits);
        std::filesystem::create_directories(Tif);
        TSerHeader h;
        h.Width = W;
        h.Height = H;
        h.PixelDepth = 12;
        TSerWriter ser;
        std::string error;
        if (!ser.Create(Ser, h, error))
            return;
        std::string header = FitsCard("SIMPLE  =                    T") + FitsCard("BITPIX  =                   16") +
            FitsCard("NAXIS   =                    2") + FitsCard("NAXIS1  =                  640") +
            FitsCard("NAXIS2  =                  480") + FitsCard("BZERO   =                32768") + FitsCard("END");
        // A FITS header fills whole 2880-byte blocks, so the seven cards (560 characters) are
        // padded with spaces and the pixel data starts at byte 2880.
        header.resize(2880, ' ');
        std::vector<std::uint16_t> samples;
        std::vector<char> fitsData(static_cast<std::size_t>(W) * H * 2);
        TImgWord image;
        SetImageSize(image, W, H);
        for (int f = 0; f < Frames; ++f) {
            Frame(f, samples);
            (void)ser.WriteFrame(samples.data(), error);
            char name[32];
            std::snprintf(name, sizeof name, "/f%04d", f);
            // FITS stores the bottom row first, big-endian, signed with BZERO 32768.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // A reader adds BZERO back: sample 398 is stored as -32370, the bytes 0x81
                    // 0x8E. For y = 0 the row taken is 479, the bottom one.
                    const std::uint16_t v = static_cast<std::uint16_t>(samples[(H - 1 - y) * W + x] - 32768);
                    fitsData[2 * (static_cast<std::size_t>(y) * W + x)] = static_cast<char>(v >> 8);
                    fitsData[2 * (static_cast<std::size_t>(y) * W + x) + 1] = static_cast<char>(v & 0xFF);
                }
            std::ofstream out(Fits + name + ".fits", std::ios::binary);
            out.write(header.data(), static_cast<std::streamsize>(header.size()));
            out.write(fitsData.data(), static_cast<std::streamsize>(fitsData.size()));
            // The data is zero-filled to a whole block as well: 614400 bytes leave 960 over, so
            // 1920 are added. The outer remainder makes this 0 when nothing is left over.
            out.write(std::string((2880 - fitsData.size() % 2880) % 2880, '\0').data(),
                      static_cast<std::streamsize>((2880 - fitsData.size() % 2880) % 2880));
            // The 12-bit values go in unscaled, into the image sized once before the loop.
            std::copy(samples.begin(), samples.end(), image.Data.data());
            (void)WriteTiff16(Tif + name + ".tif", image, error);
        }
        (void)ser.Finish({}, error);
    }
    ~TFolders()
    {
        // With an error code the removal reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
};

const TFolders& Folders()
{
    // Built on the first call and kept until the program exits, so the benchmarks share one set of
    // files. That first call comes before the timed loop in ReadAll, which keeps the writing out
    // of the measurement.
    static const TFolders folders;
    return folders;
}

void ReadAll(benchmark::State& state, TTinyAvi& reader)
{
    // One image serves every read of the run.
    TImgWord frame;
    for (auto _ : state)
        for (int f = 0; f < reader.FrameCount(); ++f)
            benchmark::DoNotOptimize(reader.ReadMonoFrame(f, frame));
    // One iteration is a pass over the whole recording, so items per second in the table are
    // frames per second.
    state.SetItemsProcessed(state.iterations() * Frames);
}

void SerRead640(benchmark::State& state)
{
    TTinyAvi reader;
    if (!reader.OpenRecording(Folders().Ser, 0, 999999)) {
        // SkipWithError only marks the run as failed; the return keeps ReadAll from using a reader
        // that did not open.
        state.SkipWithError(reader.LastError().c_str());
        return;
    }
    ReadAll(state, reader);
}

void FolderRead(benchmark::State& state, const std::string& folder)
{
    TTinyAvi reader;
    // The folder is selected only once adding it has succeeded.
    if (!reader.AddFolder(folder) || !reader.SelectFolder(0)) {
        state.SkipWithError(reader.LastError().c_str());
        return;
    }
    ReadAll(state, reader);
}

void FitsFolderRead640(benchmark::State& state)
{
    FolderRead(state, Folders().Fits);
}

void TifFolderRead640(benchmark::State& state)
{
    FolderRead(state, Folders().Tif);
}

}  // namespace

// Real time counts waiting for the disk, which CPU time would leave out.
BENCHMARK(SerRead640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FitsFolderRead640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(TifFolderRead640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace ph::bench
