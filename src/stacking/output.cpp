/*
 * Names and writes finished stacks. SaveStack settles the folder, the format and the brightness
 * mapping, renders the stack, halves it for the smaller drizzle size, and builds a name either
 * from fixed pieces or through ExpandNamePattern. Raw and sharpened files are then written, with
 * header cards from StackCards for FITS, and last the user's follow-up programs are started. The
 * name pieces carry their own "_" (after the prefix, before the others) and the pattern route
 * strips it again, so a change to one side needs the other.
 */
#include "stacking/output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "analysis/filters.h"
#include "recordings/captureTimes.h"
#include "recordings/fitsFiles.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "stacking/afterStack.h"

namespace ph {

namespace {

#ifndef PH_VERSION_TEXT
#define PH_VERSION_TEXT "unknown"
#endif

/// The header cards of a FITS stack: its times, frame count, source and how it was made.
TFitsCards StackCards(const TStackFacts& facts, const std::string& sharpening)
{
    TFitsCards cards;
    cards.Text("DATE", IsoTime(NowTicks(), 0), "UTC time this file was written");
    // Times taken from the frames win over the recording's start; with neither, the header carries
    // no DATE-OBS rather than an invented one.
    if (facts.Times.Known()) {
        cards.Text("DATE-OBS", IsoTime(facts.Times.First), "UTC time of the first frame stacked");
        cards.Text("DATE-END", IsoTime(facts.Times.Last), "UTC time of the last frame stacked");
        cards.Text("DATE-AVG", IsoTime(facts.Times.Mean), "UTC mean time of the frames stacked");
        cards.Text("TIMESYS", "UTC");
    } else if (facts.RecordingStart != 0) {
        cards.Text("DATE-OBS", IsoTime(facts.RecordingStart), "UTC start of the recording");
        cards.Text("TIMESYS", "UTC");
        cards.Comment("The frames carry no times: DATE-OBS is the recording's start from its header.");
    }
    if (facts.FramesCombined > 0)
        cards.Integer("NCOMBINE", facts.FramesCombined, "frames stacked at every point");
    if (!facts.Camera.empty())
        cards.Text("INSTRUME", facts.Camera, "camera");
    if (!facts.Telescope.empty())
        cards.Text("TELESCOP", facts.Telescope);
    if (!facts.Observer.empty())
        cards.Text("OBSERVER", facts.Observer);
    cards.Text("CREATOR", std::string("Pixelharvest ") + PH_VERSION_TEXT, "software that made this stack");
    cards.Text("SWCREATE", std::string("Pixelharvest ") + PH_VERSION_TEXT);
    // Written only when measured, so that an absent card means "not measured" and a 0 means "no
    // offset found".
    if (facts.PlaneOffsets.Measured) {
        const TPlaneOffset& r = facts.PlaneOffsets.Red;
        const TPlaneOffset& b = facts.PlaneOffsets.Blue;
        cards.Real("REDOFFX", r.X, "red against green, x, recording pixels");
        cards.Real("REDOFFY", r.Y, "red against green, y, recording pixels");
        cards.Logical("REDMOVED", r.Shifted, "red plane moved back by its offset");
        cards.Real("BLUOFFX", b.X, "blue against green, x, recording pixels");
        cards.Real("BLUOFFY", b.Y, "blue against green, y, recording pixels");
        cards.Logical("BLUMOVED", b.Shifted, "blue plane moved back by its offset");
    }
    for (const auto& line : facts.History)
        cards.History(line);
    if (!sharpening.empty())
        cards.History(sharpening);
    return cards;
}

// Grey pictures hold the same values in all three planes, so PNG and TIF write R alone, while the
// FITS writer is told by the colour flag. The cards reach only the FITS formats. Tif leaves the
// switch for the last return, which also gives every path a result.
bool WriteImage(const std::string& fileName, const TImgWordRGB& image, bool colour, TOutputFormat format,
                const TFitsCards& cards, std::string& error)
{
    switch (format) {
    case TOutputFormat::Png:
        return colour ? WritePng16(fileName, image, error) : WritePng16(fileName, image.R, error);
    case TOutputFormat::Fits:
        return WriteFits(fileName, image, colour, TFitsSamples::Unsigned16, cards, error);
    case TOutputFormat::FitsFloat:
        return WriteFits(fileName, image, colour, TFitsSamples::Float32, cards, error);
    case TOutputFormat::Tif:
        break;
    }
    return colour ? WriteTiff16(fileName, image, error) : WriteTiff16(fileName, image.R, error);
}

/// The format an explicitly chosen name asks for by its extension.
TOutputFormat FormatOfName(const std::string& fileName, TOutputFormat fitsKind)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char of a non-ASCII name can have.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png")
        return TOutputFormat::Png;
    // The extension cannot tell the two FITS sample kinds apart, so the configured format decides:
    // "moon.FIT" becomes floating point if that is set, and 16-bit under any other setting.
    if (ext == ".fits" || ext == ".fit" || ext == ".fts")
        return fitsKind == TOutputFormat::FitsFloat ? TOutputFormat::FitsFloat : TOutputFormat::Fits;
    return TOutputFormat::Tif;
}

// The parts a pattern may name, shared by the check and the expansion. ExpandNamePattern takes any
// listed part it does not test for as the drizzle part, so a new entry here needs its own case
// there.
constexpr const char* NamePatternParts[] = {"time", "name", "prefix", "set", "quality", "drizzle"};

bool IsSeparator(char c)
{
    return c == '_' || c == '-' || c == '.' || c == ' ';
}

}  // namespace

