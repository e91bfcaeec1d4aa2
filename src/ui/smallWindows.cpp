#include "ui/smallWindows.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "driver/startup.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"

namespace ph::ui {

namespace {
constexpr const char* WebPage = "https://github.com/pixelharvest/pixelharvest";
constexpr int PictureWidth = 480, PictureHeight = 170;

// Who and what the program stands on; the list scrolls past under the title.
constexpr const char* Acknowledgements[] = {
    "Thanks to",
    "",
    "the planetary, lunar and solar imagers",
    "who sent recordings, bug reports and ideas",
    "",
    "Qt 6 for the windows",
    "libtiff and libpng for the stacks",
    "libjpeg-turbo for MJPG frames",
    "FFmpeg for the codecs",
    "CLI11 and nlohmann/json for the command line",
    "GoogleTest and Google Benchmark",
    "",
    "and to everyone who waited for the seeing",
};

// The about window's three pictures: a banded planet on black as the stack shows it (variant 0),
// as a single frame shows it through turbulence, softened and pushed aside (1), and torn by a
// moment of bad seeing (2). Drawn here so that the program carries no picture files.
QPixmap AboutPicture(int variant)
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = 64.0;
    const QPointF centre(PictureWidth / 2.0 +
                             (variant == 0       ? 0.0
                                  : variant == 1 ? 3.0
                                                 : -5.0),
                         PictureHeight / 2.0 + (variant == 2 ? 2.0 : 0.0));
    const double squash = variant == 2 ? 0.82 : 0.93;
    QPainterPath disc;
    disc.addEllipse(centre, radius * (variant == 2 ? 1.08 : 1.0), radius * squash);
    p.setClipPath(disc);
    // Belts and zones from the north pole to the south.
    static constexpr QRgb bands[] = {0x6b5a4a, 0xd9c7a8, 0xa8744e, 0xeadbc0, 0xb98a5f, 0xf1e6cf,
                                     0x9c6844, 0xe2d2b4, 0x8a6a52, 0xcdbb9c, 0x5e5044};
    const int count = static_cast<int>(std::size(bands));
    const double top = centre.y() - radius, step = 2.0 * radius / count;
    for (int k = 0; k < count; ++k) {
        const double wobble = variant == 2 ? 4.0 * std::sin(k * 1.7) : 0.0;
        p.fillRect(QRectF(centre.x() - radius - 8 + wobble, top + k * step, 2 * radius + 16, step + 1),
                   QColor(bands[k]));
    }
    // The great red spot, and the darker limb all round.
    p.setBrush(QColor(0xc0, 0x5a, 0x3a));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(centre.x() + 18, centre.y() + 14), 13, 7);
    QRadialGradient limb(centre, radius);
    limb.setColorAt(0.7, QColor(0, 0, 0, 0));
    limb.setColorAt(1.0, QColor(0, 0, 0, 170));
    p.fillRect(image.rect(), limb);
    p.end();
    if (variant == 0)
        return QPixmap::fromImage(image);
    // Turbulence: the detail washed out, as a quarter-size copy scaled back smoothly does.
    const int shrink = variant == 1 ? 4 : 6;
    const QImage small =
        image.scaled(PictureWidth / shrink, PictureHeight / shrink, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(
        small.scaled(PictureWidth, PictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QLabel* PictureLabel(int variant, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(AboutPicture(variant));
    label->setGeometry(0, 0, PictureWidth, PictureHeight);
    return label;
}
}  // namespace

// Not a child of the main window: the main window is disabled while this one is up.
TformAbout::TformAbout(TMainWindow& main)
    : QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), Main(main)
{
    setStyleSheet("background: black; color: white");
    auto* pictures = new QWidget(this);
    pictures->setFixedSize(PictureWidth, PictureHeight);
    Picture1 = PictureLabel(0, pictures);
    Picture2 = PictureLabel(1, pictures);
    Picture3 = PictureLabel(2, pictures);
    Picture2->hide();
    Picture3->hide();
    Title = new QLabel(QString::fromStdString(ProgramTitle()), this);
    Title->setAlignment(Qt::AlignCenter);
    QFont font = Title->font();
    font.setPointSize(font.pointSize() * 2);
    Title->setFont(font);
    auto* line = new QLabel("A lucky-imaging stacker for planetary, lunar and solar video.", this);
    line->setAlignment(Qt::AlignCenter);
    BuildScrollingList();
    Website = new QLabel("    Visit Website     ", this);
    Website->setAlignment(Qt::AlignCenter);
    Website->setCursor(Qt::PointingHandCursor);
    auto* l = new QVBoxLayout(this);
    l->addWidget(pictures, 0, Qt::AlignHCenter);
    l->addWidget(Title);
    l->addWidget(line);
    l->addSpacing(6);
    l->addWidget(CreditsView, 0, Qt::AlignHCenter);
    l->addWidget(Website);
    setFixedSize(sizeHint());
    auto timer = [this](int interval, void (TformAbout::*tick)()) {
        auto* t = new QTimer(this);
        t->setInterval(interval);
        connect(t, &QTimer::timeout, this, tick);
        return t;
    };
    Timer1 = timer(20, &TformAbout::Timer1Timer);
    Timer2 = timer(50, &TformAbout::Timer2Timer);
    Timer3 = timer(3000, &TformAbout::Timer3Timer);
    ScrollTimer = timer(40, &TformAbout::ScrollTimerTick);
}

void TformAbout::BuildScrollingList()
{
    CreditsView = new QWidget(this);
    CreditsView->setFixedSize(PictureWidth, 5 * fontMetrics().lineSpacing());
    QStringList lines;
    for (const char* text : Acknowledgements)
        lines << text;
    Credits = new QLabel(lines.join('\n'), CreditsView);
    Credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Credits->setStyleSheet("color: #b0b0b0");
    Credits->adjustSize();
    Credits->setFixedWidth(PictureWidth);
}

void TformAbout::Open()
{
    Random.seed(std::random_device{}());
    Main.setEnabled(false);
    Main.FrameView().setEnabled(false);
    for (QTimer* t : {Timer1, Timer2, Timer3, ScrollTimer})
        t->stop();
    Accumulated = 0.0;
    SetAlpha(0);
    AlternateShown = false;
    Picture2->hide();
    Picture3->hide();
    setWindowTitle("About " + QString::fromStdString(ProgramTitle()));
    if (const QScreen* screen = Main.screen() ? Main.screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Remembered = pos();
    Credits->move(0, CreditsView->height());
    show();
    Timer1->start();
    Timer3->start();
    ScrollTimer->start();
}

void TformAbout::SetAlpha(int alpha)
{
    Alpha = alpha;
    setWindowOpacity(alpha / 255.0);
}

void TformAbout::Timer1Timer()
{
    Accumulated = std::min(255.0, Accumulated + 382.5 / (1000.0 / Timer1->interval()));
    SetAlpha(static_cast<int>(std::nearbyint(Accumulated)));
    if (Alpha >= 255) {
        Timer1->stop();
        Remembered = pos();
        Timer2->start();
        Timer3->start();
    }
}

void TformAbout::Timer2Timer()
{
    Timer2Tick(std::uniform_int_distribution<int>(0, 19)(Random));
}

void TformAbout::Timer2Tick(int draw)
{
    // Nineteen ticks in twenty: the torn picture of the tick before gives way to the soft one,
    // seen through a slightly transparent window; otherwise the sharp one. One in twenty: torn.
    if (draw > 0) {
        if (AlternateShown) {
            SetAlpha(220);
            Picture2->show();
        } else {
            Picture2->hide();
            SetAlpha(255);
        }
        Picture3->hide();
        AlternateShown = false;
    } else {
        Picture3->show();
        Picture3->raise();
        AlternateShown = true;
    }
}

void TformAbout::Timer3Timer()
{
    Timer2->start();
    Timer3->stop();
    move(Remembered);
    Picture2->hide();
}

void TformAbout::ScrollTimerTick()
{
    // One pixel up per tick; once the list has left the top it enters again from below.
    const int y = Credits->y() - 1;
    Credits->move(0, y + Credits->height() < 0 ? CreditsView->height() : y);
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
    for (QTimer* t : {Timer1, Timer2, Timer3, ScrollTimer})
        t->stop();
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
