/*
 * Lets the user sharpen and denoise a stacked image with a live preview in the main window's frame
 * view. A changed control leads through Changed to a numbered request to Preview, which works on
 * its own thread; its results are queued back to Take, painted into Finished and shown by
 * ShowPicture. Raw keeps the untouched stack at the same size, so the two can be swapped without
 * computing. Settings and SetSettings translate between the controls and TFinishSettings for
 * previews, presets and saving. Saving works from the stack files, not from the preview's pixels.
 */
#include "ui/finishingWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMetaObject>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "run/processHelpers.h"
#include "ui/frameView.h"
#include "ui/mainWindow.h"

namespace ph::ui {

namespace {

/// Planes of fractions of full scale as an 8-bit picture (grey for one plane), placed at (x, y) of
/// picture.
void Paint(QImage& picture, const std::vector<TFloatPlane>& planes, int x0, int y0, int w, int h)
{
    // Rounds to the nearest step and limits the result: 0.5 gives 127.5 + 0.5 = 128, while 1.2
    // gives 306.5 and is cut to 255.
    auto byte = [](float v) { return static_cast<int>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
    // With any count other than three, plane 0 alone is drawn as grey, so there has to be at least
    // one plane.
    const bool colour = planes.size() == 3;
    for (int y = 0; y < h; ++y) {
        // The cast needs a picture with 32 bits per pixel, and the area must lie inside it, since
        // nothing here checks bounds. The planes are indexed from their own corner: pixel (x, y)
        // of a plane lands at (x0 + x, y0 + y).
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y0 + y)) + x0;
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const int r = byte(planes[0][i]);
            line[x] = colour ? qRgb(r, byte(planes[1][i]), byte(planes[2][i])) : qRgb(r, r, r);
        }
    }
}

QDoubleSpinBox* Spin(double lo, double hi, double step, int decimals, double value, const QString& tip)
{
    auto* spin = new QDoubleSpinBox;
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    spin->setDecimals(decimals);
    spin->setValue(value);
    spin->setToolTip(tip);
    // Without this, typing 1.25 would report a change at each keystroke and start a preview for
    // each; now the value is reported on Enter, on leaving the box or on a step.
    spin->setKeyboardTracking(false);
    return spin;
}

}  // namespace

