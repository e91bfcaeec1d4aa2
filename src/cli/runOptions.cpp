/*
 * Builds the command-line options of a run and turns each one met in parsing into a deferred
 * change of the settings. CLI11 checks the typed text first; a callback then appends a closure
 * over that text to the flags' list of changes. The settings stay untouched until that list is
 * applied in order, so of two contradicting options the later wins. Setters parse the checked text
 * again and report no errors, so a setter and its check must accept the same texts. A few values
 * bypass the list and go straight into the flags object, which must outlive the parsing.
 */
#include "cli/runOptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/surfaceStabilisation.h"
#include "cli/commandLine.h"
#include "stacking/output.h"

namespace ph::cli {

namespace {

using TChange = std::function<void(TRunSettings&)>;
using TSetter = std::function<void(TRunSettings&, const std::string&)>;

// Reads text that a check has already accepted as a whole number. The result of the parse is
// ignored, and the cast loses nothing only because the callers' checks keep the value at or below
// INT32_MAX. An option that uses this needs such a check, and one that also takes "auto" must sort
// that word out first.
int Whole(const std::string& text)
{
    long long v = 0;
    ParseWholeNumber(text, v);
    return static_cast<int>(v);
}

/// Adds options to one help group; each records its change to the settings when it is met.
struct TOptionAdder {
    // Both are references to objects of the caller, so an adder can be passed by value: each copy
    // still adds to the same command and records into the same flags.
    CLI::App& Command;
    TRunFlags& Flags;
    std::string Group;

    // Registers an option that takes a value and returns it, so that the caller can chain a check.
    // CLI11 runs the check before the callback, so set meets only accepted text where a check was
    // added.
    CLI::Option* Value(const std::string& name, const std::string& type, const std::string& help, TSetter set)
    {
        // The callback lives on in the command after this adder is gone, so it captures the
        // address of the flags object and not this.
        TRunFlags* flags = &Flags;
        CLI::Option* option = Command.add_option_function<std::string>(
            name,
            [flags, set = std::move(set)](const std::string& value) {
                // Both set and value are copied into the change, because it runs later, when value
                // no longer exists, and because the option may be given again.
                flags->Changes.push_back([set, value](TRunSettings& s) { set(s, value); });
            },
            Wrapped(help));
        // Without trigger_on_parse CLI11 would run the callbacks after parsing, in the order the
        // options were added and not the order typed; "--crop --expand" and "--expand --crop"
        // would then end the same way. With it each occurrence is recorded where it stands.
        option->type_name(type)->trigger_on_parse()->group(Group);
        return option;
    }

