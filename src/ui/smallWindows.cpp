#include "ui/smallWindows.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "driver/startup.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"

namespace ph::ui {

namespace {
constexpr const char* WebPage = "https://github.com/pixelharvest/pixelharvest";
}

// Not a child of the main window: the main window is disabled while this one is up.
TformAbout::TformAbout(TMainWindow& main)
    : QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), Main(main)
{
    setStyleSheet("background: black; color: white");
    Title = new QLabel(QString::fromStdString(ProgramTitle()), this);
    Title->setAlignment(Qt::AlignCenter);
    QFont font = Title->font();
    font.setPointSize(font.pointSize() * 2);
    Title->setFont(font);
    auto* line = new QLabel("A lucky-imaging stacker for planetary, lunar and solar video.", this);
    line->setAlignment(Qt::AlignCenter);
    Website = new QLabel("    Visit Website     ", this);
    Website->setAlignment(Qt::AlignCenter);
    Website->setCursor(Qt::PointingHandCursor);
    Website->installEventFilter(this);
    auto* l = new QVBoxLayout(this);
    l->addWidget(Title);
    l->addWidget(line);
    l->addWidget(Website);
    resize(480, 200);
    Timer1 = new QTimer(this);
    Timer1->setInterval(20);
    connect(Timer1, &QTimer::timeout, this, &TformAbout::Timer1Timer);
}

void TformAbout::Open()
{
    Main.setEnabled(false);
    Main.FrameView().setEnabled(false);
    Accumulated = 0.0;
    setWindowOpacity(0.0);
    setWindowTitle("About " + QString::fromStdString(ProgramTitle()));
    show();
    Timer1->start();
}

void TformAbout::Timer1Timer()
{
    Accumulated = std::min(255.0, Accumulated + 382.5 / (1000.0 / Timer1->interval()));
    setWindowOpacity(std::nearbyint(Accumulated) / 255.0);
    if (Accumulated >= 255.0)
        Timer1->stop();
}

void TformAbout::mousePressEvent(QMouseEvent* event)
{
    // "Visit Website" opens the web page; a click anywhere else closes the window.
    if (Website->geometry().contains(event->position().toPoint()))
        QDesktopServices::openUrl(QUrl(WebPage));
    close();
}

void TformAbout::keyPressEvent(QKeyEvent*)
{
    close();
}

void TformAbout::closeEvent(QCloseEvent* event)
{
    Finish();
    QDialog::closeEvent(event);
}

void TformAbout::Finish()
{
    Timer1->stop();
    Main.setEnabled(true);
    Main.FrameView().setEnabled(true);
}

TformExport::TformExport(TMainWindow& main) : QDialog(&main, Qt::Tool), Main(main)
{
    setWindowTitle("Export");
    auto* layout = new QVBoxLayout(this);
    auto group = [&](const char* title, const std::vector<const char*>& options, int selected) {
        auto* box = new QGroupBox(title, this);
        auto* l = new QVBoxLayout(box);
        auto* buttons = new QButtonGroup(box);
        for (std::size_t k = 0; k < options.size(); ++k) {
            auto* b = new QRadioButton(options[k], box);
            b->setChecked(static_cast<int>(k) == selected);
            buttons->addButton(b);
            l->addWidget(b);
        }
        layout->addWidget(box);
        return l;
    };
    group("Size and Alignment", {"Original Size", "Use Selected Width and Height", "Aligned (sub-pixel, resampling)"},
          1);
    QVBoxLayout* ordering = group("Ordering", {"Sorted. Cut-off quality:", "Original Frame Order"}, 0);
    auto* cutOff = new QSpinBox(this);
    cutOff->setRange(5, 100);
    cutOff->setSingleStep(5);
    cutOff->setValue(70);
    cutOff->setSuffix("%");
    ordering->insertWidget(1, cutOff);
    group("Output",
          {"BMPs (8-bit)", "Aligned RGB (frame 1, 2 and 3, 16-bit TIF)", "PNGs (16-bit / channel, lossless)",
           "TIFs (16-bit / channel, uncompressed)"},
          1);
    btnExport = new QPushButton("Export", this);
    layout->addWidget(btnExport);
    connect(btnExport, &QPushButton::clicked, this,
            [this] { Main.ShowMessage("This functionality has not yet been implemented!"); });
}

}  // namespace ph::ui
