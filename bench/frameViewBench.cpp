// How long the frame view takes to show one frame of a 1280 x 960 recording (the whole frame as
// the window), against the 20 ms of a playback tick at 50 frames per second: preparing the window,
// rendering it, the overlay with a grid of points, the details text and putting it on screen.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/frameAccess.h"
#include "recordings/tinyAvi.h"
#include "samplegen/sampleGenerator.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pixelharvest_view_bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ph::samplegen::TSampleOptions sample;
    sample.Width = 1280;
    sample.Height = 960;
    sample.Frames = 100;
    sample.BitDepth = 8;
    std::string error;
    if (!ph::samplegen::WriteSample(sample, folder.string(), true, nullptr, error)) {
        std::fprintf(stderr, "cannot write the sample: %s\n", error.c_str());
        return 1;
    }
    const std::string file = (folder / "sample.ser").string();

    // One plain read of every frame, the yardstick.
    double readMs = 0;
    {
        ph::TTinyAvi reader;
        if (!reader.OpenRecording(file, 0, 999999)) {
            std::fprintf(stderr, "cannot open the sample\n");
            return 1;
        }
        ph::TImgWord plane;
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < reader.FrameCount(); ++f)
            if (!reader.ReadMonoFrame(f, plane))
                return 1;
        readMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
            reader.FrameCount();
    }

    ph::ui::TStartParameters parameters;
    parameters.Folders.ProgramFolder = folder.string() + "/";
    parameters.Folders.SettingsFolder = folder.string() + "/";
    parameters.Folders.DebugFolder = folder.string() + "/debug_data/";
    auto window = std::make_unique<ph::ui::TMainWindow>(parameters);
    window->MessageHandler = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    window->show();
    window->HandleDrop({QString::fromStdString(file)});
    QElapsedTimer clock;
    clock.start();
    ph::ui::TFrameView& view = window->FrameView();
    while (view.Picture().isNull() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (view.Picture().isNull()) {
        std::fprintf(stderr, "the frame view drew nothing\n");
        return 1;
    }
    view.btnPlaceGrid->click();
    std::printf("frame view: %d x %d window, %d alignment points, %d frames\n", window->State().Window.WindowWidth,
                window->State().Window.WindowHeight, window->State().Frames.APCount, window->State().Frames.Count);

    // Each pass shows every frame in turn as playback does and lets the window paint it.
    auto pass = [&](const char* label) {
        std::vector<double> draw, shown;
        for (int f = 0; f < window->State().Frames.Count; ++f) {
            QElapsedTimer t;
            t.start();
            view.ShowFrame(f);
            view.repaint();
            QApplication::processEvents();
            shown.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            draw.push_back(view.LastDrawMilliseconds());
        }
        const double median = Median(shown);
        std::printf("  %-34s draw %6.2f ms, shown %6.2f ms (median), %.2f x a plain frame read (%.2f ms), %.0f %% of a "
                    "20 ms tick\n",
                    label, Median(draw), median, median / readMs, readMs, 100.0 * median / 20.0);
    };
    pass("frames prepared afresh");
    pass("prepared frames kept (buffering)");
    window->Controller().Core().BufferingMode = 0;  // every frame is prepared afresh and released after drawing
    ph::ReleaseAllFrames(window->Controller().Core(), true, -1);
    pass("buffering off");
    view.checkShowDetails->setChecked(false);
    view.checkDrawRef->setChecked(false);
    pass("buffering off, no overlay or text");
    window->close();
    window.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
