// Sizing, copying and clamping helpers for the image records.
#include "recordings/imageRecords.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

namespace ph {

void SetImageSize(TImgWord& image, int width, int height)
{
    image.Data.Resize(width, height);
    // The size is read back from the plane, since Resize turns 0 x 5 or a negative side into 0 x
    // 0.
    image.Width = image.Data.Width();
    image.Height = image.Data.Height();
}

void SetImageSize(TImgWordRGB& image, int width, int height)
{
    SetImageSize(image.R, width, height);
    SetImageSize(image.G, width, height);
    SetImageSize(image.B, width, height);
    image.Width = image.R.Width;
    image.Height = image.R.Height;
}

void SetImageSize(TImgSingle& image, int width, int height)
{
    image.Data.Resize(width, height);
    image.Width = image.Data.Width();
    image.Height = image.Data.Height();
}

void SetImageSize(TImgSingleRGB& image, int width, int height)
{
    SetImageSize(image.R, width, height);
    SetImageSize(image.G, width, height);
    SetImageSize(image.B, width, height);
    image.Width = image.R.Width;
    image.Height = image.R.Height;
}

void CopyImage(const TImgWord& source, TImgWord& destination)
{
    SetImageSize(destination, source.Width, source.Height);
    const auto from = source.Data.All();
    std::copy(from.begin(), from.end(), destination.Data.All().begin());
}

void CopyImage(const TImgWordRGB& source, TImgWordRGB& destination)
{
    destination.Width = source.Width;
    destination.Height = source.Height;
    CopyImage(source.R, destination.R);
    CopyImage(source.G, destination.G);
    CopyImage(source.B, destination.B);
}

void StoreInterleavedRow(TImgWordRGB& image, int y, const std::uint8_t* row, int samplesPerPixel, int bits)
{
    auto r = image.R.Data[y], g = image.G.Data[y], b = image.B.Data[y];
    std::span<std::uint16_t> planes[3] = {r, g, b};
    for (int x = 0; x < image.Width; ++x)
        for (int c = 0; c < 3; ++c) {
            // With one sample per pixel every c reads the same sample. Otherwise pixel x = 2 of a
            // four-sample row takes G from k = 2 * 4 + 1 = 9, which is byte 18 at 16 bits.
            const std::size_t k = static_cast<std::size_t>(x) * samplesPerPixel +
                (samplesPerPixel == 1 ? 0 : static_cast<std::size_t>(c));
            std::uint16_t v;
            // memcpy is used because the byte row need not be aligned for 16-bit access. In the
            // 8-bit case 255 becomes 65280, not 65535.
            if (bits == 16)
                std::memcpy(&v, row + 2 * k, 2);
            else
                v = static_cast<std::uint16_t>(row[k] << 8);
            planes[c][x] = v;
        }
}

std::uint16_t ClampToWord(std::int32_t value)
{
    if (value < 0)
        return 0;
    if (value > 65535)
        return 65535;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t ClampToWord(double value)
{
    // The range is tested before the conversion because casting an out-of-range double to an
    // integer is undefined. In range, 2.5 gives 2 and 3.5 gives 4.
    if (!(value > 0.0))  // also NaN
        return 0;
    if (value > 65535.0)
        return 65535;
    // The default rounding mode rounds to nearest with ties to even.
    return static_cast<std::uint16_t>(std::nearbyint(value));
}

std::uint16_t ClampToWord(float value)
{
    return ClampToWord(static_cast<double>(value));
}

std::int32_t SwapBytes16(std::int32_t value)
{
    // 0x12345678 becomes 0x12347856.
    const auto u = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>((u & 0xFFFF0000u) | ((u & 0xFFu) << 8) | ((u >> 8) & 0xFFu));
}

std::int32_t SwapBytes32(std::int32_t value)
{
    // 0x12345678 becomes 0x78563412. The work is done unsigned because a signed right shift by 24
    // would fill the upper bytes with the sign.
    const auto u = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

void SwapBytesSingle(float& value)
{
    // The swap works on the bit pattern; a numeric conversion to an integer would change the bits.
    const auto swapped = SwapBytes32(std::bit_cast<std::int32_t>(value));
    value = std::bit_cast<float>(swapped);
}

bool IsColourMode(int colourMode)
{
    return colourMode == 1 || (colourMode >= 8 && colourMode <= 11);
}

bool SetupStack(TImageStack& stack, int width, int height, bool withStats, bool forceColour, int offsetX, int offsetY,
                int colourMode)
{
    stack.Width = static_cast<std::uint16_t>(width);
    stack.Height = static_cast<std::uint16_t>(height);
    stack.OffsetX = offsetX;
    stack.OffsetY = offsetY;
    stack.Colour = forceColour || IsColourMode(colourMode);
    // Releasing first drops the colour sums of an earlier colour run, which a mono setup would not
    // touch below, and frees the old blocks before new ones are allocated.
    ReleaseStack(stack);
    if (stack.Colour) {
        for (auto* plane : {&stack.SumR, &stack.SumG, &stack.SumB}) {
            plane->Resize(width, height);
            plane->Fill(TStackCell{});
        }
    }
    stack.Sum.Resize(width, height);
    stack.Sum.Fill(TStackCell{});
    if (withStats) {
        stack.Stats.Resize(width, height);
        // Resize keeps the samples when the size is unchanged and ReleaseStack leaves the
        // statistics alone, so without this Fill the previous run's values would carry over.
        stack.Stats.Fill(TStackStat{});
        // Three real colour planes are clipped each on its own statistics.
        const int colourSize = colourMode == 1 && stack.Colour ? 1 : 0;
        // A factor of 0 gives 0 x 0 planes, so Bayer modes 8 to 11 and forced colour in another
        // mode have only the shared Stats plane.
        for (auto* plane : {&stack.StatsR, &stack.StatsG, &stack.StatsB}) {
            plane->Resize(width * colourSize, height * colourSize);
            plane->Fill(TStackStat{});
        }
    } else {
        for (auto* plane : {&stack.Stats, &stack.StatsR, &stack.StatsG, &stack.StatsB})
            plane->Resize(0, 0);
    }
    return true;
}

void ReleaseStack(TImageStack& stack)
{
    // Resizing to 0 x 0 swaps in an empty vector, so the memory is given back instead of staying
    // as spare capacity.
    stack.Sum.Resize(0, 0);
    stack.SumR.Resize(0, 0);
    stack.SumG.Resize(0, 0);
    stack.SumB.Resize(0, 0);
}

}  // namespace ph
