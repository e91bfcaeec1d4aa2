// The "Finishing" window driven through its widgets: the stack of a run previewed live in the frame
// view, before and after, presets through the dialog's buttons and "Finish Stacks".
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <filesystem>

#include "ui/finishingWindow.h"
#include "windowFixture.h"

namespace ph::ui {
namespace {

using fixtures::TWindowFixture;

/// Pumps events until the finished stack of the latest change is on show (10 s at most).
bool WaitForWhole(const TFinishingWindow& window)
{
    QElapsedTimer clock;
    clock.start();
    while (!window.WholeShown() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return window.WholeShown();
}

TEST_F(TWindowFixture, FinishingPreviewsTheRunsStackAndFinishesEveryStackOfTheRun)
{
    Start();
    OpenSample(40);
    Window->btnAnalyzeClick();
    Window->FrameView().btnPlaceGrid->click();
    Window->btnProcessClick();
    const std::vector<std::string> written = Window->State().WrittenFiles;
    ASSERT_FALSE(written.empty()) << Messages.join("\n").toStdString();

    TFinishingWindow& finishing = Window->FinishingWindow();
    finishing.show();  // takes the run's first stack
    ASSERT_FALSE(finishing.RawPicture().isNull());
    finishing.comboPsf->setCurrentIndex(1);  // a Gaussian
    finishing.spinSigma->setValue(1.4);
    finishing.spinGain[0]->setValue(1.6);
    ASSERT_TRUE(WaitForWhole(finishing)) << finishing.lblStatus->text().toStdString();
    TFrameView& view = Window->FrameView();
    EXPECT_TRUE(view.ShowingStackPreview());
    EXPECT_EQ(view.Picture(), finishing.FinishedPicture()) << "the frame view shows the finished stack";
    EXPECT_NE(finishing.FinishedPicture(), finishing.RawPicture()) << "finishing changed nothing";

    // Before and after.
    finishing.checkShowFinished->click();
    EXPECT_EQ(view.Picture(), finishing.RawPicture());
    finishing.checkShowFinished->click();
    EXPECT_EQ(view.Picture(), finishing.FinishedPicture());

    // A preset saved through the button and loaded back over changed controls.
    const TFinishSettings chosen = finishing.Settings();
    const QString preset = QString::fromStdString(Dir.File("preset.txt"));
    finishing.FileDialogHandler = [&](const QString&, bool) { return preset; };
    finishing.btnSavePreset->click();
    finishing.spinGain[0]->setValue(3.0);
    finishing.comboDeconvolution->setCurrentIndex(1);
    finishing.btnLoadPreset->click();
    EXPECT_EQ(finishing.Settings(), chosen);

    // Every raw stack of the run gets its finished copy beside it; the stacks stay.
    EXPECT_EQ(finishing.FinishRunStacks(),
              static_cast<int>(
                  std::count_if(written.begin(), written.end(), [](const auto& f) { return !IsDerivedStack(f); })));
    for (const auto& file : written)
        if (!IsDerivedStack(file)) {
            EXPECT_TRUE(std::filesystem::exists(file));
            EXPECT_TRUE(std::filesystem::exists(FinishedName(file))) << FinishedName(file);
        }

    // Closing the window gives the frame view back to the frames and keeps its settings for the next
    // session.
    finishing.hide();
    EXPECT_FALSE(view.ShowingStackPreview());
    TFinishSettings remembered;
    std::string error;
    EXPECT_TRUE(ReadPresetFile(Dir.File("finishing.txt"), remembered, error)) << error;
    EXPECT_EQ(remembered, finishing.Settings());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
}

}  // namespace
}  // namespace ph::ui