    // Registers an option without a value. Each occurrence records the same change again, which is
    // harmless as long as the change just assigns fixed values, as the ones in this file do.
    CLI::Option* Flag(const std::string& name, const std::string& help, TChange change)
    {
        TRunFlags* flags = &Flags;
        CLI::Option* option = Command.add_flag_callback(
            name, [flags, change = std::move(change)] { flags->Changes.push_back(change); }, Wrapped(help));
        option->trigger_on_parse()->group(Group);
        return option;
    }
};

// Turns a comma-separated list of names into eight switches, true for each name found. For
// "top,left" the loop finds entries 1 and 3 of the table and sets those two. Names must match
// exactly; a repeated one changes nothing, while an empty text or an empty part makes the whole
// list fail.
bool ParseEdgeSides(const std::string& text, std::array<bool, 8>& sides)
{
    // The position in this table is the index into the result, running row by row over a 3 x 3
    // field without its centre. Reordering it would silently change which side each stored switch
    // belongs to.
    static const char* const names[8] = {"topleft", "top",        "topright", "left",
                                         "right",   "bottomleft", "bottom",   "bottomright"};
    // Collected apart, so that sides keeps its old content when a later name turns out to be
    // unknown.
    std::array<bool, 8> chosen{};
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto* it = std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
        if (it == std::end(names))
            return false;
        chosen[it - std::begin(names)] = true;
        if (comma == std::string::npos)
            break;
        // After a trailing comma, as in "top,", start equals the length. substr still allows that
        // and gives an empty name, which matches no table entry.
        start = comma + 1;
    }
    sides = chosen;
    return true;
}

// Maps a mode name to the number stored in ChosenColorMode; some modes have several spellings. The
// result -1 marks an unknown name, and the check of --color counts on real modes being zero or
// more, so a new mode must not get a negative number.
int ColourModeFromName(const std::string& name)
{
    if (name == "auto")
        return 99;
    if (name == "mono" || name == "gray" || name == "grayscale")
        return 0;
    if (name == "rgb" || name == "color" || name == "colour")
        return 1;
    if (name == "rggb")
        return 8;
    if (name == "grbg")
        return 9;
    if (name == "gbrg")
        return 10;
    if (name == "bggr")
        return 11;
    return -1;
}

// Accepts "fit" or a size whose sides are multiples of 8, since the setter stores them divided by
// 8 and would drop a remainder: 404x400 fails because 404 % 8 is 4. ParseSize has to come first,
// as the tests after it read what it wrote into w and h.
bool WindowSize(const std::string& text)
{
    int w = 0, h = 0;
    return text == "fit" ||
        (ParseSize(text, w, h) && w % 8 == 0 && h % 8 == 0 && w >= 96 && w <= 2400 && h >= 48 && h <= 2000);
}

// The defaults quoted in the help, here and in the other groups, are only text. An option that is
// not given records no change, so the setting keeps the value it had before, for example from the
// settings file.
void AddInputOptions(TOptionAdder add)
{
    // The upper limit is INT32_MAX because Whole narrows the number to an int.
    add.Value("--first-frame", "N", "first frame to use (default 0)",
              [](TRunSettings& s, const std::string& v) { s.Options.EditMinFrame = Whole(v); })
        ->check(WholeNumber(0, INT32_MAX));
    add.Value("--last-frame", "N", "end of the frame range (default 999999, i.e. all)",
              [](TRunSettings& s, const std::string& v) { s.Options.EditMaxFrame = Whole(v); })
        ->check(WholeNumber(0, INT32_MAX));
    // Check and setter use the same mapping, so a name added there is accepted and stored without
    // further changes here, apart from the help and the message.
    add.Value("--color", "MODE", "auto, mono, rgb, rggb, grbg, gbrg or bggr (default auto)",
              [](TRunSettings& s, const std::string& v) { s.Options.ChosenColorMode = ColourModeFromName(v); })
        ->check(Shaped([](const std::string& v) { return ColourModeFromName(v) >= 0; },
                       "auto, mono, rgb, rggb, grbg, gbrg or bggr"));
    add.Value("--dark", "FILE", "master dark (TIF, PNG, JPEG, BMP or FITS) subtracted from every frame",
              [](TRunSettings& s, const std::string& v) { s.DarkFile = v; })
        ->check(ExistingFile());
    add.Value("--flat", "FILE", "master flat (TIF, PNG, JPEG, BMP or FITS) every frame is divided by",
              [](TRunSettings& s, const std::string& v) { s.FlatFile = v; })
        ->check(ExistingFile());
    add.Value("--ser-multiplier", "N", "force the SER sample scale (default: automatic)",
              [](TRunSettings& s, const std::string& v) { s.Options.SerMultiplier = Whole(v); })
        ->check(WholeNumber(0, 65536));
    add.Value("--window", "WxH|fit",
              "frame window (multiples of 8, from 96x48 to 2400x2000, default 400x400, grown in planet mode to "
              "hold an object larger than it); fit: the object's extent on frames spread through the first "
              "recording plus a margin (planet mode); a size given here stays as given",
              [](TRunSettings& s, const std::string& v) {
                  int w = 0, h = 0;
                  // Both flags are written each time, so exactly one of them holds after a
                  // --window, whatever an earlier one had set.
                  s.WindowFit = v == "fit";
                  s.WindowTyped = !s.WindowFit;
                  if (!s.WindowFit && ParseSize(v, w, h)) {
                      // The size is kept in units of 8 pixels: 640x480 becomes 80 and 60. With
                      // "fit" the earlier numbers stay in place and only the flags change.
                      s.Options.TrackWidth = w / 8;
                      s.Options.TrackHeight = h / 8;
                  }
              })
        ->check(Shaped(WindowSize, "WxH in multiples of 8, from 96x48 to 2400x2000, or fit"));
    // The last branch of the setter stands for "off", the only word left once the check has
    // limited the text to three.
    add.Value("--buffering", "on|off|auto",
              "keep prepared frames in memory between stages; auto (the default) keeps them where preparing a "
              "frame again costs more than holding it, as measured on this machine before the analysis (the log "
              "gives both figures)",
              [](TRunSettings& s, const std::string& v) { s.BufferingMode = v == "on" ? 1
                                                              : v == "auto"           ? 2
                                                                                      : 0; })
        ->check(OneOf({"on", "off", "auto"}));
    add.Flag("--surface", "solar/lunar surface mode instead of planet mode",
             [](TRunSettings& s) { s.Options.SurfaceMode = true; });
    // --expand and --crop write the same field with opposite values, so the last one given
    // decides. The other on and off pairs in this file work the same way.
    add.Flag("--expand", "surface mode: grow the window by the drift (default)",
             [](TRunSettings& s) { s.Options.SurfaceExpand = true; });
    add.Flag("--crop", "surface mode: shrink the window by the drift",
             [](TRunSettings& s) { s.Options.SurfaceExpand = false; });
    add.Flag("--jumpy", "surface mode: wider search, frames strictly in order",
             [](TRunSettings& s) { s.Options.JumpyRecordings = true; });
    // The check parses into throwaway variables and the setter into the settings, so a malformed
    // pair is refused before AnchorX and AnchorY are touched.
    add.Value("--anchor", "X,Y", "surface mode: anchor offset from the frame centre, binned (4 x 4) pixels",
              [](TRunSettings& s, const std::string& v) { ParsePair(v, s.Options.AnchorX, s.Options.AnchorY); })
        ->check(Shaped(
            [](const std::string& v) {
                int x = 0, y = 0;
                return ParsePair(v, x, y);
            },
            "X,Y (binned pixels from the frame centre)"));
    // The key from 1 to 9 is not stored itself; AnchorDivisorForKey turns it into the divisor that
    // the settings hold.
    add.Value("--anchor-size", "1..9", "surface mode: anchor size, 1 smallest .. 9 largest (default 5)",
              [](TRunSettings& s, const std::string& v) { s.Options.AnchorDivisor = AnchorDivisorForKey(Whole(v)); })
        ->check(WholeNumber(1, 9));
}

void AddQualityOptions(TOptionAdder add)
{
    add.Value("--estimator", "gradient|sharpness|match|edge",
              "quality measure (default match); gradient: the mean squared gradient between blocks; sharpness: the "
              "gradient measured against each frame's own light "
              "and noise, for thin cloud and faint targets; match: how much of the recording's common detail the "
              "frame shows where its mean shows it, for steady seeing",
              [](TRunSettings& s, const std::string& v) {
                  // Gradient is the fallback of this chain, reached just for "gradient" because
                  // the check lets no other word through. A word added to the check alone would
                  // quietly select the gradient.
                  SetQualityMeasure(s.Options,
                                    v == "edge"            ? TQualityMeasure::Edge
                                        : v == "match"     ? TQualityMeasure::Match
                                        : v == "sharpness" ? TQualityMeasure::Sharpness
                                                           : TQualityMeasure::Gradient);
              })
        ->check(OneOf({"gradient", "sharpness", "match", "edge"}));
    add.Value("--noise-robust", "N", "block size of the gradient measure, 2..6 (default 3)",
              [](TRunSettings& s, const std::string& v) { s.Options.GradientScaleControl = Whole(v); })
        ->check(WholeNumber(2, 6));
    // The setter writes all eight switches, so a second --edge-sides replaces the first list
    // instead of adding to it.
    add.Value("--edge-sides", "LIST",
              "limb sides the edge measure uses, comma separated from topleft, top, topright, left, right, "
              "bottomleft, bottom, bottomright (default all)",
              [](TRunSettings& s, const std::string& v) { ParseEdgeSides(v, s.Options.EdgeSides); })
        ->check(Shaped(
            [](const std::string& v) {
                std::array<bool, 8> sides{};
                return ParseEdgeSides(v, sides);
            },
            "names from topleft, top, topright, left, right, bottomleft, bottom, bottomright, separated by commas"));
    add.Flag("--local", "rank frames per alignment point (default)",
             [](TRunSettings& s) { s.Options.LocalQuality = true; });
    add.Flag("--global", "rank frames for the whole frame", [](TRunSettings& s) { s.Options.LocalQuality = false; });
    add.Flag("--vtr", "variable transparency recovery", [](TRunSettings& s) { s.Options.VariableTransparency = true; });
    add.Flag("--no-artifacts", "keep frames with horizontal or vertical artifacts and duplicates",
             [](TRunSettings& s) { s.Options.DetectArtifacts = false; });
    add.Flag("--artifacts", "leave frames with artifacts and duplicates out (default)",
             [](TRunSettings& s) { s.Options.DetectArtifacts = true; });
    add.Value("--reference-frames", "N|auto", "frames that build the reference image (default auto)",
              [](TRunSettings& s, const std::string& v) {
                  // The automatic choice has a switch of its own, and "auto" leaves ReferenceCount
                  // as it was. A number clears the switch as well, so after "auto" followed by 50
                  // the count of 50 is in force.
                  s.Options.AutoReferenceSize = v == "auto";
                  if (v != "auto")
                      s.Options.ReferenceCount = Whole(v);
              })
        ->check(WholeNumberOrAuto(1, 1000000));
}

void AddPointOptions(TOptionAdder add)
{
    add.Value("--ap-size", "N|auto",
              "alignment point size, 20..400; auto (the default) measures the scale of the recording's local "
              "turbulence on a sample of its best frames and sizes the points by it (70 where it cannot)",
              [](TRunSettings& s, const std::string& v) {
                  // A typed size has to clear the automatic switch, or an "auto" from the settings
                  // file would stay on beside it.
                  s.Options.APSizeAuto = v == "auto";
                  if (v != "auto")
                      s.Options.APSize = Whole(v);
              })
        ->check(WholeNumberOrAuto(20, 400));
    add.Value("--min-bright", "N|auto",
              "grid placement skips areas darker than this, 0..245 (default 30); auto takes a quarter of the "
              "object's peak on the frame the grid is placed on",
              [](TRunSettings& s, const std::string& v) {
                  // 0 is a valid threshold and cannot double as the sign for "auto", hence the
                  // separate switch.
                  s.Options.MinBrightAuto = v == "auto";
                  if (v != "auto")
                      s.Options.MinBright = Whole(v);
              })
        ->check(WholeNumberOrAuto(0, 245));
    add.Flag("--replace", "a grid or list replaces the points (default)",
             [](TRunSettings& s) { s.Options.ReplaceAPs = true; });
    add.Flag("--no-replace", "a grid or list adds to the points",
             [](TRunSettings& s) { s.Options.ReplaceAPs = false; });
    add.Value("--aps", "FILE",
              "alignment points from a text file, one \"x y [size]\" per line (window pixels), instead of the grid",
              [](TRunSettings& s, const std::string& v) { s.ApsFile = v; })
        ->check(ExistingFile());
    add.Flag("--hq-refine",
             "refine alignment at full resolution (mono and RGB recordings; the settings file's default: on, as in "
             "the desktop program)",
             [](TRunSettings& s) { s.Options.HQRefine = true; });
    add.Flag("--no-hq-refine", "alignment at half resolution only",
             [](TRunSettings& s) { s.Options.HQRefine = false; });
}

/// --frames and --percent: up to four stack sets, each 0..maximum.
void StackSetOption(TOptionAdder& add, const std::string& name, const std::string& type, const std::string& help,
                    int maximum, std::array<int, 4>& (*sets)(TOptions&))
{
    // The function sets picks the array out of the options, so one helper serves both fields. The
    // closures copy maximum and sets, because this call is over when they run. ParseStackSets
    // writes all four entries: "100,500" leaves 100, 500, 0, 0, and whatever the settings file or
    // an earlier use of the option had put there is gone.
    add.Value(name, type, help,
              [maximum, sets](TRunSettings& s, const std::string& v) { ParseStackSets(v, maximum, sets(s.Options)); })
        ->check(Shaped(
            [maximum](const std::string& v) {
                // Parsed only to judge the text. Check and setter share the same maximum, so what
                // passes here cannot fail there.
                std::array<int, 4> values{};
                return ParseStackSets(v, maximum, values);
            },
            "up to four whole numbers from 0 to " + std::to_string(maximum) + " separated by commas"));
}

void AddStackingOptions(TOptionAdder add)
{
    // The lambda spells out its reference return type because it would otherwise return a copy,
    // and the parsed values have to land in the options themselves. --frames and --percent fill
    // different arrays, so neither clears the other.
    StackSetOption(add, "--frames", "N[,N...]", "stack sets by frame count (up to four; others off; 0 = off)", 99999,
                   [](TOptions& o) -> std::array<int, 4>& { return o.StackFrames; });
    StackSetOption(add, "--percent", "P[,P...]", "stack sets by percentage of the frames (up to four; others off)", 100,
                   [](TOptions& o) -> std::array<int, 4>& { return o.StackPercents; });
    add.Flag("--subpixel", "add mono frames at their sub-pixel shift (default)",
             [](TRunSettings& s) { s.Options.SubPixelStacking = true; });
    // CLI11 reads the comma as separating two names of one option, so both spellings record the
    // same change.
    add.Flag("--whole-pixel,--no-subpixel", "add frames at the nearest whole pixel",
             [](TRunSettings& s) { s.Options.SubPixelStacking = false; });
    add.Value("--resampling", "cubic|lanczos3",
              "kernel that samples frames at their sub-pixel shift: Lanczos-3 (default), which keeps the finest "
              "detail, or Catmull-Rom's cubic, which softens it a little",
              [](TRunSettings& s, const std::string& v) {
                  s.Options.Resampling = v == "lanczos3" ? TResampling::Lanczos3 : TResampling::CatmullRom;
              })
        ->check(OneOf({"cubic", "lanczos3"}));
    // The stored number is a choice and not the scale: "off" gives 0, "1.5" gives 1 and "3" gives
    // 2.
    add.Value("--drizzle", "off|1.5|3",
              "drizzle: stacks on a 3 x finer grid, written at 1.5 x (\"_Drizzle15\") or 3 x (\"_Drizzle30\"); for "
              "undersampled recordings",
              [](TRunSettings& s, const std::string& v) { s.Options.Drizzle = v == "off" ? 0
                                                              : v == "1.5"               ? 1
                                                                                         : 2; })
        ->check(OneOf({"off", "1.5", "3"}));
    // 0.0 stands for the automatic drop; it lies below the smallest share the check allows, so it
    // cannot be mistaken for a typed one. std::stod throws on text that is no number, which the
    // check keeps from happening.
    add.Value("--drizzle-drop", "auto|F",
              "drizzle's drop: the share of a recording pixel each sample is spread over on the finer grid, "
              "0.2..1; auto (the default) chooses it from the frames stacked per point and the recording's sampling",
              [](TRunSettings& s, const std::string& v) { s.Options.DrizzleDrop = v == "auto" ? 0.0 : std::stod(v); })
        ->check(Shaped(
            [](const std::string& v) {
                double d = 0.0;
                char tail = 0;
                // sscanf returns how many items it stored: "0.5" gives 1, while "0.5x" also fills
                // tail, gives 2 and is refused. A "nan" gets through the scan but fails the range
                // comparisons.
                return v == "auto" || (std::sscanf(v.c_str(), "%lf%c", &d, &tail) == 1 && d >= 0.2 && d <= 1.0);
            },
            "auto or a share from 0.2 to 1"));
    add.Flag("--classic-drizzle",
             "drizzle as first built: each sample spread over its whole 3 x 3 block with disc-overlap weights",
             [](TRunSettings& s) { s.Options.DrizzleClassic = true; });
    add.Flag("--resample200", "frames interpolated onto a 2 x finer grid (no drizzle part in the name)",
             [](TRunSettings& s) { s.Options.Resample200 = true; });
    add.Flag("--plane-align",
             "measure a colour stack's red and blue planes against green and move them back by their offset "
             "(atmospheric dispersion; default)",
             [](TRunSettings& s) { s.Options.AlignColourPlanes = true; });
    add.Flag("--no-plane-align", "leave a colour stack's planes where the stacking put them",
             [](TRunSettings& s) { s.Options.AlignColourPlanes = false; });
    add.Flag("--sigma-clip", "three stacking passes with sigma clipping",
             [](TRunSettings& s) { s.Options.SigmaClipping = true; });
}

// The kind decides which options exist at all: --finish is added for every command but Analyse,
// and the table, graph and map outputs for Analyse alone.
void AddOutputOptions(TOptionAdder add, TRunCommand kind)
{
    // The address is that of the caller's object, not of anything inside add, which is a copy that
    // ends with this function.
    TRunFlags* flags = &add.Flags;
    // The function given to each runs while CLI11 parses and not with the recorded changes, so
    // OutputDirGiven is known before the settings are touched. It tells a folder typed on the
    // command line apart from one the settings already held.
    add.Value("--output-dir", "DIR", "where stacks are written (default: the recording's folder)",
              [](TRunSettings& s, const std::string& v) { s.Options.OutputFolder = v; })
        ->check(ExistingFolder())
        ->each([flags](const std::string&) { flags->OutputDirGiven = true; });
    add.Value("--format", "tif|png|fits|fits-float",
              "output format: 16-bit TIF (default) or PNG, FITS with 16-bit or 32-bit floating-point samples "
              "(FITS stacks carry their frames' times, frame count and source in the header)",
              [](TRunSettings& s, const std::string& v) {
                  s.Options.OutputFormat = v == "png" ? TOutputFormat::Png
                      : v == "fits"                   ? TOutputFormat::Fits
                      : v == "fits-float"             ? TOutputFormat::FitsFloat
                                                      : TOutputFormat::Tif;
              })
        ->check(OneOf({"tif", "png", "fits", "fits-float"}));
    // A CLI11 validator returns its complaint as text, and an empty text means accepted, so the
    // result of NamePatternProblem is passed on as it is.
    add.Value("--name-pattern", "PATTERN",
              "name stacks by PATTERN instead of the usual rule, from the parts {time} (the stacked frames' mean "
              "time as 2026-12-16-1940_7, tenths of a minute), {name}, {prefix}, {set}, {quality}, {drizzle}; "
              "'' for the usual rule. Without {set} the set is added at the end",
              [](TRunSettings& s, const std::string& v) { s.Options.NamePattern = v; })
        ->check(CLI::Validator([](std::string& v) { return NamePatternProblem(v); }, ""));
    add.Flag("--sharpened", "also write the sharpened copy \"_conv\"",
             [](TRunSettings& s) { s.Options.OutputConvolved = true; });
    add.Flag("--no-sharpened", "write no sharpened copy", [](TRunSettings& s) { s.Options.OutputConvolved = false; });
    // Stored in steps of five percent: 50 becomes 10 and 95 becomes 19. The division truncates, so
    // 52 gives 10 as well.
    add.Value("--blend", "N", "raw share of the sharpened copy in percent, 0..95 in steps of 5 (default 50)",
              [](TRunSettings& s, const std::string& v) { s.Options.BlendSpin = Whole(v) / 5; })
        ->check(WholeNumber(0, 95));
    add.Value("--normalize", "N", "normalise dark and white points, white at N % (5..100; planet mode)",
              [](TRunSettings& s, const std::string& v) {
                  // Giving a white point also switches normalising on, so the option needs no
                  // companion flag.
                  s.Options.NormalizeStack = true;
                  s.Options.StackBrightness = Whole(v);
              })
        ->check(WholeNumber(5, 100));
    add.Flag("--folders", "write each stack set into its own folder (settings default: on)",
             [](TRunSettings& s) { s.Options.SaveInFolders = true; });
    add.Flag("--no-folders", "write every stack set beside the recording",
             [](TRunSettings& s) { s.Options.SaveInFolders = false; });
    // No check is attached, so an empty text is recorded too and replaces a prefix that the
    // settings held.
    add.Value("--prefix", "TEXT", "put TEXT_ before every stack's name",
              [](TRunSettings& s, const std::string& v) { s.Options.OutputPrefix = v; });
    add.Flag("--simple-filename", "name the RAW stack after the recording only (later sets overwrite it)",
             [](TRunSettings& s) { s.Options.SimpleFilename = true; });
    add.Value("--kernel", "FILE.acf", "sharpening kernel (Photoshop custom filter)",
              [](TRunSettings& s, const std::string& v) { s.KernelFile = v; })
        ->check(ExistingFile());
    if (kind != TRunCommand::Analyse)
        add.Value("--finish", "PRESET",
                  "also write a finished copy \"_finished\" of every raw stack with the finishing preset PRESET "
                  "(deconvolution and wavelet layers; see finish --save-preset); the raw stack is kept",
                  [](TRunSettings& s, const std::string& v) { s.FinishPreset = v; })
            ->check(ExistingFile());
    add.Value("--report", "FILE.json", "write stage times, counts and the files written",
              [](TRunSettings& s, const std::string& v) { s.ReportFile = v; });
    // What follows is for Analyse alone; an option meant for all commands has to be added above
    // this return.
    if (kind != TRunCommand::Analyse)
        return;
    add.Value("--csv", "FILE", "write the per-frame table to FILE instead of printing it",
              [](TRunSettings& s, const std::string& v) { s.CsvFile = v; });
    add.Flag("--json",
             "print the per-frame results (quality, rank, enabled, artifacts) and the counts as one JSON document "
             "instead of the table",
             [](TRunSettings& s) { s.Json = true; });
    add.Value("--graph", "FILE.png", "write the quality graph",
              [](TRunSettings& s, const std::string& v) { s.GraphFile = v; });
    add.Value("--graph-size", "WxH", "size of the graph picture, at least 100x60 (default 480x200)",
              [](TRunSettings& s, const std::string& v) { ParseSize(v, s.GraphWidth, s.GraphHeight); })
        ->check(Shaped(
            [](const std::string& v) {
                int w = 0, h = 0;
                // w and h hold the typed numbers only once ParseSize has succeeded, so it must
                // stay first. The upper limit of 4000 appears in the check's message but not in
                // the option's help.
                return ParseSize(v, w, h) && w >= 100 && h >= 60 && w <= 4000 && h <= 4000;
            },
            "WxH from 100x60 to 4000x4000"));
    add.Value("--ap-map", "FILE.png", "write the best frame with the alignment points placed on it",
              [](TRunSettings& s, const std::string& v) { s.ApMapFile = v; });
}

void AddGeneralOptions(TOptionAdder add)
{
    add.Value("--threads", "N", "worker threads (default: one per processor)",
              [](TRunSettings& s, const std::string& v) { s.Options.ThreadCount = Whole(v); })
        ->check(WholeNumber(1, 1024));
    // --settings and --save-settings are bound straight to the flags object and are not recorded
    // as changes. The changes go on top of the settings file, so its path has to be known before
    // the first of them runs.
    add.Command
        .add_option("--settings", add.Flags.SettingsFile,
                    Wrapped("settings file to read (default: Pixelharvest.ini beside the program when its folder is "
                            "writable, else in $XDG_CONFIG_HOME/pixelharvest/)"))
        ->type_name("FILE")
        ->group(add.Group);
    add.Command
        .add_flag("--save-settings", add.Flags.SaveSettings,
                  "write the options of this run back into the settings file")
        ->group(add.Group);
    add.Flag("--quiet", "print nothing but errors", [](TRunSettings& s) {
        // Each of --quiet and --verbose clears the other's field, so the two cannot both be on
        // after either flag, and the last one given wins.
        s.Quiet = true;
        s.Verbose = false;
    });
    add.Flag("--verbose",
             "also the progress of each stage in tenths when the output is not a terminal (a log file, CI), and the "
             "memory use as it changes",
             [](TRunSettings& s) {
                 s.Verbose = true;
                 s.Quiet = false;
             });
}

}  // namespace

