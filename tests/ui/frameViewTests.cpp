// The frame view driven through its real widgets on the offscreen platform: sorting, marks,
// points and the anchor by mouse, the window's size and offset, playback, and what it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "ui/experimentalWindow.h"
#include "ui/windowFixture.h"

namespace ph::ui {
namespace {

using fixtures::TWindowFixture;

TEST_F(TWindowFixture, FrameViewSortsDisablesAndPlacesPointsByMouse)
{
    Start();
    OpenSample(20);
    TFrameView& view = Window->FrameView();
    EXPECT_FALSE(view.SortedOrder());
    ASSERT_TRUE(Window->HandleShortcut(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier));
    const TFrames& frames = Window->State().Frames;
    // After an analysis the frames are shown by quality: position 0 is the best frame.
    EXPECT_TRUE(view.SortedOrder());
    view.FrameSlider->setValue(0);
    EXPECT_EQ(view.ShownFrame(), frames.Order[0]);
    EXPECT_NE(view.lblFrame->toolTip().indexOf("sorted by quality"), -1);
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.lblFrame, &click);
    EXPECT_FALSE(view.SortedOrder());
    EXPECT_EQ(view.ShownFrame(), 0);

    // Space disables the frame on show and enables it again.
    const int enabled = frames.EnabledCount;
    view.ToggleShownFrame();
    EXPECT_EQ(frames.EnabledCount, enabled - 1);
    EXPECT_EQ(frames.Enabled[0], 0);
    view.ToggleShownFrame();
    EXPECT_EQ(frames.EnabledCount, enabled);

