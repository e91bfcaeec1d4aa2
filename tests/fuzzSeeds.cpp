// Writes the fuzzers' seed corpora from the same small fixtures the tests make: one folder per
// fuzzer under DIR ("ph_fuzz_seeds DIR"). Nothing binary is kept in the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <turbojpeg.h>

#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "run/settingsFile.h"
#include "stacking/kernelFiles.h"
#include "support/aviWriter.h"
#include "support/imageWriters.h"
#include "support/testFiles.h"

namespace {

using namespace ph;

// Set once by main before any seeds are made. Temporary files go directly into this folder,
// outside the fuzzers' own folders, so they never land in a corpus.
std::string Root;

// Stores one seed as Root/fuzzer/name, for example DIR/ser/mono8, making the fuzzer's folder on
// first use.
void Seed(const std::string& fuzzer, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(Root + "/" + fuzzer);
    test::WriteBytes(Root + "/" + fuzzer + "/" + name, bytes);
}

void SeedText(const std::string& fuzzer, const std::string& name, const std::string& text)
{
    Seed(fuzzer, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Stream buffer iterators copy each byte unchanged, white space included. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> FileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A small picture with some structure: a gradient with a bright square.
std::vector<std::uint8_t> Picture(int w, int h, int channels)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h * channels));
    // The bright patch takes the columns strictly between w / 3 and w / 2 and every row below h /
    // 3: for 12 x 8 that is column 5, rows 3 to 7. Elsewhere the cast keeps the low 8 bits, so the
    // last pixel of a 16 x 16 picture in channel 2 is 120 + 75 + 80 = 275, stored as 19.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                p[static_cast<std::size_t>((y * w + x) * channels + c)] =
                    static_cast<std::uint8_t>(x > w / 3 && x < w / 2 && y > h / 3 ? 250 : 8 * x + 5 * y + 40 * c);
    return p;
}