// Reads one part per turn and succeeds at the part with no comma after it. "100,500" fills the
// first two entries and leaves the zeros of parsed in the rest. With "1,2,3,4,5" a comma still
// follows the fourth part, so the loop runs out and the text is refused. The caller's array is
// written only on success.
bool ParseStackSets(const std::string& text, int maximum, std::array<int, 4>& values)
{
    std::array<int, 4> parsed{};
    std::size_t start = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto comma = text.find(',', start);
        long long v = 0;
        if (!ParseWholeNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v) ||
            v < 0 || v > maximum)
            return false;
        // The range was tested while v was still a long long, so the cast cannot lose anything:
        // maximum is itself an int.
        parsed[k] = static_cast<int>(v);
        if (comma == std::string::npos) {
            values = parsed;
            return true;
        }
        start = comma + 1;
    }
    return false;
}

namespace {

/// Numbers separated by commas, at least minimum and at most maximum of them.
bool ParseNumbers(const std::string& text, std::size_t minimum, std::size_t maximum, std::vector<double>& numbers)
{
    // The vector is filled as the parts are read, so after a failure it may hold the parts before
    // the bad one. A caller has to look at the result or know that the text was checked with the
    // same limits.
    numbers.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        // The last part ends where the text ends; start then becomes one more than the length and
        // the loop stops. After a trailing comma start equals the length instead, and one more
        // turn meets an empty part and fails.
        const auto comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        // strtod stops at the first character it cannot use, so end must have reached the end of
        // the part: "12abc" fails. The empty part needs its own test, because there end equals
        // both start and finish and looks like a full read. isfinite turns away "inf", "nan" and
        // numbers too large for a double, such as 1e999.
        if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(value))
            return false;
        numbers.push_back(value);
        start = comma + 1;
    }
    return numbers.size() >= minimum && numbers.size() <= maximum;
}

