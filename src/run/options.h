// Every value the user sets in a control, in one plain struct. The settings file reads and writes
// it, the desktop widgets mirror it and the command line fills it from its flags.
#pragma once

#include <array>
#include <cmath>
#include <string>

namespace ph {

/// The file type stacks are written in.
enum class TOutputFormat {
    Tif,        ///< 16-bit TIF, uncompressed
    Png,        ///< 16-bit PNG
    Fits,       ///< FITS with 16-bit unsigned samples (BZERO 32768) and the stack's times in its header
    FitsFloat,  ///< FITS with 32-bit floating-point samples, fractions of full scale
};

/// Kernels that sample a frame between its pixels when stacking.
enum class TResampling {
    CatmullRom,
    Lanczos3
};

struct TOptions {
    // Frame range of newly queued recordings.
    int EditMinFrame = 0;
    int EditMaxFrame = 999999;

    // Colour menu: 99 auto detect, 0 grayscale, 1 RGB, 8..11 forced Bayer pattern.
    int ChosenColorMode = 99;

    bool SurfaceMode = false;  ///< "Surface" instead of "Planet (COG)"

    // Surface stabilisation.
    bool SurfaceExpand = true;     ///< "Expand" (true) or "Crop" the window by the shift spread
    bool JumpyRecordings = false;  ///< search radius 20 and one job, frames strictly in order
    bool FindSize = true;          ///< set offset and window size from the shifts
    int AnchorX = 0;               ///< anchor offset from the frame centre, binned pixels
    int AnchorY = 0;
    int AnchorDivisor = 8;  ///< anchor half size = binned size div this (keys 1..9)

    // Frame-window size sliders (W = 8 x position, H = 8 x position).
    int TrackWidth = 50;
    int TrackHeight = 50;
    /// Planet mode: a window too small for the object (its extent on frames spread through the
    /// recording) grows to hold it with a margin; a size typed for the run stays as typed.
    bool WindowGrows = true;

    // Centre-of-gravity background: dynamic (slider 2..40, default 5) or a fixed level 0..255.
    bool CogDynamic = true;
    int CogThreshold = 20;
    int CogDynamicThreshold = 5;

    // Quality estimation.
    bool EdgeQuality = false;      ///< estimator "Edge" instead of "Gradient"
    int GradientScaleControl = 3;  ///< "Noise Robust" block size 2..6
    /// The gradient estimator measured against each frame's own light and noise (SharpnessQuality)
    /// instead of in plain levels.
    bool SharpnessQuality = false;
    /// The match estimator: how much of the recording's common detail each frame shows
    /// (MatchQuality); it takes precedence over SharpnessQuality. The default: on. The four flags
    /// hold one choice: read and set them through QualityMeasureOf and SetQualityMeasure.
    bool MatchQuality = true;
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

    // Alignment points.
    int APSize = 70;  ///< "AP Size", 20..400
    /// "Auto": the point size chosen from the turbulence's scale measured on the recording (APSize
    /// where it cannot be measured).
    bool APSizeAuto = true;
    int MinBright = 30;          ///< "Min Bright" of grid placement, 0..245
    bool MinBrightAuto = false;  ///< grid placement derives "Min Bright" from the object's own peak
    bool ReplaceAPs = true;      ///< "Replace": grid placement clears the list first
    bool HQRefine = false;       ///< "HQ Refine" (mono and RGB recordings only)
    int AlignSearchRadius = 2;   ///< coarse search radius, half-resolution pixels, 1..10
    bool LastStackIsReference = false;

    // Stack sets: frame counts F1..F4 and percentages P1..P4; 0 switches a set off.
    std::array<int, 4> StackFrames = {12345, 500, 1000, 0};
    std::array<int, 4> StackPercents = {10, 20, 40, 80};

    // Stacking.
    bool SigmaClipping = false;  ///< experimental: three passes with clipping
    /// The kernel that samples frames at their sub-pixel shift: Lanczos-3 (6 x 6 samples), which
    /// keeps the finest detail, or Catmull-Rom's cubic (4 x 4), which softens it a little.
    TResampling Resampling = TResampling::Lanczos3;
    bool SubPixelStacking =
        true;         ///< mono and RGB frames are added at their sub-pixel shift, not the nearest whole pixel
    int Drizzle = 0;  ///< 0 "Off", 1 "1.5 X" (drizzle 3 x, written at half size), 2 "3.0 X"
    /// Drizzle's drop: the share of a recording pixel's side that each sample is spread over on the
    /// finer grid (0.2..1); 0 chooses it from the frames stacked per point and the recording's sampling.
    double DrizzleDrop = 0.0;
    /// Drizzle as first built: every sample spread over its whole 3 x 3 block with disc-overlap
    /// weights, whatever the frames and the sampling.
    bool DrizzleClassic = false;
    /// "Align Colour Planes": a colour stack's red and blue planes are measured against green and
    /// moved back by their offset (atmospheric dispersion).
    bool AlignColourPlanes = true;
    bool Resample200 = false;  ///< hidden "Resample Stack 200%": frames interpolated onto a twice finer grid
    int SharpnessMapBlur = 8;  ///< sigma of the sharpness-map blur (hidden setting)

