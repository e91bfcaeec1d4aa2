// The desktop program driven through its real widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "driver/startup.h"
#include "run/settingsFile.h"
#include "samplegen/sampleGenerator.h"
#include "stacking/kernelFiles.h"
#include "support/aviWriter.h"
#include "support/imageWriters.h"
#include "support/testFiles.h"
#include "ui/afterStackWindow.h"
#include "ui/experimentalWindow.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"
#include "ui/openDialog.h"
#include "ui/optionPanels.h"
#include "ui/smallWindows.h"
#include "ui/windowFixture.h"

namespace ph::ui {
namespace {

using fixtures::TWindowFixture;

/// A planet recording of its own size in the fixture's folder, under name.
std::string WriteRecording(const ph::test::TTempDir& dir, const std::string& name, int width, int height, int frames,
                           bool surface = false)
{
    // Every field not set here keeps the default from TSampleOptions. Callers vary only the size,
    // frame count and surface flag, so two recordings made with equal arguments have the same
    // format and can stand in for a second capture of the same kind.
    samplegen::TSampleOptions sample;
    sample.Width = width;
    sample.Height = height;
    sample.Frames = frames;
    sample.BitDepth = 8;
    sample.Surface = surface;
    // The generator writes its recording as sample.ser, so each recording gets a folder of its
    // own: "a.ser" is built in "a.ser_folder". With a shared folder a second call would write over
    // what the first one left there.
    const std::string folder = dir.File(name + "_folder");
    std::string error;
    // EXPECT and not ASSERT, because the fatal macros return from the function without a value and
    // so do not compile in one that returns a string. After a failure here the rename below throws
    // if sample.ser is missing, which still ends the test.
    EXPECT_TRUE(samplegen::WriteSample(sample, folder, true, nullptr, error)) << error;
    // Moves the recording up into the fixture's folder under the wanted name. A rename within one
    // folder tree copies no data, and the now unneeded "_folder" stays behind.
    std::filesystem::rename(folder + "/sample.ser", dir.File(name));
    return dir.File(name);
}

// Types a value into a field, signals that the field was left, and checks three results: the
// corrected text, the background colour and, at the end, the options. Values that are too large
// are clamped and accepted, while text that is no number and repeated sets fall back to 0 in red.
TEST_F(TWindowFixture, StackSetFieldsAreCheckedWhenLeft)
{
    Start();
    struct TCase {
        QLineEdit* Field;
        const char* Typed;
        const char* Shown;
        bool Red;
    };
    // Built after Start(), since the table holds pointers to widgets of the running window. The
    // order matters: P4 gets its 25 before P1 tries the same figure, so P1 is the one refused. F3
    // with 100 frames and P3 with 100 percent stand side by side because the two kinds are
    // compared separately.
    const TCase cases[] = {
        {Window->StackPanel->tSaveF[0], "abc", "0", true},    {Window->StackPanel->tSaveF[1], "123456", "99999", false},
        {Window->StackPanel->tSaveP[2], "150", "100", false}, {Window->StackPanel->tSaveP[3], "25", "25", false},
        {Window->StackPanel->tSaveP[0], "25", "0", true},      // repeats P4
        {Window->StackPanel->tSaveF[2], "100", "100", false},  // a percentage of 100 is another set
    };
    for (const auto& c : cases) {
        c.Field->setValidator(nullptr);  // as if pasted past the digit filter
        c.Field->setText(c.Typed);
        // Setting text from code does not emit editingFinished, and that signal is what starts the
        // check, so it is sent by hand.
        emit c.Field->editingFinished();
        EXPECT_EQ(c.Field->text(), c.Shown) << c.Typed;
        // Pale red marks an entry that was refused, pale green one that was taken. A clamped entry
        // counts as taken: 123456 becomes 99999 and is green.
        EXPECT_EQ(c.Field->palette().color(QPalette::Base), c.Red ? QColor(255, 200, 200) : QColor(200, 255, 200))
            << c.Typed;
    }
    // Read after the whole table has run, so these also show that a later entry did not disturb an
    // earlier one, such as P4 keeping 25 after P1 was refused.
    EXPECT_EQ(Window->Options().StackFrames[0], 0);
    EXPECT_EQ(Window->Options().StackFrames[1], 99999);
    EXPECT_EQ(Window->Options().StackPercents[2], 100);
    EXPECT_EQ(Window->Options().StackPercents[3], 25);
    EXPECT_EQ(Window->Options().StackPercents[0], 0);
}

// Each tuple holds the number in the settings file, the index of the menu item that must be
// checked and the mode the options must report. The file's number is not the item's index: 1
// checks item 2 and 10 checks item 5, while 5 checks item 0 and gives mode 99.
TEST_F(TWindowFixture, StoredColourModeChecksItsMenuItem)
{
    for (const auto& [stored, item, mode] : {std::tuple{1, 2, 1}, std::tuple{5, 0, 99}, std::tuple{10, 5, 10}}) {
        Start("[Settings]\ncolor=" + std::to_string(stored) + "\n");
        EXPECT_TRUE(Window->ColourItems[static_cast<std::size_t>(item)]->isChecked()) << stored;
        EXPECT_EQ(Window->Options().ChosenColorMode, mode) << stored;
        // Drops the window so that the next round starts from its own settings text. Tests that
        // read the settings file back call close() before this.
        Window.reset();
    }
}

TEST_F(TWindowFixture, SettingsFileDefaultsDifferFromTheForm)
{
    Start();  // no settings file: the file's defaults, not the form's
    EXPECT_EQ(Window->StackPanel->tSaveP[0]->text(), "50");
    EXPECT_EQ(Window->StackPanel->tSaveF[0]->text(), "0");
    EXPECT_EQ(Window->StackPanel->udStackBrightness2->value(), 75);
    EXPECT_EQ(Window->QualityPanel->udGradient2->value(), 3);
    EXPECT_TRUE(Window->StabilisationPanel->checkDynamicThreshold->isChecked());
}

// Follows the enabled state of the controls through a whole session. Phase() gives six flags; in
// the states compared in this document the fourth is true only once points are placed, and the
// fifth only while a run is going on.
TEST_F(TWindowFixture, PhaseTableBeforeOpenAfterOpenDuringAndAfterARun)
{
    Start();
    EXPECT_EQ(Phase(), (std::array<bool, 6>{false, true, false, false, false, true})) << "nothing open";
    OpenSample();
    EXPECT_EQ(Phase(), (std::array<bool, 6>{true, true, true, false, false, true})) << "recording open, no points";

    std::array<bool, 6> during{};
    bool sampled = false;
    // The state during a run can only be seen from inside the event processing that the run itself
    // does, so a timer takes the sample. It is a child of the window, which deletes it.
    auto* probe = new QTimer(Window.get());
    QObject::connect(probe, &QTimer::timeout, Window.get(), [&] {
        // Waits for the cancel button, the sign that the run has really begun, and keeps the first
        // sample alone. Later ticks could fall into the end of the run, when the controls change
        // back.
        if (!sampled && Window->InfoPanel->btnCancel->isEnabled()) {
            during = Phase();
            sampled = true;
        }
    });
    probe->start(1);
    // Does not return until the analysis is over. The timer fires meanwhile because the run lets
    // events through.
    Window->btnAnalyzeClick();
    // The timer's function refers to local variables of this test, while the timer lives as long
    // as the window. It has to be stopped before the test body ends.
    probe->stop();
    // Without a sample the array would still hold its initial six false values and the comparison
    // below would say nothing about a run.
    ASSERT_TRUE(sampled);
    EXPECT_EQ(during, (std::array<bool, 6>{false, false, false, false, true, false})) << "running";
    EXPECT_EQ(Phase(), (std::array<bool, 6>{true, true, true, false, false, true})) << "after analysis";
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Done!");
    EXPECT_TRUE(Window->InfoPanel->ImageQuality->isVisible());

    // Stacking depends on alignment points: placing a grid enables the button and clearing it
    // disables the button again, with no new analysis in between.
    Window->FrameView().btnPlaceGrid->click();
    EXPECT_GT(Window->State().Frames.APCount, 0);
    EXPECT_TRUE(Window->btnProcess->isEnabled()) << "points exist";
    Window->FrameView().btnClear->click();
    EXPECT_FALSE(Window->btnProcess->isEnabled());
}

// Surface mode does not work with the edge measure, so switching to it has to move the choice to
// gradient, in the button and in the options alike. Going back to planet mode makes the edge
// button usable again.
TEST_F(TWindowFixture, SurfaceModeSelectsGradientAndShowsItsStage)
{
    Start();
    // The option controls become usable once a recording is open, and the check further down that
    // the edge button is enabled again depends on that.
    OpenSample();
    Window->QualityPanel->radEdge->setChecked(true);
    EXPECT_TRUE(Window->Options().EdgeQuality);
    Window->StabilisationPanel->checkSurface->setChecked(true);
    EXPECT_TRUE(Window->QualityPanel->radGrad->isChecked());
    EXPECT_FALSE(Window->QualityPanel->radEdge->isEnabled());
    EXPECT_FALSE(Window->Options().EdgeQuality);
    // The first stage label belongs to surface stabilisation and comes and goes with the mode, as
    // does the panel for the size of the surface image.
    EXPECT_TRUE(Window->InfoPanel->StageLabels[0]->isVisible());
    EXPECT_TRUE(Window->StabilisationPanel->panelSurfaceSize->isVisible());
    Window->StabilisationPanel->checkPlanet->setChecked(true);
    EXPECT_TRUE(Window->QualityPanel->radEdge->isEnabled());
    EXPECT_FALSE(Window->InfoPanel->StageLabels[0]->isVisible());
}

// The drift measured by surface stabilisation does not depend on the chosen image size. Changing
// from the expanded to the cropped size must therefore keep the measurement and work out the
// window anew, while the frame analysis, which was done on the old window, lapses.
TEST_F(TWindowFixture, CropAfterSurfaceStabilisationKeepsTheStabilisation)
{
    Start();
    OpenSample(20);  // the planet drifts a little: enough to tell Expand from Crop
    Window->StabilisationPanel->checkSurface->setChecked(true);
    Window->btnAnalyzeClick();
    // The two widths can only be compared if a drift was measured, so the test ends here when
    // stabilisation did not run.
    ASSERT_TRUE(Window->State().Frames.StabilisationDone);
    const int expanded = Window->State().Window.WindowWidth;
    Window->StabilisationPanel->radioOptimalSize->setChecked(true);
    EXPECT_TRUE(Window->State().Frames.StabilisationDone) << "the window follows from the stored drift";
    // Not a strict comparison: with very little drift the cropped width may equal the expanded
    // one, but it can not be larger.
    EXPECT_LE(Window->State().Window.WindowWidth, expanded);
    EXPECT_FALSE(Window->State().Frames.AnalysisDone);
}

// A click with Ctrl on the graph turns the position into a percentage for the first set and clears
// the other seven fields, so that one stack results. At x = 132 of 265 the share is 0.498, which
// rounds to 50 percent.
TEST_F(TWindowFixture, CtrlClickOnTheQualityGraphSetsTheFirstPercentage)
{
    Start();
    OpenSample();
    Window->btnAnalyzeClick();
    // The figures expected below are worked out from this width. If the graph is made wider or
    // narrower, the click position and the expected frame have to be worked out again.
    ASSERT_EQ(Window->InfoPanel->ImageQuality->width(), 265);
    // Calls the handler directly with the x position inside the graph, so no mouse event has to be
    // built and mapped to the widget.
    Window->ImageQualityMouseUp(132, Qt::ControlModifier);
    EXPECT_EQ(Window->StackPanel->tSaveP[0]->text(), "50");
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(Window->StackPanel->tSaveP[static_cast<std::size_t>(k)]->text(), "0");
    for (QLineEdit* f : Window->StackPanel->tSaveF)
        EXPECT_EQ(f->text(), "0");
    // The same click also moves the frame view: 0.498 x 59 is 29.4, so position 29.
    EXPECT_EQ(Window->FrameView().Position(), 29);  // round(132 / 265 * 59)
}

TEST_F(TWindowFixture, ClickingTheThreadLabelChoosesOneThreadPerProcessor)
{
    Start();
    // Starts from one thread, so that the click has something to change on any machine with more
    // than one processor.
    Window->InfoPanel->udThreadCount->setValue(1);
    // A release is reported with the left button as its cause and no button still held, which is
    // how Qt describes the end of a click.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Delivered at once and without the event queue, so the label's reaction is complete when this
    // returns.
    QApplication::sendEvent(Window->InfoPanel->lblThreads, &release);
    // The lower bound of 1 covers a processor count that can not be found out and comes back as 0.
    EXPECT_EQ(Window->InfoPanel->udThreadCount->value(), std::max(ProcessorCount(), 1));
    EXPECT_EQ(Window->Options().ThreadCount, std::max(ProcessorCount(), 1));
    EXPECT_EQ(Window->InfoPanel->lblThreads->toolTip(), "Click to set optimal amount of threads");
}

// Drives saving and loading through the menu with the file dialog replaced by a handler. A kernel
// that was saved or loaded becomes the default one; a failed load leaves the options and the
// default as they were.
TEST_F(TWindowFixture, SharpeningKernelsAreSavedAndLoadedFromTheMenu)
{
    Start();
    // The handler refers to this variable, so assigning a new path later on changes what the next
    // dialog answers without setting the handler again.
    QString chosen = QString::fromStdString(Dir.File("mine.acf"));
    Window->KernelDialogHandler = [&chosen](bool) { return chosen; };
    Window->menuSaveKernel->trigger();
    EXPECT_EQ(Window->StatusPanels[1]->text(), "mine.acf 5x5 convolution matrix saved!");
    // The exact size is pinned, so that a change to the layout of the kernel file shows up here.
    EXPECT_EQ(std::filesystem::file_size(Dir.File("mine.acf")), 54u);
    EXPECT_EQ(Window->SettingsExtras().DefaultKernel, Dir.File("mine.acf"));

    // Another kernel loaded: the options take it, and it is the one loaded at the next start.
    TKernel other;
    // Two figures are enough to tell this kernel from the one saved before, one from the matrix
    // and one for the divisor, and both must arrive in the options.
    other.Kernel[2][2] = 9;
    other.Divisor = 3;
    std::string error;
    // Written directly and not through the menu. The capital extension checks that ".ACF" is taken
    // just as ".acf" is.
    ASSERT_TRUE(SaveKernelFile(Dir.File("other.ACF"), other, error)) << error;
    chosen = QString::fromStdString(Dir.File("other.ACF"));
    Window->menuLoadKernel->trigger();
    EXPECT_EQ(Window->StatusPanels[1]->text(), "other.ACF 5x5 convolution matrix loaded!");
    EXPECT_EQ(Window->Options().KernelFields[2][2], 9);
    EXPECT_EQ(Window->Options().KernelScale, 3);
    // Loading remembers both the file and its folder.
    EXPECT_EQ(Window->SettingsExtras().DefaultKernel, Dir.File("other.ACF"));
    EXPECT_EQ(Window->SettingsExtras().KernelFolder, Dir.Path());

    // A short file is said so and changes nothing; another extension is not a kernel.
    std::ofstream(Dir.File("short.acf")) << "too short";
    // This file has the right extension but too few bytes, so the load gets as far as reading and
    // fails there. The status names the full path here, where the messages of success give the
    // bare file name.
    chosen = QString::fromStdString(Dir.File("short.acf"));
    Window->menuLoadKernel->trigger();
    EXPECT_EQ(Window->StatusPanels[1]->text(), "Error loading 5x5 convolution matrix " + chosen);
    EXPECT_EQ(Window->SettingsExtras().DefaultKernel, Dir.File("other.ACF"));
    chosen = QString::fromStdString(Dir.File("mine.txt"));
    // The save is turned down by the extension, before a file is created.
    Window->menuSaveKernel->trigger();
    EXPECT_FALSE(std::filesystem::exists(Dir.File("mine.txt")));
}

// A shortcut must not get round a disabled button. HandleShortcut returns whether the key was
// acted on, and other tests use it in that way: Ctrl+Shift+A analyses, Ctrl+Shift+S stacks and F12
// saves the last stack.
TEST_F(TWindowFixture, ShortcutsAreIgnoredWhenTheirButtonIsDisabled)
{
    Start();
    int saveDialogs = 0;
    // Counts the dialogs and answers with no file name, as a cancelled dialog does, so that
    // nothing could be written even if it did open.
    Window->SaveDialogHandler = [&](const QString&, const QString&) {
        ++saveDialogs;
        return QString();
    };
    ASSERT_FALSE(Window->btnProcess->isEnabled());
    Window->HandleShortcut(Qt::Key_F12, Qt::NoModifier);
    EXPECT_EQ(saveDialogs, 0);
    EXPECT_FALSE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    // The note is still the one from the start, so the refused shortcuts did not begin anything.
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "0 recordings open");
}

// A full round trip: start with a file that holds odd values, change controls, close, read the
// file and start again. It covers values that are corrected on loading, values that are converted
// on saving and keys the program does not know.
TEST_F(TWindowFixture, SettingsSurviveAClose)
{
    // The position lies far outside a screen, and the threshold of 200 and the 64 threads are more
    // than the controls take over. What counts in the file afterwards is the corrected value and
    // not the one read.
    Start("[Position]\nmain_left=50000\nmain_top=40000\n[Output]\natPercentage1=30\n"
          "[Settings]\nCogDynamic=1\nCogThreshold=200\nmultithreading=64\nunknownKey=kept\n");
    EXPECT_EQ(Window->pos(), QPoint(0, 0)) << "a place on a screen that is gone";
    EXPECT_EQ(Window->StackPanel->tSaveP[0]->text(), "30");
    // The stored 200 does not reach the slider, which shows 5. The same 5 is expected in the file
    // after closing.
    EXPECT_EQ(Window->StabilisationPanel->TrackBar1->value(), 5);
    EXPECT_EQ(Window->StabilisationPanel->TrackBar1->minimum(), 2);
    Window->StackPanel->radioPNG->setChecked(true);
    Window->StackPanel->tSaveF[1]->setText("400");
    emit Window->StackPanel->tSaveF[1]->editingFinished();
    Window->StackPanel->checkOutputConvolved->setChecked(true);
    Window->StackPanel->udBlend2->setValue(4);
    Window->menuDetectArtifacts->setChecked(false);
    EXPECT_TRUE(Window->menuLanczosResampling->isChecked()) << "the default of a new installation";
    Window->menuLanczosResampling->setChecked(false);
    // The two light-independent measures exclude each other.
    Window->menuMatchQuality->setChecked(true);
    Window->menuSharpnessQuality->setChecked(true);
    EXPECT_FALSE(Window->menuMatchQuality->isChecked());
    Window->menuMatchQuality->setChecked(true);
    EXPECT_FALSE(Window->menuSharpnessQuality->isChecked());
    Window->menuSharpnessQuality->setChecked(true);
    Window->ColourItems[1]->trigger();
    // Closing is what writes the settings file; the window is then destroyed, so that the second
    // start can not take values over from the first.
    Window->close();
    Window.reset();

    const TIniFile ini = ReadIniFile(Dir.File("Pixelharvest.ini"));
    // Each fallback passed here differs from the value expected, so a key missing from the file
    // fails the test just as a wrong value does.
    EXPECT_TRUE(ini.ReadBool("Output", "png", false));
    EXPECT_FALSE(ini.ReadBool("Output", "tif", true));
    EXPECT_EQ(ini.ReadInteger("Output", "atFrame2", 0), 400);
    EXPECT_EQ(ini.ReadInteger("Output", "atPercentage1", 0), 30);
    EXPECT_TRUE(ini.ReadBool("Output", "saveConvolved", false));
    // The spin box counts in steps of five: 4 on the control is stored as 20.
    EXPECT_EQ(ini.ReadInteger("Output", "blendRawInConvolved", 0), 20);
    EXPECT_FALSE(ini.ReadBool("Settings", "TurnOffMisformedFrames", true));
    // The second item of the colour menu is stored as 0, which is again not its index.
    EXPECT_EQ(ini.ReadInteger("Settings", "color", 99), 0);
    EXPECT_EQ(ini.ReadString("Settings", "resampling", ""), "cubic");
    EXPECT_TRUE(ini.ReadBool("Quality", "sharpness", false));
    EXPECT_FALSE(ini.ReadBool("Quality", "match", true));
    EXPECT_EQ(ini.ReadInteger("Settings", "CogThreshold", 0), 5);
    EXPECT_EQ(ini.ReadInteger("Settings", "multithreading", 0), std::max(ProcessorCount(), 1));
    // Saving changes the known keys and keeps the rest, so entries made by hand are not lost.
    EXPECT_EQ(ini.ReadString("Settings", "unknownKey", ""), "kept");
    EXPECT_EQ(ini.ReadInteger("Position", "main_left", -1), 0);

    // Called without a settings text, so the window reads the file that the first one left.
    Start();  // and the next start shows them
    EXPECT_TRUE(Window->StackPanel->radioPNG->isChecked());
    EXPECT_EQ(Window->StackPanel->tSaveF[1]->text(), "400");
    EXPECT_TRUE(Window->ColourItems[1]->isChecked());
    EXPECT_FALSE(Window->menuLanczosResampling->isChecked());
    EXPECT_TRUE(Window->menuSharpnessQuality->isChecked());
    EXPECT_FALSE(Window->menuMatchQuality->isChecked());
}

// A write that fails at closing has to reach the user as one message naming the problem. The
// fixture collects messages in Messages and no box is opened.
TEST_F(TWindowFixture, ASettingsFileThatCannotBeWrittenIsSaid)
{
    std::filesystem::create_directory(Dir.File("Pixelharvest.ini"));  // a folder where the file would go
    Start();
    Window->close();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith("The settings could not be written to ")) << Messages[0].toStdString();
}

