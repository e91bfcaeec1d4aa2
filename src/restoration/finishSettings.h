// What the finishing of a stack does, and its preset: a small text file of "key = value" lines that
// both programs read and write.
#pragma once

#include <array>
#include <string>

#include "restoration/wavelets.h"

namespace ph {

enum class TDeconvolutionKind {
    None,
    RichardsonLucy,
    Wiener,
};

enum class TPsfKind {
    Auto,      ///< estimated from the stack's sharpest edges
    Gaussian,  ///< Sigma
    Airy,      ///< AiryRadius and Obstruction
};

struct TFinishSettings {
    TDeconvolutionKind Deconvolution = TDeconvolutionKind::RichardsonLucy;
    TPsfKind Psf = TPsfKind::Auto;
    double Sigma = 1.5;        ///< Gaussian PSF, pixels (0.2..10)
    double AiryRadius = 2.5;   ///< Airy PSF: the first dark ring's radius, pixels (0.3..30)
    double Obstruction = 0.0;  ///< Airy PSF: the central obstruction's share of the aperture (0..0.9)
    int MaxIterations = 200;   ///< Richardson-Lucy's upper bound (1..500); the data usually stop it sooner
    /// Richardson-Lucy's total-variation weight in units of the noise measured in the stack (0..10)
    double Regularisation = 0.5;
    double WienerNoise = 0.0;  ///< Wiener's noise-to-signal power ratio (0: measured from the stack)
    std::array<double, WaveletLayerCount> Gains{1, 1, 1, 1, 1, 1};  ///< per layer, finest first (0..20)
    /// Per layer, in units of that layer's noise measured from the stack (0: none; 0..10).
    std::array<double, WaveletLayerCount> Denoise{0, 0, 0, 0, 0, 0};
    /// Results are held within the stack's own range near hard edges (the limb) and saturated areas,
    /// where deconvolution and sharpening would otherwise ring.
    bool HoldRange = true;

    bool operator==(const TFinishSettings&) const = default;
};

/// The PSF in the preset's words: "auto", "gauss:1.5", "airy:2.5" or "airy:2.5,0.3".
std::string PsfText(const TFinishSettings& settings);
/// Reads a PSF as PsfText writes it, and "optics:APERTURE_MM,FOCAL_MM,PIXEL_UM[,OBSTRUCTION]", which
/// becomes the Airy PSF of that telescope and camera at 550 nm. False with a message naming what is
/// wrong; settings are left as they were then.
bool ParsePsf(const std::string& text, TFinishSettings& settings, std::string& error);
/// "1.5,1.2,1,1,1,1": up to six numbers from lo to hi, finest layer first; layers not given stay.
bool ParseLayerValues(const std::string& text, double lo, double hi, std::array<double, WaveletLayerCount>& values,
                      std::string& error);
/// The six values joined with commas, shortest exact form each.
std::string LayerValuesText(const std::array<double, WaveletLayerCount>& values);
/// "rl", "wiener" or "none".
std::string DeconvolutionText(TDeconvolutionKind kind);
bool ParseDeconvolution(const std::string& text, TDeconvolutionKind& kind, std::string& error);

/// The preset as text: a comment line, then one "key = value" line per setting.
std::string FormatPreset(const TFinishSettings& settings);
/// Reads a preset: blank lines and lines starting with # are skipped; keys not given keep their
/// values in settings. False with "line N: ..." for an unknown key or a value out of range.
bool ParsePreset(const std::string& text, TFinishSettings& settings, std::string& error);

}  // namespace ph
