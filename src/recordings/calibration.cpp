/*
 * Loads a dark and a flat master into a TCalibration and corrects recorded frames with them.
 * LoadMaster reads one master, works out its channel means and, for a flat, its gain planes, then
 * marks it active. CalibratePlane and CalibrateRGB go through ApplyIfFits, which runs the pixel
 * loops only for an active master of the frame's size. The atomic flags carry the state from
 * loading to calibrating and to the status text.
 */
#include "recordings/calibration.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "recordings/errors.h"
#include "recordings/imageFiles.h"

namespace ph {

namespace {

bool IsFits(const std::string& fileName)
{
    const std::string e = LowerExtension(fileName);
    return e == ".fit" || e == ".fits" || e == ".fts";
}

bool SameSize(const TImgWord& a, const TImgWord& b)
{
    return a.Width == b.Width && a.Height == b.Height;
}

}  // namespace

bool LoadMaster(TCalibration& calibration, bool flat, const std::string& fileName, TTinyAvi& reader, std::string& error)
{
    // Everything is built in this local and moved into calibration at the end, so a failed read
    // leaves the previous master as it was.
    TImgWordRGBExtra master;
    if (IsFits(fileName)) {
        TImgWord plane;
        try {
            if (!reader.ReadFitsMaster(fileName, plane, error))
                return false;
        } catch (const EPixelharvestError& e) {
            error = e.what();
            return false;
        }
        // The reader gives one plane here; copying it to all three channels lets CalibrateRGB use
        // it like a colour master.
        SetImageSize(master.Image, plane.Width, plane.Height);
        CopyImage(plane, master.Image.R);
        CopyImage(plane, master.Image.G);
        CopyImage(plane, master.Image.B);
    } else {
        int channels = 0;
        if (!ReadImageFile(fileName, master.Image, channels, error))
            return false;
    }
    // Per-channel maximum (at least 1) and mean (rounded, at least 1).
    const double pixels = static_cast<double>(master.Image.Width) * master.Image.Height;
    std::uint16_t* maxima[] = {&master.MaxR, &master.MaxG, &master.MaxB};
    std::uint16_t* means[] = {&master.MeanR, &master.MeanG, &master.MeanB};
    const TImgWord* planes[] = {&master.Image.R, &master.Image.G, &master.Image.B};
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        std::uint16_t top = 0;
        for (std::uint16_t v : planes[c]->Data.All()) {
            sum += v;
            top = std::max(top, v);
        }
        *maxima[c] = std::max<std::uint16_t>(1, top);
        *means[c] = static_cast<std::uint16_t>(std::max(1.0, std::nearbyint(pixels > 0 ? sum / pixels : 0.0)));
    }
    if (flat) {
        // The gain planes need their size before All() is taken. With a channel mean of 20000, a
        // sample of 16000 gets gain 1.25 and one of 25000 gets 0.8; a sample of 0 is divided as 1,
        // which avoids a division by zero.
        SetImageSize(master.Gain, master.Image.Width, master.Image.Height);
        TImgSingle* gains[] = {&master.Gain.R, &master.Gain.G, &master.Gain.B};
        for (int c = 0; c < 3; ++c) {
            const auto in = planes[c]->Data.All();
            auto out = gains[c]->Data.All();
            for (std::size_t k = 0; k < in.size(); ++k)
                out[k] = static_cast<float>(*means[c]) / static_cast<float>(std::max<std::uint16_t>(1, in[k]));
        }
        // The move comes last because planes and gains point into the local master. Resetting the
        // mismatch flag gives the new master its own size test.
        calibration.Flat = std::move(master);
        calibration.FlatFile = fileName;
        calibration.FlatSizeMismatch = false;
        calibration.FlatActive = true;
    } else {
        calibration.Dark = std::move(master);
        calibration.DarkFile = fileName;
        calibration.DarkSizeMismatch = false;
        calibration.DarkActive = true;
    }
    return true;
}