// Each row ties one control to one option. The row checks that the stored value reaches both, then
// changes the control and checks that the option follows at once, with no further call.
TEST_F(TWindowFixture, OptionsBoundToOneControlLoadAndFollowTheControl)
{
    // Where a control can be told from its usual state, the file gives it another one, so a
    // control that ignored its key would show up. The blend of 30 must appear as 6 on a spin box
    // that counts in fives.
    Start("[Settings]\nAutoReferenceSize=0\nRefineSuperPixel=0\nSubPixelStacking=0\nnormalizeStack=1\n"
          "alignColourPlanes=0\nMAP_AP_size_auto=0\nMAP_AP_size=50\n"
          "normalizeStackBrightness=40\nfolders=0\nsimple_filename=1\n[Output]\nsaveConvolved=1\n"
          "blendRawInConvolved=30\n[Quality]\ngradientScale=5\n");
    TStackOptionsPanel& stack = *Window->StackPanel;
    struct TCase {
        const char* Name;
        // A row uses either the button or the spin box and leaves the other null; the loop picks
        // its calls by testing the button.
        QAbstractButton* Check;
        QSpinBox* Spin;
        int Loaded;  ///< what the control shows after the settings file
        int Set;     ///< what the test sets
        // Booleans and numbers both come back as int, so one comparison serves all rows.
        std::function<int(const TOptions&)> Option;
    };
    const TCase cases[] = {
        {"auto reference size", Window->ReferencePanel->checkAutoReferenceSize, nullptr, 0, 1,
         [](const TOptions& o) { return o.AutoReferenceSize; }},
        {"HQ refine", Window->AdvancedPanel->checkRefineSuperPixel, nullptr, 0, 1,
         [](const TOptions& o) { return o.HQRefine; }},
        {"sub-pixel", Window->AdvancedPanel->checkSubPixel, nullptr, 0, 1,
         [](const TOptions& o) { return o.SubPixelStacking; }},
        {"normalize", stack.checkNormBrightnessStack, nullptr, 1, 0,
         [](const TOptions& o) { return o.NormalizeStack; }},
        {"brightness", nullptr, stack.udStackBrightness2, 40, 55, [](const TOptions& o) { return o.StackBrightness; }},
        {"folders", stack.checkFolders, nullptr, 0, 1, [](const TOptions& o) { return o.SaveInFolders; }},
        {"simple filename", stack.checkSimpleFilename, nullptr, 1, 0,
         [](const TOptions& o) { return o.SimpleFilename; }},
        {"sharpened", stack.checkOutputConvolved, nullptr, 1, 0, [](const TOptions& o) { return o.OutputConvolved; }},
        {"blend", nullptr, stack.udBlend2, 6, 9, [](const TOptions& o) { return o.BlendSpin; }},
        {"noise robust", nullptr, Window->QualityPanel->udGradient2, 5, 4,
         [](const TOptions& o) { return o.GradientScaleControl; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The braces turn the checked state into an int, so both arms of the conditional have the
        // same type as the number in the row.
        EXPECT_EQ(c.Check ? int{c.Check->isChecked()} : c.Spin->value(), c.Loaded);
        EXPECT_EQ(c.Option(Window->Options()), c.Loaded);
        if (c.Check)
            c.Check->setChecked(c.Set != 0);
        else
            c.Spin->setValue(c.Set);
        EXPECT_EQ(c.Option(Window->Options()), c.Set);
    }
    // What follows a value: the labels beside the spin boxes and the controls shown with a box.
    EXPECT_EQ(stack.lblStackBright->text(), "55%");
    // isHidden asks for the widget's own state. isVisible would also be false whenever a parent is
    // not shown and so would prove less.
    EXPECT_TRUE(stack.lblStackBright->isHidden()) << "normalize is off";
    // Nine steps of five.
    EXPECT_EQ(stack.lblBlend->text(), "45");
    EXPECT_TRUE(stack.udBlend2->isHidden()) << "no sharpened copy";
    EXPECT_EQ(Window->QualityPanel->lblGradientSize->text(), "4");
    // "Align Colour Planes" in the Color menu follows its item; the AP Size group shows the set size,
    // not "Auto", when the settings file says so (choosing "Auto" is driven after an analysis).
    EXPECT_FALSE(Window->menuAlignColourPlanes->isChecked());
    Window->menuAlignColourPlanes->setChecked(true);
    EXPECT_TRUE(Window->Options().AlignColourPlanes);
    // The stored size of 50 has a button of its own among the quick sizes, and that button must be
    // checked in place of "Auto".
    EXPECT_TRUE(Window->FrameView().rad50->isChecked());
    EXPECT_FALSE(Window->FrameView().radAuto->isChecked());
    EXPECT_FALSE(Window->Options().APSizeAuto);
}

// Covers two output choices in one session: FITS with its float option, and the pattern for file
// names. Both are then read from the settings file and from a second window.
TEST_F(TWindowFixture, FitsOutputAndTheNamePatternAreChosenAndRemembered)
{
    Start();
    Window->SetControlsEnabled(true, false);  // as with a recording open
    EXPECT_FALSE(Window->StackPanel->checkFitsFloat->isEnabled()) << "Float belongs to FITS only";
    Window->StackPanel->radioFITS->setChecked(true);
    EXPECT_TRUE(Window->StackPanel->checkFitsFloat->isEnabled());
    Window->StackPanel->checkFitsFloat->setChecked(true);
    Window->StackPanel->editNamePattern->setText("{time}-{name}_{set}");
    emit Window->StackPanel->editNamePattern->editingFinished();
    EXPECT_TRUE(Messages.isEmpty());
    // The tooltip shows the pattern applied to an example, so the user can judge the resulting
    // name before stacking.
    EXPECT_TRUE(Window->StackPanel->editNamePattern->toolTip().contains("2026-12-16-1940_7-jupiter_PX_p10"))
        << Window->StackPanel->editNamePattern->toolTip().toStdString();
    // A pattern that cannot name a file is shown with its reason; the good one stays in force.
    Window->StackPanel->editNamePattern->setText("{time}/{name}");
    emit Window->StackPanel->editNamePattern->editingFinished();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].contains("'/'")) << Messages[0].toStdString();
    EXPECT_TRUE(Window->StackPanel->editNamePattern->styleSheet().contains("255, 200, 200"));
    Window->StackPanel->editNamePattern->setText("{time}-{name}_{set}");
    emit Window->StackPanel->editNamePattern->editingFinished();
    // Entering a usable pattern again takes the red away, so the field does not keep accusing a
    // corrected entry.
    EXPECT_TRUE(Window->StackPanel->editNamePattern->styleSheet().isEmpty());
    Window->close();
    Window.reset();

    const TIniFile ini = ReadIniFile(Dir.File("Pixelharvest.ini"));
    EXPECT_TRUE(ini.ReadBool("Output", "fits", false));
    EXPECT_TRUE(ini.ReadBool("Output", "fitsFloat", false));
    EXPECT_FALSE(ini.ReadBool("Output", "tif", true));
    EXPECT_EQ(ini.ReadString("Output", "namePattern", ""), "{time}-{name}_{set}");

    Start();
    EXPECT_TRUE(Window->StackPanel->radioFITS->isChecked());
    EXPECT_TRUE(Window->StackPanel->checkFitsFloat->isChecked());
    // Two conditions have to hold for this box to be usable, FITS chosen and a recording open.
    // Here the first holds and the second does not, yet the tick itself has been restored.
    EXPECT_FALSE(Window->StackPanel->checkFitsFloat->isEnabled()) << "nothing is open";
    Window->SetControlsEnabled(true, false);
    EXPECT_TRUE(Window->StackPanel->checkFitsFloat->isEnabled());
    EXPECT_EQ(Window->StackPanel->editNamePattern->text(), "{time}-{name}_{set}");
    // Changing the format away from FITS disables the box at once.
    Window->StackPanel->radioTIF->setChecked(true);
    EXPECT_FALSE(Window->StackPanel->checkFitsFloat->isEnabled());
}

