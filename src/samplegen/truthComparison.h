// How close an image of the sample's object comes to the truth: the error after the best sub-pixel
// registration and brightness fit, overall (PSNR) and in fine detail (Laplacian).
#pragma once

#include <string>
#include <vector>

namespace ph::samplegen {

struct TComparison {
    double Psnr = 0.0;    ///< dB against the truth's peak
    double Detail = 0.0;  ///< correlation of a band-pass (difference of Gaussians 1 and 3 px) with the truth's
    /// The contrast kept at 0.2 cycles per pixel (0.18 to 0.22): the image's spectrum against the
    /// truth's there, in phase with it, over the truth's power (1: all of it; noise averages out).
    double Mtf = 0.0;
    double OffsetX = 0.0;  ///< registration found: image (x, y) shows truth (x + OffsetX, y + OffsetY)
    double OffsetY = 0.0;
};

/// Compares image (w x h) with truth (tw x th) over the image's central half; the registration and
/// brightness fit minimise the squared error. (ox, oy) is the
/// expected offset; it is refined in quarter pixels within +-3 pixels (unless refine is false: then it
/// is taken as it is), with a linear brightness fit.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th, double ox, double oy, bool refine = true);

/// The same when the offset is unknown: the centres of brightness give the first guess.
TComparison CompareWithTruth(const std::vector<double>& image, int w, int h, const std::vector<double>& truth, int tw,
                             int th);

/// The quality proof of a stack made from a sample: the stack, the sharpest single frame and a plain
/// stack of the same share of the best frames shifted back by the known global shifts, each against
/// the object blurred by the telescope alone. Colour recordings are compared in one channel (green
/// unless asked otherwise, red and blue where the stack's green registers; Bayer recordings always
/// in green).
struct TStackProof {
    TComparison Stack, SharpestFrame, GlobalStack;
    /// The strongest plain competitor: the same share of the frames that the sharpness measure
    /// (independent of the light) ranks best, each moved back by its known global shift exactly
    /// (a Fourier shift), averaged.
    TComparison StrongStack;
    int SharpestIndex = 0;
    int GlobalFrames = 0;
    /// Against the object itself, without the telescope's blur (truth_object.tif), on the same part of
    /// the scene: the stack, the diffraction-limited image (truth_diffraction.tif: what a perfect
    /// telescope shows) and, when one was given, the stack's finished copy.
    TComparison StackObject, DiffractionObject, FinishedObject;
    bool Finished = false;
    /// How far the finished copy leaves the stack's range [darkest, brightest] at hard edges (the
    /// limb: where the stack spans more than a quarter of its range within 3 pixels), in percent of
    /// that range: the largest excursion above or below.
    double EdgeOvershoot = 0.0;
};

/// sampleFolder holds "sample.ser", "sample.txt", "truth_diffraction.tif" and "truth_object.tif" (a
/// sample without the latter is proved without the object's scores); share: percent of the
/// frames in the stack. False with a message when something cannot be read.
/// frames (may be empty): the frames the global-shift stack takes instead of the truly sharpest
/// share, so that it can be made of the same frames as the stack.
/// channel: 0 red, 1 green, 2 blue (RGB samples; mono samples have one channel).
/// strong: also the strong plain stack (it ranks every frame and shifts the share of them exactly,
/// which takes seconds); StrongStack stays empty otherwise.
/// finishedFile (may be empty): the stack's finished copy, of the stack's size, scored against the
/// object beside it.
bool ProveStack(const std::string& sampleFolder, const std::string& stackFile, double share, TStackProof& proof,
                std::string& error, const std::vector<int>& frames = {}, int channel = 1, bool strong = false,
                const std::string& finishedFile = {});

/// A stack on a finer grid than the recording (drizzled) against the truth drawn at its scale, and
/// beside it the ordinary stack of the same frames enlarged to that scale with Lanczos-3 (what the
/// finer grid has to beat).
struct TScaledProof {
    TComparison Stack;
    TComparison Enlarged;  ///< empty without an ordinary stack
    bool HasEnlarged = false;
};

/// scale: the stack's size over the recording's (1.5, 3); ordinaryFile (may be empty): the ordinary
/// stack, enlarged by scale. channel as for ProveStack. False with a message when something cannot
/// be read.
bool ProveScaledStack(const std::string& sampleFolder, const std::string& stackFile, double scale,
                      const std::string& ordinaryFile, TScaledProof& proof, std::string& error, int channel = 1);

/// What the frames of a sample allow at each place without any local alignment: every pixel of frame
/// 0's view (the truth's size) is the mean of the first take frames of ranked that show it, each
/// shifted back by its known global shift (bicubic). Near the border of a drifting recording fewer
/// frames show a place; 0 where none does. Mono samples only; empty with a message when the sample
/// cannot be read.
std::vector<double> GlobalShiftStack(const std::string& sampleFolder, const std::vector<int>& ranked, int take,
                                     std::string& error);

}  // namespace ph::samplegen