// Limits how many numbers there are but not how large they may be; options with a range need a
// check of their own.
CLI::Validator Numbers(std::size_t minimum, std::size_t maximum, const std::string& wants)
{
    return Shaped(
        [minimum, maximum](const std::string& v) {
            std::vector<double> numbers;
            return ParseNumbers(v, minimum, maximum, numbers);
        },
        wants);
}

// Turns degrees into the whole hundredths that the settings hold: 12.5 becomes 1250. The clamp to
// 3600 degrees either way keeps the result within 360000, far inside an int, so an angle of 5000
// is stored as 360000 without an error. The input must not be nan, which ParseNumbers refuses.
int Hundredths(double degrees)
{
    return static_cast<int>(std::lround(std::clamp(degrees, -3600.0, 3600.0) * 100.0));
}

/// One number from minimum to maximum.
CLI::Validator NumberWithin(double minimum, double maximum, const std::string& wants)
{
    return Shaped(
        [minimum, maximum](const std::string& v) {
            // Asking for exactly one part refuses "1,2", and n[0] may be read only because
            // ParseNumbers is tested first. Both limits are themselves allowed.
            std::vector<double> n;
            return ParseNumbers(v, 1, 1, n) && n[0] >= minimum && n[0] <= maximum;
        },
        wants);
}