// A colour recording has to arrive on screen with its channels in the right order. Swapped red and
// blue, or a picture shown in grey, would leave too few reddish pixels.
TEST_F(TWindowFixture, AColourRecordingIsShownInColour)
{
    Start();
    OpenSample(10, true);
    EXPECT_EQ(Window->State().Frames.ColourMode, 1);
    const QImage& picture = Window->FrameView().Picture();
    ASSERT_FALSE(picture.isNull());
    // The sample's planet is orange: somewhere on it red clearly exceeds blue.
    int reddish = 0;
    // The bounds are the sample's own frame size, 320 x 240.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The floor of 60 leaves out the dark sky, and the margin of 20 over blue leaves out
            // grey pixels with a little noise.
            reddish += c.red() > 60 && c.red() > c.blue() + 20;
        }
    EXPECT_GT(reddish, 500);
}

// A folder of images and a handful of loose images must each behave like a recording. The folder
// is taken the whole way through analysis, grid and stacking; the loose files are checked for
// their frame count.
TEST_F(TWindowFixture, DroppedImageFoldersAndLooseImagesAreRecordings)
{
    Start();
    // Makes the file without opening it. It serves here as the source of the images, and the
    // window sees the folder alone.
    MakeSample(30);
    const std::string folder = Dir.File("frames");
    test::WriteFramesAsImages(Dir.File("sample.ser"), folder, "tif");
    Window->HandleDrop({QString::fromStdString(folder)});
    EXPECT_EQ(Window->StatusPanels[0]->text(), "30 Frames");
    EXPECT_EQ(Window->StatusPanels[1]->text(), "frames[IM]");
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "1 recording open");
    QElapsedTimer clock;
    clock.start();
    // The picture arrives some time after the drop, so events are let through until it is there.
    // The limit of five seconds keeps a picture that does not come from hanging the test.
    while (Window->FrameView().Picture().isNull() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(Window->FrameView().Picture().isNull());
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_GT(Window->State().Frames.APCount, 0);
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_FALSE(Window->State().WrittenFiles.empty());
    for (const auto& file : Window->State().WrittenFiles) {
        // Going up two levels from a stack leads to the parent of the dropped folder, so the
        // stacks lie exactly one folder below that parent.
        EXPECT_EQ(std::filesystem::path(file).parent_path().parent_path(), std::filesystem::path(Dir.Path())) << file;
        // rfind with start 0 looks at the beginning alone, so this asks whether the file name
        // starts with the folder's name.
        EXPECT_EQ(std::filesystem::path(file).filename().string().rfind("frames", 0), 0u) << file;
    }

    // Three loose images: one recording of three frames; a text file alone: nothing.
    QStringList loose;
    // One digit after three zeros gives the four-digit numbers of the image files, which holds for
    // k up to 9.
    for (int k = 0; k < 3; ++k)
        loose << QString::fromStdString(folder + "/frame_000" + std::to_string(k) + ".tif");
    Window->HandleDrop(loose);
    EXPECT_EQ(Window->StatusPanels[0]->text(), "3 Frames");
    test::WriteBytes(Dir.File("notes.txt"), {'a'});
    Window->HandleDrop({QString::fromStdString(Dir.File("notes.txt"))});
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "No valid files dropped!");
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
}

