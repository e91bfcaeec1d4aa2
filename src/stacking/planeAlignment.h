// Colour planes aligned against atmospheric dispersion. Low over the horizon the air spreads the
// colours: the red and blue images of a colour recording lie a fraction of a pixel to a few pixels
// from the green one, along the vertical. The offsets are measured on the stack itself (phase
// correlation of band-passed planes, refined by a least-squares fit of the shift to a few hundredths
// of a pixel) and the red and blue planes are moved back with the stacking's own kernel.
#pragma once

#include <vector>

#include "recordings/imageRecords.h"
#include "run/options.h"
#include "run/stackFacts.h"

namespace ph {

/// Offsets below this (pixels, either axis) are left alone.
inline constexpr double SmallestPlaneShift = 0.05;

/// Where the content of moving lies against fixed (both w x h, row after row): moving(p + offset)
/// shows fixed(p). valid marks the places with data in both (may be empty: all). False when the
/// planes hold too little detail to tell.
bool MeasurePlaneOffset(const std::vector<float>& moving, const std::vector<float>& fixed,
                        const std::vector<std::uint8_t>& valid, int w, int h, double& x, double& y);

/// plane(p) := plane(p + (x, y)), sampled with kernel (Lanczos-3 or Catmull-Rom), borders clamped.
/// Places that valid (may be empty) marks as without data keep their value and give none.
void ShiftPlane(std::vector<float>& plane, const std::vector<std::uint8_t>& valid, int w, int h, double x, double y,
                TResampling kernel);

/// Measures the red and blue planes of a colour stack against green and moves back those whose
/// offset reaches SmallestPlaneShift. A mono stack is left as it is (Measured false, no problem).
TPlaneOffsets AlignColourPlanes(TImageStack& stack, TResampling kernel);

/// "red 0.02, 0.41 px, blue -0.01, -0.39 px" style text of the offsets, with what was done.
std::string PlaneOffsetsText(const TPlaneOffsets& offsets);

}  // namespace ph
