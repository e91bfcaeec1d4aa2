// Finished copies of stacks: a stack file read as float planes, finished (deconvolution, wavelet
// layers, the range hold) and written beside it as "_finished"; the raw stack is never touched.
// Used by "finish" and "stack --finish" on the command line and by the desktop program's
// "Finishing" window.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "restoration/finishImage.h"

namespace ph {

/// A stack as float planes (fractions of full scale): one plane for a grey stack, three for colour.
struct TStackPlanes {
    int Width = 0, Height = 0;
    std::vector<TFloatPlane> Planes;
    bool FitsFloat = false;  ///< read from a floating-point FITS file
};

/// Reads a TIF, PNG (16 or 8 bit) or FITS stack. False with a message naming the file.
[[nodiscard]] bool ReadStackPlanes(const std::string& fileName, TStackPlanes& stack, std::string& error);

/// Writes planes as the file name's extension says: ".png" 16-bit PNG, ".fits"/".fit"/".fts" 32-bit
/// floating-point FITS (with history cards, may be empty), anything else 16-bit TIF. Written under a
/// temporary name and renamed into place.
[[nodiscard]] bool WriteStackPlanes(const std::string& fileName, const TStackPlanes& stack,
                                    const std::vector<std::string>& history, std::string& error);

/// The finished copy's name: "folder/name_finished.ext" beside "folder/name.ext".
std::string FinishedName(const std::string& rawFile);

/// True for a file name that is itself a sharpened or finished copy ("_conv", "_finished"), which a
/// run's finishing leaves alone.
bool IsDerivedStack(const std::string& fileName);

/// One line per setting, for a report or a FITS history: what was done and with which figures.
std::vector<std::string> FinishHistory(const TFinishSettings& settings, const TFinishReport& report,
                                       const TStackMeasure& measure);

/// Reads and writes a preset file. False with a message naming the file (and the line).
[[nodiscard]] bool ReadPresetFile(const std::string& fileName, TFinishSettings& settings, std::string& error);
[[nodiscard]] bool WritePresetFile(const std::string& fileName, const TFinishSettings& settings, std::string& error);

/// What finishing one stack file did.
struct TFinishedStack {
    std::string Raw, Finished;
    TStackMeasure Measure;
    TFinishReport Report;
    std::string Error;      ///< empty when the finished copy was written
    bool Replaced = false;  ///< an earlier finished copy was replaced (as asked)
};

/// Finishes rawFile into finishedFile. An existing finishedFile is replaced only with overwrite;
/// finishedFile must not be rawFile.
TFinishedStack FinishStackFile(const std::string& rawFile, const std::string& finishedFile,
                               const TFinishSettings& settings, bool overwrite, int threads,
                               const std::atomic<bool>* cancel = nullptr);

/// Finishes every raw stack among files (sharpened and finished copies are left out) into its
/// "_finished" copy. Each result says what became of one stack.
std::vector<TFinishedStack> FinishStacks(const std::vector<std::string>& files, const TFinishSettings& settings,
                                         bool overwrite, int threads, const std::atomic<bool>* cancel = nullptr);

}  // namespace ph