// The three buttons store a choice and not a factor: 0 for none, 1 and 2 for the two drizzles.
// Yellow marks the chosen button and, for as long as a drizzle is on, the label above them.
TEST_F(TWindowFixture, DrizzleButtonsChooseTheScaleAndShowIt)
{
    Start();
    OpenSample(10);  // the option controls are enabled once a recording is open
    const QColor yellow(255, 255, 0);
    // click() does nothing on a disabled button, unlike setChecked, so this also checks that the
    // button can be used.
    Window->AdvancedPanel->checkDrizzle->click();
    EXPECT_EQ(Window->Options().Drizzle, 1);
    EXPECT_EQ(Window->AdvancedPanel->lblDrizzle->palette().color(QPalette::Window), yellow);
    EXPECT_EQ(Window->AdvancedPanel->checkDrizzle->palette().color(QPalette::Window), yellow);
    Window->AdvancedPanel->checkDrizzle3->click();
    EXPECT_EQ(Window->Options().Drizzle, 2);
    EXPECT_NE(Window->AdvancedPanel->checkDrizzle->palette().color(QPalette::Window), yellow);
    EXPECT_EQ(Window->AdvancedPanel->checkDrizzle3->palette().color(QPalette::Window), yellow);
    // A drizzled stack that gained nothing: the label says so, its hint why.
    Window->ShowDrizzleAdvice("drizzle cannot pay here: the recording is well sampled");
    EXPECT_EQ(Window->AdvancedPanel->lblDrizzle->text(), "Drizzle: no gain");
    EXPECT_TRUE(Window->AdvancedPanel->lblDrizzle->toolTip().contains("well sampled"));
    // An empty advice takes the earlier one back and restores the plain label.
    Window->ShowDrizzleAdvice(QString());
    EXPECT_EQ(Window->AdvancedPanel->lblDrizzle->text(), "Drizzle");
    Window->AdvancedPanel->checkDrizzleNone->click();
    EXPECT_EQ(Window->Options().Drizzle, 0);
    EXPECT_NE(Window->AdvancedPanel->lblDrizzle->palette().color(QPalette::Window), yellow);
    // Sub-pixel stacking is on by default, so one click turns it off.
    Window->AdvancedPanel->checkSubPixel->click();
    EXPECT_FALSE(Window->Options().SubPixelStacking);
}

// Follows a capture from its appearance in the folder to its stacks. A file enters the queue after
// a scan has found it unchanged since the scan before, so a capture still being written is left
// alone.
TEST_F(TWindowFixture, MonitoringStacksANewRecordingOnceItIsComplete)
{
    Start();
    OpenSample(20);
    // The monitored files are stacked with the points and settings of the open recording, so
    // analysis and grid have to come first.
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_GT(Window->State().Frames.APCount, 0);
    Window->SetMonitorFolderVisible(true);
    Window->InfoPanel->checkMonitorFolder->setChecked(true);
    ASSERT_TRUE(Window->FolderMonitor().Active());
    EXPECT_EQ(Window->InfoPanel->checkMonitorFolder->text(), " Monitoring, 0 files in queue");

    // A new capture in the recording's folder, finished: two scans see it unchanged.
    const std::string capture = Dir.File("capture2.ser");
    std::filesystem::copy_file(Dir.File("sample.ser"), capture);
    // The copy is made moments after the sample, so its time is set outright to five seconds
    // later. The order of the two files then does not depend on how finely the file system keeps
    // time.
    std::filesystem::last_write_time(
        capture, std::filesystem::last_write_time(Dir.File("sample.ser")) + std::chrono::seconds(5));
    // Scans are called by hand, so the test does not have to wait for the monitor's timer. The
    // first one notes the file and the second finds it unchanged and queues it.
    Window->MonitorFolderScan();
    Window->MonitorFolderScan();
    EXPECT_EQ(Window->InfoPanel->checkMonitorFolder->text(), " Monitoring, 1 files in queue");
    // Takes the waiting file through to its stacks before returning, which is why the queue can be
    // checked on the next line.
    Window->ProcessMonitoredFile();
    EXPECT_EQ(Window->FolderMonitor().Waiting(), 0);
    ASSERT_FALSE(Window->State().WrittenFiles.empty());
    // The name shows that the new capture was stacked and not the recording that was open before.
    EXPECT_NE(Window->State().WrittenFiles[0].find("capture2"), std::string::npos) << Window->State().WrittenFiles[0];
    // Never again; "Cancel..." stops monitoring.
    Window->MonitorFolderScan();
    Window->MonitorFolderScan();
    EXPECT_EQ(Window->FolderMonitor().Waiting(), 0);
    Window->btnCancelClick();
    EXPECT_FALSE(Window->FolderMonitor().Active());
    EXPECT_EQ(Window->InfoPanel->checkMonitorFolder->text(), " Monitor Folder");
}

// Three groups of settings with different effects on a finished analysis: applying a derotation
// and switching a blur on discard it, while the width of a blur that is off does not. Only the
// derotation is carried over to the next start.
TEST_F(TWindowFixture, ExperimentalWindowSetsDerotationBlursAndClipping)
{
    Start();
    OpenSample(20);
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(Window->State().Frames.AnalysisDone);
    Window->menuExperimental->trigger();
    TExperimentalWindow& w = Window->ExperimentalWindow();
    EXPECT_TRUE(w.isVisible());
    // The fields are written in the user's locale, so the expected text is made the same way; some
    // locales use a comma.
    EXPECT_EQ(w.obs_lat->text(), QLocale().toString(31.0, 'f', 1));  // the defaults

    // Latitude 52, azimuth 180, altitude 45 over 120 s: about -0.44 degrees.
    EXPECT_NEAR(FieldRotationDegrees(52, 180, 45, 120), -0.4364, 0.001);
    w.obs_lat->setText("52");
    w.obj_az->setText("180");
    w.obj_alt->setText("45");
    w.rec_dur->setText("120");
    // The four fields share this handler. It is called once, after the last of them is set, so the
    // result comes from the complete set of figures.
    w.obs_latChange();
    EXPECT_EQ(w.rot_last->text(), QLocale().toString(-0.44, 'f', 2));
    w.obs_lat->setText("");  // a field being typed: the last rotation stays
    w.obs_latChange();
    EXPECT_EQ(w.rot_last->text(), QLocale().toString(-0.44, 'f', 2));
    // Figures out of range are shown pale red with the reason and never stored: at altitude 90 the
    // rate would be infinite.
    struct TOutOfRange {
        // Field is given the bad text, then the good figure is put back, so that each round has a
        // single wrong field.
        QLineEdit* Field;
        const char* Typed;
        const char* Kept;
    };
    // The first altitude, 90, makes cos 0 in the divisor. The others fail by their own limits, and
    // the last good rotation of -0.44 must stay on show in each case.
    for (const TOutOfRange& c : {TOutOfRange{w.obj_alt, "90", "45"}, TOutOfRange{w.obs_lat, "-91", "52"},
                                 TOutOfRange{w.obj_az, "400", "180"}, TOutOfRange{w.rec_dur, "12.5", "120"}}) {
        c.Field->setText(c.Typed);
        w.obs_latChange();
        EXPECT_EQ(c.Field->palette().color(QPalette::Base), QColor(255, 200, 200)) << c.Typed;
        EXPECT_FALSE(c.Field->toolTip().isEmpty()) << c.Typed;
        EXPECT_EQ(w.rot_last->text(), QLocale().toString(-0.44, 'f', 2)) << c.Typed;
        w.btnApplyRotation->click();
        EXPECT_FALSE(Window->Options().DerotationActive) << c.Typed;
        // Checked for each of the four, since a wrong figure in one field must not let the others
        // be stored in part.
        EXPECT_DOUBLE_EQ(Window->SettingsExtras().ObjectAltitude, 45.0) << c.Typed;
        c.Field->setText(c.Kept);
    }
    w.obs_lat->setText("52");
    // The handler has to run once more after the last field was put right, as it is the handler
    // that removes the red and the tooltip.
    w.obs_latChange();
    EXPECT_TRUE(w.obj_alt->toolTip().isEmpty());
    w.checkActive->setChecked(true);
    w.btnApplyRotation->click();
    EXPECT_TRUE(Window->Options().DerotationActive);
    EXPECT_EQ(Window->Options().DerotationFirst, 0);
    // Stored in hundredths of a degree: the -0.44 on show becomes -44. The first frame is the
    // reference and has no rotation.
    EXPECT_EQ(Window->Options().DerotationLast, -44);
    EXPECT_FALSE(Window->State().Frames.AnalysisDone);
    // This label lists the extras that are in force, after the way of buffering.
    EXPECT_EQ(Window->InfoPanel->lblCores->text(), "auto buffering, rotation");

    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    // The control counts in tenths, so 70 stands for a width of 7.0.
    w.udVerticalBlur->setValue(70);  // a width: the analysis stands
    EXPECT_TRUE(Window->State().Frames.AnalysisDone);
    EXPECT_EQ(w.lblVerticalBlur->text(), QLocale().toString(7.0, 'f', 1));
    w.checkVerticalBlur->setChecked(true);  // the blur itself: analyse again
    EXPECT_FALSE(Window->State().Frames.AnalysisDone);
    EXPECT_TRUE(Window->Options().VerticalBlur);
    // The width set while the blur was off is the one used once it is switched on.
    EXPECT_DOUBLE_EQ(Window->Options().VerticalSigma, 7.0);
    w.checkSigma->setChecked(true);
    EXPECT_TRUE(Window->Options().SigmaClipping);
    EXPECT_EQ(Window->InfoPanel->lblCores->text(), "auto buffering, rotation, sigma clipping, v blur");

    // Derotation is remembered, the rest is not.
    Window->close();
    Window.reset();
    const TIniFile ini = ReadIniFile(Dir.File("Pixelharvest.ini"));
    EXPECT_TRUE(ini.ReadBool("AltAz", "Active", false));
    EXPECT_EQ(ini.ReadInteger("AltAz", "RotationLastFrame", 0), -44);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("AltAz", "ObserverLatitude", 0), 52.0);
    // The second window shows the difference: the derotation comes back, the clipping does not.
    Start();
    EXPECT_TRUE(Window->Options().DerotationActive);
    EXPECT_FALSE(Window->Options().SigmaClipping);
}

