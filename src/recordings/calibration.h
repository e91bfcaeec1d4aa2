// Calibration with master frames: a master dark is subtracted from every frame (leaving a pedestal
// of 256 above the dark level, so that no sample falls to the 0 that means "no data"), then every
// frame is multiplied by the master flat's per-pixel gain (the channel's mean over the flat's
// sample), which brings vignetting and dust shadows to the mean level.
//
// A master of another size than the frames switches itself off at the first frame it meets; the
// switch is remembered so that the run can say so once.
#pragma once

#include <atomic>
#include <string>

#include "recordings/imageRecords.h"
#include "recordings/tinyAvi.h"

namespace ph {

struct TCalibration {
    TImgWordRGBExtra Dark;
    TImgWordRGBExtra Flat;
    std::atomic<bool> DarkActive{false};
    std::atomic<bool> FlatActive{false};
    /// Set when a master met a frame of another size and switched itself off.
    std::atomic<bool> DarkSizeMismatch{false};
    std::atomic<bool> FlatSizeMismatch{false};
    std::string DarkFile, FlatFile;
};

/// Loads a master: FITS through the reader (at the open recording's size, with its FITS scale),
/// anything else through the image readers. On success the master replaces the previous one of its
/// kind and is active. False with a reason (nothing changed) when the file cannot be used.
[[nodiscard]] bool LoadMaster(TCalibration& calibration, bool flat, const std::string& fileName, TTinyAvi& reader,
                              std::string& error);
/// Unloads both masters.
void ClearCalibration(TCalibration& calibration);

/// sample + 256 - dark, clamped to 0..65535. Planes of different sizes: nothing happens.
void ApplyDark(TImgWord& plane, const TImgWord& dark);
/// sample x gain, rounded and clamped. Planes of different sizes: nothing happens.
void ApplyFlat(TImgWord& plane, const TImgSingle& gain);

/// Calibrates a mono or Bayer plane with the active masters (their green planes); a master of
/// another size is switched off instead. Thread-safe for different planes.
void CalibratePlane(TCalibration& calibration, TImgWord& plane);
/// Calibrates a colour frame plane by plane with the masters' own colours.
void CalibrateRGB(TCalibration& calibration, TImgWordRGB& frame);

/// The words of the status line: ", dark " and ", flat " for the active masters.
[[nodiscard]] std::string CalibrationSummary(const TCalibration& calibration);

}  // namespace ph
