#include "recordings/pngFiles.h"
#include "recordings/imageRecords.h"

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <png.h>
#include <vector>

#include "recordings/fileCommit.h"

namespace ph {

namespace {

/// Writes rows of samples: bitDepth 8 or 16, channels 1 or 3. row(y) returns the bytes of row y in
/// host order (16-bit samples are swapped to the file's order by libpng).
template <typename TRowSource>
bool WritePng(const std::string& fileName, int width, int height, int bitDepth, int channels, TRowSource row,
              std::string& error)
{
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
    volatile bool ok = png && info;
    if (ok) {
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_init_io(png, file);
            png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                         channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            if (bitDepth == 16)
                png_set_swap(png);
            for (int y = 0; y < height; ++y)
                png_write_row(png, row(y));
            png_write_end(png, nullptr);
        }
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(file) != 0)
        ok = false;
    return CommitTemporary(temporary, fileName, ok, error);
}

}  // namespace

bool WritePng16(const std::string& fileName, const TImgWord& image, std::string& error)
{
    return WritePng(fileName, image.Width, image.Height, 16, 1,
                    [&](int y) {
                        return reinterpret_cast<png_const_bytep>(image.Data[static_cast<std::size_t>(y)].data());
                    },
                    error);
}

bool WritePng16(const std::string& fileName, const TImgWordRGB& image, std::string& error)
{
    std::vector<std::uint16_t> line(static_cast<std::size_t>(image.Width) * 3);
    return WritePng(fileName, image.Width, image.Height, 16, 3,
                    [&](int y) {
                        const auto r = image.R.Data[static_cast<std::size_t>(y)];
                        const auto g = image.G.Data[static_cast<std::size_t>(y)];
                        const auto b = image.B.Data[static_cast<std::size_t>(y)];
                        for (int x = 0; x < image.Width; ++x) {
                            line[3 * static_cast<std::size_t>(x)] = r[static_cast<std::size_t>(x)];
                            line[3 * static_cast<std::size_t>(x) + 1] = g[static_cast<std::size_t>(x)];
                            line[3 * static_cast<std::size_t>(x) + 2] = b[static_cast<std::size_t>(x)];
                        }
                        return reinterpret_cast<png_const_bytep>(line.data());
                    },
                    error);
}

bool WritePngRgb8(const std::string& fileName, int width, int height, const std::uint8_t* rgb, std::string& error)
{
    return WritePng(fileName, width, height, 8, 3,
                    [&](int y) { return rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3; },
                    error);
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
    volatile bool ok = png && info;
    std::vector<std::uint8_t> row;
    if (ok) {
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_init_io(png, file);
            png_read_info(png, info);
            const png_uint_32 width = png_get_image_width(png, info);
            const png_uint_32 height = png_get_image_height(png, info);
            const int colour = png_get_color_type(png, info);
            if (colour == PNG_COLOR_TYPE_PALETTE)
                png_set_palette_to_rgb(png);
            if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
                png_set_expand_gray_1_2_4_to_8(png);
            if (colour & PNG_COLOR_MASK_ALPHA)
                png_set_strip_alpha(png);
            if (png_get_bit_depth(png, info) == 16)
                png_set_swap(png);
            const int passes = png_set_interlace_handling(png);  // Adam7: seven passes over every row
            png_read_update_info(png, info);
            const int channels = png_get_channels(png, info);
            const int depth = png_get_bit_depth(png, info);
            if (!ImageSizeAllowed(width, height) || (channels != 1 && channels != 3)) {
                ok = false;
            } else {
                SetImageSize(image, static_cast<int>(width), static_cast<int>(height));
                const std::size_t rowBytes = png_get_rowbytes(png, info);
                if (passes > 1) {
                    // Interlaced: every pass fills parts of every row, so the whole picture is read.
                    row.resize(rowBytes * height);
                    std::vector<png_bytep> rows(height);
                    for (png_uint_32 y = 0; y < height; ++y)
                        rows[y] = row.data() + rowBytes * y;
                    png_read_image(png, rows.data());
                    for (png_uint_32 y = 0; y < height; ++y)
                        StoreInterleavedRow(image, static_cast<int>(y), rows[y], channels, depth);
                } else {
                    row.resize(rowBytes);
                    for (png_uint_32 y = 0; y < height; ++y) {
                        png_read_row(png, row.data(), nullptr);
                        StoreInterleavedRow(image, static_cast<int>(y), row.data(), channels, depth);
                    }
                }
                samplesPerPixel = channels;
            }
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!ok)
        error = fileName + " is not a PNG this program can read";
    return ok;
}

}  // namespace ph