// Uses a small shell script as the viewer and reads what the script wrote. This shows that the
// program was really started and with which file, not merely that the option was stored.
TEST_F(TWindowFixture, FinishedStacksAreHandedToTheChosenViewer)
{
    Start();
    OpenSample(20);
    // A fake viewer that writes down its arguments.
    const std::string script = Dir.File("viewer.sh"), record = Dir.File("viewer args.txt");
    {
        // The inner block closes the stream before the script is used. Linux refuses to run a file
        // that is still open for writing.
        std::ofstream out(script);
        // Writes one argument per line. The name of the record contains a blank, so it is quoted
        // within the script.
        out << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" << record << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The same button opens and closes the window with these options, as the second click further
    // down shows.
    Window->StackPanel->btnMoreOptions->click();
    TFormAfterStack& after = Window->AfterStackWindow();
    ASSERT_TRUE(after.isVisible());
    after.editViewer->setText(QString::fromStdString(script));
    emit after.editViewer->editingFinished();
    after.checkPreviewStack->setChecked(true);
    EXPECT_TRUE(Window->Options().AfterStackViewer);
    Window->StackPanel->btnMoreOptions->click();
    EXPECT_FALSE(after.isVisible());

    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_FALSE(Window->State().WrittenFiles.empty());
    std::string shown;
    // The viewer is a separate process and may finish after the stacking call has returned. The
    // loop looks up to 100 times at 20 ms, about two seconds, and stops as soon as there is a
    // line.
    for (int k = 0; k < 100 && shown.empty(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Opened anew in each round, because the file does not exist until the script has run.
        std::ifstream in(record);
        std::getline(in, shown);
    }
    EXPECT_EQ(shown, Window->State().WrittenFiles.back()) << "the viewer got the last file written";
}

// The window's timers are not waited for. The test calls their handlers itself and does not run
// the event loop in between, so the number of ticks is exact.
TEST_F(TWindowFixture, AboutFadesInAndAnyKeyClosesIt_ExportIsAPlaceholder)
{
    Start();
    Window->menuAbout->trigger();
    TformAbout& about = Window->AboutWindow();
    EXPECT_TRUE(about.isVisible());
    // While the window is open the two others are disabled, which makes it modal without a nested
    // event loop.
    EXPECT_FALSE(Window->isEnabled());
    EXPECT_FALSE(Window->FrameView().isEnabled());
    EXPECT_EQ(about.windowTitle().toStdString(), "About " + ProgramTitle());
    EXPECT_EQ(about.Opacity(), 0.0);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Halving odd sizes can shift the centre by a pixel in each direction, hence the tolerance of
    // 2.
    EXPECT_LE((about.geometry().center() - screen.center()).manhattanLength(), 2) << "centred on the screen";
    // Four timers share the work: the first fades in, the second flickers, the third puts the
    // window back in its place and the last scrolls the credits. The flicker has to wait for the
    // end of the fade.
    EXPECT_TRUE(about.Timer1->isActive() && about.Timer3->isActive() && about.ScrollTimer->isActive());
    EXPECT_FALSE(about.Timer2->isActive());

    // A key while it fades in closes it at once.
    about.Timer1Timer();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(&about, &key);
    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(Window->isEnabled());
    EXPECT_TRUE(Window->FrameView().isEnabled());
    // Closing has to stop the timers, or they would go on working on a hidden window.
    EXPECT_FALSE(about.Timer1->isActive() || about.Timer3->isActive() || about.ScrollTimer->isActive());

    // Shown again it fades in from nothing; at full opacity the flicker starts.
    Window->menuAbout->trigger();
    EXPECT_EQ(about.Opacity(), 0.0);
    for (int tick = 0; tick < 33; ++tick)
        about.Timer1Timer();
    EXPECT_LT(about.Opacity(), 1.0);  // 33 x 7.65 = 252.45 of 255
    // The 34th tick would give 260.1, so the opacity is capped at 255 and the fade hands over to
    // the flicker.
    about.Timer1Timer();
    EXPECT_EQ(about.Opacity(), 1.0);
    EXPECT_FALSE(about.Timer1->isActive());
    EXPECT_TRUE(about.Timer2->isActive());
    // The flicker: a torn picture (one draw in twenty), then the soft one at 220, then sharp.
    about.Timer2Tick(0);
    EXPECT_TRUE(about.Picture3->isVisible());
    about.Timer2Tick(7);
    EXPECT_FALSE(about.Picture3->isVisible());
    EXPECT_TRUE(about.Picture2->isVisible());
    EXPECT_EQ(about.Opacity(), 220.0 / 255.0);
    about.Timer2Tick(19);
    EXPECT_FALSE(about.Picture2->isVisible());
    EXPECT_EQ(about.Opacity(), 1.0);
    // Three seconds in, the window is back where the fade left it.
    const QPoint place = about.pos();
    // Stands in for the shaking of the flicker, so that the third timer has a shift to undo.
    about.move(place + QPoint(5, 3));
    about.Timer3Timer();
    EXPECT_EQ(about.pos(), place);
    EXPECT_FALSE(about.Timer3->isActive());
    // The acknowledgements scroll up and come round again.
    const int y = about.Credits->y();
    about.ScrollTimerTick();
    EXPECT_EQ(about.Credits->y(), y - 1);
    // With y = 100 and a height of 300, the text stands at 99 after the tick above. It takes 399
    // more to reach -300, where the last line is gone, and the 400th puts it at the lower edge of
    // the view.
    for (int tick = 0; tick < y + about.Credits->height(); ++tick)
        about.ScrollTimerTick();
    EXPECT_EQ(about.Credits->y(), about.CreditsView->height());
    // A click anywhere closes it too.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&about, &click);
    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(Window->isEnabled());

    Window->menuExport->trigger();
    Window->ExportWindow().btnExport->click();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0], "This functionality has not yet been implemented!");
}

// The hints are looked up through the object names of the controls. Renaming a control breaks its
// line in the table, and the texts have to match to the letter.
TEST_F(TWindowFixture, ControlsCarryTheirHints)
{
    Start();
    const std::pair<const char*, const char*> table[] = {
        {"checkSurface", "For Solar and Lunar recordings"},
        {"TrackBar1", "Set the background value manually"},
        {"checkSurfaceAccuracy", "Slower, but sometimes more accurate for jumpy recordings"},
        {"radioMaximumSize", "Maximum possible image size (edges will contain less data)"},
        {"radioOptimalSize", "Cropped image size"},
        {"radEdge", "Useful for small and bright targets (Mercury, Venus, Mars)"},
        {"panelEdge", "Disable the shadow side of the planet!"},
        {"radLocalQuality", "Quality is determined around each AP (every AP uses a different subset of frames!)"},
        {"radGlobalQuality",
         "Quality is determined for the entire frame (each AP uses the same subset of frames to stack)"},
        {"radioTIF", "Save output as 16-bit/channel TIF (uncompressed)"},
        {"radioPNG", "Save output as 16-bit/channel PNG (lossless)"},
        {"tSaveF3", "A stack will be produced when this amount of frames were processed"},
        {"tSaveP1", "A stack will be produced when this % of frames has been processed"},
        {"checkNormBrightnessStack", "Normalize the brightness of the resulting stack (both dark and white points)"},
        {"checkOutputConvolved", "Also save sharpened images (for previewing)"},
        {"udBlend2", "Blend in the Raw stack"},
        {"checkFolders", "Save output stacks in folders"},
        {"editOutputPrefix", "Add a prefix to each stacks filename"},
        {"checkSimpleFilename",
         "Use prefix and input filename, but no metadata in output filename. Warning, may "
         "overwrite existing output (and no possibility for multiple stacks!)"},
        {"checkDrizzle", "Only recommended for undersampled images (drizzle 3x, resize to 1.5x)"},
        {"lblMemory", "Current memory usage of the program (it will never use more than what is available)"},
        {"lblMemory2", "Current memory usage of the program (it will try to not use more than what is available)"},
    };
    for (const auto& [name, hint] : table) {
        // Searches the whole tree below the main window, so a control may move to another panel
        // without a change here.
        const auto* control = Window->findChild<QWidget*>(name);
        // Ends the test at the first name that is not found, as the pointer is used on the next
        // line.
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->toolTip().toStdString(), hint) << name;
    }
}

