/*
 * Turns the weighted sums of a stack into picture values and makes the sharpened copy.
 * BrightnessMapping picks low and scale from the stack's own means or from fixed full scale, and
 * the two image functions apply that pair through one shared template, so the 16-bit and the
 * floating-point picture follow the same mapping. SharpenAndBlend then works on the finished
 * 16-bit picture, with the kernel and the raw share that ReadKernel and BlendPercent derive from
 * the options.
 */
#include "stacking/finishing.h"

#include <algorithm>
#include <cmath>

namespace ph {

TKernel ReadKernel(const TOptions& options)
{
    TKernel k;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            k.Kernel[r][c] = std::clamp(options.KernelFields[r][c], -999, 999);
    k.Divisor = std::clamp(options.KernelScale, 1, 9999);
    // The offset field counts in 1/255 of full scale: 51 becomes a bias of 0.2.
    k.Bias = std::clamp(static_cast<float>(options.KernelOffset) / 255.0f, -39.21f, 39.21f);
    return k;
}

int BlendPercent(const TOptions& options)
{
    return 5 * std::clamp(options.BlendSpin, 0, 19);
}

void NormaliseRange(const TImageStack& stack, double& high, double& low)
{
    high = 0.0;
    // Without a cell that has data, low stays above high, which BrightnessMapping turns into scale
    // 0.
    low = 99999999999.0;
    auto take = [&](double m) {
        high = std::max(high, m);
        low = std::min(low, m);
    };
    const auto n = stack.Sum.All().size();
    if (!stack.Colour) {
        for (const TStackCell& c : stack.Sum.All())
            if (c.Weight > 0)
                take(static_cast<double>(c.Value) / c.Weight);
        return;
    }
    const auto r = stack.SumR.All(), g = stack.SumG.All(), b = stack.SumB.All();
    // A cell counts only when all three colours have data, so a partly covered one cannot set the
    // darkest or brightest mean.
    for (std::size_t i = 0; i < n && i < r.size(); ++i)
        if (r[i].Weight > 0 && g[i].Weight > 0 && b[i].Weight > 0) {
            take(static_cast<double>(g[i].Value) / g[i].Weight);
            take(static_cast<double>(r[i].Value) / r[i].Weight);
            take(static_cast<double>(b[i].Value) / b[i].Weight);
        }
}

void BrightnessMapping(const TImageStack& stack, const TOptions& options, double& low, double& scale)
{
    if (options.NormalizeStack && !options.SurfaceMode) {
        double high = 0.0;
        NormaliseRange(stack, high, low);
        // With a brightness of 75, low 10000 and high 40000 the scale is 0.75 / 30000, so a mean
        // of 25000 becomes 0.375. A flat or empty stack gets scale 0 instead of a division by
        // zero.
        scale = high - low > 0 ? (options.StackBrightness / 100.0) / (high - low) : 0.0;
        return;
    }
    low = 0.0;
    scale = 1.0 / 65535.0;
}

namespace {

/// The stack's means after the brightness mapping, as fractions of full scale, into any image type;
/// put turns a fraction into the sample. Cells without data are 0.
template <typename Image, typename Put>
Image MappedStack(const TImageStack& stack, double low, double scale, bool& colour, Put put)
{
    colour = stack.Colour;
    Image image;
    SetImageSize(image, stack.Width, stack.Height);
    auto convert = [&](const TPlane<TStackCell>& from, auto& to) {
        const auto in = from.All();
        auto out = to.Data.All();
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = in[i].Weight > 0 ? put((static_cast<double>(in[i].Value) / in[i].Weight - low) * scale)
                                      : decltype(put(0.0)){0};
    };
    if (colour) {
        convert(stack.SumR, image.R);
        convert(stack.SumG, image.G);
        convert(stack.SumB, image.B);
    } else {
        convert(stack.Sum, image.R);
        image.G = image.R;
        image.B = image.R;
    }
    return image;
}

}  // namespace

TImgWordRGB StackImage(const TImageStack& stack, double low, double scale, bool& colour)
{
    return MappedStack<TImgWordRGB>(stack, low, scale, colour, [](double v) { return ClampToWord(v * 65535.0); });
}

TImgSingleRGB StackImageFloat(const TImageStack& stack, double low, double scale, bool& colour)
{
    return MappedStack<TImgSingleRGB>(stack, low, scale, colour,
                                      [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); });
}

TImgWordRGB SharpenAndBlend(const TImgWordRGB& raw, const TKernel& kernel, int blendPercent)
{
    TImgWordRGB out;
    SetImageSize(out, raw.Width, raw.Height);
    const int w = raw.Width, h = raw.Height;
    const double f = kernel.Divisor > 1 ? 1.0 / kernel.Divisor : 1.0;
    const TImgWord* in[3] = {&raw.R, &raw.G, &raw.B};
    TImgWord* to[3] = {&out.R, &out.G, &out.B};
    for (int ch = 0; ch < 3; ++ch)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0.0;
                for (int r = 0; r < 5; ++r) {
                    // Places beyond the edge repeat the nearest edge pixel: at y = 0 the kernel's
                    // first three rows all read row 0.
                    const auto row = in[ch]->Data[std::clamp(y + r - 2, 0, h - 1)];
                    for (int c = 0; c < 5; ++c)
                        s += kernel.Kernel[r][c] * (row[std::clamp(x + c - 2, 0, w - 1)] / 65535.0);
                }
                // Clamped before blending, so that overshoot cannot outweigh the raw share: a sum
                // of 1.4 with raw 0.5 at 20 % gives 0.2 * 0.5 + 0.8 * 1.0 = 0.9, not 1.22.
                const double sharpened = std::clamp(s * f + kernel.Bias, 0.0, 1.0);
                const double rawValue = in[ch]->Data[y][x] / 65535.0;
                const double blended = (blendPercent * rawValue + (100 - blendPercent) * sharpened) / 100.0;
                to[ch]->Data[y][x] = ClampToWord(blended * 65535.0);
            }
    return out;
}

}  // namespace ph
