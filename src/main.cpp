// The desktop program: the main window and its frame view on the processing core. Recordings
// given as arguments open as if they had been dropped onto the window.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <clocale>
#include <string>
#include <vector>

#include "driver/startup.h"
#include "ui/mainWindow.h"

int main(int argc, char** argv)
{
    std::vector<std::string> raw(argv + 1, argv + argc);
    const ph::TSwitches switches = ph::ParseSwitches(raw);
    ph::ApplyProcessPriority(switches.Priority);

    QApplication app(argc, argv);
    QApplication::setApplicationName(ph::ui::ProgramCaption);
    QApplication::setApplicationDisplayName(ph::ui::ProgramCaption);
    QApplication::setDesktopFileName("pixelharvest");
    std::setlocale(LC_NUMERIC, "C");  // the core's number texts never follow the locale

    ph::ui::TStartParameters parameters;
    parameters.Folders = ph::LocateProgramFolders();
    parameters.Switches = switches;
    ph::ui::TMainWindow window(parameters);
    window.show();

    QStringList files;
    for (const auto& a : raw)
        if (!ph::IsSwitch(a))
            files << QString::fromLocal8Bit(a.c_str());
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.HandleDrop(files); });
    return QApplication::exec();
}