// Makes a master from the open recording, loads it as dark and flat, and then tries the two ways
// it can go wrong: a file that is no image, and a dark whose size differs from the recording. In
// both the calibration in force must be left alone.
TEST_F(TWindowFixture, CalibrationMenuLoadsClearsAndMakesMasters)
{
    Start();
    OpenSample(10);
    EXPECT_FALSE(Window->Disable1->isEnabled());
    // A master dark made from the open recording, through the save dialog.
    Window->SaveDialogHandler = [this](const QString&, const QString&) {
        return QString::fromStdString(Dir.File("m.tif"));
    };
    Window->CreateMasterFrameDark->trigger();
    ASSERT_TRUE(std::filesystem::exists(Dir.File("m.tif")));
    EXPECT_TRUE(Window->btnOpenFiles->isEnabled()) << "controls back after the master";

    // The file just made serves as dark and as flat. It comes from the open recording and
    // therefore has the right size.
    Window->MasterDialogHandler = [this] { return QString::fromStdString(Dir.File("m.tif")); };
    Window->Dark1->trigger();
    EXPECT_TRUE(Window->State().Calibration.DarkActive);
    EXPECT_EQ(Window->InfoPanel->lblCores->text(), "auto buffering, dark ");
    EXPECT_TRUE(Window->Disable1->isEnabled());
    Window->Flat1->trigger();
    // The entries carry their own trailing blank, hence the blank before the comma.
    EXPECT_EQ(Window->InfoPanel->lblCores->text(), "auto buffering, dark , flat ");
    // A file that is no image: said, and nothing changes.
    test::WriteBytes(Dir.File("bad.tif"), {1, 2, 3});
    Window->MasterDialogHandler = [this] { return QString::fromStdString(Dir.File("bad.tif")); };
    Window->Dark1->trigger();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Window->State().Calibration.DarkActive);
    // One command removes both masters and then disables itself, since nothing is left to switch
    // off.
    Window->Disable1->trigger();
    EXPECT_FALSE(Window->State().Calibration.DarkActive);
    EXPECT_FALSE(Window->State().Calibration.FlatActive);
    EXPECT_EQ(Window->InfoPanel->lblCores->text(), "auto buffering");
    EXPECT_FALSE(Window->Disable1->isEnabled());

    // A dark of another size than the recording: refused before a file is asked for, with the sizes.
    Window->MasterDialogHandler = [this] { return QString::fromStdString(Dir.File("m.tif")); };
    Window->Dark1->trigger();
    ASSERT_TRUE(Window->State().Calibration.DarkActive);
    // The recording is written once, while the lambda is being created; the lambda then holds the
    // path alone. The earlier sample is 320 x 240, so the dark loaded above can not fit these 160
    // x 120 frames.
    Window->OpenDialogHandler = [file = WriteRecording(Dir, "small.ser", 160, 120, 5)] {
        return QStringList{QString::fromStdString(file)};
    };
    Window->btnOpenFilesClick();
    bool asked = false;
    Window->SaveDialogHandler = [&](const QString&, const QString&) {
        asked = true;
        return QString::fromStdString(Dir.File("m2.tif"));
    };
    // The message about the unreadable image is still in the list, and the count below is meant
    // for the new one.
    Messages.clear();
    Window->CreateMasterFrameDark->trigger();
    // The refusal comes before the save dialog, so the user is not asked to name a file that will
    // not be written.
    EXPECT_FALSE(asked);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_NE(Messages[0].indexOf("does not fit the frames of the recording (160 x 120)"), -1)
        << Messages[0].toStdString();
    EXPECT_NE(Window->InfoPanel->lblProgress_Notes->text(), "Done!");
}

// The longest path through the program: open, analyse, place a grid, stack, save the stack
// elsewhere, and cancel a second run in the middle. The later steps build on the state the earlier
// ones left.
TEST_F(TWindowFixture, OpenAnalysePlaceGridStackThenCancelDuringAlignment)
{
    Start();
    OpenSample(80);
    EXPECT_EQ(Window->StatusPanels[0]->text(), "80 Frames");
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "1 recording open");
    EXPECT_FALSE(Window->FrameView().Picture().isNull());

    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(Window->State().Frames.AnalysisDone);
    // The automatic point size: "Auto" shows the size the analysis chose, and the grid uses it; a
    // quick size takes over from it.
    TFrameView& view = Window->FrameView();
    const TTurbulenceScale& turbulence = Window->State().Frames.Turbulence;
    // The expected button text and point size below are taken from this measurement, so without
    // one there is nothing to compare; the reason is printed.
    ASSERT_TRUE(turbulence.Measured) << turbulence.Problem;
    EXPECT_TRUE(view.radAuto->isChecked());
    EXPECT_EQ(view.radAuto->text(), QString("Auto (%1)").arg(turbulence.Size));
    // Its tooltip says what was measured, as the log does.
    EXPECT_TRUE(view.radAuto->toolTip().contains(QString("alignment point size %1").arg(turbulence.Size)))
        << view.radAuto->toolTip().toStdString();
    // A quick size switches the automatic off and its button drops the measured figure. Choosing
    // "Auto" again must bring the measured size back into use for the grid below.
    view.rad50->click();
    EXPECT_FALSE(Window->Options().APSizeAuto);
    EXPECT_EQ(view.radAuto->text(), "Auto");
    view.radAuto->click();
    EXPECT_TRUE(Window->Options().APSizeAuto);
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_GT(Window->State().Frames.APCount, 0);
    const TRect& first = Window->State().Frames.AP(1).Rect;
    // The right edge belongs to the rectangle, so its width is the difference plus one. Points
    // have an odd width to have a centre pixel: a size of 50 or 51 gives 2 x 25 + 1 = 51.
    EXPECT_EQ(first.Right - first.Left + 1, 2 * (turbulence.Size / 2) + 1);
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Done!");
    ASSERT_FALSE(Window->State().WrittenFiles.empty());
    for (const auto& file : Window->State().WrittenFiles)
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(Window->menuSaveStackAs->isEnabled());
    EXPECT_EQ(Window->InfoPanel->StageStates[6], TStageState::StageDone);
    // Where the stacks went: the file written last, and its folder opened on request.
    const QString last = QString::fromStdString(Window->State().WrittenFiles.back());
    EXPECT_TRUE(Window->lblWritten->isVisible());
    EXPECT_EQ(Window->lblWritten->text(), "Written: " + QFileInfo(last).fileName());
    QString opened;
    // Replaces the opening of the system's file manager and keeps the folder it was to show.
    Window->OpenFolderHandler = [&](const QString& folder) { opened = folder; };
    Window->btnOpenFolder->click();
    EXPECT_EQ(opened, QFileInfo(last).absolutePath());
    // Pictures of both windows are saved only if this variable names a folder; an ordinary run
    // skips the block.
    if (const char* shots = std::getenv("PH_UI_SHOTS")) {
        Window->grab().save(QString(shots) + "/main-after-stack.png");
        Window->FrameView().grab().save(QString(shots) + "/frame-view-after-stack.png");
    }

    // "Save Stack As (F12)" writes the last stack where the user says.
    const std::string saved = Dir.File("chosen.png");
    Window->SaveDialogHandler = [&](const QString&, const QString&) { return QString::fromStdString(saved); };
    Window->HandleShortcut(Qt::Key_F12, Qt::NoModifier);
    EXPECT_TRUE(std::filesystem::exists(saved));

    // "Last Stack is Reference" can now be checked, and hides the manual reference controls.
    Window->ReferencePanel->checkRestack->click();
    EXPECT_TRUE(Window->ReferencePanel->checkRestack->isChecked());
    EXPECT_FALSE(Window->ReferencePanel->checkAutoReferenceSize->isVisible());
    EXPECT_FALSE(Window->ReferencePanel->trackRefCount->isVisible());
    // Unchecked again, so that the run to be cancelled builds its reference in the usual way.
    Window->ReferencePanel->checkRestack->click();

    auto* canceller = new QTimer(Window.get());
    QObject::connect(canceller, &QTimer::timeout, Window.get(), [&] {
        // Clicks when the icon of the alignment stage shows it busy, so the cancel falls into that
        // stage however fast the machine is.
        if (Window->InfoPanel->StageStates[3] == TStageState::StageBusy)
            Window->InfoPanel->btnCancel->click();
    });
    canceller->start(1);
    Window->btnProcessClick();
    canceller->stop();
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Processing Cancelled!");
    EXPECT_EQ(Window->InfoPanel->StageStates[3], TStageState::StageStopped);
    // The fourth flag is true here, unlike after the plain analysis in the phase test, because the
    // points survive a cancel and stacking can be tried again at once.
    EXPECT_EQ(Phase(), (std::array<bool, 6>{true, true, true, true, false, true})) << "after a cancel";
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
}

// One window goes through a cancel in the analysis and in three stages of stacking, and then
// through a complete run. That last run shows that a cancelled one leaves nothing behind that
// would disturb the next.
TEST_F(TWindowFixture, CancelInEachStageStopsItRestoresTheControlsAndWritesNothing)
{
    Start();
    OpenSample(80);
    // Clicks "Cancel..." as soon as the stage's icon shows it busy.
    int target = -1;
    auto* canceller = new QTimer(Window.get());
    QObject::connect(canceller, &QTimer::timeout, Window.get(), [&] {
        if (target >= 0 && Window->InfoPanel->StageStates[static_cast<std::size_t>(target)] == TStageState::StageBusy)
            Window->InfoPanel->btnCancel->click();
    });
    canceller->start(1);
    // Stacks and their sharpened copies (the debug folder keeps the last reference on purpose).
    auto outputs = [&] {
        int files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Dir.Path()))
            files += e.is_regular_file() && e.path().parent_path().filename() != "debug_data" &&
                (e.path().extension() == ".tif" || e.path().extension() == ".png");
        return files;
    };
    // A count and not an empty folder, since making the sample may already have left images here.
    // Later counts are compared with it.
    const int before = outputs();

    target = 1;  // "Buffering and Image Analysis"
    // True although the run is cancelled: the return value says that the shortcut was taken, not
    // that the work was finished.
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Processing Cancelled!");
    EXPECT_EQ(Window->InfoPanel->StageStates[1], TStageState::StageStopped);
    EXPECT_FALSE(Window->State().Frames.AnalysisDone);
    target = -1;
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(Window->State().Frames.AnalysisDone);
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_GT(Window->State().Frames.APCount, 0);

    // Reference, alignment and stacking; the two MAP stages are over before a click arrives.
    for (int stage : {2, 3, 4}) {
        target = stage;
        // Returns once the cancel has taken effect, so the state can be read straight away. The
        // points stay, and each round can start again without a new grid.
        Window->btnProcessClick();
        EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Processing Cancelled!") << stage;
        EXPECT_EQ(Window->InfoPanel->StageStates[static_cast<std::size_t>(stage)], TStageState::StageStopped) << stage;
        EXPECT_EQ(Phase(), (std::array<bool, 6>{true, true, true, true, false, true})) << stage;
        EXPECT_EQ(outputs(), before) << "a cancelled run wrote a stack, stage " << stage;
    }
    // The next run is whole.
    target = -1;
    Window->btnProcessClick();
    canceller->stop();
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Done!");
    // Shows that the counting finds stacks at all; without it the equal counts above would prove
    // little.
    EXPECT_GT(outputs(), before);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
}