std::string FormatExtension(TOutputFormat format)
{
    switch (format) {
    case TOutputFormat::Png:
        return ".png";
    case TOutputFormat::Fits:
    case TOutputFormat::FitsFloat:
        return ".fits";
    case TOutputFormat::Tif:
        break;
    }
    return ".tif";
}

std::string NamePatternProblem(const std::string& pattern)
{
    if (pattern.find('/') != std::string::npos)
        return "a name pattern names files, not folders: it cannot hold '/'";
    std::size_t at = 0;
    // Jumps from brace to brace, each time past a complete known part, so a '}' met here has no
    // opening. Positions are reported from 1: "a}b" names character 2.
    while ((at = pattern.find_first_of("{}", at)) != std::string::npos) {
        if (pattern[at] == '}')
            return "a '}' without its '{' at character " + std::to_string(at + 1);
        const auto close = pattern.find('}', at);
        if (close == std::string::npos)
            return "a '{' without its '}' at character " + std::to_string(at + 1);
        const std::string part = pattern.substr(at + 1, close - at - 1);
        if (std::find(std::begin(NamePatternParts), std::end(NamePatternParts), part) == std::end(NamePatternParts))
            return "unknown part {" + part +
                "}; the parts are {time}, {name}, {prefix}, {set}, {quality} and {drizzle}";
        at = close + 1;
    }
    return {};
}

// Copies the pattern, replacing each known part by its value and removing one separator beside an
// empty part. With "{prefix}_{name}_{quality}", only the name "moon" filled: the empty prefix
// drops the "_" after it, "moon_" follows, and the empty quality takes the last "_" off again,
// leaving "moon".
std::string ExpandNamePattern(const std::string& pattern, const TNameParts& parts)
{
    std::string out;
    bool dropNextSeparator = false;  // an empty part at the start drops the separator after it
    bool usedSet = false;
    std::size_t at = 0;
    // A pattern that NamePatternProblem refuses can still arrive from a settings file: an unknown
    // part or a lone brace stays as text, and '/' becomes '_', so that the name stays one file in
    // the output folder.
    auto literal = [&](char c) {
        if (!(dropNextSeparator && IsSeparator(c)))
            out += c == '/' ? '_' : c;
        dropNextSeparator = false;
    };
    while (at < pattern.size()) {
        const auto close = pattern[at] == '{' ? pattern.find('}', at) : std::string::npos;
        const std::string part = close == std::string::npos ? std::string() : pattern.substr(at + 1, close - at - 1);
        if (close == std::string::npos ||
            std::find(std::begin(NamePatternParts), std::end(NamePatternParts), part) == std::end(NamePatternParts)) {
            // Only this one character is taken as text, so a known part further on still expands:
            // "{a{name}" gives "{a" and then the name.
            literal(pattern[at++]);
            continue;
        }
        at = close + 1;
        const std::string& value = part == "time" ? parts.Time
            : part == "name"                      ? parts.Name
            : part == "prefix"                    ? parts.Prefix
            : part == "set"                       ? parts.Set
            : part == "quality"                   ? parts.Quality
                                                  : parts.Drizzle;
        usedSet = usedSet || part == "set";
        if (!value.empty()) {
            out += value;
            dropNextSeparator = false;
        } else if (!out.empty() && IsSeparator(out.back())) {
            out.pop_back();
        } else {
            // Set only while nothing has been written; after other text the following separator is
            // still needed to keep the pieces apart.
            dropNextSeparator = out.empty();
        }
    }
    // A pattern without {set} gets the set at its end, because stacks of different sets would
    // otherwise share one name.
    if (!usedSet && !parts.Set.empty())
        out += (out.empty() ? "" : "_") + parts.Set;
    return out;
}

