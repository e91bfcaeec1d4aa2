// Image records shared by every stage: 16-bit and float planes, colour triples, the stacking
// accumulator, and the small helpers that size, copy and clamp them.
//
// Sample convention: unsigned 16-bit, 0 black, 65535 full scale; 8-bit sources are stored as v * 256;
// Data[y][x] with row 0 at the top. Every plane keeps its samples in one contiguous block and hands
// out rows as spans, so `img.Data[y][x]` works as on a nested array while the plane stays one
// allocation. Rows and samples are indexed with plain ints (any integer type will do); a rectangle of
// a plane is worked on through a TPlaneView.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "recordings/assertions.h"
#include "recordings/largeBlocks.h"

namespace ph {

/// The largest frame or image any reader accepts: 65535 pixels a side and 2^27 pixels in all (about
/// 134 megapixels), far beyond any astronomical camera, so that a header that lies about its size
/// cannot make a reader ask for gigabytes before it finds out.
inline constexpr std::int64_t MaxImageSide = 65535;
inline constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 27;

[[nodiscard]] constexpr bool ImageSizeAllowed(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide &&
        width * height <= MaxImagePixels;
}

/// A non-owning window onto Height() rows of Width() samples each, row y + 1 starting Stride()
/// samples after row y: a whole plane or a rectangle of one. It holds a pointer into the plane, so
/// it is valid only while the plane is neither resized nor destroyed. T may be const for a read-only
/// view; a writable view converts to a read-only one.
template <typename T> class TPlaneView {
public:
    using value_type = std::remove_cv_t<T>;

    TPlaneView() = default;
    TPlaneView(T* origin, int width, int height, std::ptrdiff_t stride)
        : Origin(origin), W(width), H(height), RowStride(stride)
    {
    }
    /// The read-only view of the same samples.
    operator TPlaneView<const T>() const requires(!std::is_const_v<T>) { return {Origin, W, H, RowStride}; }

    [[nodiscard]] int Width() const { return W; }
    [[nodiscard]] int Height() const { return H; }
    [[nodiscard]] bool Empty() const { return W <= 0 || H <= 0; }
    /// Samples from the start of one row to the start of the next.
    [[nodiscard]] std::ptrdiff_t Stride() const { return RowStride; }

    /// Row y, exactly Width() samples (0 <= y < Height()).
    std::span<T> operator[](std::ptrdiff_t y) const
    {
        T* row = Origin + y * RowStride;
        return {row, row + W};
    }
    /// The sample in column x of row y.
    T& At(int x, int y) const { return Origin[y * RowStride + x]; }

    /// The width x height rectangle of this view whose top-left sample is (left, top); it must lie
    /// inside the view.
    [[nodiscard]] TPlaneView Crop(int left, int top, int width, int height) const
    {
        PH_ASSERT(left >= 0 && top >= 0 && width >= 0 && height >= 0 && left + width <= W && top + height <= H);
        return {Origin + top * RowStride + left, width, height, RowStride};
    }

private:
    T* Origin = nullptr;
    int W = 0;
    int H = 0;
    std::ptrdiff_t RowStride = 0;
};

/// A rectangular plane of samples stored row after row in one block. Row y is Data[y], a span of
/// exactly Width() samples. A plane of width or height 0 holds nothing.
template <typename T> class TPlane {
public:
    using value_type = T;

    [[nodiscard]] int Width() const { return W; }
    [[nodiscard]] int Height() const { return H; }
    [[nodiscard]] bool Empty() const { return W == 0 || H == 0; }
    /// Number of rows (mirrors the length of the outer array of a nested plane).
    [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(H); }

    /// Row y, exactly Width() samples (0 <= y < Height()). One parameter type for every index type,
    /// so that an int, a long or a size_t row all pick it without a cast.
    std::span<T> operator[](std::ptrdiff_t y)
    {
        T* row = Samples.data() + y * W;
        return {row, row + W};
    }
    std::span<const T> operator[](std::ptrdiff_t y) const
    {
        const T* row = Samples.data() + y * W;
        return {row, row + W};
    }
    /// The sample in column x of row y.
    T& At(int x, int y) { return Samples.data()[y * std::ptrdiff_t{W} + x]; }
    const T& At(int x, int y) const { return Samples.data()[y * std::ptrdiff_t{W} + x]; }

    /// The whole plane as a view.
    TPlaneView<T> View() { return {Samples.data(), W, H, W}; }
    TPlaneView<const T> View() const { return {Samples.data(), W, H, W}; }
    /// The width x height rectangle whose top-left sample is (left, top); it must lie inside the plane.
    TPlaneView<T> View(int left, int top, int width, int height) { return View().Crop(left, top, width, height); }
    TPlaneView<const T> View(int left, int top, int width, int height) const
    {
        return View().Crop(left, top, width, height);
    }

    T* data() { return Samples.data(); }
    const T* data() const { return Samples.data(); }
    /// All samples, row after row (length Width() * Height()).
    std::span<T> All() { return {Samples.data(), Samples.size()}; }
    std::span<const T> All() const { return {Samples.data(), Samples.size()}; }

    /// Resizes to width x height. Samples inside both the old and the new size keep their values,
    /// new samples are T{}; 0 x 0 releases the block; an unchanged size allocates nothing.
    void Resize(int width, int height) { Reshape(width, height, true); }

    /// Resizes to width x height for a caller that writes every sample: what the samples hold
    /// afterwards is undefined (nothing is zeroed or kept).
    void ResizeForOverwrite(int width, int height) { Reshape(width, height, false); }

    /// Sets every sample to value.
    void Fill(const T& value) { std::fill(Samples.begin(), Samples.end(), value); }

    bool operator==(const TPlane&) const = default;

private:
    void Reshape(int width, int height, bool keep)
    {
        if (width <= 0 || height <= 0) {
            width = 0;
            height = 0;
        }
        if (width == W && height == H)
            return;
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (width == 0) {
            TStorage().swap(Samples);
        } else if (!keep) {
            if (count != Samples.size()) {
                TStorage().swap(Samples);  // nothing to copy over
                Samples.resize(count);
            }
        } else if (width == W) {
            const std::size_t old = Samples.size();
            Samples.resize(count);
            if (count > old)
                std::fill(Samples.begin() + static_cast<std::ptrdiff_t>(old), Samples.end(), T{});
        } else {
            TStorage fresh(count, T{});
            const int keepRows = std::min(height, H);
            const int keepCols = std::min(width, W);
            for (int y = 0; y < keepRows; ++y)
                std::copy_n(Samples.data() + std::ptrdiff_t{y} * W, keepCols, fresh.data() + std::ptrdiff_t{y} * width);
            Samples.swap(fresh);
        }
        W = width;
        H = height;
    }

    using TStorage = std::vector<T, TPlaneAllocator<T>>;
    TStorage Samples;
    int W = 0;
    int H = 0;
};

/// A width x height plane kept row after row in a vector, as a view (the vector holds at least
/// width * height samples).
template <typename T, typename A> TPlaneView<T> PlaneView(std::vector<T, A>& samples, int width, int height)
{
    return {samples.data(), width, height, width};
}
template <typename T, typename A> TPlaneView<const T> PlaneView(const std::vector<T, A>& samples, int width, int height)
{
    return {samples.data(), width, height, width};
}

/// The rows of a 16-bit plane.
using TDoubleWordArray = TPlane<std::uint16_t>;

/// One 16-bit plane: a mono frame, one colour channel or a raw Bayer mosaic.
struct TImgWord {
    int Width = 0;
    int Height = 0;
    TDoubleWordArray Data;
};

/// A colour frame; the three planes always have the record's size.
struct TImgWordRGB {
    int Width = 0;
    int Height = 0;
    TImgWord R, G, B;
};

/// One 32-bit floating-point plane.
struct TImgSingle {
    int Width = 0;
    int Height = 0;
    TPlane<float> Data;
};

struct TImgSingleRGB {
    int Width = 0;
    int Height = 0;
    TImgSingle R, G, B;
};

/// A loaded master calibration frame with its per-channel mean and maximum and, for a flat, its
/// per-pixel gain planes.
struct TImgWordRGBExtra {
    std::uint16_t MeanR = 0, MeanG = 0, MeanB = 0;
    std::uint16_t MaxR = 0, MaxG = 0, MaxB = 0;
    TImgWordRGB Image;
    TImgSingleRGB Gain;
};

using TKernel1D = std::vector<float>;
using TSingleBuffer = std::vector<float>;

/// One accumulator pixel: the weighted sum of the samples added and the sum of their weights.
struct TStackCell {
    float Value = 0.0f;
    float Weight = 0.0f;
    bool operator==(const TStackCell&) const = default;
};

/// Running statistics of one pixel for sigma clipping.
struct TStackStat {
    float Mean = 0.0f;       ///< mean of the previous pass
    std::uint16_t Last = 0;  ///< last accepted sample, 0 = none yet
    std::int32_t Count = 0;  ///< number of successive differences summed
    float SumSq = 0.0f;      ///< sum of squared successive differences
    float Sigma = 0.0f;      ///< spread of the previous pass
    bool operator==(const TStackStat&) const = default;
};

/// The accumulator into which frames are summed (reference image, alignment-point stacks).
struct TImageStack {
    bool Colour = false;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::int32_t OffsetX = 0;  ///< frame-window offset when the stack was set up
    std::int32_t OffsetY = 0;
    TPlane<TStackStat> Stats;   ///< only when requested at setup
    TPlane<TStackStat> StatsR;  ///< per colour plane, only for an RGB recording with statistics
    TPlane<TStackStat> StatsG;
    TPlane<TStackStat> StatsB;
    TPlane<TStackCell> Sum;   ///< mono (luminance) accumulation, always present
    TPlane<TStackCell> SumR;  ///< colour accumulations, only when Colour
    TPlane<TStackCell> SumG;
    TPlane<TStackCell> SumB;
};

// --- sizing and copying ---------------------------------------------------------------------------

void SetImageSize(TImgWord& image, int width, int height);
void SetImageSize(TImgWordRGB& image, int width, int height);
void SetImageSize(TImgSingle& image, int width, int height);
void SetImageSize(TImgSingleRGB& image, int width, int height);

void CopyImage(const TImgWord& source, TImgWord& destination);
void CopyImage(const TImgWordRGB& source, TImgWordRGB& destination);

/// Stores row y of an image file's interleaved samples (host byte order for 16 bits; 8-bit samples
/// are scaled by 256): gray rows fill R, G and B alike; samples beyond the third are ignored.
void StoreInterleavedRow(TImgWordRGB& image, int y, const std::uint8_t* row, int samplesPerPixel, int bits);

// --- clamping to a sample -------------------------------------------------------------------------

/// Below 0 gives 0, above 65535 gives 65535.
std::uint16_t ClampToWord(std::int32_t value);
/// Clamped to 0..65535, otherwise rounded to nearest with ties to even. NaN gives 0.
std::uint16_t ClampToWord(float value);
std::uint16_t ClampToWord(double value);

// --- byte order -----------------------------------------------------------------------------------

/// Exchanges the two low bytes and keeps the high 16 bits.
std::int32_t SwapBytes16(std::int32_t value);
/// Reverses the four bytes.
std::int32_t SwapBytes32(std::int32_t value);
/// Reverses the four bytes of a float in place.
void SwapBytesSingle(float& value);

// --- accumulator ----------------------------------------------------------------------------------

/// True for colour modes whose frames are stacked in colour: 1 (RGB) and 8..11 (Bayer).
bool IsColourMode(int colourMode);

/// Prepares stack for a fresh accumulation of width x height. offsetX/offsetY are the current
/// frame-window offsets, colourMode the colour mode of the recording being processed. Colour planes
/// exist when forceColour or the mode is colour; the statistics planes are (re)allocated when
/// withStats and released otherwise.
bool SetupStack(TImageStack& stack, int width, int height, bool withStats, bool forceColour, int offsetX, int offsetY,
                int colourMode);
/// Releases the sum planes (the statistics are kept).
void ReleaseStack(TImageStack& stack);

}  // namespace ph