// Three kinds of bad input: a drop without a recording in it, the same drop on the other window,
// and a file with the right name but a broken header. The first two give a note, the last a
// message.
TEST_F(TWindowFixture, UnusableDropsAndOpenFailuresAreReported)
{
    Start();
    std::ofstream(Dir.File("notes.txt")) << "not a recording";
    Window->HandleDrop({QString::fromStdString(Dir.File("notes.txt")), QString::fromStdString(Dir.Path())});
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "No valid files dropped!");
    // A drop on the frame view is the main window's to open.
    {
        // Cleared first, so the text below can only come from the second drop.
        Window->InfoPanel->lblProgress_Notes->clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Dir.File("notes.txt")))});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Widgets keep event() protected, while QObject has it public. The call is virtual, so the
        // cast still reaches the frame view's own handling, without going through the platform's
        // drag and drop.
        static_cast<QObject&>(Window->FrameView()).event(&drop);
        EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "No valid files dropped!");
    }

    // The first bytes of a SER file and nothing after them: enough to look like a recording, too
    // short to hold a header.
    std::ofstream(Dir.File("broken.ser")) << "LUCAM-RECORDER";
    Window->HandleDrop({QString::fromStdString(Dir.File("broken.ser"))});
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith("failed opening file " + QString::fromStdString(Dir.File("broken.ser"))))
        << Messages[0].toStdString();
    // The same flags as with nothing open, so the failed file did not stay half open.
    EXPECT_EQ(Phase(), (std::array<bool, 6>{false, true, false, false, false, true}));
    // Surface mode says so as well.
    Window->StabilisationPanel->checkSurface->setChecked(true);
    Window->HandleDrop({QString::fromStdString(Dir.File("broken.ser"))});
    ASSERT_EQ(Messages.size(), 2);
    EXPECT_TRUE(Messages[1].startsWith("failed opening file ")) << Messages[1].toStdString();
}

// The open file keeps its own name, which shows that no converted copy took its place.
TEST_F(TWindowFixture, AnAviOpensWithoutConversion)
{
    Start();
    WriteSmallAvi("capture.avi");
    Window->HandleDrop({QString::fromStdString(Dir.File("capture.avi"))});
    ASSERT_EQ(Window->State().OpenFiles.Count, 1);
    EXPECT_EQ(Window->State().OpenFiles.Items[0].FileName, Dir.File("capture.avi"));
    EXPECT_EQ(Window->StatusPanels[0]->text(), "4 Frames");
    EXPECT_TRUE(Window->btnAnalyze->isEnabled());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join("\n").toStdString();
}

// Covers the conversion from end to end: the exact arguments, the reuse of an earlier result and
// the cleaning up after a failure.
TEST_F(TWindowFixture, VideosTheReaderCannotReadAreConvertedOnceWithFFmpeg)
{
    Start();
    // A stand-in for FFmpeg next to the program: it notes its arguments and writes a small AVI to
    // the file named last.
    WriteSmallAvi("template.avi");
    const std::string tool = Dir.File("ffmpeg");
    // The stream is a temporary and is closed at the end of this statement, so the script is
    // complete before it is run. The script puts a bar after each argument and ends the line after
    // a run, so the number of lines is the number of runs.
    std::ofstream(tool)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$(dirname \"$0\")/calls.txt\"; last=\"$a\"; done\n"
           "echo >> \"$(dirname \"$0\")/calls.txt\"\n"
           "echo 'frame=    4 fps=0.0' >&2\n"
           "cp \"$(dirname \"$0\")/template.avi\" \"$last\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // A name with blanks and quotes reaches FFmpeg as one argument.
    const std::string movie = Dir.File("night 1 \"Jupiter\" it's.mov");
    // The content is no video at all. The script does not look at it, and the name is what is
    // being tested.
    std::ofstream(movie) << std::string(4096, 'x');
    auto calls = [&] {
        std::ifstream in(Dir.File("calls.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    // The first round converts and the second finds the finished AVI beside the movie. In both the
    // open file must be that AVI.
    for (int round = 0; round < 2; ++round) {
        Window->OpenDialogHandler = [&] { return QStringList{QString::fromStdString(movie)}; };
        Window->btnOpenFilesClick();
        ASSERT_EQ(Window->State().OpenFiles.Count, 1) << round;
        EXPECT_EQ(Window->State().OpenFiles.Items[0].FileName, movie + ".avi");
        EXPECT_EQ(Window->StatusPanels[0]->text(), "4 Frames");
    }
    const auto lines = calls();
    ASSERT_EQ(lines.size(), 1u) << "the second open reuses the conversion";
    // The target is a ".part" file, while the file opened is the ".avi". The final name thus
    // appears once the conversion is complete, and a broken-off one can not be mistaken for a
    // finished one.
    EXPECT_EQ(lines[0], "-nostdin|-y|-i|" + movie + "|-vcodec|rawvideo|-an|-f|avi|" + movie + ".avi.part|");
    EXPECT_FALSE(std::filesystem::exists(movie + ".avi.part"));

    // FFmpeg failing leaves nothing behind and queues nothing.
    std::ofstream(tool) << "#!/bin/sh\necho 'Invalid data found when processing input' >&2\nexit 1\n";
    const std::string broken = Dir.File("broken.mkv");
    std::ofstream(broken) << std::string(4096, 'y');
    Window->OpenDialogHandler = [&] { return QStringList{QString::fromStdString(broken)}; };
    Window->btnOpenFilesClick();
    EXPECT_EQ(Window->State().OpenFiles.Count, 0);
    EXPECT_FALSE(std::filesystem::exists(broken + ".avi"));
    EXPECT_FALSE(std::filesystem::exists(broken + ".avi.part"));
    // The note repeats what the tool wrote to its error output, so the user learns the reason and
    // not just that it failed.
    EXPECT_EQ(Window->InfoPanel->lblNotes2->text(),
              "FFmpeg could not convert broken.mkv: Invalid data found when processing input");
}

// The dialog is not shown. Its signal for the file under the cursor is sent by hand with a good
// file, a file too short for a header and a folder, and the panel must follow each time.
TEST_F(TWindowFixture, OpenDialogShowsTheSerHeaderOfTheFileUnderTheCursor)
{
    Start();
    const QString ser = QString::fromStdString(MakeSample(12));
    std::ofstream(Dir.File("short.ser")) << "LUCAM-RECORDER";
    TOpenDialog dialog(Window.get(), QString::fromStdString(Dir.Path()), BuildOpenFilter("mov"));
    EXPECT_EQ(dialog.windowTitle(), OpenDialogTitle);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog.lblSerInfo->text(), "SER extended information");
    emit dialog.currentChanged(ser);
    const QStringList lines = dialog.SerInfo->toPlainText().split('\n');
    // The next lines read three entries by index, so a shorter text has to end the test here.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "dimensions: 320 x 240");
    EXPECT_EQ(lines[1], "frames: 12");
    EXPECT_EQ(lines[2], "pixel depth: 8 bit/pixel");
    emit dialog.currentChanged(QString::fromStdString(Dir.File("short.ser")));
    EXPECT_TRUE(dialog.SerInfo->toPlainText().startsWith("cannot be read"))
        << dialog.SerInfo->toPlainText().toStdString();
    // A folder has no header, and the text about the file before it must not stay.
    emit dialog.currentChanged(QString::fromStdString(Dir.Path()));
    EXPECT_TRUE(dialog.SerInfo->toPlainText().isEmpty());
}

/// The measure the quality group shows; the Advanced menu must show the same.
TQualityMeasure ShownMeasure(TMainWindow& w)
{
    // Besides returning the measure, this checks that the panel, the two menu items and the edge
    // options agree. Each call is therefore a test of its own. The edge panel's visibility can
    // only be judged while the window is on show.
    const TQualityPanel& q = *w.QualityPanel;
    // Gradient is the answer when none of the other three is checked.
    const TQualityMeasure shown = q.radEdge->isChecked() ? TQualityMeasure::Edge
        : q.radSharpness->isChecked()                    ? TQualityMeasure::Sharpness
        : q.radMatch->isChecked()                        ? TQualityMeasure::Match
                                                         : TQualityMeasure::Gradient;
    EXPECT_EQ(w.menuSharpnessQuality->isChecked(), shown == TQualityMeasure::Sharpness);
    EXPECT_EQ(w.menuMatchQuality->isChecked(), shown == TQualityMeasure::Match);
    EXPECT_EQ(q.panelEdge->isVisible(), shown == TQualityMeasure::Edge);
    return shown;
}

TEST_F(TWindowFixture, TheQualityMeasureIsShownAlikeWhereverItIsChosen)
{
    // An older settings file with both keys: the measure that ran with it.
    Start("[Quality]\ngradient=1\nmatch=1\n");
    OpenSample(20);
    EXPECT_EQ(ShownMeasure(*Window), TQualityMeasure::Match);
    TQualityPanel& q = *Window->QualityPanel;
    struct TCase {
        const char* Way;
        std::function<void()> Choose;
        TQualityMeasure Measure;
    };
    // The rows form a chain: each starts from the measure the one before it left, and each ends on
    // a different one. This is why the third Sharpness row unticks the item, and why the loop can
    // expect the analysis to lapse every time. Rows can not be reordered freely.
    const TCase cases[] = {
        {"Edge", [&] { q.radEdge->click(); }, TQualityMeasure::Edge},
        {"menu Sharpness", [&] { Window->menuSharpnessQuality->trigger(); }, TQualityMeasure::Sharpness},
        {"Gradient", [&] { q.radGrad->click(); }, TQualityMeasure::Gradient},
        {"menu Match", [&] { Window->menuMatchQuality->trigger(); }, TQualityMeasure::Match},
        {"menu Sharpness over Match", [&] { Window->menuSharpnessQuality->trigger(); }, TQualityMeasure::Sharpness},
        {"menu Sharpness unticked", [&] { Window->menuSharpnessQuality->trigger(); }, TQualityMeasure::Gradient},
        {"Match", [&] { q.radMatch->click(); }, TQualityMeasure::Match},
        {"Sharpness", [&] { q.radSharpness->click(); }, TQualityMeasure::Sharpness},
        {"Edge, then surface mode",
         [&] {
             q.radEdge->click();
             Window->StabilisationPanel->checkSurface->setChecked(true);
         },
         TQualityMeasure::Gradient},
        {"planet mode again, Match kept",
         [&] {
             q.radMatch->click();
             Window->StabilisationPanel->checkPlanet->setChecked(true);
         },
         TQualityMeasure::Match},
    };
    for (const TCase& c : cases) {
        // Analysed again before each choice, or there would be no finished analysis for the choice
        // to discard.
        ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier)) << c.Way;
        c.Choose();
        EXPECT_EQ(ShownMeasure(*Window), c.Measure) << c.Way;
        EXPECT_EQ(QualityMeasureOf(Window->Options()), c.Measure) << c.Way;
        EXPECT_FALSE(Window->State().Frames.AnalysisDone) << c.Way << ": another measure, another analysis";
    }
    // The settings file keeps the one answer, and the next start shows it.
    Window->close();
    Window.reset();
    const TIniFile ini = ReadIniFile(Dir.File("Pixelharvest.ini"));
    EXPECT_TRUE(ini.ReadBool("Quality", "match", false));
    EXPECT_FALSE(ini.ReadBool("Quality", "gradient", true));
    Start();
    EXPECT_EQ(ShownMeasure(*Window), TQualityMeasure::Match);
}

// Opens recordings one after the other and looks for leftovers of the one before. Points may stay
// if size and mode are the same; times, icons, notes, the graph and the written file may not.
TEST_F(TWindowFixture, NothingOfTheRecordingBeforeStaysOnShow)
{
    Start();
    const std::string a = WriteRecording(Dir, "a.ser", 320, 240, 30);
    const std::string b = WriteRecording(Dir, "b.ser", 256, 192, 30, true);
    const std::string a2 = WriteRecording(Dir, "a2.ser", 320, 240, 30);
    // The handler keeps its own copy of the path, because it stays set in the window after this
    // call has returned. An empty path gives an empty list, which closes what was open.
    const auto open = [&](const std::string& file) {
        Window->OpenDialogHandler = [file] {
            return file.empty() ? QStringList() : QStringList{QString::fromStdString(file)};
        };
        Window->btnOpenFilesClick();
        QApplication::processEvents();
    };
    // The state in which nothing has been done yet. It expects no points, so it is not used after
    // opening the recording of the same size, where they stay.
    const auto stale = [&](const char* step) {
        for (QLabel* time : Window->InfoPanel->StageTimes)
            EXPECT_TRUE(time->text().isEmpty()) << step << ": " << time->text().toStdString();
        for (TStageState state : Window->InfoPanel->StageStates)
            EXPECT_EQ(state, TStageState::StageWaiting) << step;
        EXPECT_TRUE(Window->InfoPanel->lblNotes2->text().isEmpty()) << step;
        EXPECT_EQ(Window->InfoPanel->Gauge2->value(), 0) << step;
        EXPECT_FALSE(Window->InfoPanel->ImageQuality->isVisible()) << step;
        EXPECT_FALSE(Window->lblWritten->isVisible()) << step;
        EXPECT_FALSE(Window->btnProcess->isEnabled()) << step;
        EXPECT_EQ(Window->FrameView().lblAPCount->text(), "  0 APs") << step;
    };

    open(a);
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    Window->FrameView().btnPlaceGrid->click();
    const int points = Window->State().Frames.APCount;
    ASSERT_GT(points, 0);
    Window->SetNotes2("a note about a.ser");
    // The same size and mode: the points stay, everything else goes.
    open(a2);
    EXPECT_EQ(Window->State().Frames.APCount, points);
    EXPECT_TRUE(Window->btnProcess->isEnabled());
    EXPECT_TRUE(Window->InfoPanel->lblNotes2->text().isEmpty());
    // Another size: no points, no stack until some are placed.
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    open(b);
    EXPECT_EQ(Window->State().Frames.APCount, 0);
    stale("another recording");
    // Everything closed.
    open(a);
    Window->FrameView().btnPlaceGrid->click();
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    open("");
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "0 recordings open");
    stale("closed");
}

