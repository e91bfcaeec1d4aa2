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

/// The surface anchor as the frame view shows it on the full-resolution window: half sides
/// min(W div divisor, 320) and min(H div divisor, 320) around (W div 2 + 4 AnchorX, H div 2 + 4 AnchorY).
TRect AnchorSquare(const TFrameWindow& window, const TOptions& options);

/// The overlay: the surface anchor (surface mode before stabilisation), then unless anchorOnly the
/// valid area (surface mode after stabilisation), every AP square with its centre and its
/// measured shifts, and in planet mode the window centre and the centre of gravity.
void DrawAlignmentOverlay(TPicture& picture, const TFrames& frames, const TFrameWindow& window, const TOptions& options,
                          bool anchorOnly = false);

/// The text lines the frame view writes over a frame when "Details" is checked.
struct TFrameDetails {
    std::string Description;  ///< "gray", "bayer rggb", "rgb", "yuv", ... with the codec marker
    bool Warning = false;     ///< the description is shown in red (full-range YUV shown as RGB)
    std::string FrameLine;    ///< "frame # 3/60" or "frame % 10.2 (7/60) #12"
    std::string QualityLine;  ///< "quality:123.4" or "quality % 87.5  (123.4)"
    std::string BrightnessLine;
};

/// What the details overlay says about frame shown at slider position of 0..maximum.
/// codecMarker is " (MJPG, ai)" for the own AVI parser, " (H264, vfw)" for the codec library, or
/// empty; sortedDetails is false when the analysis is not valid, or when buffering is off and the
/// edge measure or transparency recovery is chosen (qualities are then not kept per frame).
TFrameDetails FrameDetails(const TFrames& frames, int frame, int position, int maximum, bool sortedDetails,
                           const std::string& description, const std::string& codecMarker);

}  // namespace ph
