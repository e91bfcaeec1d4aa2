// Frame quality: the gradient measure (mean squared brightness gradient between blocks of the
// window's central half) or the edge measure (steepness of the planet's limb in up to eight
// directions), the energy maps that local quality and artifact detection read, and the duplicate
// test.
#pragma once

#include <array>

#include "run/frames.h"
#include "run/options.h"
#include "run/pipelineState.h"

namespace ph {

/// Limb sides in the order of TFrameInformation::EdgeSides.
enum TEdgeSide {
    TopLeft,
    Top,
    TopRight,
    Left,
    Right,
    BottomLeft,
    Bottom,
    BottomRight
};

/// The block size of the gradient measure: the control's value, or for Bayer modes 6 when the
/// value is above 4 and 4 otherwise.
int GradientScaleFor(int controlValue, int colourMode);
/// The note under the "Noise Robust" control, with the Bayer override when it applies.
std::string GradientScaleNote(int controlValue, int colourMode);

/// Number of limb sides the quality divides by: 1 in gradient mode, else the sides switched on
/// (1 when none is).
int EdgeSideCountFor(const TOptions& options);

/// Quality of frame f from its prepared Image (and limb profiles in edge mode); also fills its
/// Contrast energies, the artifact ratio when that option is on, and the duplicate test against its
/// neighbours. storeQuality false leaves the stored edge quality as it is (frame view).
void EstimateQuality(TPipelineState& state, const TOptions& options, int frame, bool storeQuality);

/// The measure EstimateQuality uses for the recording in state: the one chosen, except that the
/// match measure stands back for the gradient where it has no mean of the recording to compare
/// with (before an analysis, or a mean that shows no detail).
TQualityMeasure MeasureInUse(const TPipelineState& state, const TOptions& options);

/// Mean squared gradient between neighbouring s x s blocks of the central half of the window;
/// blocks touching pixels outside the recording are left out. Fills info.Contrast.
double GradientQuality(TFrameInformation& info, int s, bool vtr, bool onlyHorizontal);
/// The column and row energies GradientQuality fills (the artifact test reads them), without its
/// map and its mean.
void GradientEnergies(TFrameInformation& info, int s, bool vtr, bool onlyHorizontal);

/// The gradient measure against the frame's own light and noise: the blocks' squared differences
/// over the whole window, each taken relative to the window's mean level above the sky (scaled to
/// SharpnessLevel) and less what the frame's noise alone gives them. A frame whose object is
/// uniformly brighter or dimmer scores the same; a dim frame's noise does not count as detail.
/// Fills info.Contrast with the same terms (the local measure reads them). Always above 0.
double SharpnessQuality(TFrameInformation& info, int s, bool bayer, bool onlyHorizontal);
/// The level the sharpness measure scales each frame's light to.
inline constexpr double SharpnessLevel = 100.0;

/// The standard deviation of a window's white noise (16-bit scale): the root of the mean over 4 x 4
/// tiles of the variance that the median size of the second difference across and along gives in
/// each; a Bayer mosaic is measured on each colour's own sites. Pixels outside the recording (0)
/// are left out.
double NoiseSigma(const TDoubleWordArray& image, bool bayer);

/// Steepest rise in the first half and steepest fall in the second half of a limb profile whose
/// middle is a; (0, 0) when a < 14. Windows touching an invalid entry (65535) are skipped.
std::pair<int, int> LimbSlopes(const std::vector<std::uint16_t>& profile, int a);

/// 40 x the sum of the limb sides switched on; fills info.EdgeSides.
double EdgeSum(TFrameInformation& info, const TFrameWindow& window, const std::array<bool, 8>& sides);

/// Column and row gradient energies of the window's blocks (edge mode).
void BlockEnergy(TFrameInformation& info, int s, bool vtr);

/// Gives every limb side the same average weight over the recording and divides by the frame's
/// brightest level (edge mode with more than one side).
void EqualiseEdgeSides(TFrames& frames, const TOptions& options);

/// The gradient energy around an AP square (grown by half its size on every side) in frame info.
float MeasureLocalQuality(const TFrameInformation& info, const TRect& rect, const TFrameWindow& window);
/// The same from a map kept apart from the frame's record (see ContrastMap).
float MeasureLocalQuality(const TContrastImg& contrast, bool duplicate, const TRect& rect, const TFrameWindow& window);

/// The cells [X0, X1] x [Y0, Y1] of a map of halfWidth x halfHeight cells that the local quality
/// of an AP square sums (none when X1 < X0 or Y1 < Y0).
struct TLocalBox {
    int X0 = 0, X1 = -1, Y0 = 0, Y1 = -1;
};
TLocalBox LocalQualityBox(int halfWidth, int halfHeight, const TRect& rect, const TFrameWindow& window);

/// MeasureLocalQuality of n squares at once from one map, by their boxes: quality[k] for boxes[k],
/// the same values to the last bit. Neighbouring boxes over the same rows (a row of the grid) are
/// summed side by side, so that their additions do not wait on each other.
void MeasureLocalQualities(const TContrastImg& contrast, bool duplicate, const TLocalBox* boxes, int n, float* quality);

}  // namespace ph