// Points that were placed for a larger window could lie outside a smaller one. A change of the
// window therefore places the grid anew, and the result must equal a grid placed by hand.
TEST_F(TWindowFixture, ChangingTheWindowAfterAGridPlacesTheGridAgain)
{
    Start();
    OpenSample(20);
    Window->FrameView().btnPlaceGrid->click();
    const int before = Window->State().Frames.APCount;
    ASSERT_GT(before, 0);
    TFrameView& view = Window->FrameView();
    // The sliders count in steps of 8 pixels: 25 stands for a width of 200 and 20 for a height of
    // 160.
    view.trackWidth->setValue(200 / 8);
    view.trackHeight->setValue(160 / 8);
    // Lets the work that the sliders put off take place before the points are counted.
    QApplication::processEvents();
    const TFrames& frames = Window->State().Frames;
    ASSERT_GT(frames.APCount, 0);
    EXPECT_LT(frames.APCount, before);
    // Points are numbered from 1 to APCount. Their edges are counted from the corner of the window
    // and include the last pixel, so Right has to stay below 200.
    for (int i = 1; i <= frames.APCount; ++i) {
        const TRect& r = frames.AP(i).Rect;
        EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right < 200 && r.Bottom < 160) << i;
    }
    EXPECT_EQ(view.lblAPCount->text(), QString("  %1 APs").arg(frames.APCount));
    // The same grid as one placed afresh on the new window.
    const int regridded = frames.APCount;
    view.btnPlaceGrid->click();
    EXPECT_EQ(frames.APCount, regridded);
    EXPECT_TRUE(Window->btnProcess->isEnabled());
}

// Works with two damaged copies of one recording: one holds some whole frames and is still
// analysed, with a warning; the other holds none and its analysis must fail in plain sight.
TEST_F(TWindowFixture, MissingFramesAndAFailedAnalysisAreSaidWhereTheUserLooks)
{
    Start();
    // 4 whole frames of the 30 the header promises.
    const std::string whole = WriteRecording(Dir, "whole.ser", 320, 240, 30);
    const std::string cut = Dir.File("cut.ser");
    std::filesystem::copy_file(whole, cut);
    // The SER header takes 178 bytes and a frame 320 x 240 = 76800 at 8 bits. Four frames and 100
    // bytes of the fifth remain, and the part of a frame must not be counted.
    std::filesystem::resize_file(cut, 178 + 4 * 320 * 240 + 100);
    // A header that promises frames the file does not hold at all.
    std::filesystem::copy_file(whole, Dir.File("empty.ser"));
    // The 1000 bytes after the header are far less than one frame.
    std::filesystem::resize_file(Dir.File("empty.ser"), 178 + 1000);
    const QColor warning(200, 60, 0);
    Window->OpenDialogHandler = [&] { return QStringList{QString::fromStdString(cut)}; };
    Window->btnOpenFilesClick();
    EXPECT_EQ(Window->StatusPanels[0]->text(), "4 of 30 frames complete");
    EXPECT_NE(Window->InfoPanel->lblNotes2->text().indexOf("cut.ser ends early"), -1);
    EXPECT_NE(Window->InfoPanel->lblNotes2->styleSheet().indexOf("200, 60, 0"), -1) << "in the warning colour";
    // The open dialog's preview says the same as the status bar, so the loss is known before the
    // file is opened.
    EXPECT_EQ(SerPreviewLines(QString::fromStdString(cut)).value(0), "4 of 30 frames complete");

    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(Window->InfoPanel->lblNotes2->text(),
              "only 4 of 30 frames of cut.ser could be read (the file ends early); the rest are left out");
    EXPECT_NE(Window->InfoPanel->lblNotes2->styleSheet().indexOf("200, 60, 0"), -1);
    // The warning is also kept in the log, where it can be found after the window's note has been
    // replaced.
    std::ifstream log(Dir.File("debug_data/log.txt"));
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("warning: only 4 of 30 frames of cut.ser could be read"), std::string::npos) << logged;

    // Nothing readable: the analysis fails, says it was an analysis, and shows no tick or "Done".
    Window->OpenDialogHandler = [&] { return QStringList{QString::fromStdString(Dir.File("empty.ser"))}; };
    Window->btnOpenFilesClick();
    // The file does open, with a frame count above two, so the failure checked below comes from
    // the analysis itself.
    ASSERT_GT(Window->State().Frames.Count, 2);
    // As with a cancel, the shortcut counts as handled even though the analysis it starts fails.
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Analysis failed!");
    EXPECT_TRUE(Window->InfoPanel->lblNotes2->text().startsWith("Could not analyse "))
        << Window->InfoPanel->lblNotes2->text().toStdString();
    EXPECT_EQ(Window->StatusPanels[1]->text(), "empty.ser   Failed");
    for (TStageState state : Window->InfoPanel->StageStates)
        EXPECT_NE(state, TStageState::StageDone);
}

// The extensions may come in capitals and with blanks around them: " MOV mkv " gives *.mov and
// *.mkv, once among all formats and once in the group for FFmpeg. With none given, AVI and SER
// remain.
TEST(OpenFilter, ListsTheFFmpegExtensions)
{
    EXPECT_EQ(BuildOpenFilter(" MOV mkv "),
              "All Supported Video Formats (*.avi *.ser *.mov *.mkv);;AVI Video (*.avi);;SER (*.ser);;"
              "Others (requires FFmpeg) (*.mov *.mkv);;Image files can only be DRAGGED & DROPPED onto the main "
              "form of Pixelharvest!2 - Not using this Open function! (*.completeandutternonsense)");
    EXPECT_TRUE(BuildOpenFilter("").startsWith("All Supported Video Formats (*.avi *.ser);;"));
}

}  // namespace
}  // namespace ph::ui

int main(int argc, char** argv)
{
    // The offscreen platform warns about window hints it cannot pass on; nothing to see in a test log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!text.contains("propagateSizeHints"))
            std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(text));
    });
    // Has to be set before QApplication is constructed, as the platform is chosen there. A value
    // already in the environment is kept, so the tests can also be watched on a real display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Widgets can not be made without this object, and it has to outlive the tests. Qt takes its
    // own arguments out of argv first, then GoogleTest takes its own.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
