/*
 * Holds an ini file as a list of its lines and moves settings between it and the option structs.
 * ReadIniFile parses the text, LoadSettings fills the structs, SaveSettings puts them back into a
 * TIniFile and WriteIniFile stores its text. Comments and unknown keys survive only if
 * SaveSettings gets the object that was read from the file, not a new one. The readers all look
 * keys up through Find and the writers all end in WriteString, which searches in the same order,
 * so a written value is the one read next.
 */
#include "run/settingsFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "recordings/fileCommit.h"

namespace ph {

namespace {

// The sizes are compared first because std::equal takes no end for b. The casts are needed since
// tolower is undefined for negative char values, which bytes above 127 can be.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Text of nothing but blanks gives an empty string; past that test a last non-blank character is
// sure to exist.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

void TIniFile::Parse(const std::string& text)
{
    // Whatever the object held before is dropped, so Parse replaces and does not merge.
    Preamble.clear();
    Sections.clear();
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        // Lines that end in CR LF still carry the CR after getline. It is taken off here, and
        // Text() ends lines with LF alone.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = Trim(raw);
        // The length test comes first because front() and back() must not be called on an empty
        // line. Blanks inside the brackets are trimmed for the name, while the raw line is kept
        // for writing back.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            Sections.push_back({Trim(line.substr(1, line.size() - 2)), raw, {}});
            continue;
        }
        // Taken anew for each line: adding a section may move the vector's elements and leave an
        // older reference dangling.
        std::vector<TLine>& lines = Sections.empty() ? Preamble : Sections.back().Lines;
        const auto eq = line.find('=');
        // These lines get an empty Key, which hides them from Find: anything before the first
        // section, a line without "=", one that starts with "=", and comments, so ";tif=1" is not
        // read as a setting.
        if (Sections.empty() || eq == std::string::npos || eq == 0 || line[0] == ';' || line[0] == '#')
            lines.push_back({raw, {}, {}});
        else
            lines.push_back({raw, Trim(line.substr(0, eq)), line.substr(eq + 1)});
    }
}

// Writes the stored lines, not the parsed keys and values, so a change to a Value must also change
// its Text. Each line gets a newline, the last one too, even if the file had none there.
std::string TIniFile::Text() const
{
    std::string text;
    for (const auto& line : Preamble)
        text += line.Text + "\n";
    for (const auto& section : Sections) {
        text += section.Header + "\n";
        for (const auto& line : section.Lines)
            text += line.Text + "\n";
    }
    return text;
}

// The first match wins when a key occurs twice. Sections of the same name are searched one after
// the other, so a key in the second is still found. The pointer leads into Sections and holds only
// until the next Parse or write.
const std::string* TIniFile::Find(const std::string& section, const std::string& key) const
{
    for (const auto& s : Sections)
        if (SameText(s.Name, section))
            for (const auto& line : s.Lines)
                if (!line.Key.empty() && SameText(line.Key, key))
                    return &line.Value;
    return nullptr;
}

