// The window fixture the desktop program's tests share: a main window with its own settings file
// and program folders, a recorder for modal messages, and small recordings to open.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>

#include <array>
#include <fstream>
#include <memory>

#include "samplegen/sampleGenerator.h"
#include "support/aviWriter.h"
#include "support/testFiles.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"
#include "ui/optionPanels.h"

namespace ph::ui::fixtures {

/// A main window with its own settings file, program folders and a recorder for modal messages.
struct TWindowFixture : ::testing::Test {
    ph::test::TTempDir Dir;
    std::unique_ptr<TMainWindow> Window;
    QStringList Messages;

    void Start(const std::string& settingsText = "")
    {
        if (!settingsText.empty())
            std::ofstream(Dir.File("Pixelharvest.ini")) << settingsText;
        TStartParameters parameters;
        parameters.Folders.ProgramFolder = Dir.Path() + "/";
        parameters.Folders.SettingsFolder = Dir.Path() + "/";
        parameters.Folders.DebugFolder = Dir.Path() + "/debug_data/";
        Window = std::make_unique<TMainWindow>(parameters);
        Window->MessageHandler = [this](const QString& text) { Messages << text; };
        Window->show();
        QApplication::processEvents();
    }

    /// A small planet recording in the fixture's folder.
    std::string MakeSample(int frames = 60, bool rgb = false)
    {
        samplegen::TSampleOptions sample;
        sample.Width = 320;
        sample.Height = 240;
        sample.Frames = frames;
        sample.BitDepth = 8;
        sample.Rgb = rgb;
        std::string error;
        EXPECT_TRUE(samplegen::WriteSample(sample, Dir.Path(), true, nullptr, error)) << error;
        return Dir.File("sample.ser");
    }

    /// A 64 x 48 Y800 AVI of four frames in the fixture's folder.
    void WriteSmallAvi(const std::string& name)
    {
        ph::test::TAviSpec spec;
        spec.Width = 64;
        spec.Height = 48;
        for (int f = 0; f < 4; ++f)
            spec.Frames.emplace_back(64 * 48, static_cast<std::uint8_t>(40 + f));
        ph::test::WriteAviFile(Dir.File(name), spec);
    }

    /// Opens a sample through "1) Open" and waits for its first frame to be drawn.
    void OpenSample(int frames = 60, bool rgb = false)
    {
        Window->OpenDialogHandler = [file = MakeSample(frames, rgb)] {
            return QStringList{QString::fromStdString(file)};
        };
        Window->btnOpenFilesClick();
        QElapsedTimer clock;
        clock.start();
        while (Window->FrameView().Picture().isNull() && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    /// Enabled states of the phase table: option controls, "1) Open", "2) Analyse", "3) Stack",
    /// "Cancel...", the menus.
    std::array<bool, 6> Phase() const
    {
        return {Window->QualityPanel->radGrad->isEnabled(),
                Window->btnOpenFiles->isEnabled(),
                Window->btnAnalyze->isEnabled(),
                Window->btnProcess->isEnabled(),
                Window->InfoPanel->btnCancel->isEnabled(),
                Window->menuColor->menuAction()->isEnabled()};
    }
};

}  // namespace ph::ui::fixtures