    // A left click adds a point where it was clicked, a right click removes the nearest.
    ASSERT_EQ(frames.APCount, 0);
    view.ImageClick(120, 110, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(frames.APCount, 1);
    const TRect& r = frames.APs[1].Rect;
    EXPECT_NEAR((r.Left + r.Right) / 2.0, 120, 1.0);
    EXPECT_NEAR((r.Top + r.Bottom) / 2.0, 110, 1.0);
    view.ImageClick(160, 110, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(frames.APCount, 2);
    view.ImageClick(155, 112, Qt::RightButton, Qt::NoModifier);
    ASSERT_EQ(frames.APCount, 1);
    EXPECT_NEAR((frames.APs[1].Rect.Left + frames.APs[1].Rect.Right) / 2.0, 120, 1.0) << "the nearer point went";
    view.ImageClick(160, 110, Qt::LeftButton, Qt::ControlModifier);  // Ctrl: the anchor's, not a point
    EXPECT_EQ(frames.APCount, 1);

    // Every frame rejected: the graph says so and the view returns to the recording's order.
    QApplication::sendEvent(view.lblFrame, &click);
    ASSERT_TRUE(view.SortedOrder());
    TFrames& editable = Window->Controller().Core().Frames;  // a test stands in for an analysis
    for (int f = 0; f < editable.Count; ++f)
        editable.Info[static_cast<std::size_t>(f)].Quality = 0.0;
    editable.MinPositiveQuality = 0.0;
    view.Redraw();
    EXPECT_FALSE(frames.AnalysisDone);
    EXPECT_FALSE(view.SortedOrder());
    EXPECT_TRUE(Window->InfoPanel->ImageQuality->isVisible());
}

TEST_F(TWindowFixture, FrameViewSizeOffsetPlaybackAndDrawnPoints)
{
    Start();
    OpenSample(20);
    TFrameView& view = Window->FrameView();
    const TFrames& frames = Window->State().Frames;
    const TFrameWindow& window = Window->State().Window;
    ASSERT_EQ(window.WindowWidth, 320);
    EXPECT_EQ(view.lblW->text(), "320");

    // Typed sizes: above 80 they set the slider (to a multiple of 8), below they are ignored.
    view.lblW->setText("100");
    view.ApplyTypedSizes();
    EXPECT_EQ(window.WindowWidth, 96);
    view.lblW->setText("60");
    view.ApplyTypedSizes();
    EXPECT_EQ(window.WindowWidth, 96);
    view.trackWidth->setValue(40);
    EXPECT_EQ(window.WindowWidth, 320);
    EXPECT_EQ(view.lblW->text(), "320");
    // A narrower window drops the points that no longer fit inside it.
    view.ImageClick(250, 120, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(frames.APCount, 1);
    view.trackWidth->setValue(34);
    EXPECT_EQ(frames.APCount, 0);
    view.trackWidth->setValue(40);
    view.checkRememberSize->click();
    EXPECT_TRUE(Window->SettingsExtras().RememberSize);

    // Shift-drag 10 pixels right moves the window's content right: offset -10, shown "10, 0".
    view.ImageClick(100, 100, Qt::LeftButton, Qt::ShiftModifier);
    view.ImageMove(110, 100);
    EXPECT_EQ(view.lblOffset->text(), "10, 0");
    view.ImageRelease(110, 100, Qt::LeftButton);
    EXPECT_EQ(window.OffsetX, -10);
    EXPECT_EQ(window.OffsetY, 0);
    EXPECT_EQ(view.lblOffset->text(), "10, 0");
    EXPECT_EQ(frames.APCount, 0) << "a drag places no point";
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.lblOffset, &click);
    EXPECT_EQ(window.OffsetX, 0);
    EXPECT_EQ(view.lblOffset->text(), "0, 0");

    // "Manual Draw": two corners make one point of that size, with a rubber band in between.
    view.checkCustomSize->setChecked(true);
    EXPECT_TRUE(view.groupAPSize->isHidden());
    EXPECT_EQ(view.lblAPhelp->text(), "Draw in image\nto add single\nalignment point");
    view.ImageClick(60, 70, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Click Bottom Right");
    const QImage before = view.Picture();
    view.ImageMove(150, 140);
    EXPECT_NE(view.Picture(), before);
    EXPECT_EQ(view.Picture().pixelColor(150, 100), QColor(Qt::white)) << "the band's right side";
    view.ImageClick(150, 140, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(frames.APCount, 1);
    const TRect& r = frames.APs[1].Rect;
    EXPECT_EQ((std::array<int, 4>{r.Left, r.Top, r.Right, r.Bottom}), (std::array<int, 4>{60, 70, 150, 140}));
    EXPECT_EQ(Window->InfoPanel->lblProgress_Notes->text(), "Done! Reference Rectangle Set");
    view.checkCustomSize->setChecked(false);
    EXPECT_FALSE(view.groupAPSize->isHidden());

    // The quick sizes and any other size.
    view.rad50->click();
    EXPECT_EQ(Window->Options().APSize, 50);
    view.udAPSize2->setValue(75);
    EXPECT_TRUE(view.radCust->isChecked());

    // The panel behind the size controls shows whether the frame on show is enabled.
    view.ToggleShownFrame();
    EXPECT_EQ(view.panelSize->palette().color(QPalette::Window), QColor(128, 0, 0));
    view.ToggleShownFrame();
    EXPECT_EQ(view.panelSize->palette().color(QPalette::Window), QColor(192, 220, 192));

    // Playback advances the frames and wraps at the end; the number field counts from 1.
    view.ShowFrame(18);
    EXPECT_EQ(view.editFrameNumber->value(), 19);
    view.btnPlay->click();
    EXPECT_EQ(view.btnPlay->text(), "Stop");
    QElapsedTimer clock;
    clock.start();
    while (view.Position() >= 18 && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_LT(view.Position(), 18) << "wrapped to the start";
    view.btnPlay->click();
    EXPECT_EQ(view.btnPlay->text(), "Play");
    EXPECT_FALSE(view.Playing());

    // The user cannot close the frame view.
    view.close();
    EXPECT_TRUE(view.isVisible());
}

TEST_F(TWindowFixture, SurfaceAnchorAndDerotationAngleByMouse)
{
    Start();
    OpenSample(20);
    TFrameView& view = Window->FrameView();
    // Alt + left, Alt + right: a line 90 degrees from the vertical gives a rotation of -90.
    view.ImageClick(100, 100, Qt::LeftButton, Qt::AltModifier);
    view.ImageClick(200, 100, Qt::RightButton, Qt::AltModifier);
    EXPECT_TRUE(Window->Options().DerotationActive);
    EXPECT_EQ(Window->Options().DerotationFirst, -9000);
    EXPECT_EQ(Window->Options().DerotationLast, -9000);
    EXPECT_EQ(Window->ExperimentalWindow().rot_first->text(), "-90.00");
    EXPECT_EQ(Window->State().Frames.APCount, 0);
    Window->ExperimentalWindow().checkActive->setChecked(false);
    Window->ExperimentalWindow().btnApplyRotationClick();

    const TFrameInformation& shown = Window->State().Frames.Info[static_cast<std::size_t>(view.ShownFrame())];
    const double planetCentreX = shown.CentreX, planetCentreY = shown.CentreY;
    Window->StabilisationPanel->checkSurface->setChecked(true);
    ASSERT_EQ(Window->State().Window.WindowWidth, 320);
    // The frame on show is cut again for the new mode: around the frame's middle, not its planet.
    EXPECT_TRUE(planetCentreX != 160.0 || planetCentreY != 120.0) << "the sample's planet sits off the middle";
    EXPECT_EQ(shown.CentreX, 160.0);
    EXPECT_EQ(shown.CentreY, 120.0);
    EXPECT_FALSE(view.trackWidth->isEnabled()) << "the size comes from stabilisation";
    // Ctrl + left places the anchor (binned offsets from the centre), kept clear of the border.
    view.ImageClick(200, 150, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Window->Options().AnchorX, 200 / 4 - 40);
    EXPECT_EQ(Window->Options().AnchorY, 150 / 4 - 30);
    view.ImageClick(318, 20, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Window->Options().AnchorX, (320 - 66) / 4 - 40) << "margin W div 8 + W div 12";
    EXPECT_EQ(Window->Options().AnchorY, 50 / 4 - 30);
    EXPECT_EQ(Window->State().Frames.APCount, 0);
    // Keys 1..9 choose the anchor's size.
    EXPECT_TRUE(view.AnchorSizeKey(1));
    EXPECT_EQ(Window->Options().AnchorDivisor, 18);
    EXPECT_TRUE(view.AnchorSizeKey(9));
    EXPECT_EQ(Window->Options().AnchorDivisor, 2);
}

TEST_F(TWindowFixture, RgbChosenForAMonoRecordingShowsWhyThereIsNoPicture)
{
    Start();
    OpenSample(20);
    ASSERT_FALSE(Window->FrameView().Picture().isNull());
    Window->ColourItems[2]->trigger();  // "RGB"
    EXPECT_EQ(Window->State().Frames.ColourMode, 1);
    EXPECT_TRUE(Window->FrameView().Picture().isNull());
    EXPECT_EQ(Window->FrameView().PictureText(), NotEnoughChannelsText);
    Window->ColourItems[0]->trigger();  // "Auto Detect": the recording's own mode
    EXPECT_EQ(Window->State().Frames.ColourMode, 0);
    EXPECT_FALSE(Window->FrameView().Picture().isNull());
    EXPECT_TRUE(Window->FrameView().PictureText().isEmpty());
}

TEST_F(TWindowFixture, TheRecordingBeingProcessedIsShownDuringTheRun)
{
    Start();
    OpenSample(40);
    TFrameView& view = Window->FrameView();
    view.checkShowDetails->setChecked(false);
    view.ShowFrame(0);
    const QImage first = view.Picture();
    view.ShowFrame(30);
    ASSERT_NE(view.Picture(), first);
    // The driver shows frame 0 as it starts on the recording; the window's timers run while the
    // stages pump events.
    bool shownDuringRun = false;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { shownDuringRun = shownDuringRun || (Window->Running() && view.Picture() == first); });
    probe.start();
    Window->btnAnalyzeClick();
    probe.stop();
    EXPECT_TRUE(shownDuringRun);
}

TEST_F(TWindowFixture, DoubleClickSendsTheWindowToTheCornerAndBack)
{
    Start();
    OpenSample(10);
    TFrameView& view = Window->FrameView();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    view.move(area.topLeft() + QPoint(150, 90));
    const QPoint before = view.pos();
    // On the window's background (not on the picture, whose clicks are the mouse tools').
    const auto doubleClick = [](QWidget* target) {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(1, 1), target->mapToGlobal(QPointF(1, 1)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &click);
    };
    doubleClick(view.Image);
    EXPECT_FALSE(view.AtCorner()) << "a double click on the picture is the tools'";
    doubleClick(&view);
    EXPECT_TRUE(view.AtCorner());
    EXPECT_EQ(view.pos(), area.topLeft());
    EXPECT_GE(view.width(), view.Picture().width()) << "fitted to the picture";
    doubleClick(&view);
    EXPECT_FALSE(view.AtCorner());
    EXPECT_EQ(view.pos(), before);
    // Moved away from the corner by the user, the next double click starts afresh.
    view.ToggleCornerPlace();
    view.move(area.topLeft() + QPoint(40, 40));
    QApplication::processEvents();
    EXPECT_FALSE(view.AtCorner());
    view.ToggleCornerPlace();
    EXPECT_EQ(view.pos(), area.topLeft());
}

}  // namespace
}  // namespace ph::ui
