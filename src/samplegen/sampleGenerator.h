// Synthetic lucky-imaging recordings with known ground truth.
//
// A model holds a sharp object (a banded, limb-darkened planet on a dark sky, or a cratered surface
// that fills the frame) on a canvas larger than the frame, and for every frame a global tip-tilt
// shift, a smooth local displacement field, a seeing blur and a transparency. Everything is
// reproducible from the seed: a test can ask the model for the true displacement at any point of
// any frame without reading the files.
//
// Displacement convention: a feature at object position p appears in frame f at p + d, where
// d = Displacement(f, p) (frame pixels, x right, y down). Frame coordinates equal object
// coordinates when d = 0; the truth images are drawn at d = 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recordings/imageRecords.h"

namespace ph::samplegen {

struct TSampleOptions {
    int Width = 640;
    int Height = 480;
    int Frames = 300;
    int BitDepth = 16;   ///< 8, or 16 carrying 12-bit data (SER pixel depth 12)
    bool Bayer = false;  ///< RGGB mosaic instead of mono
    bool Rgb = false;    ///< three colour samples per pixel (an RGB SER) instead of mono
    /// A camera that needs calibrating: a fixed dark pattern (offset, amp glow in a corner, hot
    /// pixels) added to every frame and a flat pattern (vignetting, dust donuts) multiplying the
    /// light; the sample then also holds "master_dark.tif" and "master_flat.tif".
    bool Calibration = false;
    bool Surface = false;  ///< a surface filling the frame instead of a planet
    /// The planet drawn (planet mode): "jupiter" (banded disc), "saturn" (disc and rings), "mars"
    /// (a small disc with dark markings and a polar cap).
    std::string Target = "jupiter";
    double Brightness = 1.0;  ///< scale of the object's brightness (the sky stays); 0.1 gives a faint target
    std::uint64_t Seed = 1;

    double DiffractionSigma = 0.8;  ///< telescope PSF as a Gaussian, pixels
    double SeeingMin = 0.3;         ///< seeing blur range (Gaussian sigma, pixels)
    double SeeingMax = 3.2;
    double TipTiltSigma = 3.0;  ///< typical size of the random-walk tip-tilt, pixels
    double DriftX = 0.0;        ///< linear drift over the whole recording, pixels
    double DriftY = 0.0;        ///  (surface mode: 0 picks a default of tens of pixels)
    int JumpFrame = 0;          ///< from this frame on (0: never) the pointing has jumped by
    double JumpX = 0.0;         ///  (JumpX, JumpY) pixels, as when the mount is knocked
    double JumpY = 0.0;
    double LocalAmplitude = 1.2;  ///< RMS of the local displacement field in bad seeing, pixels
    double LocalScale = 40.0;     ///< correlation length of the local field, pixels
    /// Atmospheric dispersion of a colour sample: red and blue are displaced vertically in opposite
    /// directions, red down and blue up by half of this each, pixels (the truth images are not).
    double Dispersion = 0.0;
    /// Seeing that varies across the field (anisoplanatism): the seeing blur at a place lies between
    /// (1 - SeeingSpread) and (1 + SeeingSpread) times the frame's, in patches a few hundred pixels
    /// across that change from frame to frame. 0: every frame is blurred evenly.
    double SeeingSpread = 0.0;
    /// Transparency that varies from frame to frame by up to this share of the light (thin cloud),
    /// independent of the seeing. 0: the steady transparency of a clear night.
    double TransparencySpread = 0.0;
    /// A camera with coarse pixels: each pixel written is the mean of Binning x Binning pixels as
    /// drawn, so the recording is Width / Binning x Height / Binning and undersampled against the
    /// telescope's blur. Every other size, shift and blur of these options is in drawn pixels. The
    /// truth files are written at the recording's scale. No calibration patterns with binning.
    int Binning = 1;

    bool operator==(const TSampleOptions&) const = default;
};

/// Options with the mode's defaults filled in (surface drift when none is given).
TSampleOptions Normalised(TSampleOptions options);

struct TShift {
    double X = 0.0;
    double Y = 0.0;
};

/// Per-frame truth, as written to the CSV.
struct TFrameTruth {
    double SeeingSigma = 0.0;  ///< seeing blur, pixels
    double BlurSigma = 0.0;    ///< total blur (diffraction and seeing), pixels
    double ShiftX = 0.0;       ///< global shift, pixels
    double ShiftY = 0.0;
    double Transparency = 1.0;  ///< 0..1
    double LocalGain = 0.0;     ///< scale of the local field in this frame
};

class TRandom;

class TSampleModel {
public:
    explicit TSampleModel(const TSampleOptions& options);

