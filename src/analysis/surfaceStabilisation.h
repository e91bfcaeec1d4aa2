// Surface stabilisation: solar and lunar frames fill the frame, so every frame is registered to
// frame 0 inside a square anchor on the 4 x 4 binned images, and the window follows that shift.
#pragma once

#include "run/options.h"
#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

/// The area alignment points may use: the window less a 16-pixel border, narrowed in surface mode
/// (after stabilisation) to the part all stabilised frames share, less margin.
TRect ValidArea(const TFrames& frames, const TFrameWindow& window, bool surfaceMode, int margin);

/// Where a point's square may lie: the valid area with a 20-pixel margin, and in surface mode also
/// the part of the window that at least half of the frames show (a window expanded by the drift has
/// a border that only some frames show; points there are aligned on those frames).
TRect PointArea(const TFrames& frames, const TFrameWindow& window, bool surfaceMode);

/// Where a frame's picture lies in the window (window pixels, inclusive; may reach beyond it), for a
/// recording of width x height, as the window is cut around the frame's centre (recording pixels).
TRect FrameInWindow(double centreX, double centreY, const TFrameWindow& window, int width, int height);
/// Whether the frame's picture covers a point's square (window pixels) whole: only then is the point
/// ranked and aligned on that frame.
bool FrameShowsPoint(const TFrameInformation& info, const TFrameWindow& window, int width, int height,
                     const TRect& rect);

/// After stabilisation: the part of the window that at least half of the usable frames show
/// (TFrames::HalfShown), from their surface shifts.
void MeasureHalfShown(TFrames& frames, const TFrameWindow& window, int width, int height);

/// The anchor divisor for the frame view's keys 1..9 (18 .. 2); 0 for other keys.
int AnchorDivisorForKey(int key);

/// The anchor rectangle in a binned image of rw x rh (inclusive, binned pixels).
TRect AnchorRect(int rw, int rh, const TOptions& options);

/// Mean absolute difference between the reference and the frame's binned image shifted by (dx, dy)
/// inside rect, after a 14-bit gain matches the frame's brightness; 1e30 when the shifted rectangle
/// leaves the frame.
float MatchScore(const TImgWord& reference, const TImgWord& binned, const TRect& rect, int dx, int dy);

struct TSurfaceScores;

/// Finds frame f's shift against frame 0, starting from the last good frame's shift; false when the
/// best match lies on the border of the search (the shift found is stored all the same). Scores
/// already measured for the frame (may be null) are taken rather than measured again.
bool AlignToReference(TPipelineState& state, const TOptions& options, int frame, int radius,
                      const TSurfaceScores* measured = nullptr);

/// The surface pass of one frame whose binned picture is made: frame 0 (or, when frame 0 could not
/// be read, the first frame registered) becomes the reference, black frames and failed ones take
/// the last good frame's shift.
void SurfaceStep(TPipelineState& state, const TOptions& options, int frame, int radius,
                 const TSurfaceScores* measured = nullptr);

/// Reads and bins one frame, registers it (SurfaceStep, unless it cannot be read) and drops its
/// binned picture. With a queue position (0 and up) the registration waits until those of the
/// positions before it are done (TPipelineState::SurfaceTurn), and then hands the turn on.
void RegisterSurfaceFrame(TPipelineState& state, const TOptions& options, int frame, int radius, int position = -1);

/// The shift extremes and what follows from them: the common area, and with "Find Size" the offset
/// and the window ("Expand" or "Crop"). width, height: the recording's frame size.
void ApplySurfaceExtremes(TFrames& frames, TFrameWindow& window, const TOptions& options, int width, int height);

/// The stage "Surface Image Stabilization": frame 0 first (the reference), then every enabled frame
/// registered in order on the pool. Returns Processing.
bool SurfaceStabilisation(TPipelineState& state, const TOptions& options, TPipelineView& view, int fileIndex);

}  // namespace ph