    // Output.
    TOutputFormat OutputFormat = TOutputFormat::Tif;
    /// File names of stacks from a pattern instead of the usual rule (empty: the usual rule); the
    /// parts {time} (the stack's mid-time as 2026-12-16-1940_7), {name}, {prefix}, {set}, {quality}
    /// and {drizzle}.
    std::string NamePattern;
    bool OutputConvolved = true;  ///< "Sharpened": also write the sharpened copy
    bool OutputRaw = true;        ///< "RAW stacks"
    // After each stack is written: hand it to programs (commands split at blanks, run without a shell).
    bool AfterStackViewer = false;   ///< "Open in image viewer": the sharpened copy, else the RAW file
    bool AfterStackEditor = false;   ///< "Open in image editor": the RAW file
    bool AfterStackWavelet = false;  ///< "Open in wavelet tool": the RAW file
    std::string ViewerCommand = "xdg-open";
    std::string EditorCommand;  ///< empty: nothing is started
    std::string WaveletCommand;
    bool SaveInFolders = false;   ///< one subfolder per stack set
    std::string OutputPrefix;     ///< added before every stack's name
    bool SimpleFilename = false;  ///< "Simple Filename for RAW"
    int BlendSpin = 10;           ///< blend control 0..19; RAW share in % = 5 x this
    bool NormalizeStack = false;  ///< normalise dark and white points (planet mode)
    int StackBrightness = 70;     ///< target brightness of normalisation, 5..100 %

    /// The sharpening kernel fields: 5 x 5 coefficients, "Scale" and "Offset" (1/255 of full scale).
    std::array<std::array<int, 5>, 5> KernelFields = {
        {{-2, -3, -3, -3, -2}, {-3, -1, -2, -1, -3}, {-3, -2, 60, -2, -3}, {-3, -1, -2, -1, -3}, {-2, -3, -3, -3, -2}}};
    int KernelScale = 5;
    int KernelOffset = 0;

    int ThreadCount = 0;    ///< worker threads; 0 = one per processor
    int SerMultiplier = 0;  ///< forced SER scale, 0 = automatic

    std::string OutputFolder;  ///< where stacks go; empty = the recording's folder

    bool operator==(const TOptions&) const = default;
};

/// The field rotation of an alt-azimuth mount over seconds, in degrees: 15.04106858 degrees an hour
/// times cos(latitude) cos(azimuth) / cos(altitude) (angles in degrees).
inline double FieldRotationDegrees(double latitude, double azimuth, double altitude, double seconds)
{
    constexpr double Radians = 0.017453292519943295;
    const double rate =
        15.04106858 * std::cos(latitude * Radians) * std::cos(azimuth * Radians) / std::cos(altitude * Radians);
    return rate / 3600.0 * seconds;
}

/// The quality measure chosen: one of four, whatever the flags that hold it say together (Edge wins,
/// then Match, then Sharpness, else the plain Gradient).
enum class TQualityMeasure {
    Gradient,   ///< the mean squared gradient between blocks ("_g" in stack names)
    Sharpness,  ///< the gradient against each frame's own light and noise ("_s")
    Match,      ///< the frame compared with the recording's mean ("_m")
    Edge,       ///< the planet's limb ("_e" and the sides)
};

inline TQualityMeasure QualityMeasureOf(const TOptions& options)
{
    return options.EdgeQuality     ? TQualityMeasure::Edge
        : options.MatchQuality     ? TQualityMeasure::Match
        : options.SharpnessQuality ? TQualityMeasure::Sharpness
                                   : TQualityMeasure::Gradient;
}

/// Sets the flags so that exactly the one measure is chosen.
inline void SetQualityMeasure(TOptions& options, TQualityMeasure measure)
{
    options.EdgeQuality = measure == TQualityMeasure::Edge;
    options.MatchQuality = measure == TQualityMeasure::Match;
    options.SharpnessQuality = measure == TQualityMeasure::Sharpness;
}

}  // namespace ph