TFinishingWindow::TFinishingWindow(TMainWindow& main) : QDialog(&main, Qt::Tool), Main(main)
{
    setWindowTitle("Finishing");
    // The callback runs on the preview's thread, where widgets must not be touched. The result is
    // moved into a queued call, and because this window is the call's context, Qt drops calls
    // still waiting when the window is destroyed.
    Preview = std::make_unique<TFinishPreview>(ProcessorCount(), [this](TPreviewResult&& result) {
        // From the preview's thread to the window's.
        QMetaObject::invokeMethod(
            this, [this, r = std::move(result)] { Take(r); }, Qt::QueuedConnection);
    });

    lblStack = new QLabel("No stack open: stack a recording, or open a stack");
    lblStack->setWordWrap(true);
    btnOpenStack = new QPushButton("Open Stack...");
    btnOpenStack->setToolTip("A stack to finish: TIF, PNG or FITS");

    auto* deconvolution = new QGroupBox("Deconvolution");
    comboDeconvolution = new QComboBox;
    // Settings and SetSettings go by the position of these entries, so a new or moved entry has to
    // be changed in both; the same holds for the PSF list below.
    comboDeconvolution->addItems({"Richardson-Lucy", "Wiener", "None"});
    comboDeconvolution->setToolTip("Richardson-Lucy stops when the noise measured in the stack says so; Wiener is "
                                   "one step");
    comboPsf = new QComboBox;
    comboPsf->addItems({"Estimated from the stack", "Gaussian", "Airy"});
    comboPsf->setToolTip("The point-spread function: estimated from the stack's sharpest edges (a planet's limb, "
                         "a surface's shadows), or given");
    spinSigma = Spin(0.2, 10, 0.05, 2, 1.5, "The Gaussian's sigma, pixels");
    spinAiryRadius = Spin(0.3, 30, 0.05, 2, 2.5, "The Airy pattern's first dark ring, pixels");
    spinObstruction = Spin(0, 0.9, 0.01, 2, 0, "The central obstruction's share of the aperture");
    spinIterations = new QSpinBox;
    spinIterations->setRange(1, 500);
    spinIterations->setValue(TFinishSettings{}.MaxIterations);
    spinIterations->setToolTip("Richardson-Lucy's upper bound; the noise usually stops it sooner");
    spinIterations->setKeyboardTracking(false);
    spinRegularisation = Spin(0, 10, 0.1, 2, 0.5, "Total-variation weight, in units of the stack's noise");
    auto* form = new QFormLayout(deconvolution);
    form->addRow("Method", comboDeconvolution);
    form->addRow("PSF", comboPsf);
    form->addRow("Gaussian sigma", spinSigma);
    form->addRow("Airy radius", spinAiryRadius);
    form->addRow("Obstruction", spinObstruction);
    form->addRow("Iterations at most", spinIterations);
    form->addRow("Regularisation", spinRegularisation);
    lblPsf = new QLabel;
    lblPsf->setWordWrap(true);

    auto* layers = new QGroupBox("Wavelet layers (finest first)");
    auto* grid = new QGridLayout(layers);
    grid->addWidget(new QLabel("Layer"), 0, 0);
    grid->addWidget(new QLabel("Gain"), 0, 1);
    grid->addWidget(new QLabel("Denoise"), 0, 2);
    for (int k = 0; k < WaveletLayerCount; ++k) {
        // Layers are numbered from 1 and their scale doubles: k = 0 reads "1 (1 px)", k = 2 would
        // read "3 (4 px)".
        grid->addWidget(new QLabel(QString("%1 (%2 px)").arg(k + 1).arg(1 << k)), k + 1, 0);
        spinGain[k] = Spin(0, 20, 0.1, 2, 1.0, "Gain of this layer's detail (1 leaves it)");
        spinDenoise[k] = Spin(0, 10, 0.25, 2, 0.0, "Threshold in units of this layer's noise, measured from the stack");
        grid->addWidget(spinGain[k], k + 1, 1);
        grid->addWidget(spinDenoise[k], k + 1, 2);
    }
    checkHold = new QCheckBox("Hold ringing at the stack's range near hard edges");
    checkHold->setChecked(true);
    checkHold->setToolTip("Near the limb and saturated areas, the result stays within the stack's own values");
    checkShowFinished = new QCheckBox("Show finished (off: the stack as it is)");
    checkShowFinished->setChecked(true);

    btnLoadPreset = new QPushButton("Load Preset...");
    btnSavePreset = new QPushButton("Save Preset...");
    btnSaveFinished = new QPushButton("Save Finished...");
    btnFinishStacks = new QPushButton("Finish Stacks");
    btnFinishStacks->setToolTip("A finished copy \"_finished\" of every stack the last run wrote; the stacks stay");
    lblStatus = new QLabel;
    lblStatus->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(lblStack, 1);
    top->addWidget(btnOpenStack);
    auto* presets = new QHBoxLayout;
    presets->addWidget(btnLoadPreset);
    presets->addWidget(btnSavePreset);
    auto* writes = new QHBoxLayout;
    writes->addWidget(btnSaveFinished);
    writes->addWidget(btnFinishStacks);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(deconvolution);
    all->addWidget(lblPsf);
    all->addWidget(layers);
    all->addWidget(checkHold);
    all->addWidget(checkShowFinished);
    all->addLayout(presets);
    all->addLayout(writes);
    all->addWidget(lblStatus);

    // Connected after the controls have their starting values, so that setting those up does not
    // call Changed.
    for (QComboBox* c : {comboDeconvolution, comboPsf})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    for (QDoubleSpinBox* s : {spinSigma, spinAiryRadius, spinObstruction, spinRegularisation})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    for (int k = 0; k < WaveletLayerCount; ++k)
        for (QDoubleSpinBox* s : {spinGain[k], spinDenoise[k]})
            connect(s, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    connect(spinIterations, &QSpinBox::valueChanged, this, [this] { Changed(); });
    connect(checkHold, &QCheckBox::toggled, this, [this] { Changed(); });
    // Swaps between two pictures that are both at hand, so no new preview is requested.
    connect(checkShowFinished, &QCheckBox::toggled, this, [this] { ShowPicture(); });
    connect(btnOpenStack, &QPushButton::clicked, this, [this] {
        const QString file = AskFile("Open Stack", false);
        if (!file.isEmpty())
            OpenStack(file);
    });
    connect(btnLoadPreset, &QPushButton::clicked, this, [this] {
        const QString file = AskFile("Load Preset", false);
        if (!file.isEmpty())
            LoadPreset(file);
    });
    connect(btnSavePreset, &QPushButton::clicked, this, [this] {
        const QString file = AskFile("Save Preset", true);
        if (!file.isEmpty())
            SavePreset(file);
    });
    connect(btnSaveFinished, &QPushButton::clicked, this, [this] {
        const QString file = AskFile("Save Finished Stack", true);
        if (!file.isEmpty())
            SaveFinished(file);
    });
    connect(btnFinishStacks, &QPushButton::clicked, this, [this] { FinishRunStacks(); });
    // The settings of the last session, kept as a preset beside the settings file (a file that
    // cannot be read leaves the defaults, as a missing settings file does).
    TFinishSettings remembered;
    std::string ignored;
    // A failed read may have filled in some of the fields, so they are all put back to the
    // defaults instead of mixing the two.
    if (!ReadPresetFile(RememberedFile(), remembered, ignored))
        remembered = TFinishSettings{};
    // Comes last because it writes to nearly all the controls. The Changed it ends with returns
    // early here, as no stack is open yet.
    SetSettings(remembered);
}

std::string TFinishingWindow::RememberedFile() const
{
    return (std::filesystem::path(Main.SettingsFile()).parent_path() / "finishing.txt").string();
}

TFinishingWindow::~TFinishingWindow()
{
    // The preview's thread first, before anything it could hand a picture to is gone.
    Preview.reset();
}

// An empty answer means the user cancelled, and the callers then do nothing. A FileDialogHandler,
// when set, answers in place of the dialogs.
QString TFinishingWindow::AskFile(const QString& title, bool save)
{
    if (FileDialogHandler)
        return FileDialogHandler(title, save);
    // The filter is picked by the word "Preset" in the title, so rewording a caller's title can
    // change which files are offered.
    const QString filter = title.contains("Preset") ? "Finishing presets (*.txt);;All files (*)"
                                                    : "Stacks (*.tif *.tiff *.png *.fits *.fit *.fts)";
    return save ? QFileDialog::getSaveFileName(this, title, {}, filter)
                : QFileDialog::getOpenFileName(this, title, {}, filter);
}

TFinishSettings TFinishingWindow::Settings() const
{
    TFinishSettings s;
    s.Deconvolution = comboDeconvolution->currentIndex() == 0 ? TDeconvolutionKind::RichardsonLucy
        : comboDeconvolution->currentIndex() == 1             ? TDeconvolutionKind::Wiener
                                                              : TDeconvolutionKind::None;
    s.Psf = comboPsf->currentIndex() == 0 ? TPsfKind::Auto
        : comboPsf->currentIndex() == 1   ? TPsfKind::Gaussian
                                          : TPsfKind::Airy;
    s.Sigma = spinSigma->value();
    s.AiryRadius = spinAiryRadius->value();
    s.Obstruction = spinObstruction->value();
    s.MaxIterations = spinIterations->value();
    s.Regularisation = spinRegularisation->value();
    for (std::size_t k = 0; k < WaveletLayerCount; ++k) {
        s.Gains[k] = spinGain[k]->value();
        s.Denoise[k] = spinDenoise[k]->value();
    }
    s.HoldRange = checkHold->isChecked();
    return s;
}

// The spin boxes limit and round what they are given, so Settings may afterwards return something
// else than s: a Sigma of 0.1 becomes 0.2, the lower end of its range, and 1.234 becomes 1.23.
void TFinishingWindow::SetSettings(const TFinishSettings& s)
{
    // Each setter below may emit a change signal. Filling makes Changed ignore them, so a whole
    // preset costs one preview request, made at the end, instead of one per control with half the
    // values still old.
    Filling = true;
    comboDeconvolution->setCurrentIndex(s.Deconvolution == TDeconvolutionKind::RichardsonLucy ? 0
                                            : s.Deconvolution == TDeconvolutionKind::Wiener   ? 1
                                                                                              : 2);
    comboPsf->setCurrentIndex(s.Psf == TPsfKind::Auto ? 0 : s.Psf == TPsfKind::Gaussian ? 1 : 2);
    spinSigma->setValue(s.Sigma);
    spinAiryRadius->setValue(s.AiryRadius);
    spinObstruction->setValue(s.Obstruction);
    spinIterations->setValue(s.MaxIterations);
    spinRegularisation->setValue(s.Regularisation);
    for (std::size_t k = 0; k < WaveletLayerCount; ++k) {
        spinGain[k]->setValue(s.Gains[k]);
        spinDenoise[k]->setValue(s.Denoise[k]);
    }
    checkHold->setChecked(s.HoldRange);
    Filling = false;
    Changed();
}

// The file is read into a local stack first, so a file that cannot be read leaves the open stack,
// its pictures and the labels as they were.
bool TFinishingWindow::OpenStack(const QString& fileName)
{
    TStackPlanes stack;
    std::string error;
    if (!ReadStackPlanes(fileName.toStdString(), stack, error)) {
        Main.ShowMessage(QString::fromStdString(error));
        return false;
    }
    StackFile = fileName;
    Latest = -1;  // pictures of the stack before are not taken any more
    Raw = QImage(stack.Width, stack.Height, QImage::Format_RGB32);
    Paint(Raw, stack.Planes, 0, 0, stack.Width, stack.Height);
    // QImage shares its pixels until one copy is written to. Paint's scanLine then gives Finished
    // its own, so Raw stays the stack as it is.
    Finished = Raw;
    // The stack is moved away here, so its size and planes must be used before this line. The
    // estimate below is measured from the new stack and therefore has to come after it.
    Preview->SetStack(std::move(stack));
    const TPsfEstimate& e = Preview->Measure().Estimate;
    lblStack->setText(QFileInfo(fileName).fileName());
    lblPsf->setText(e.Found ? QString("Estimated PSF: Gaussian sigma %1 px (%2, %3 edges)")
                                  .arg(e.Sigma, 0, 'f', 2)
                                  .arg(e.Limb ? "the limb's" : "the surface's")
                                  .arg(e.Edges)
                            : "No PSF could be estimated: " + QString::fromStdString(e.Problem));
    Changed();
    return true;
}

// A stack that is already open stays, even when a later run has written new ones. Otherwise the
// first written file that is not a derived one is opened; if that fails, the next is not tried.
void TFinishingWindow::TakeRunStack()
{
    if (!StackFile.isEmpty())
        return;
    for (const auto& file : Main.State().WrittenFiles)
        if (!IsDerivedStack(file)) {
            OpenStack(QString::fromStdString(file));
            return;
        }
}

// Called for each change of a setting and also after opening or showing. It does nothing while
// SetSettings fills the controls, before a stack is open or while the window is hidden; showEvent
// calls it again, so changes made meanwhile are not lost.
void TFinishingWindow::Changed()
{
    if (Filling || Preview->Stack().Planes.empty() || !isVisible())
        return;
    Whole = false;
    FirstMs = WholeMs = 0;
    // The visible area describes whatever picture the view holds. Unless that is a stack preview,
    // its coordinates say nothing about this stack, so an empty area is passed.
    const QRect seen = Main.FrameView().ShowingStackPreview() ? Main.FrameView().VisiblePictureArea() : QRect();
    // Remembering the newest request's number is what lets Take discard pictures of earlier
    // settings that are still on their way.
    Latest = Preview->Request(Settings(), {seen.x(), seen.y(), seen.width(), seen.height()});
    lblStatus->setText("Finishing...");
}

// Runs on the window's thread. One request can bring a picture of a part first and the whole
// later, both under the same number.
void TFinishingWindow::Take(const TPreviewResult& result)
{
    // The size test keeps Paint from writing past the right or bottom edge of Finished, which may
    // since have been replaced by a smaller stack's picture.
    if (result.Request != Latest || result.Area.X + result.Area.Width > Finished.width() ||
        result.Area.Y + result.Area.Height > Finished.height())
        return;  // an older change's picture
    if (!result.Ok) {
        lblStatus->setText(QString::fromStdString(result.Report.Problem));
        // On failure the plain stack is shown, so the picture of earlier settings is not mistaken
        // for the result of these.
        Finished = Raw;
        Whole = result.Whole;
        ShowPicture();
        return;
    }
    // Zero stands for no picture yet, as Changed leaves it. If a part comes after 40 ms and the
    // whole after 300 ms, the status reads "Finished in 300 ms (first picture 40 ms)"; if the
    // whole comes first, both figures are the same.
    if (FirstMs == 0)
        FirstMs = result.Milliseconds;
    if (result.Whole) {
        WholeMs = result.Milliseconds;
        Whole = true;
        QString iterations;
        // The count and the reason for stopping are the first plane's; the other planes of a
        // colour stack are not reported.
        if (!result.Report.Planes.empty())
            iterations = QString(", %1 iterations (%2)")
                             .arg(result.Report.Planes.front().Iterations)
                             .arg(QString::fromStdString(result.Report.Planes.front().Stop));
        lblStatus->setText(QString("Finished in %1 ms (first picture %2 ms)%3")
                               .arg(WholeMs, 0, 'f', 0)
                               .arg(FirstMs, 0, 'f', 0)
                               .arg(iterations));
    }
    // Just the result's area is overwritten. After a partial result the rest of Finished still
    // holds the earlier picture until the whole one arrives.
    Paint(Finished, result.Planes, result.Area.X, result.Area.Y, result.Area.Width, result.Area.Height);
    ShowPicture();
}

void TFinishingWindow::ShowPicture()
{
    // A queued result can arrive after the window was hidden; without this test it would take the
    // frame view back from the main window.
    if (Raw.isNull() || !isVisible())
        return;
    const bool after = checkShowFinished->isChecked();
    Main.FrameView().ShowStackPreview(after ? Finished : Raw,
                                      (after ? "Finished: " : "Stack as it is: ") + QFileInfo(StackFile).fileName());
}

bool TFinishingWindow::LoadPreset(const QString& fileName)
{
    TFinishSettings settings;
    std::string error;
    if (!ReadPresetFile(fileName.toStdString(), settings, error)) {
        Main.ShowMessage(QString::fromStdString(error));
        return false;
    }
    SetSettings(settings);
    // Set after SetSettings, whose call of Changed may write "Finishing..." to the same label. The
    // finished preview's timing replaces this text in turn.
    lblStatus->setText("Loaded " + QFileInfo(fileName).fileName());
    return true;
}

bool TFinishingWindow::SavePreset(const QString& fileName)
{
    std::string error;
    if (!WritePresetFile(fileName.toStdString(), Settings(), error)) {
        Main.ShowMessage(QString::fromStdString(error));
        return false;
    }
    lblStatus->setText("Saved " + QFileInfo(fileName).fileName());
    return true;
}

// Works on the calling thread, so the window waits until it is done. The stack is read again from
// StackFile, which must still be there; the settings are those the controls show now, whether or
// not their preview has arrived.
bool TFinishingWindow::SaveFinished(const QString& fileName)
{
    if (StackFile.isEmpty()) {
        Main.ShowMessage("No stack is open to finish.");
        return false;
    }
    // The whole image, finished afresh from the file (what is on show may be a part).
    const TFinishedStack done =
        FinishStackFile(StackFile.toStdString(), fileName.toStdString(), Settings(), true, ProcessorCount());
    if (!done.Error.empty()) {
        Main.ShowMessage(QString::fromStdString(done.Error));
        return false;
    }
    lblStatus->setText("Saved " + QFileInfo(fileName).fileName());
    return true;
}

int TFinishingWindow::FinishRunStacks()
{
    const std::vector<std::string>& files = Main.State().WrittenFiles;
    // none_of is also true for an empty list, so a session without a run gets the same message as
    // a run that left derived files alone.
    if (std::none_of(files.begin(), files.end(), [](const std::string& f) { return !IsDerivedStack(f); })) {
        Main.ShowMessage("The last run wrote no stack to finish.");
        return 0;
    }
    lblStatus->setText("Finishing the run's stacks...");
    // Gives the label a chance to repaint, since the work below holds this thread until the last
    // stack is done.
    QApplication::processEvents();
    // Finished copies are the user's to replace: this button asks for them.
    const auto results = FinishStacks(files, Settings(), true, ProcessorCount());
    int written = 0;
    QStringList problems;
    // One failure does not hide the others' success: three results with one error give "2 of 3
    // stacks finished" and a message with that one reason.
    for (const auto& done : results) {
        if (done.Error.empty())
            ++written;
        else
            problems << QString::fromStdString(done.Error);
    }
    lblStatus->setText(QString("%1 of %2 stacks finished").arg(written).arg(results.size()));
    if (!problems.isEmpty())
        Main.ShowMessage("Not every stack could be finished:\n" + problems.join("\n"));
    return written;
}

// Qt already counts the window as visible here, so the guards in ShowPicture and Changed let the
// calls through. The stack has to be taken first to have something to show, and the view gets its
// picture before Changed asks it which part is visible.
void TFinishingWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    TakeRunStack();
    ShowPicture();
    Changed();
}

// Runs whenever the window is closed or hidden, not just at the program's end, so the settings are
// remembered each time. The preview is stopped before the frame view is given back; a result
// already queued is still painted into Finished but no longer shown.
void TFinishingWindow::hideEvent(QHideEvent* event)
{
    std::string ignored;  // like the settings file's, a failed write here costs only the defaults next time
    (void)WritePresetFile(RememberedFile(), Settings(), ignored);
    Preview->Stop();
    Main.FrameView().EndStackPreview();
    QDialog::hideEvent(event);
}

}  // namespace ph::ui