bool TIniFile::Has(const std::string& section, const std::string& key) const
{
    // A key with nothing after its "=" counts as present, because Find then points to an empty
    // string.
    return Find(section, key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& fallback) const
{
    // The fallback is for a missing key only: "key=" gives an empty string. The value comes back
    // untrimmed, so "key = x" gives " x" with its leading blank.
    const std::string* v = Find(section, key);
    return v ? *v : fallback;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const
{
    const std::string* v = Find(section, key);
    if (!v)
        return fallback;
    // from_chars accepts no leading blanks, so they must go first. The whole text has to be a
    // number that fits an int: "12px", "+5", an empty value and 99999999999 all give the fallback.
    const std::string text = Trim(*v);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() ? value : fallback;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    const std::string* v = Find(section, key);
    if (!v)
        return fallback;
    // ReadInteger reports unreadable text only through its fallback, so a number no file is
    // expected to hold marks that case. "yes" or "true" therefore gives the caller's fallback, as
    // would the marker number itself.
    const int sentinel = -12345678;
    const int value = ReadInteger(section, key, sentinel);
    return value == sentinel ? fallback : value != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double fallback) const
{
    const std::string* v = Find(section, key);
    if (!v)
        return fallback;
    std::string text = Trim(*v);
    // from_chars knows only the point, in any locale, so "0,5" becomes "0.5". A thousands
    // separator is not understood: "1,234.5" turns into "1.234.5", is not consumed to its end and
    // gives the fallback.
    std::replace(text.begin(), text.end(), ',', '.');
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() ? value : fallback;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // An existing key is changed in place, at the first match as in Find. The line is rebuilt with
    // the file's spelling of the key but without blanks around "=": writing 15 over "Main_Left =
    // 12" leaves "Main_Left=15".
    for (auto& s : Sections)
        if (SameText(s.Name, section))
            for (auto& line : s.Lines)
                if (!line.Key.empty() && SameText(line.Key, key)) {
                    line.Value = value;
                    line.Text = line.Key + "=" + value;
                    return;
                }
    // The key is in no section of this name, so it goes into the first one that matches.
    auto s =
        std::find_if(Sections.begin(), Sections.end(), [&](const TSection& x) { return SameText(x.Name, section); });
    if (s == Sections.end()) {
        // A new section at the end, apart from the one before it by a blank line.
        std::vector<TLine>& last = Sections.empty() ? Preamble : Sections.back().Lines;
        // A last line that is already blank is enough, and an empty file gets no blank line at its
        // top.
        if (!last.empty() && !Trim(last.back().Text).empty())
            last.push_back({std::string(), {}, {}});
        // The push may move all sections, which ends the validity of both last and s; s is
        // therefore set again below.
        Sections.push_back({section, "[" + section + "]", {}});
        s = Sections.end() - 1;
    }
    // After the section's last key (or its last comment): the blank lines that close it stay below.
    auto at = s->Lines.begin();
    // With the lines "a=1", "b=2" and "" the new key lands at index 2, before the blank one. In a
    // section with no text at all it goes right under the header.
    for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it)
        if (!Trim(it->Text).empty())
            at = it + 1;
    s->Lines.insert(at, {key + "=" + value, key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    // Written as a number because ReadBool understands only integers.
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value)
{
    char text[64];
    // Gives the shortest text that reads back as the same double, with a point in any locale: 45.0
    // becomes "45" and 0.2 becomes "0.2". The buffer has ample room for that, so "0" is only a
    // precaution.
    const auto [ptr, ec] = std::to_chars(text, text + sizeof text, value);
    WriteString(section, key, ec == std::errc() ? std::string(text, ptr) : std::string("0"));
}

// Most numbers are clamped after reading, so a value out of range goes to the nearest bound while
// an unreadable one takes the default. Some options are assigned only under a condition, such as
// the track size and CogThreshold; they keep what the caller had in them, so the options must come
// in with usable defaults.
void LoadSettings(const TIniFile& ini, TOptions& o, TSettingsExtras& extras, int processors)
{
    extras.MainLeft = ini.ReadInteger("Position", "main_left", 0);
    extras.MainTop = ini.ReadInteger("Position", "main_top", 0);
    extras.FrameLeft = ini.ReadInteger("Position", "frame_left", TSettingsExtras::PositionUnset);
    extras.FrameTop = ini.ReadInteger("Position", "frame_top", TSettingsExtras::PositionUnset);
    // A stored 9 becomes 6, but text that is no number becomes 3.
    o.GradientScaleControl = std::clamp(ini.ReadInteger("Quality", "gradientScale", 3), 2, 6);
    // One measure: the one that ran with these keys. Edge wins over the others, then match, then
    // sharpness; a file that says "gradient" and "match" both ran the match measure. Settings
    // written before the match estimator existed keep a chosen sharpness estimator.
    const bool sharpness = ini.ReadBool("Quality", "sharpness", false);
    const bool edge = ini.ReadBool("Quality", "edge", false);
    // The default depends on the line above: with no keys at all match is true, while a file with
    // only sharpness=1 gets false here and so keeps sharpness. The "gradient" key is not read;
    // gradient is what remains when the other three are off.
    const bool match = ini.ReadBool("Quality", "match", !sharpness);
    SetQualityMeasure(o,
                      edge            ? TQualityMeasure::Edge
                          : match     ? TQualityMeasure::Match
                          : sharpness ? TQualityMeasure::Sharpness
                                      : TQualityMeasure::Gradient);
    static const char* const sides[8] = {"topleft", "top",        "topright", "left",
                                         "right",   "bottomleft", "bottom",   "bottomright"};
    // The index ties each name to its place in EdgeSides, row by row without the centre.
    // SaveSettings has its own copy of this list, and the two must stay in the same order.
    for (int k = 0; k < 8; ++k)
        o.EdgeSides[k] = ini.ReadBool("Edge", sides[k], true);
    o.DetectArtifacts = ini.ReadBool("Settings", "TurnOffMisformedFrames", true);
    const bool crop = ini.ReadBool("Settings", "radioSurfaceSize100", false);
    const bool expand = ini.ReadBool("Settings", "radioSurfaceSizeMaximum", true);
    // Two keys describe one choice, and expand wins. Only crop=1 together with expand=0 turns it
    // off; both 0 counts as expand.
    o.SurfaceExpand = expand || !crop;
    extras.RememberSize = ini.ReadBool("Settings", "rememberSize", false);
    if (extras.RememberSize) {
        // The file holds pixels and the options hold units of 8, so 400 becomes 50 and 403 does
        // too. The bounds apply to the units: 12 to 300 means 96 to 2400 pixels.
        o.TrackWidth = std::clamp(ini.ReadInteger("Settings", "prefWidth", 400) / 8, 12, 300);
        o.TrackHeight = std::clamp(ini.ReadInteger("Settings", "prefHeight", 400) / 8, 6, 250);
    }
    o.ReplaceAPs = ini.ReadBool("Settings", "ReplaceAPGrid", true);
    o.AutoReferenceSize = ini.ReadBool("Settings", "AutoReferenceSize", true);
    o.MinBright = std::clamp(ini.ReadInteger("Settings", "MAP_Background_threshold", 30), 0, 245);
    o.MinBrightAuto = ini.ReadBool("Settings", "MAP_Background_threshold_auto", false);
    o.APSize = std::clamp(ini.ReadInteger("Settings", "MAP_AP_size", 70), 20, 400);
    o.APSizeAuto = ini.ReadBool("Settings", "MAP_AP_size_auto", true);
    o.WindowGrows = ini.ReadBool("Settings", "windowGrowsToObject", true);
    o.HQRefine = ini.ReadBool("Settings", "RefineSuperPixel", true);
    o.SubPixelStacking = ini.ReadBool("Settings", "SubPixelStacking", true);
    o.AlignColourPlanes = ini.ReadBool("Settings", "alignColourPlanes", true);
    // 0 (or anything outside 0.2..1): chosen for each stack.
    o.DrizzleDrop = ini.ReadFloat("Settings", "drizzleDrop", 0.0);
    // Written as a negated range so that a NaN, which fails both comparisons, also ends up as 0.
    if (!(o.DrizzleDrop >= 0.2 && o.DrizzleDrop <= 1.0))
        o.DrizzleDrop = 0.0;
    o.DrizzleClassic = ini.ReadBool("Settings", "drizzleClassic", false);
    // The comparison is exact, including case and any blank after "=": everything but "cubic"
    // selects Lanczos3.
    o.Resampling = ini.ReadString("Settings", "resampling", "lanczos3") == "cubic" ? TResampling::CatmullRom
                                                                                   : TResampling::Lanczos3;
    o.NormalizeStack = ini.ReadBool("Settings", "normalizeStack", false);
    o.StackBrightness = std::clamp(ini.ReadInteger("Settings", "normalizeStackBrightness", 75), 5, 100);
    // The inner max keeps the upper bound from falling below 1, as std::clamp is undefined when
    // its bounds cross. With 8 processors a stored 32 becomes 8; with 0 processors the result is
    // 1.
    o.ThreadCount = std::clamp(ini.ReadInteger("Settings", "multithreading", processors), 1, std::max(processors, 1));
    // 0 "No Buffering", 2 "Automatic" (the default of a new installation), anything else "Buffering".
    const int buffering = ini.ReadInteger("Settings", "buffering", 2);
    extras.BufferingMode = buffering == 0 ? 0 : buffering == 2 ? 2 : 1;
    const int colour = ini.ReadInteger("Settings", "color", 99);
    // Only 0, 1 and 8 to 11 are taken over; a stored 5 becomes 99, just as a missing key does.
    o.ChosenColorMode = colour == 0 || colour == 1 || (colour >= 8 && colour <= 11) ? colour : 99;
    o.SaveInFolders = ini.ReadBool("Settings", "folders", true);
    o.SimpleFilename = ini.ReadBool("Settings", "simple_filename", false);
    // Rounded down to a multiple of 8 after the clamp, so 2001 gives 2000. The bounds are
    // multiples of 8 themselves, so rounding cannot leave the range.
    extras.MaxWidth = std::clamp(ini.ReadInteger("Settings", "maxWidth", 2400), 96, 8000) / 8 * 8;
    extras.MaxHeight = std::clamp(ini.ReadInteger("Settings", "maxHeight", 2000), 48, 8000) / 8 * 8;
    o.ReferenceCount = std::max(10, ini.ReadInteger("Reference", "refCount", 200));
    o.SurfaceMode = ini.ReadBool("Settings", "Surface", false);
    extras.StartExpand = ini.ReadBool("Settings", "MaximumSize", true);
    o.CogDynamic = ini.ReadBool("Settings", "CogDynamic", true);
    // Read only for the fixed mode. In dynamic mode SaveSettings puts CogDynamicThreshold under
    // this same key, and that number must not be taken for the fixed threshold.
    if (!o.CogDynamic)
        o.CogThreshold = std::clamp(ini.ReadInteger("Settings", "CogThreshold", 20), 0, 255);
    // After-stack hand-overs: the viewer, the editor (the "Photoshop" flag) and the wavelet tool
    // (the "Registax" flag), with the commands that start them.
    o.AfterStackViewer = ini.ReadBool("Output", "formAfterStack_PreviewStack", false);
    o.AfterStackEditor = ini.ReadBool("Output", "formAfterStack_SendToPhotoshop", false);
    o.AfterStackWavelet = ini.ReadBool("Output", "formAfterStack_SendToRegistax", false);
    o.ViewerCommand = ini.ReadString("Output", "AfterStackViewer", "xdg-open");
    o.EditorCommand = ini.ReadString("Output", "AfterStackEditor", "");
    o.WaveletCommand = ini.ReadString("Output", "AfterStackWavelet", "");
    extras.TifChecked = ini.ReadBool("Output", "tif", true);
    // TIF wins, so after loading the two are not both true. With neither key in the file TIF is
    // checked and PNG is not.
    extras.PngChecked = !extras.TifChecked && ini.ReadBool("Output", "png", true);
    // FITS is a choice of its own; a file written before it knew FITS has no "fits" key.
    o.OutputFormat = extras.TifChecked ? TOutputFormat::Tif : TOutputFormat::Png;
    // Overrides the format but leaves the two check marks as read. "fitsFloat" has no effect
    // unless "fits" is set.
    if (ini.ReadBool("Output", "fits", false))
        o.OutputFormat = ini.ReadBool("Output", "fitsFloat", false) ? TOutputFormat::FitsFloat : TOutputFormat::Fits;
    o.NamePattern = ini.ReadString("Output", "namePattern", "");
    for (int k = 0; k < 4; ++k) {
        o.StackFrames[k] = std::clamp(ini.ReadInteger("Output", "atFrame" + std::to_string(k + 1), 0), 0, 99999);
        // Only the first percentage has a default other than 0: a file without these keys gives
        // 50, 0, 0, 0. The key names count from 1, the array from 0.
        o.StackPercents[k] =
            std::clamp(ini.ReadInteger("Output", "atPercentage" + std::to_string(k + 1), k == 0 ? 50 : 0), 0, 100);
    }
    extras.RecordingFolder = ini.ReadString("Directories", "avi", "");
    extras.KernelFolder = ini.ReadString("Directories", "kernel", "");
    extras.DefaultKernel = ini.ReadString("Output", "defaultKernel", "");
    extras.DefaultKernelReference = ini.ReadString("Output", "defaultKernelReference", "");
    o.SerMultiplier = std::max(0, ini.ReadInteger("Input", "serMultiplier", 0));
    o.OutputConvolved = ini.ReadBool("Output", "saveConvolved", false);
    // Steps of 5 in the options, percent in the file: 50 becomes 10, and 52 does too and is saved
    // as 50. The top step, 19, stands for 95.
    o.BlendSpin = std::clamp(ini.ReadInteger("Output", "blendRawInConvolved", 50) / 5, 0, 19);
    extras.FFmpegFiles = ini.ReadString("Input", "FFmpegFiles", "mov mpg mpeg mkv mp4 wmv avi mts");
    extras.AltAzActive = ini.ReadBool("AltAz", "Active", false);
    // These figures are not clamped and go to extras alone; TakeRememberedDerotation hands part of
    // them to the options.
    extras.ObjectAltitude = ini.ReadFloat("AltAz", "ObjectAltitude", 45.0);
    extras.ObjectAzimuth = ini.ReadFloat("AltAz", "ObjectAzimuth", 0.0);
    extras.ObserverLatitude = ini.ReadFloat("AltAz", "ObserverLatitude", 31.0);
    extras.RecordingDuration = ini.ReadFloat("AltAz", "RecordingDuration", 60.0);
    extras.RotationFirstFrame = ini.ReadInteger("AltAz", "RotationFirstFrame", 0);
    extras.RotationLastFrame = ini.ReadInteger("AltAz", "RotationLastFrame", 0);
}

// A key already in the file keeps its place, so the order of these calls shows only where keys are
// added, as in a new file. Conversions here must undo those in LoadSettings, or a value would
// drift with each load and save.
void SaveSettings(TIniFile& ini, const TOptions& o, const TSettingsExtras& extras)
{
    ini.WriteBool("AltAz", "Active", extras.AltAzActive);
    ini.WriteFloat("AltAz", "ObjectAltitude", extras.ObjectAltitude);
    ini.WriteFloat("AltAz", "ObjectAzimuth", extras.ObjectAzimuth);
    ini.WriteFloat("AltAz", "ObserverLatitude", extras.ObserverLatitude);
    ini.WriteFloat("AltAz", "RecordingDuration", extras.RecordingDuration);
    ini.WriteInteger("AltAz", "RotationFirstFrame", extras.RotationFirstFrame);
    ini.WriteInteger("AltAz", "RotationLastFrame", extras.RotationLastFrame);
    ini.WriteInteger("Position", "main_left", extras.MainLeft);
    ini.WriteInteger("Position", "main_top", extras.MainTop);
    // The marker is not written, so a file without a frame position stays without one and loads as
    // unset again. A position that is already in the file is left alone.
    if (extras.FrameLeft != TSettingsExtras::PositionUnset)
        ini.WriteInteger("Position", "frame_left", extras.FrameLeft);
    if (extras.FrameTop != TSettingsExtras::PositionUnset)
        ini.WriteInteger("Position", "frame_top", extras.FrameTop);
    // Exactly one of the four keys is set: the measure chosen.
    const TQualityMeasure measure = QualityMeasureOf(o);
    // The zeros matter as much as the 1: with gradient chosen and no match=0 in the file, the next
    // load would fall back to match.
    ini.WriteBool("Quality", "gradient", measure == TQualityMeasure::Gradient);
    ini.WriteInteger("Quality", "gradientScale", o.GradientScaleControl);
    ini.WriteBool("Quality", "edge", measure == TQualityMeasure::Edge);
    ini.WriteBool("Quality", "sharpness", measure == TQualityMeasure::Sharpness);
    ini.WriteBool("Quality", "match", measure == TQualityMeasure::Match);
    static const char* const sides[8] = {"topleft", "top",        "topright", "left",
                                         "right",   "bottomleft", "bottom",   "bottomright"};
    for (int k = 0; k < 8; ++k)
        ini.WriteBool("Edge", sides[k], o.EdgeSides[k]);
    ini.WriteBool("Settings", "TurnOffMisformedFrames", o.DetectArtifacts);
    // The two keys are written as opposites, which LoadSettings turns back into the same
    // SurfaceExpand.
    ini.WriteBool("Settings", "radioSurfaceSize100", !o.SurfaceExpand);
    ini.WriteBool("Settings", "radioSurfaceSizeMaximum", o.SurfaceExpand);
    ini.WriteBool("Settings", "AutoReferenceSize", o.AutoReferenceSize);
    ini.WriteBool("Settings", "ReplaceAPGrid", o.ReplaceAPs);
    ini.WriteInteger("Settings", "MAP_Background_threshold", o.MinBright);
    ini.WriteBool("Settings", "MAP_Background_threshold_auto", o.MinBrightAuto);
    ini.WriteInteger("Settings", "MAP_AP_size", o.APSize);
    ini.WriteBool("Settings", "MAP_AP_size_auto", o.APSizeAuto);
    ini.WriteBool("Settings", "windowGrowsToObject", o.WindowGrows);
    ini.WriteBool("Settings", "RefineSuperPixel", o.HQRefine);
    ini.WriteBool("Settings", "SubPixelStacking", o.SubPixelStacking);
    ini.WriteBool("Settings", "alignColourPlanes", o.AlignColourPlanes);
    ini.WriteFloat("Settings", "drizzleDrop", o.DrizzleDrop);
    ini.WriteBool("Settings", "drizzleClassic", o.DrizzleClassic);
    ini.WriteString("Settings", "resampling", o.Resampling == TResampling::Lanczos3 ? "lanczos3" : "cubic");
    ini.WriteBool("Settings", "rememberSize", extras.RememberSize);
    // In surface mode, or with the box off, a size already in the file stays as it was. Otherwise
    // the units go back to pixels: 50 is written as 400.
    if (extras.RememberSize && !o.SurfaceMode) {
        ini.WriteInteger("Settings", "prefWidth", 8 * o.TrackWidth);
        ini.WriteInteger("Settings", "prefHeight", 8 * o.TrackHeight);
    }
    ini.WriteInteger("Settings", "multithreading", std::max(o.ThreadCount, 1));
    ini.WriteInteger("Settings", "buffering", extras.BufferingMode);
    ini.WriteInteger("Settings", "color", o.ChosenColorMode);
    ini.WriteBool("Settings", "CogDynamic", o.CogDynamic);
    // One key serves both modes, and CogDynamic says which threshold it holds. LoadSettings reads
    // it back only in the fixed mode.
    ini.WriteInteger("Settings", "CogThreshold", o.CogDynamic ? o.CogDynamicThreshold : o.CogThreshold);
    ini.WriteBool("Settings", "normalizeStack", o.NormalizeStack);
    ini.WriteInteger("Settings", "normalizeStackBrightness", o.StackBrightness);
    ini.WriteBool("Settings", "folders", o.SaveInFolders);
    ini.WriteBool("Settings", "simple_filename", o.SimpleFilename);
    ini.WriteInteger("Reference", "refCount", o.ReferenceCount);
    ini.WriteBool("Output", "formAfterStack_PreviewStack", o.AfterStackViewer);
    ini.WriteBool("Output", "formAfterStack_SendToPhotoshop", o.AfterStackEditor);
    ini.WriteBool("Output", "formAfterStack_SendToRegistax", o.AfterStackWavelet);
    ini.WriteString("Output", "AfterStackViewer", o.ViewerCommand);
    ini.WriteString("Output", "AfterStackEditor", o.EditorCommand);
    ini.WriteString("Output", "AfterStackWavelet", o.WaveletCommand);
    // A file with neither format checked keeps it so (its stacks are PNG files all the same).
    const bool neither = !extras.TifChecked && !extras.PngChecked;
    const bool fits = o.OutputFormat == TOutputFormat::Fits || o.OutputFormat == TOutputFormat::FitsFloat;
    ini.WriteBool("Output", "tif", o.OutputFormat == TOutputFormat::Tif);
    // LoadSettings turns "neither checked" into the PNG format, so without the test on neither a
    // save would check PNG. With a FITS format both this key and "tif" are written as 0.
    ini.WriteBool("Output", "png", o.OutputFormat == TOutputFormat::Png && !neither);
    ini.WriteBool("Output", "fits", fits);
    ini.WriteBool("Output", "fitsFloat", o.OutputFormat == TOutputFormat::FitsFloat);
    ini.WriteString("Output", "namePattern", o.NamePattern);
    for (int k = 0; k < 4; ++k)
        ini.WriteInteger("Output", "atFrame" + std::to_string(k + 1), o.StackFrames[k]);
    for (int k = 0; k < 4; ++k)
        ini.WriteInteger("Output", "atPercentage" + std::to_string(k + 1), o.StackPercents[k]);
    ini.WriteBool("Output", "saveConvolved", o.OutputConvolved);
    // The inverse of the division in LoadSettings: step 10 is written as 50.
    ini.WriteInteger("Output", "blendRawInConvolved", 5 * o.BlendSpin);
    ini.WriteString("Directories", "avi", extras.RecordingFolder);
    ini.WriteString("Directories", "kernel", extras.KernelFolder);
    ini.WriteString("Output", "defaultKernel", extras.DefaultKernel);
    ini.WriteString("Output", "defaultKernelReference", extras.DefaultKernelReference);
    ini.WriteInteger("Settings", "maxWidth", extras.MaxWidth);
    ini.WriteInteger("Settings", "maxHeight", extras.MaxHeight);
    ini.WriteBool("Settings", "Surface", o.SurfaceMode);
    // Takes the current SurfaceExpand rather than extras.StartExpand, so the next load's
    // StartExpand follows the choice in force at this save.
    ini.WriteBool("Settings", "MaximumSize", o.SurfaceExpand);
    ini.WriteString("Input", "FFmpegFiles", extras.FFmpegFiles);
}

// With no file the object stays empty, every reader returns its fallback, and a later save builds
// the file from nothing.
TIniFile ReadIniFile(const std::string& fileName)
{
    TIniFile ini;
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
        std::ostringstream text;
        // For an empty file this sets the fail bit of text, not of the result: str() still gives
        // an empty string, and Parse accepts that.
        text << in.rdbuf();
        ini.Parse(text.str());
    }
    return ini;
}

// The whole text is built in memory first and handed over in one call; success and the error
// message are those of WriteWholeFile.
bool WriteIniFile(const std::string& fileName, const TIniFile& ini, std::string& error)
{
    return WriteWholeFile(fileName, ini.Text(), error);
}

// Call it after LoadSettings, which fills these extras but does not itself copy them to the
// options. SaveSettings writes the extras, so a later change to the three options alone is not
// stored.
void TakeRememberedDerotation(const TSettingsExtras& extras, TOptions& options)
{
    options.DerotationActive = extras.AltAzActive;
    options.DerotationFirst = extras.RotationFirstFrame;
    options.DerotationLast = extras.RotationLastFrame;
}

}  // namespace ph
