// How close an image of the sample's object comes to the truth: the error after the best sub-pixel
// registration and brightness fit, overall (PSNR) and in fine detail (Laplacian).
#pragma once

#include <vector>

namespace ph::samplegen {

struct TComparison {
    double Psnr = 0.0;         ///< dB against the truth's peak
    double DetailError = 0.0;  ///< RMS difference of the Laplacians (same units as the truth)
    double OffsetX = 0.0;      ///< registration found: image (x, y) shows truth (x + OffsetX, y + OffsetY)
    double OffsetY = 0.0;
};

/// Compares image (w x h) with truth (tw x th) over the image's central half. (ox, oy) is the
/// expected offset; it is refined in quarter pixels within +-3 pixels, with a linear brightness fit.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th, double ox, double oy);

/// The same when the offset is unknown: the centres of brightness give the first guess.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th);

}  // namespace ph::samplegen
