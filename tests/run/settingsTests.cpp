#include <gtest/gtest.h>

#include "run/settingsFile.h"

namespace ph {
namespace {

TEST(SettingsFile, MissingFileGivesTheFileDefaults)
{
    TIniFile ini;
    TOptions o;
    TSettingsExtras extras;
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
    EXPECT_EQ(again, o);
}

}  // namespace
}  // namespace ph
