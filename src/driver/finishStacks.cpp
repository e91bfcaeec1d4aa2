/*
 * Finishes stacks on disk: reads a FITS or image file into float planes, measures them, sharpens
 * them in place and writes the outcome as a second file beside the raw one. FinishStacks works
 * through a list and hands each file to FinishStackFile, which checks the names before reading
 * anything and then runs read, measure, finish and write in that order. The measure taken from the
 * raw planes steers the finishing and is quoted again in the history lines. Failures travel as
 * text in an error string, and presets are read and written as plain text.
 */
#include "driver/finishStacks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recordings/errors.h"
#include "recordings/fileCommit.h"
#include "recordings/fitsFiles.h"
#include "recordings/imageFiles.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"

namespace ph {

namespace {

// The dot stays in the result, so "M31.FITS" gives ".fits" and a name without extension gives an
// empty string. The cast to unsigned char is needed because tolower is undefined for negative char
// values.
std::string LowerExtension(const std::string& fileName)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsFitsName(const std::string& fileName)
{
    const std::string ext = LowerExtension(fileName);
    return ext == ".fits" || ext == ".fit" || ext == ".fts";
}

std::string Figure(const char* pattern, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, v);
    return text;
}

}  // namespace

// Gray files yield one plane and colour files three, each row by row. FITS samples are taken over
// as the reader gives them; samples of other images are scaled from 0..65535 to 0..1.
bool ReadStackPlanes(const std::string& fileName, TStackPlanes& stack, std::string& error)
{
    // Planes are appended below, so those of an earlier stack must go first.
    stack = {};
    if (IsFitsName(fileName)) {
        TImgSingleRGB image;
        int planes = 0;
        try {
            if (!ReadFitsPlanes(fileName, image, planes, error))
                return false;
        } catch (const EPixelharvestError& e) {
            error = fileName + ": " + e.what();
            return false;
        }
        TFitsHeader header;
        // A negative BITPIX marks floating-point samples in FITS. The pixels are already read
        // here, so an unreadable header only leaves FitsFloat false, and its error text is
        // dropped.
        stack.FitsFloat = ReadFitsHeader(fileName, header, error) && header.Bitpix < 0;
        error.clear();
        stack.Width = image.Width;
        stack.Height = image.Height;
        for (const TImgSingle* p : {&image.R, &image.G, &image.B}) {
            if (planes == 1 && p != &image.R)
                break;
            const auto all = p->Data.All();
            stack.Planes.emplace_back(all.begin(), all.end());
        }
        return true;
    }
    TImgWordRGB image;
    int channels = 0;
    if (!ReadImageFile(fileName, image, channels, error))
        return false;
    stack.Width = image.Width;
    stack.Height = image.Height;
    for (const TImgWord* p : {&image.R, &image.G, &image.B}) {
        if (channels == 1 && p != &image.R)
            break;
        const auto all = p->Data.All();
        TFloatPlane plane(all.size());
        std::transform(all.begin(), all.end(), plane.begin(), [](std::uint16_t v) { return v / 65535.0f; });
        stack.Planes.push_back(std::move(plane));
    }
    return true;
}

// The extension picks the format: FITS keeps the floats and carries the history, ".png" gives
// 16-bit PNG, anything else 16-bit TIFF; the last two leave the history out. Each plane must hold
// Width x Height values, as the copies run over the whole plane.
bool WriteStackPlanes(const std::string& fileName, const TStackPlanes& stack, const std::vector<std::string>& history,
                      std::string& error)
{
    const bool colour = stack.Planes.size() == 3;
    if (stack.Planes.empty()) {
        error = fileName + ": nothing to write";
        return false;
    }
    // Without exactly three planes, the first one fills all three channels, and the PNG and TIFF
    // writers then get R alone.
    auto plane = [&](int p) -> const TFloatPlane& { return stack.Planes[colour ? static_cast<std::size_t>(p) : 0]; };
    if (IsFitsName(fileName)) {
        TImgSingleRGB image;
        SetImageSize(image, stack.Width, stack.Height);
        TImgSingle* targets[] = {&image.R, &image.G, &image.B};
        for (int p = 0; p < 3; ++p)
            std::copy(plane(p).begin(), plane(p).end(), targets[p]->Data.All().begin());
        TFitsCards cards;
        for (const auto& line : history)
            cards.History(line);
        return WriteFits(fileName, image, colour, cards, error);
    }
    TImgWordRGB image;
    SetImageSize(image, stack.Width, stack.Height);
    TImgWord* targets[] = {&image.R, &image.G, &image.B};
    // Finishing can push values outside 0..1, so they are clamped to the 16-bit range: 1.2 becomes
    // 78642 and is held at 65535.
    for (int p = 0; p < 3; ++p)
        std::transform(plane(p).begin(), plane(p).end(), targets[p]->Data.All().begin(),
                       [](float v) { return ClampToWord(v * 65535.0f); });
    if (LowerExtension(fileName) == ".png")
        return colour ? WritePng16(fileName, image, error) : WritePng16(fileName, image.R, error);
    return colour ? WriteTiff16(fileName, image, error) : WriteTiff16(fileName, image.R, error);
}

