// The picture of a prepared frame window that the frame view shows, and its alignment overlay.
// "Place APs in Grid" reads this picture, so both front ends render frames through here.
#pragma once

#include "analysis/picture.h"
#include "run/frames.h"
#include "run/options.h"

namespace ph {

/// The window of info drawn at (0, 0) on a max(250, W) x max(250, H) gray picture: mono as the
/// high byte of every value, raw Bayer (modes 8..11) as a quick colour preview, pixels outside the
/// recording dark red. description receives "gray", "bayer rggb", ...
TPicture RenderFrameWindow(const TFrameInformation& info, const TFrameWindow& window, int colourMode,
                           std::string* description = nullptr);

/// The same window of a colour recording in colour: frame is the whole recording frame in colour;
/// pixels outside the recording dark red. For the eye only: grid placement reads RenderFrameWindow.
TPicture RenderColourWindow(const TImgWordRGB& frame, const TFrameInformation& info, const TFrameWindow& window);

/// The overlay: the valid area (surface mode after stabilisation), every AP square with its centre
/// and its measured shifts, and in planet mode the window centre and the centre of gravity.
void DrawAlignmentOverlay(TPicture& picture, const TFrames& frames, const TFrameWindow& window, const TOptions& options);

}  // namespace ph
