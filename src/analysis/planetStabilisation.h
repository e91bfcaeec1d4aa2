// The planet's centre of gravity, measured on a 4 x 4 binned copy of the whole frame, and the
// frame statistics the quality measures normalise with.
#pragma once

#include "recordings/imageRecords.h"

namespace ph {

/// What MeasureCentre finds in a frame. Levels are on the 8-bit scale of the binned image.
struct TCentreMeasurement {
    bool Empty = true;       ///< no binned level above 0
    int BrightCount = 0;     ///< binned pixels above the threshold
    double MeanLevel = 0.0;  ///< mean binned level of those pixels
    double DarkLevel = 0.0;  ///< lower foot of the background peak (planet mode only)
    double MaxLevel = 0.0;   ///< highest non-empty level 1..255, 0 for a black frame
    double CentreX = 0.0;    ///< plane pixels; (0, 0) when nothing is above the threshold
    double CentreY = 0.0;
    int Background = 0;  ///< the background mode
    /// The sky's level (planet mode; 0 in surface mode): the mean binned level of the background
    /// peak, the mode and the levels beside it.
    double SkyLevel = 0.0;
};

/// Bins plane 4 x 4 into binned (plane width div 4 by height div 4, levels 0..256), builds the
/// histograms and computes the centre of gravity of the levels above the threshold (threshold,
/// plus the background level when dynamic). One pass over the plane.
TCentreMeasurement MeasureCentre(const TImgWord& plane, TImgWord& binned, bool dynamic, int threshold,
                                 bool surfaceMode);

/// The same for a plane of 8-bit samples (width x height, row after row), each shifted left by
/// shift (at most 8) into the plane's 16-bit scale: the measurement of that plane, without it.
TCentreMeasurement MeasureCentreOfBytes(const std::uint8_t* samples, int width, int height, int shift, TImgWord& binned,
                                        bool dynamic, int threshold, bool surfaceMode);

/// The same for a plane of 16-bit samples, the low byte first (width x height, row after row, at an
/// even address), each shifted left by shift with saturation at 65535, as the reader's plane holds it.
TCentreMeasurement MeasureCentreOfWords(const std::uint8_t* samples, int width, int height, int shift, TImgWord& binned,
                                        bool dynamic, int threshold, bool surfaceMode);

}  // namespace ph