// Only the last extension is split off: "a/jup.v2.tif" becomes "a/jup.v2_finished.tif". The suffix
// must match the one IsDerivedStack looks for, or a second pass would finish finished copies.
std::string FinishedName(const std::string& rawFile)
{
    const std::filesystem::path p(rawFile);
    return (p.parent_path() / (p.stem().string() + "_finished" + p.extension().string())).string();
}

bool IsDerivedStack(const std::string& fileName)
{
    const std::string stem = std::filesystem::path(fileName).stem().string();
    auto endsWith = [&](const std::string& tail) {
        // The size test comes first because the unsigned subtraction would wrap for a stem shorter
        // than the tail.
        return stem.size() >= tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("_conv") || endsWith("_finished");
}

std::vector<std::string> FinishHistory(const TFinishSettings& settings, const TFinishReport& report,
                                       const TStackMeasure& measure)
{
    std::vector<std::string> lines;
    lines.push_back("Finished copy: deconvolution " + DeconvolutionText(settings.Deconvolution) +
                    (settings.Deconvolution == TDeconvolutionKind::None ? "" : ", PSF " + report.Psf));
    // The estimate is quoted only when it was asked for and found.
    if (settings.Psf == TPsfKind::Auto && measure.Estimate.Found)
        lines.push_back("PSF estimated from " + std::to_string(measure.Estimate.Edges) + " edges: Gaussian sigma " +
                        Figure("%.3f", measure.Estimate.Sigma) + " px (edges' spread " +
                        Figure("%.3f", measure.Estimate.Spread) + " px)");
    for (std::size_t p = 0; p < report.Planes.size(); ++p)
        lines.push_back("plane " + std::to_string(p + 1) + ": " + std::to_string(report.Planes[p].Iterations) +
                        " Richardson-Lucy iterations (" + report.Planes[p].Stop + ")");
    lines.push_back("wavelet gains " + LayerValuesText(settings.Gains) + ", denoise " +
                    LayerValuesText(settings.Denoise) + (settings.HoldRange ? ", range held at edges" : ""));
    return lines;
}

bool ReadPresetFile(const std::string& fileName, TFinishSettings& settings, std::string& error)
{
    std::ifstream in(fileName);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream failed. An empty one does not, and goes on
    // to ParsePreset as empty text.
    if (!in) {
        error = "cannot read the preset " + fileName;
        return false;
    }
    if (!ParsePreset(text.str(), settings, error)) {
        error = fileName + ", " + error;
        return false;
    }
    return true;
}

bool WritePresetFile(const std::string& fileName, const TFinishSettings& settings, std::string& error)
{
    return WriteWholeFile(fileName, FormatPreset(settings), error);
}

// Refusals, read errors and a stopped run return early with Error set, before anything is written.
// The cancel flag is true while work may go on; clearing it stops the finishing.
TFinishedStack FinishStackFile(const std::string& rawFile, const std::string& finishedFile,
                               const TFinishSettings& settings, bool overwrite, int threads,
                               const std::atomic<bool>* cancel)
{
    TFinishedStack result;
    result.Raw = rawFile;
    result.Finished = finishedFile;
    std::error_code ec;
    // equivalent sees through links but needs both files to exist; comparing the normalised
    // absolute paths also catches equal names, such as "a/../x.tif" and "x.tif", when it cannot
    // tell.
    if (std::filesystem::equivalent(rawFile, finishedFile, ec) ||
        std::filesystem::absolute(rawFile).lexically_normal() ==
            std::filesystem::absolute(finishedFile).lexically_normal()) {
        result.Error = "the finished copy would replace the stack itself (" + rawFile + "); give another name";
        return result;
    }
    // Set before the overwrite test, so Replaced is also true when the existing file is then left
    // alone.
    result.Replaced = std::filesystem::exists(finishedFile, ec);
    if (!overwrite && result.Replaced) {
        result.Error = finishedFile + " exists already; it is replaced only when asked to";
        return result;
    }
    TStackPlanes stack;
    if (!ReadStackPlanes(rawFile, stack, result.Error))
        return result;
    // Must precede FinishPlanes, which overwrites the planes it is given.
    result.Measure = MeasureStack(stack.Planes, stack.Width, stack.Height, threads);
    if (!FinishPlanes(stack.Planes, stack.Width, stack.Height, settings, result.Measure, threads, result.Report,
                      cancel)) {
        // An empty Problem is how a stopped run is told from one that could not be done.
        result.Error =
            result.Report.Problem.empty() ? "finishing was cancelled" : rawFile + ": " + result.Report.Problem;
        return result;
    }
    (void)WriteStackPlanes(finishedFile, stack, FinishHistory(settings, result.Report, result.Measure), result.Error);
    return result;
}

std::vector<TFinishedStack> FinishStacks(const std::vector<std::string>& files, const TFinishSettings& settings,
                                         bool overwrite, int threads, const std::atomic<bool>* cancel)
{
    std::vector<TFinishedStack> results;
    for (const auto& file : files) {
        // Derived stacks are passed over without an entry, so results can be shorter than files.
        if (IsDerivedStack(file))
            continue;
        // A cleared flag ends the list; files not yet reached get no entry. A file that merely
        // fails keeps its error in its own entry and the next one follows.
        if (cancel && !cancel->load())
            break;
        results.push_back(FinishStackFile(file, FinishedName(file), settings, overwrite, threads, cancel));
    }
    return results;
}

}  // namespace ph
