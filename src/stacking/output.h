// Writing stacks: the RAW stack and its sharpened copy as 16-bit TIF or PNG files, or FITS files
// that carry the stack's times and source, under the naming rules (prefix, recording name, stack
// set, quality tag and point count) or a name pattern.
#pragma once

#include <string>
#include <vector>

#include "recordings/imageRecords.h"
#include "run/options.h"
#include "run/stackFacts.h"
#include "stacking/finishing.h"

namespace ph {

/// What one SaveStack call wrote, or why it could not.
struct TSaveResult {
    std::vector<std::string> Files;  ///< files written, RAW first
    std::string Error;               ///< empty when everything asked for was written
    std::string Note;                ///< something the user should know about the names (may be empty)
};

/// The folder stacks go to: the options' output folder, or the recording's own folder.
std::string OutputFolderFor(const TOptions& options, const std::string& recording);

/// Writes stack under the naming rules (or the options' name pattern). explicitName (may be empty)
/// replaces the RAW name and suppresses the sharpened copy; its extension chooses the format (".png",
/// ".fits"/".fit"/".fts", else TIF). facts go into the header of FITS files and give {time}. Each
/// file is written under a temporary name and renamed into place, so a failure leaves no
/// half-written file; the error says which file failed.
TSaveResult SaveStack(const TImageStack& stack, const TOptions& options, const TKernel& kernel,
                      const std::string& folder, const std::string& prefix, const std::string& baseName,
                      const std::string& explicitName, const std::string& tag, const std::string& suffix,
                      const TStackFacts& facts);

/// Why a name pattern cannot be used ("unknown part {date}; ..."), empty when it can.
std::string NamePatternProblem(const std::string& pattern);

/// The parts a name pattern is made of; any may be empty.
struct TNameParts {
    std::string Time, Name, Prefix, Set, Quality, Drizzle;
};
/// The pattern with its parts filled in. A part that is empty takes one separator ("_", "-", ".",
/// blank) beside it along, so that no doubled or dangling separator is left; without {set} a set
/// that is not empty is added at the end after "_".
std::string ExpandNamePattern(const std::string& pattern, const TNameParts& parts);

/// The file extension of a format: ".tif", ".png" or ".fits".
std::string FormatExtension(TOutputFormat format);

/// The trimmed prefix followed by "_", or nothing.
std::string OutputPrefix(const std::string& text);
/// The recording's name without folder and without its last four characters (".ser", "[IM]").
std::string StackBaseName(const std::string& recording);
/// An image at half its width and height (rounded, ties to even), Catmull-Rom resampled: the
/// "1.5 X" size of a 3 x drizzled stack.
TImgWordRGB HalfSize(const TImgWordRGB& image);
TImgSingleRGB HalfSize(const TImgSingleRGB& image);
/// The measure that ran and the point count in a stack's name: "_g3_ap34" (gradient, block size
/// 3), "_s3" (sharpness), "_m3" (match) or, with the edge measure, "_e" and the eight side flags in
/// the order top, top-right, right, bottom-right, bottom, bottom-left, left, top-left; then "_ap"
/// and the count.
std::string QualitySuffix(const TOptions& options, TQualityMeasure measure, int gradientScale, int apCount);

}  // namespace ph
