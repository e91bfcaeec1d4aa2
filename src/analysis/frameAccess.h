// The only way a stage obtains a frame window: read the frame, repair dead pixels, apply the
// optional pre-processing, find the object and cut the W x H window around it into the frame's
// Image (value + 1, 0 outside the recording). Prepared windows are kept between stages while
// buffering is on and memory lasts.
//
// PrepareFrame and AnalyseFrame run on pool workers, several frames at once; each call writes only
// its own frame's entry. Reader access is serialised by the frame lock.
#pragma once

#include "run/options.h"
#include "run/pipelineState.h"

namespace ph {

/// Frame f's window for a stage: the buffered one when it is current (and noFilters is false),
/// otherwise prepared afresh. False for f outside the recording. wasCached (may be null) tells
/// whether the buffered window was used.
bool PrepareFrame(TPipelineState& state, const TOptions& options, int frame, bool wantQuality, bool noFilters,
                  bool* wasCached = nullptr);

/// The full procedure: read, repair, pre-process, measure the centre (when forceAnalysis, outside a
/// run, or not yet analysed), then either the window or, for the surface pass, nothing more: the
/// frame's binned picture stays in its record for its registration (returns false).
bool AnalyseFrame(TPipelineState& state, const TOptions& options, int frame, bool wantQuality, bool noFilters,
                  bool surfacePass, bool forceAnalysis);

/// Seconds that preparing a frame's window again takes as a stage after the analysis prepares it:
/// the median over three frames spread through the recording, each prepared twice into a scratch
/// record (the frames' own records are left as they are) and the second preparation timed, the
/// frame then read from the page cache. 0 when no frame can be read.
double PrepareAgainSeconds(TPipelineState& state, const TOptions& options);

/// Cuts the window around (cx, cy) of plane into frame f's Image, with the limb profiles when
/// profiles is set; records the geometry it was cut for.
void CutWindow(TFrameInformation& info, const TImgWord& plane, int cx, int cy, const TFrameWindow& window,
               bool profiles);

/// Replaces each listed dead pixel (not on the border) by a random horizontal or vertical neighbour.
void RepairDeadPixels(TImgWord& plane, const std::vector<TDeadPixel>& deadPixels);

/// Releases frame f's window unless buffering keeps it (force releases it anyway); its
/// gradient-energy map then goes to the contrast store. May switch LowMemory on when free memory has
/// fallen below the threshold.
void ReleaseFrame(TPipelineState& state, int frame, bool force);

/// Frame f's gradient-energy map: its own, or read from the contrast store into scratch.
const TContrastImg& ContrastMap(const TPipelineState& state, int frame, TContrastImg& scratch);

/// Releases every buffered window except keep's (-1 = none): always with force, otherwise once
/// memory has run low and not already done since BuffersReleased was cleared.
void ReleaseAllFrames(TPipelineState& state, bool force, int keep);

}  // namespace ph