std::string OutputFolderFor(const TOptions& options, const std::string& recording)
{
    if (!options.OutputFolder.empty())
        return options.OutputFolder;
    // A bare file name has no parent path, so the current folder stands in for it.
    const auto parent = std::filesystem::path(recording).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Trims blanks and adds the joining "_": " moon " becomes "moon_", while blank text gives no
// prefix at all. SaveStack relies on that last "_" when it cuts the prefix for a pattern.
std::string OutputPrefix(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1) + "_";
}

// Cuts the last four characters, a dot and a three-letter extension, and then the folders:
// "/data/moon.ser" gives "moon". A text shorter than four characters gives an empty name.
std::string StackBaseName(const std::string& recording)
{
    std::string name = recording.size() >= 4 ? recording.substr(0, recording.size() - 4) : std::string();
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string QualitySuffix(const TOptions& options, TQualityMeasure measure, int gradientScale, int apCount)
{
    std::string tag;
    if (measure == TQualityMeasure::Edge) {
        // Top, top-right, right, bottom-right, bottom, bottom-left, left, top-left.
        static const int order[8] = {1, 2, 4, 7, 6, 5, 3, 0};
        // One digit per side, clockwise from the top: with only EdgeSides[1] set the tag reads
        // "_e10000000".
        tag = "_e";
        for (int k : order)
            tag += options.EdgeSides[k] ? '1' : '0';
    } else {
        const char letter = measure == TQualityMeasure::Match ? 'm' : measure == TQualityMeasure::Sharpness ? 's' : 'g';
        // For example "_g4" for a gradient scale of 4, which becomes "_g4_ap120" with 120 points.
        tag = std::string("_") + letter + std::to_string(gradientScale);
    }
    return tag + "_ap" + std::to_string(apCount);
}

namespace {

template <typename Image> Image HalfSizeOf(const Image& image)
{
    // In the default rounding mode halves go to the even number, so a width of 5 gives 2 and a
    // width of 7 gives 4.
    const int w = static_cast<int>(std::nearbyint(image.Width * 0.5)),
              h = static_cast<int>(std::nearbyint(image.Height * 0.5));
    Image half;
    SetImageSize(half, w, h);
    ResizeCatmullRom(image.R, w, h, half.R);
    ResizeCatmullRom(image.G, w, h, half.G);
    ResizeCatmullRom(image.B, w, h, half.B);
    return half;
}

}  // namespace

TImgWordRGB HalfSize(const TImgWordRGB& image)
{
    return HalfSizeOf(image);
}

TImgSingleRGB HalfSize(const TImgSingleRGB& image)
{
    return HalfSizeOf(image);
}

// Writes up to two files, the raw stack and its sharpened copy. A failure is returned in Error
// with the files that did succeed in Files. An explicit name overrides the naming rules, sets the
// format by its extension and leaves out the set folder, the sharpened copy and the follow-up
// programs.
TSaveResult SaveStack(const TImageStack& stack, const TOptions& options, const TKernel& kernel,
                      const std::string& folder, const std::string& prefix, const std::string& baseName,
                      const std::string& explicitName, const std::string& tag, const std::string& suffix,
                      const TStackFacts& facts)
{
    TSaveResult result;
    std::string target = folder;
    std::string setPart = tag.empty() ? std::string() : "_" + tag;
    if (explicitName.empty() && !tag.empty() && options.SaveInFolders) {
        target = (std::filesystem::path(folder) / tag).string();
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
        // The folder already names the set, so the file name leaves it out, and {set} in a pattern
        // becomes empty too. A folder that could not be created is not reported here; the writes
        // into it are what fail.
        setPart.clear();
    }
    if (!options.OutputRaw && !options.OutputConvolved)
        return result;
    const TOutputFormat format =
        explicitName.empty() ? options.OutputFormat : FormatOfName(explicitName, options.OutputFormat);
    const std::string ext = FormatExtension(format);
    double low = 0.0, scale = 1.0 / 65535.0;
    // Taken from the full stack before any halving, and used for both the 16-bit and the
    // floating-point picture, so their brightness agrees.
    BrightnessMapping(stack, options, low, scale);
    bool colour = false;
    TImgWordRGB image = StackImage(stack, low, scale, colour);
    // Drizzle: "1.5 X" writes the 3 x stack at half its size, "3.0 X" at its full size. A resampled
    // (200 %) stack carries no drizzle part.
    std::string drizzle;
    const bool half = options.Drizzle == 1 && !options.Resample200;
    if (options.Drizzle > 0 && !options.Resample200) {
        drizzle = options.Drizzle == 1 ? "_Drizzle15" : "_Drizzle30";
        if (half)
            image = HalfSize(image);
    }
    // The names: the usual rule, or the user's pattern (the RAW file's simple name wins over it).
    std::string stem = (std::filesystem::path(target) / (prefix + baseName)).string() + setPart + suffix + drizzle;
    if (explicitName.empty() && !options.NamePattern.empty()) {
        TNameParts parts;
        parts.Time = TenthMinuteTime(facts.MidTime());
        parts.Name = baseName;
        // The parts go in without their joining "_", since the pattern supplies its own
        // separators: "_g4_ap120" is passed as "g4_ap120".
        parts.Prefix = prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);  // without its "_"
        parts.Set = setPart.empty() ? setPart : setPart.substr(1);
        parts.Quality = suffix.empty() ? suffix : suffix.substr(1);
        parts.Drizzle = drizzle.empty() ? drizzle : drizzle.substr(1);
        std::string name = ExpandNamePattern(options.NamePattern, parts);
        // A pattern whose parts are all empty would leave a file with only an extension.
        if (name.empty())
            name = baseName;
        stem = (std::filesystem::path(target) / name).string();
        if (parts.Time.empty() && options.NamePattern.find("{time}") != std::string::npos)
            result.Note = "no capture time is known for " + baseName + ": its stacks' names go without {time}";
    }
    const std::string blend = std::to_string(BlendPercent(options));

    // Records what a write did: the file, or the first error.
    auto kept = [&](bool ok, const std::string& name, const std::string& error) {
        if (ok)
            result.Files.push_back(name);
        else if (result.Error.empty())
            result.Error = error;
    };
    auto write = [&](const std::string& name, const TImgWordRGB& picture, const std::string& sharpening) {
        std::string error;
        const TFitsCards cards = format == TOutputFormat::Fits || format == TOutputFormat::FitsFloat
            ? StackCards(facts, sharpening)
            : TFitsCards();
        kept(WriteImage(name, picture, colour, format, cards, error), name, error);
    };
    if (options.OutputRaw) {
        // An explicit name is used exactly as given, without adding an extension. The simple name
        // applies to the raw file alone; the sharpened copy keeps the full stem, with its set and
        // quality parts.
        const std::string name = !explicitName.empty() ? explicitName
            : options.SimpleFilename ? (std::filesystem::path(target) / (prefix + baseName)).string() + ext
                                     : stem + ext;
        if (format == TOutputFormat::FitsFloat) {
            // The floating-point file keeps what 16 bits would round away.
            TImgSingleRGB exact = StackImageFloat(stack, low, scale, colour);
            if (half)
                exact = HalfSize(exact);
            std::string error;
            kept(WriteFits(name, exact, colour, StackCards(facts, {}), error), name, error);
        } else {
            write(name, image, std::string());
        }
    }
    std::string sharpened;
    if (options.OutputConvolved && explicitName.empty()) {
        sharpened = stem + "_conv" + ext;
        // Sharpened after the halving, so the kernel acts on the pixels of the written size. It
        // starts from the 16-bit image even when the file holds floating-point samples.
        write(sharpened, SharpenAndBlend(image, kernel, BlendPercent(options)),
              "Sharpened copy: the 5 x 5 sharpening kernel applied, " + blend + " % of the raw stack blended back");
    }
    // The programs the user hands finished stacks to (not for a stack saved under a chosen name).
    if (explicitName.empty() && result.Error.empty()) {
        // The raw file is written first and no error has occurred, so it is the front entry;
        // without that condition Files could be empty or begin with the sharpened copy.
        const std::string raw = options.OutputRaw ? result.Files.front() : std::string();
        for (const auto& argv : AfterStackCommands(options, raw, options.OutputConvolved ? sharpened : std::string())) {
            std::string error;
            (void)StartDetached(argv, error);  // a missing program changes nothing about the stack
        }
    }
    return result;
}

}  // namespace ph
