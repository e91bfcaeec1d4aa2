// Every value the user sets in a control, in one plain struct. The settings file reads and writes
// it, the desktop widgets mirror it and the command line fills it from its flags.
#pragma once

#include <array>
#include <string>

namespace ph {

struct TOptions {
    // Frame range of newly queued recordings.
    int EditMinFrame = 0;
    int EditMaxFrame = 999999;

    // Colour menu: 99 auto detect, 0 grayscale, 1 RGB, 8..11 forced Bayer pattern.
    int ChosenColorMode = 99;

    bool SurfaceMode = false;  ///< "Surface" instead of "Planet (COG)"

    // Frame-window size sliders (W = 8 x position, H = 8 x position).
    int TrackWidth = 50;
    int TrackHeight = 50;

    // Centre-of-gravity background: dynamic (slider 2..40, default 5) or a fixed level 0..255.
    bool CogDynamic = true;
    int CogThreshold = 20;
    int CogDynamicThreshold = 5;

    // Quality estimation.
    bool EdgeQuality = false;         ///< estimator "Edge" instead of "Gradient"
    int GradientScaleControl = 3;     ///< "Noise Robust" block size 2..6
    /// Limb sides of the edge measure: top-left, top, top-right, left, right, bottom-left, bottom,
    /// bottom-right.
    std::array<bool, 8> EdgeSides = {true, true, true, true, true, true, true, true};
    bool VariableTransparency = false;   ///< "Variable Transparency Recovery" (planet mode)
    bool OnlyHorizontalQuality = false;  ///< experimental: horizontal differences only
    bool LocalQuality = true;            ///< "Local ( AP )" instead of "Global ( Frame )"
    bool DetectArtifacts = true;         ///< "Detect Horizontal or Vertical Artifacts"
    bool AutoReferenceSize = true;       ///< "Auto size (quality based)"
    int ReferenceCount = 200;            ///< reference frames when not automatic

    // Experimental pre-processing of every frame (off by default).
    bool DerotationActive = false;
    int DerotationFirst = 0;  ///< rotation of the first frame, hundredths of a degree
    int DerotationLast = 0;   ///< rotation of the last frame, hundredths of a degree
    bool VerticalBlur = false;
    double VerticalSigma = 5.0;
    bool HorizontalBlur = false;
    double HorizontalSigma = 1.5;
    double BrightnessModifier = 1.0;
    bool GammaPower = false;

    int ThreadCount = 0;    ///< worker threads; 0 = one per processor
    int SerMultiplier = 0;  ///< forced SER scale, 0 = automatic

    std::string OutputFolder;  ///< where stacks go; empty = the recording's folder

    bool operator==(const TOptions&) const = default;
};

}  // namespace ph
