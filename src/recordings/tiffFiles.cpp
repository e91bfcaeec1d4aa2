/*
 * Writes gray or RGB images as uncompressed 16-bit TIFs and reads 8- or 16-bit ones back, all
 * through libtiff. Both writers pass an array of plane pointers to one shared routine, which
 * interleaves the planes row by row into a temporary file and then commits it under the final
 * name. The reader settles size and layout from the tags before it takes memory for the picture,
 * then stores one decoded row at a time. Reading and writing report failure by returning false
 * with a text in error.
 */
#include "recordings/tiffFiles.h"
#include "recordings/imageRecords.h"

#include "recordings/fileCommit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace ph {

namespace {

/// Silences libtiff's own printing; errors reach the caller through the return values.
void SilenceLibtiff()
{
    // The initialiser of a local static runs once, even when several threads arrive together. The
    // handlers are global to the process, so this quiets every other use of libtiff too.
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}

// planes must hold as many pointers as channels, each to a plane of at least width x height; this
// is not checked here, so callers compare sizes first.
bool WritePlanes(const std::string& fileName, int width, int height, const TImgWord* const* planes, int channels,
                 std::string& error)
{
    SilenceLibtiff();
    if (width <= 0 || height <= 0) {
        error = "the image is empty";
        return false;
    }
    const std::string temporary = TemporaryName(fileName);
    TIFF* tif = TIFFOpen(temporary.c_str(), "w");
    if (!tif) {
        // libtiff creates the file before it writes the header: on a full disk that leaves an empty one.
        error = CannotCreateText(fileName);
        // The error_code overload does not throw, so a temporary that was never created does no
        // harm and the text in error stands.
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // TIFFSetField takes variable arguments, so nothing is converted to the tag's type; the casts
    // supply it.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(16));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is worked out from the row size, so width, samples and bits must be
    // set before this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * channels);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        // Sample c of pixel x goes to x * channels + c: with three channels, green (c = 1) of
        // pixel 2 lands at index 7.
        for (int c = 0; c < channels; ++c) {
            const auto source = planes[c]->Data[y];
            for (int x = 0; x < width; ++x)
                row[x * channels + c] = source[x];
        }
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // TIFFClose returns nothing, so flushing first is what lets a late write error reach ok.
    if (ok)
        ok = TIFFFlush(tif) == 1;
    // Closed on failure as well, and before the commit, which needs the complete file.
    TIFFClose(tif);
    return CommitTemporary(temporary, fileName, ok, error);
}

}  // namespace

bool WriteTiff16(const std::string& fileName, const TImgWord& image, std::string& error)
{
    const TImgWord* planes[] = {&image};
    return WritePlanes(fileName, image.Width, image.Height, planes, 1, error);
}

bool WriteTiff16(const std::string& fileName, const TImgWordRGB& image, std::string& error)
{
    // WritePlanes applies the image's size to all three planes; a smaller plane would be read past
    // its end.
    if (image.R.Width != image.Width || image.G.Width != image.Width || image.B.Width != image.Width ||
        image.R.Height != image.Height || image.G.Height != image.Height || image.B.Height != image.Height) {
        error = "the colour planes differ in size";
        return false;
    }
    const TImgWord* planes[] = {&image.R, &image.G, &image.B};
    return WritePlanes(fileName, image.Width, image.Height, planes, 3, error);
}

int TiffSampleBits(const std::string& fileName)
{
    SilenceLibtiff();
    TIFF* tif = TIFFOpen(fileName.c_str(), "r");
    if (!tif)
        return 0;
    // Bits per sample, not per pixel: 16 for 16-bit RGB. A file that does not open gives 0.
    std::uint16_t bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    return bits;
}

// image stays untouched until the first row has decoded; a later failure leaves it resized and
// partly filled. samplesPerPixel is set only on success.
bool ReadTiff16(const std::string& fileName, TImgWordRGB& image, int& samplesPerPixel, std::string& error)
{
    SilenceLibtiff();
    TIFF* tif = TIFFOpen(fileName.c_str(), "r");
    if (!tif) {
        error = "cannot open " + fileName + " as a TIF";
        return false;
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!ImageSizeAllowed(width, height)) {
        error = fileName + ": an image of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is larger than any frame that is read";
        TIFFClose(tif);
        return false;
    }
    const bool supported =
        (bits == 8 || bits == 16) && (spp == 1 || spp == 3 || spp == 4) && planar == PLANARCONFIG_CONTIG;
    if (!supported) {
        error = fileName + ": only 8- or 16-bit gray or RGB TIFs with interleaved samples are read";
        TIFFClose(tif);
        return false;
    }
    // The first row is read before the picture is made: a header that claims a large picture over
    // a few bytes of data fails here, without the picture's memory being taken and cleared.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 0)));
    // A row holds width x samples at the sample size; a layout whose rows libtiff packs
    // otherwise (subsampled colour, say) is not one of those read here.
    if (row.size() < static_cast<std::size_t>(width) * spp * (bits / 8)) {
        // A 100-pixel row of 16-bit RGB needs 100 * 3 * 2 = 600 bytes; a scanline size of 599 ends
        // here.
        error = fileName + ": only 8- or 16-bit gray or RGB TIFs with interleaved samples are read";
        TIFFClose(tif);
        return false;
    }
    bool ok = TIFFReadScanline(tif, row.data(), 0, 0) == 1;
    if (ok) {
        SetImageSize(image, static_cast<int>(width), static_cast<int>(height));
        StoreInterleavedRow(image, 0, row.data(), spp, bits);
    }
    for (std::uint32_t y = 1; y < height && ok; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        if (ok)
            StoreInterleavedRow(image, static_cast<int>(y), row.data(), spp, bits);
    }
    TIFFClose(tif);
    if (!ok) {
        error = "read error in " + fileName;
        return false;
    }
    // Four-sample files are reported as 3, like RGB.
    samplesPerPixel = spp == 1 ? 1 : 3;
    return true;
}

}  // namespace ph