void ClearCalibration(TCalibration& calibration)
{
    // With the flags off, ApplyIfFits returns before it compares sizes, so the emptied images do
    // not count as a mismatch.
    calibration.DarkActive = false;
    calibration.FlatActive = false;
    SetImageSize(calibration.Dark.Image, 0, 0);
    SetImageSize(calibration.Flat.Image, 0, 0);
    SetImageSize(calibration.Flat.Gain, 0, 0);
    calibration.DarkFile.clear();
    calibration.FlatFile.clear();
}

void ApplyDark(TImgWord& plane, const TImgWord& dark)
{
    if (!SameSize(plane, dark))
        return;
    auto samples = plane.Data.All();
    const auto darks = dark.Data.All();
    // The sum is done in int, so it can pass either limit before the clamp: 1000 with dark 300
    // gives 956, while 100 with dark 400 gives -44 and is stored as 0.
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::uint16_t>(std::clamp(samples[k] + 256 - static_cast<int>(darks[k]), 0, 65535));
}

void ApplyFlat(TImgWord& plane, const TImgSingle& gain)
{
    if (plane.Width != gain.Width || plane.Height != gain.Height)
        return;
    auto samples = plane.Data.All();
    const auto gains = gain.Data.All();
    // The limit is applied before the conversion so that the result fits 16 bits: 1000 x 1.25
    // gives 1250, 60000 x 1.25 gives 75000 and is stored as 65535.
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] =
            static_cast<std::uint16_t>(std::nearbyint(std::min(65535.0f, static_cast<float>(samples[k]) * gains[k])));
}

namespace {

/// Applies one active master to an image of its size, or switches the master off (and notes why)
/// when the sizes differ.
template <typename TApply>
void ApplyIfFits(std::atomic<bool>& active, std::atomic<bool>& mismatch, const TImgWordRGB& master, int width,
                 int height, TApply apply)
{
    if (!active)
        return;
    if (width == master.Width && height == master.Height) {
        apply();
    } else {
        // Later frames return at the test above, until LoadMaster activates a master of this kind
        // again.
        active = false;
        mismatch = true;
    }
}

}  // namespace

void CalibratePlane(TCalibration& calibration, TImgWord& plane)
{
    // The dark goes first; otherwise the flat's gain would scale the dark level before it is
    // subtracted.
    ApplyIfFits(calibration.DarkActive, calibration.DarkSizeMismatch, calibration.Dark.Image, plane.Width, plane.Height,
                [&] { ApplyDark(plane, calibration.Dark.Image.G); });
    ApplyIfFits(calibration.FlatActive, calibration.FlatSizeMismatch, calibration.Flat.Image, plane.Width, plane.Height,
                [&] { ApplyFlat(plane, calibration.Flat.Gain.G); });
}

void CalibrateRGB(TCalibration& calibration, TImgWordRGB& frame)
{
    const TImgWordRGBExtra& dark = calibration.Dark;
    const TImgWordRGBExtra& flat = calibration.Flat;
    ApplyIfFits(calibration.DarkActive, calibration.DarkSizeMismatch, dark.Image, frame.Width, frame.Height, [&] {
        ApplyDark(frame.R, dark.Image.R);
        ApplyDark(frame.G, dark.Image.G);
        ApplyDark(frame.B, dark.Image.B);
    });
    ApplyIfFits(calibration.FlatActive, calibration.FlatSizeMismatch, flat.Image, frame.Width, frame.Height, [&] {
        ApplyFlat(frame.R, flat.Gain.R);
        ApplyFlat(frame.G, flat.Gain.G);
        ApplyFlat(frame.B, flat.Gain.B);
    });
}

std::string CalibrationSummary(const TCalibration& calibration)
{
    // The first operand is made a std::string because two character pointers cannot be added. With
    // no active master the result is empty.
    return std::string(calibration.DarkActive ? ", dark " : "") + (calibration.FlatActive ? ", flat " : "");
}

}  // namespace ph