// The source is RGB in both cases; without colour, the gray subsampling mode makes TurboJPEG write
// a luminance-only stream. The result is empty if compression fails.
std::vector<std::uint8_t> Jpeg(int w, int h, bool colour)
{
    tjhandle handle = tjInitCompress();
    // A null pointer lets TurboJPEG allocate the output itself, so the buffer must be released
    // with tjFree, after its bytes are copied.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const std::vector<std::uint8_t> rgb = Picture(w, h, 3);
    std::vector<std::uint8_t> bytes;
    if (tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, colour ? TJSAMP_420 : TJSAMP_GRAY, 90,
                    0) == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

void SerSeeds()
{
    const std::string file = Root + "/tmp.ser";
    // Each tuple holds the sample depth, the header's colour value and the seed's name. Only
    // colour 100 stores three samples per pixel.
    for (const auto& [depth, colour, name] : {std::tuple{8, 0, "mono8"}, std::tuple{16, 0, "mono16"},
                                              std::tuple{8, 8, "rggb8"}, std::tuple{16, 100, "rgb16"}}) {
        const int channels = colour == 100 ? 3 : 1;
        std::vector<std::vector<std::uint16_t>> frames;
        for (int f = 0; f < 3; ++f) {
            std::vector<std::uint16_t> samples;
            // Adding the frame number makes the three frames differ. The brightest sample becomes
            // 250 + 2 = 252 at 8 bits, still within a byte, and 250 * 16 + 2 = 4002 at 16 bits.
            for (const std::uint8_t v : Picture(12, 8, channels))
                samples.push_back(static_cast<std::uint16_t>(depth > 8 ? v * 16 + f : v + f));
            frames.push_back(samples);
        }
        test::WriteSerFile(file, test::MakeSerHeader(12, 8, depth, 3, colour), frames);
        // The SER writer works on a path, so the bytes are read back before the next case reuses
        // the same temporary file.
        Seed("ser", name, FileBytes(file));
    }
    std::filesystem::remove(file);
}

void AviSeeds()
{
    test::TAviSpec y800;
    y800.Width = 8;
    y800.Height = 6;
    y800.Frames = {Picture(8, 6, 1), Picture(8, 6, 1)};
    Seed("avi", "y800_idx1", test::AviBytes(y800));
    // Only the index kind changes, so the two seeds carry the same frames but lead a parser
    // through different index structures.
    y800.Index = test::TAviIndex::OpenDml;
    Seed("avi", "y800_opendml", test::AviBytes(y800));
    test::TAviSpec rgb;
    rgb.Width = 8;
    rgb.Height = 6;
    rgb.BitCount = 24;
    rgb.Handler = "";
    rgb.Compression = "";
    // A row is 8 * 3 = 24 bytes, already a multiple of four, so these frames need no row padding.
    rgb.Frames = {Picture(8, 6, 3), Picture(8, 6, 3)};
    // The video is then not the first stream, and a reader has to look for it.
    rgb.AudioStreamFirst = true;
    Seed("avi", "dib24_audio_first", test::AviBytes(rgb));
    test::TAviSpec mjpg;
    mjpg.Width = 16;
    mjpg.Height = 16;
    mjpg.BitCount = 24;
    mjpg.Handler = mjpg.Compression = "MJPG";
    // The JPEG's own size has to agree with the width and height set above.
    mjpg.Frames = {Jpeg(16, 16, true)};
    Seed("avi", "mjpg", test::AviBytes(mjpg));
    Seed("mjpeg", "colour", Jpeg(16, 16, true));
    Seed("mjpeg", "grey", Jpeg(16, 8, false));
    Seed("jpg", "colour", Jpeg(16, 16, true));
    Seed("jpg", "grey", Jpeg(16, 8, false));
}

void ImageSeeds()
{
    std::vector<double> stored;
    for (const std::uint8_t v : Picture(8, 6, 1))
        stored.push_back(v);
    Seed("fits", "bitpix8", test::FitsBytes(8, 8, 6, stored));
    // FITS readers compute BZERO + BSCALE * stored, the usual way to keep unsigned 16-bit samples
    // in a signed type.
    Seed("fits", "bitpix16_bzero",
         test::FitsBytes(16, 8, 6, stored, {"BZERO   =                32768", "BSCALE  =                  1.0"}));
    Seed("fits", "bitpix-32", test::FitsBytes(-32, 8, 6, stored));
    // The same 48 samples serve as two planes of 8 x 3 instead of one picture of 8 x 6.
    Seed("fits", "cube", test::FitsBytes(16, 8, 3, stored, {"NAXIS3  =                    2"}, 3));
    for (const int bits : {8, 24, 32})
        Seed("bmp", "bits" + std::to_string(bits), test::BmpBytes(8, 6, Picture(8, 6, 3), bits, bits == 32));

    const std::string tif = Root + "/tmp.tif", png = Root + "/tmp.png";
    TImgWordRGB colour;
    SetImageSize(colour, 8, 6);
    for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 8; ++x) {
            // The largest values are 7000, 15000 and 7 * 5 * 500 = 17500, all within 16 bits, and
            // the three planes differ so that swapped channels would show.
            colour.R.Data[y][x] = static_cast<std::uint16_t>(1000 * x);
            colour.G.Data[y][x] = static_cast<std::uint16_t>(3000 * y);
            colour.B.Data[y][x] = static_cast<std::uint16_t>(x * y * 500);
        }
    std::string error;
    // A seed is stored only if the writer succeeded, so a failed write cannot put stale or partial
    // bytes in the corpus.
    if (WriteTiff16(tif, colour, error))
        Seed("tif", "rgb16", FileBytes(tif));
    // The green plane alone gives the single-channel variant. It reuses the same path, which is
    // why the colour file was read back first.
    if (WriteTiff16(tif, colour.G, error))
        Seed("tif", "mono16", FileBytes(tif));
    if (WritePng16(png, colour, error))
        Seed("png", "rgb16", FileBytes(png));
    if (WritePng16(png, colour.G, error))
        Seed("png", "mono16", FileBytes(png));
    // Removing a file that was never created is not an error, so this also holds after a failed
    // write.
    std::filesystem::remove(tif);
    std::filesystem::remove(png);
}

void TextSeeds()
{
    TIniFile ini;
    // Default options give a settings file with the key names the program itself writes, a useful
    // start for mutation.
    SaveSettings(ini, TOptions{}, TSettingsExtras{});
    const std::string ini_file = Root + "/tmp.ini";
    std::string error;
    if (WriteIniFile(ini_file, ini, error))
        Seed("settings", "defaults", FileBytes(ini_file));
    std::filesystem::remove(ini_file);
    SeedText("deadpixels", "list", "# dead pixels\n10 20\n30 40\n\n-1 5\n");
    // Covers a line of two numbers, a line of three and a comment.
    SeedText("aplist", "list", "100 120\n150 160 50\n# comment\n");
    TKernel kernel;
    kernel.Kernel[2][2] = 9;
    // The centre and its four direct neighbours add up to 9 - 4 * 2 = 1.
    kernel.Kernel[1][2] = kernel.Kernel[2][1] = kernel.Kernel[3][2] = kernel.Kernel[2][3] = -2;
    const std::string acf = Root + "/tmp.acf";
    if (SaveKernelFile(acf, kernel, error))
        Seed("kernel", "sharpen", FileBytes(acf));
    std::filesystem::remove(acf);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ph_fuzz_seeds DIR\n", stderr);
        return 2;
    }
    Root = argv[1];
    // The folder must exist before the first seed function runs, because SerSeeds writes its
    // temporary file here before Seed creates anything.
    std::filesystem::create_directories(Root);
    SerSeeds();
    AviSeeds();
    ImageSeeds();
    TextSeeds();
    return 0;
}
