/*
 * Writes and reads PNG pictures row by row through libpng. The public writers differ just in the
 * row source they give to WritePng, which writes a temporary file and leaves the outcome to
 * CommitTemporary. ReadPng has libpng turn the stored format into plain gray or RGB samples,
 * checks the resulting layout and passes the rows to StoreInterleavedRow. Errors inside libpng
 * come back as false from the small wrapper functions, and after the first one no further rows are
 * handled before the clean-up.
 */
#include "recordings/pngFiles.h"
#include "recordings/imageRecords.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

#include "recordings/fileCommit.h"

namespace ph {

namespace {

// libpng reports errors by longjmp: each call into it sits in a small function of its own that
// holds no object with a destructor, so that a jump out of libpng skips nothing.

bool PngWriteHeader(png_structp png, png_infop info, std::FILE* file, int width, int height, int bitDepth, int channels)
{
    // setjmp gives 0 when called directly and nonzero when libpng jumps back here after an error.
    // Each wrapper sets its own jump point, because one set in a function that has returned must
    // not be jumped to.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, so the bytes of little-endian samples are
    // exchanged on the way out. This applies to the rows written after the header.
    if (bitDepth == 16)
        png_set_swap(png);
    return true;
}

bool PngWriteRow(png_structp png, png_const_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, row);
    return true;
}

bool PngWriteEnd(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, nullptr);
    return true;
}

/// Writes rows of samples: bitDepth 8 or 16, channels 1 or 3. row(y) returns the bytes of row y in
/// host order (16-bit samples are swapped to the file's order by libpng).
template <typename TRowSource>
bool WritePng(const std::string& fileName, int width, int height, int bitDepth, int channels, TRowSource row,
              std::string& error)
{
    // Also keeps negative sizes from turning into huge unsigned ones in PngWriteHeader.
    if (width <= 0 || height <= 0) {
        error = "the image is empty";
        return false;
    }
    const std::string temporary = TemporaryName(fileName);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = CannotCreateText(fileName);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The chain stops at the first failure, so PngWriteHeader gets two valid structures or is not
    // called.
    bool ok = png && info && PngWriteHeader(png, info, file, width, height, bitDepth, channels);
    // Stops at the first failed row: after an error the structure is good for nothing but being
    // destroyed.
    for (int y = 0; y < height && ok; ++y)
        ok = PngWriteRow(png, row(y));
    ok = ok && PngWriteEnd(png);
    // Runs on success and failure alike; a null argument stands for a structure that was not
    // created.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closing flushes what stdio still buffers, so a full disk may show up here for the first
    // time. It therefore has to come before the commit and count towards ok.
    if (std::fclose(file) != 0)
        ok = false;
    return CommitTemporary(temporary, fileName, ok, error);
}

/// The picture's geometry as it will be read, after the transformations below.
struct TPngLayout {
    png_uint_32 Width = 0, Height = 0;
    int Channels = 0, Depth = 0, Passes = 1;
    std::size_t RowBytes = 0;
};

/// Reads the header and sets gray, palette, alpha and byte-order transformations.
bool PngReadHeader(png_structp png, png_infop info, std::FILE* file, TPngLayout* layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // Gray of 1, 2 or 4 bits is spread over whole bytes and scaled to the full range: a 1-bit
    // sample of 1 becomes 255.
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (colour & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_swap(png);
    layout->Passes = png_set_interlace_handling(png);  // Adam7: seven passes over every row
    // Brings info up to date with the transformations requested above, so it must follow them and
    // precede the queries below. A 16-bit RGBA row of 100 pixels is stored in 800 bytes, but
    // RowBytes reports 600 once alpha is stripped.
    png_read_update_info(png, info);
    layout->Width = png_get_image_width(png, info);
    layout->Height = png_get_image_height(png, info);
    layout->Channels = png_get_channels(png, info);
    layout->Depth = png_get_bit_depth(png, info);
    layout->RowBytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRow(png_structp png, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool PngReadImage(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

}  // namespace

bool WritePng16(const std::string& fileName, const TImgWord& image, std::string& error)
{
    return WritePng(
        fileName, image.Width, image.Height, 16, 1,
        [&](int y) { return reinterpret_cast<png_const_bytep>(image.Data[y].data()); }, error);
}

bool WritePng16(const std::string& fileName, const TImgWordRGB& image, std::string& error)
{
    // One line buffer serves the whole picture: the row source refills it on each call, and
    // WritePng has passed the row to libpng before it asks for the next.
    std::vector<std::uint16_t> line(static_cast<std::size_t>(image.Width) * 3);
    return WritePng(
        fileName, image.Width, image.Height, 16, 3,
        [&](int y) {
            const auto r = image.R.Data[y];
            const auto g = image.G.Data[y];
            const auto b = image.B.Data[y];
            for (int x = 0; x < image.Width; ++x) {
                line[3 * x] = r[x];
                line[3 * x + 1] = g[x];
                line[3 * x + 2] = b[x];
            }
            return reinterpret_cast<png_const_bytep>(line.data());
        },
        error);
}

bool WritePngRgb8(const std::string& fileName, int width, int height, const std::uint8_t* rgb, std::string& error)
{
    // Widened before multiplying, as the offset can exceed an int: 40000 x 40000 pixels take 4.8
    // billion bytes.
    return WritePng(
        fileName, width, height, 8, 3,
        [&](int y) { return rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3; }, error);
}

bool ReadPng(const std::string& fileName, TImgWordRGB& image, int& samplesPerPixel, std::string& error)
{
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        error = "cannot open " + fileName;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    TPngLayout layout;
    // The order matters: the layout holds real values only after the header was read, and the size
    // is judged before memory is set aside for the picture.
    bool ok = png && info && PngReadHeader(png, info, file, &layout) && ImageSizeAllowed(layout.Width, layout.Height) &&
        (layout.Channels == 1 || layout.Channels == 3);
    if (ok) {
        const png_uint_32 height = layout.Height;
        // The image is resized before its pixels are read, so a file that fails halfway leaves it
        // with the new size and part of the rows.
        SetImageSize(image, static_cast<int>(layout.Width), static_cast<int>(height));
        std::vector<std::uint8_t> pixels;
        if (layout.Passes > 1) {
            // Interlaced: every pass fills parts of every row, so the whole picture is read.
            pixels.resize(layout.RowBytes * height);
            // png_read_image wants one pointer per row; they all point into the single pixel
            // buffer, which must outlive the call.
            std::vector<png_bytep> rows(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = pixels.data() + layout.RowBytes * y;
            ok = PngReadImage(png, rows.data());
            for (png_uint_32 y = 0; y < height && ok; ++y)
                StoreInterleavedRow(image, static_cast<int>(y), rows[y], layout.Channels, layout.Depth);
        } else {
            // Without interlacing a row is final after one read, so a buffer of one row is enough.
            pixels.resize(layout.RowBytes);
            for (png_uint_32 y = 0; y < height && ok; ++y) {
                ok = PngReadRow(png, pixels.data());
                if (ok)
                    StoreInterleavedRow(image, static_cast<int>(y), pixels.data(), layout.Channels, layout.Depth);
            }
        }
        // Left as the caller had it when reading fails.
        if (ok)
            samplesPerPixel = layout.Channels;
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!ok)
        error = fileName + " is not a PNG this program can read";
    return ok;
}

}  // namespace ph