/// A directional blur before measuring: --vertical-blur or --horizontal-blur SIGMA.
void BlurOption(TOptionAdder& add, const std::string& name, const std::string& direction,
                void (*set)(TOptions&, double sigma))
{
    // strtod needs no error handling here, because the check has already read the same text to its
    // end. The parameter set is a plain function pointer, so the lambdas passed for it cannot
    // capture anything.
    add.Value(name, "SIGMA", "blur every frame " + direction + " before it is measured (sigma 0.5..10 pixels)",
              [set](TRunSettings& s, const std::string& v) { set(s.Options, std::strtod(v.c_str(), nullptr)); })
        ->check(NumberWithin(0.5, 10, "a sigma from 0.5 to 10"));
}

/// The experimental window's features: derotation (also remembered in the settings file's
/// [AltAz] section, honoured unless --no-derotate), directional blurs before measuring, and the
/// horizontal-only quality measure.
void AddExperimentalOptions(TOptionAdder add)
{
    add.Value("--derotate", "FIRST,LAST",
              "rotate every frame back by an angle growing from FIRST on the first frame to LAST on the last "
              "(degrees)",
              [](TRunSettings& s, const std::string& v) {
                  // n has exactly two entries after the parse, since the check uses the same
                  // limits; with looser limits there, n[1] could lie beyond the vector. "0,12.5"
                  // stores 0 and 1250.
                  std::vector<double> n;
                  ParseNumbers(v, 2, 2, n);
                  s.Options.DerotationActive = true;
                  s.Options.DerotationFirst = Hundredths(n[0]);
                  s.Options.DerotationLast = Hundredths(n[1]);
              })
        ->check(Numbers(2, 2, "two angles in degrees separated by a comma"));
    add.Value("--field-rotation", "LAT,AZ,ALT,SECONDS[,FIRST]",
              "derotate an alt-azimuth recording: the field rotation at observer latitude LAT for an object at "
              "azimuth AZ and altitude ALT over a recording of SECONDS, starting at FIRST degrees (default 0)",
              [](TRunSettings& s, const std::string& v) {
                  std::vector<double> n;
                  ParseNumbers(v, 4, 5, n);
                  const double first = n.size() > 4 ? n[4] : 0.0;
                  s.Options.DerotationActive = true;
                  s.Options.DerotationFirst = Hundredths(first);
                  // The rotation is added to the first angle before rounding, so the sum is
                  // rounded once. With a first angle of 10 and a computed rotation of 3.5 degrees,
                  // 1000 and 1350 are stored. These are the same fields that --derotate writes, so
                  // the later of the two options replaces the other.
                  s.Options.DerotationLast = Hundredths(first + FieldRotationDegrees(n[0], n[1], n[2], n[3]));
              })
        ->check(Shaped(
            [](const std::string& v) {
                std::vector<double> n;
                // The altitude excludes 90 itself, unlike the latitude, because field rotation
                // grows without bound towards the zenith. The azimuth n[1] may be any finite
                // angle. Reading n relies on ParseNumbers having found at least four numbers.
                return ParseNumbers(v, 4, 5, n) && std::abs(n[0]) <= 90 && std::abs(n[2]) < 90 && n[3] >= 0 &&
                    n[3] <= 3600;
            },
            "latitude (-90..90), azimuth, altitude (-90..90, not 90), seconds (0..3600) and optionally the first "
            "angle, separated by commas"));
    // Only the switch is cleared and the angles stay as they are; a --derotate typed after this
    // sets the switch again.
    add.Flag("--no-derotate", "no derotation, also when the settings file remembers one",
             [](TRunSettings& s) { s.Options.DerotationActive = false; });
    // Switch and sigma are set together, and each direction has fields of its own, so both blurs
    // can be asked for in one run.
    BlurOption(add, "--vertical-blur", "vertically", [](TOptions& o, double sigma) {
        o.VerticalBlur = true;
        o.VerticalSigma = sigma;
    });
    BlurOption(add, "--horizontal-blur", "horizontally", [](TOptions& o, double sigma) {
        o.HorizontalBlur = true;
        o.HorizontalSigma = sigma;
    });
    add.Value("--blur-brightness", "M", "brightness multiplier of the blurred frames, 0..5 (default 1)",
              [](TRunSettings& s, const std::string& v) {
                  // Stores the multiplier alone; it does not switch either blur on.
                  s.Options.BrightnessModifier = std::strtod(v.c_str(), nullptr);
              })
        ->check(NumberWithin(0, 5, "a multiplier from 0 to 5"));
    add.Flag("--horizontal-quality", "measure quality from horizontal differences only",
             [](TRunSettings& s) { s.Options.OnlyHorizontalQuality = true; });
}

}  // namespace

// Each call builds a short-lived adder from references to command and flags, while the registered
// callbacks keep the address of flags, so that object must not move or end before parsing is done.
// Parsing twice into the same flags would append to the changes already recorded. The names passed
// here become the headings in the help.
void AddRunOptions(CLI::App& command, TRunFlags& flags, TRunCommand kind)
{
    AddInputOptions({command, flags, "Input"});
    AddQualityOptions({command, flags, "Quality"});
    AddPointOptions({command, flags, "Alignment points"});
    AddStackingOptions({command, flags, "Stacking"});
    AddExperimentalOptions({command, flags, "Experimental"});
    AddOutputOptions({command, flags, "Output"}, kind);
    AddGeneralOptions({command, flags, "General"});
}

}  // namespace ph::cli