    [[nodiscard]] const TSampleOptions& Options() const { return Opt; }
    [[nodiscard]] const TFrameTruth& Truth(int frame) const { return FrameTruth[frame]; }
    /// Full-scale value of the recording's samples (255 or 4095).
    [[nodiscard]] int FullScale() const { return Opt.BitDepth == 8 ? 255 : 4095; }
    /// Factor from recording samples to the 16-bit scale that the reader delivers (256 or 16).
    [[nodiscard]] int SampleScale() const { return Opt.BitDepth == 8 ? 256 : 16; }
    /// The recording's size (the drawn size over the binning).
    [[nodiscard]] int RecordingWidth() const { return Opt.Width / Opt.Binning; }
    [[nodiscard]] int RecordingHeight() const { return Opt.Height / Opt.Binning; }

    /// The local part of the displacement at frame pixel (x, y).
    [[nodiscard]] TShift LocalDisplacement(int frame, double x, double y) const;
    /// Global shift plus local field at frame pixel (x, y).
    [[nodiscard]] TShift Displacement(int frame, double x, double y) const;

    /// Renders frame f: RecordingWidth() x RecordingHeight() samples in recording units (0..FullScale()); Bayer
    /// recordings give the RGGB mosaic, RGB recordings three samples (R, G, B) per pixel.
    void RenderFrame(int frame, std::vector<std::uint16_t>& samples) const;

    /// The truth images at zero displacement, noise-free, transparency 1, in the reader's 16-bit
    /// scale, at the recording's pixels. blurSigma (drawn pixels) 0 gives the object itself;
    /// DiffractionSigma gives the best frame physics allows. Mono recordings fill R, G and B alike.
    /// scale other than 1 draws the truth on a grid scale times finer than the recording's (a
    /// drizzled stack's): each pixel the blurred object at its centre.
    void RenderTruth(double blurSigma, TImgWordRGB& image, double scale = 1.0) const;

    /// The masters of a calibration sample in the reader's 16-bit scale: the dark pattern and the
    /// flat pattern at half of full scale. Empty unless Options().Calibration.
    void RenderMasters(TImgWordRGB& dark, TImgWordRGB& flat) const;

private:
    struct TMode {
        double Kx, Ky, Phase, Omega, TimePhase, Amplitude;
    };
    void PaintPlanet(TRandom& rng, TPlaneView<float> (&object)[3]);
    void PaintSurface(TRandom& rng, TPlaneView<float> (&object)[3]);
    void MakeCalibrationPatterns();
    void DrawFrameTruth(TRandom& seq);
    double FieldAt(const std::vector<TMode>& modes, int frame, double x, double y) const;
    /// Where each pixel of frame f lies between its sharpest (0) and its most blurred (1) seeing.
    void SeeingWeights(int frame, std::vector<float>& weights) const;
    void FieldGrid(int frame, std::vector<float>& dx, std::vector<float>& dy) const;
    /// The camera's samples of frame f from its light planes at the recording's size: noise,
    /// calibration patterns, mosaic, quantisation.
    void RecordSamples(int frame, const std::vector<float> (&planes)[3], std::vector<std::uint16_t>& samples) const;

    TSampleOptions Opt;
    int Margin = 0;  ///< canvas border around the frame, pixels
    int CanvasWidth = 0;
    int CanvasHeight = 0;
    std::vector<float> Object[3];  ///< canvas planes, 0..1 of full scale (R, G, B; mono uses [0])
    int Channels = 1;
    std::vector<TFrameTruth> FrameTruth;
    std::vector<TMode> ModesX, ModesY;
    std::vector<TMode> SeeingModes;  ///< the seeing's pattern across the field (SeeingSpread > 0)
    std::vector<float> DarkPattern;  ///< recording units, per pixel (calibration samples)
    std::vector<float> FlatPattern;  ///< light transmitted, 0..1 per pixel
    double Sky = 0.0;                ///< sky background, fraction of full scale
};

/// Spacing of the nodes on which the local field is evaluated and interpolated, pixels.
inline constexpr int FieldGridStep = 4;

/// The time stamp of a sample's first frame (2024-12-17 02:40 UTC, in 100 ns ticks since year 1);
/// frame f is stamped f / 120 s later.
inline constexpr std::int64_t SampleFirstStamp = 638'700'000'000'000'000;
inline constexpr std::int64_t SampleFrameTicks = 83'333;

/// Writes "sample.ser", "truth_object.tif", "truth_diffraction.tif", "truth.csv" and "sample.txt"
/// (the options), and for a calibration sample "master_dark.tif" and "master_flat.tif", into folder, which is created
/// when missing. Existing files are replaced only when overwrite is set. progress(framesDone, frames) is called from
/// the calling thread.
[[nodiscard]] bool WriteSample(const TSampleOptions& options, const std::string& folder, bool overwrite,
                               const std::function<void(int, int)>& progress, std::string& error);

/// The options line format of "sample.txt" (key=value lines) and its reader.
std::string FormatSampleOptions(const TSampleOptions& options);
[[nodiscard]] bool ParseSampleOptions(const std::string& text, TSampleOptions& options, std::string& error);

}  // namespace ph::samplegen
