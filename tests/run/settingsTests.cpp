/*
 * Checks that settings survive the way from INI text to run options and back. Text is parsed into
 * a TIniFile, LoadSettings fills TOptions and TSettingsExtras from it, and SaveSettings puts both
 * back into a TIniFile whose Text is then compared or parsed again. Saving into the object that
 * was loaded matters, because it still holds the comments and foreign keys that the options know
 * nothing about.
 */
#include <gtest/gtest.h>

#include "run/settingsFile.h"

namespace ph {
namespace {

TEST(SettingsFile, MissingFileGivesTheFileDefaults)
{
    TIniFile ini;
    TOptions o;
    TSettingsExtras extras;
    // With no thread count stored, the last argument becomes ThreadCount.
    LoadSettings(ini, o, extras, 4);
    EXPECT_EQ(o.StackFrames, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(o.StackPercents, (std::array<int, 4>{50, 0, 0, 0}));
    EXPECT_EQ(o.StackBrightness, 75);
    EXPECT_TRUE(o.SaveInFolders);
    EXPECT_FALSE(o.OutputConvolved);
    EXPECT_TRUE(o.HQRefine);
    EXPECT_EQ(o.ThreadCount, 4);
    EXPECT_EQ(o.ChosenColorMode, 99);
    for (bool side : o.EdgeSides)
        EXPECT_TRUE(side);
    EXPECT_EQ(extras.BufferingMode, 2);  // automatic
    // A stored value outside 0 to 2 does not act like an absent key: 7 gives mode 1, while a
    // missing key gives 2.
    for (const auto& [text, mode] : {std::pair{"0", 0}, std::pair{"1", 1}, std::pair{"2", 2}, std::pair{"7", 1}}) {
        TIniFile stored;
        stored.Parse(std::string("[Settings]\nbuffering=") + text + "\n");
        LoadSettings(stored, o, extras, 4);
        EXPECT_EQ(extras.BufferingMode, mode) << text;
    }
}

TEST(SettingsFile, ValuesCaseAndRanges)
{
    TIniFile ini;
    // Names match whatever their case, so [quality] EDGE sets EdgeQuality. Bad values end in
    // range: gradientScale 9 becomes 6, 64 threads become 4, colour 5 becomes 99, and the
    // unreadable AP size gives 70.
    ini.Parse("[quality]\nEDGE=1\ngradientScale=9\n[Settings]\nmultithreading=64\nCogDynamic=1\nCogThreshold=200\n"
              "color=5\nMAP_AP_size=abc\n[Output]\ntif=0\npng=0\natPercentage2=30\n[AltAz]\nObserverLatitude=52,5\n"
              "[Custom]\nmine=kept\n");
    TOptions o;
    TSettingsExtras extras;
    LoadSettings(ini, o, extras, 4);
    EXPECT_TRUE(o.EdgeQuality);
    EXPECT_EQ(o.GradientScaleControl, 6);
    EXPECT_EQ(o.ThreadCount, 4);
    EXPECT_EQ(o.ChosenColorMode, 99);
    EXPECT_EQ(o.APSize, 70);
    EXPECT_FALSE(extras.TifChecked);
    EXPECT_FALSE(extras.PngChecked);
    EXPECT_EQ(o.OutputFormat, TOutputFormat::Png);  // neither format checked writes PNG
    EXPECT_EQ(o.StackPercents[1], 30);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("AltAz", "ObserverLatitude", 31.0), 52.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("AltAz", "RecordingDuration", 60.0), 60.0);

    SaveSettings(ini, o, extras);
    TIniFile back;
    back.Parse(ini.Text());
    EXPECT_EQ(back.ReadString("Custom", "mine", ""), "kept");
    EXPECT_EQ(back.ReadInteger("Settings", "CogThreshold", 0), 5);  // the dynamic slider's position
    EXPECT_EQ(back.ReadInteger("Settings", "multithreading", 0), 4);
    EXPECT_DOUBLE_EQ(back.ReadFloat("AltAz", "ObserverLatitude", 0.0), 52.5);  // written back with a point

    TOptions again;
    TSettingsExtras extrasAgain;
    LoadSettings(back, again, extrasAgain, 4);
    // A setting lost on the way would show here only if its value differs from the default, hence
    // the many unusual values above.
    EXPECT_EQ(again, o);
}

TEST(SettingsFile, RewritingKeepsCommentsUnknownKeysAndTheirOrder)
{
    const std::string text = "; written by hand\nloose=line\n\n[Custom]\n# mine\nzeta=1\nalpha=2\n\n"
                             "[Settings]\n; the thread count below is mine\nmultithreading=2\nunknownKey=x\n\n"
                             "[Reference]\n";
    TIniFile ini;
    ini.Parse(text);
    TOptions o;
    TSettingsExtras extras;
    LoadSettings(ini, o, extras, 4);
    SaveSettings(ini, o, extras);
    const std::string written = ini.Text();
    // The file as it was, line for line, with the program's keys added where they belong.
    std::size_t at = 0;
    // Each search starts behind the previous hit, so this checks the order as well and still lets
    // added keys stand in between. The last entry demands that the empty [Reference] section gets
    // its key directly below its header.
    for (const char* line : {"; written by hand\n", "loose=line\n", "[Custom]\n", "# mine\n", "zeta=1\n", "alpha=2\n",
                             "[Settings]\n", "; the thread count below is mine\n", "multithreading=2\n",
                             "unknownKey=x\n", "[Reference]\nrefCount=200\n"}) {
        const std::size_t found = written.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << written;
        at = found + std::string(line).size();
    }
    // Written twice, the file stays the same.
    TIniFile again;
    again.Parse(written);
    SaveSettings(again, o, extras);
    EXPECT_EQ(again.Text(), written);
}

TEST(SettingsFile, OneQualityMeasureIsReadAndWritten)
{
    struct TCase {
        const char* Keys;
        TQualityMeasure Measure;
    };
    // Several keys may be set at once, so the cases fix who wins: edge beats match, and match
    // beats gradient. Without a match key, a stored sharpness=1 still counts and the default does
    // not replace it.
    const TCase cases[] = {
        {"", TQualityMeasure::Match},                               // a new file: the default
        {"gradient=1\nmatch=1\n", TQualityMeasure::Match},          // older files: the one that ran
        {"gradient=1\nsharpness=1\n", TQualityMeasure::Sharpness},  // from before the match measure
        {"gradient=1\nmatch=0\n", TQualityMeasure::Gradient},
        {"gradient=0\nedge=1\nmatch=1\n", TQualityMeasure::Edge},
    };
    for (const auto& c : cases) {
        TIniFile ini;
        ini.Parse(std::string("[Quality]\n") + c.Keys);
        TOptions o;
        TSettingsExtras extras;
        LoadSettings(ini, o, extras, 4);
        EXPECT_EQ(QualityMeasureOf(o), c.Measure) << c.Keys;
        SaveSettings(ini, o, extras);
        // Absent keys are read as false, so the sum is 1 only if saving has settled a mixed set
        // such as gradient=1 with match=1 on a single key.
        int set = 0;
        for (const char* key : {"gradient", "sharpness", "match", "edge"})
            set += ini.ReadBool("Quality", key, false) ? 1 : 0;
        EXPECT_EQ(set, 1) << c.Keys;
        TOptions back;
        LoadSettings(ini, back, extras, 4);
        EXPECT_EQ(QualityMeasureOf(back), c.Measure) << c.Keys;
    }
}

}  // namespace
}  // namespace ph
