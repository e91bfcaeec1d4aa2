// Stack finishing: the brightness mapping of written stacks, and the sharpened copy (the stack
// convolved with a 5 x 5 kernel and blended with a share of the raw stack).
#pragma once

#include <array>

#include "recordings/imageRecords.h"
#include "run/kernel.h"
#include "run/options.h"

namespace ph {

/// The kernel from the kernel fields, clamped to its ranges (coefficients -999..999, divisor
/// 1..9999, bias -39.21..39.21 full scales); the front end shows the clamped values in its fields.
TKernel ReadKernel(const TOptions& options);
/// The RAW share of the sharpened copy, percent (5 x the blend control).
int BlendPercent(const TOptions& options);

/// The largest and smallest mean of the stack's cells with data (all three colours for a colour
/// stack); high stays 0 and low huge when nothing has data.
void NormaliseRange(const TImageStack& stack, double& high, double& low);

/// Each written value is (mean - low) * scale as a fraction of full scale: with "Normalize Stack" in
/// planet mode the darkest mean maps to 0 and the brightest to the target; otherwise low 0 and scale
/// 1 / 65535.
void BrightnessMapping(const TImageStack& stack, const TOptions& options, double& low, double& scale);

/// The stack as a 16-bit image (RGB when it has colour planes) after the brightness mapping.
TImgWordRGB StackImage(const TImageStack& stack, double low, double scale, bool& colour);
/// The same as floating-point fractions of full scale (0..1), without the 16-bit rounding.
TImgSingleRGB StackImageFloat(const TImageStack& stack, double low, double scale, bool& colour);

/// The sharpened copy: the kernel applied (edges clamped, not mirrored), then blendPercent % of the
/// raw image mixed back in. Grey images have R = G = B.
TImgWordRGB SharpenAndBlend(const TImgWordRGB& raw, const TKernel& kernel, int blendPercent);

}  // namespace ph
