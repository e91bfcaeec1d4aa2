/*
 * The window collects settings for derotation, blurring and sigma clipping and passes them to the
 * main window. Check boxes and blur numbers go there as soon as they change, whereas the rotation
 * figures wait for the Apply button. Text typed into the rotation group passes through ReadFields,
 * which checks and colours all six fields. The check leaves its verdict in the field's tooltip,
 * empty meaning in range, and obs_latChange relies on that when it works out the last rotation
 * from the other figures. FormShow refills the four observing figures and the derotation box; the
 * remaining widgets keep their state.
 */
#include "ui/experimentalWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

#include "ui/frameView.h"
#include "ui/mainWindow.h"
#include "ui/qtText.h"

namespace ph::ui {

namespace {

/// A decimal field's number in the system's notation (or with a point); false when it is none.
bool ReadNumber(const QLineEdit* field, double& value)
{
    // The locale's reading is tried first, the plain one with a point second. In a German locale
    // "47,5" passes the first; "47.5" fails there, since the point groups thousands, and is read
    // by the second.
    bool ok = false;
    value = QLocale().toDouble(field->text().trimmed(), &ok);
    if (!ok)
        value = field->text().trimmed().toDouble(&ok);
    // Qt also accepts texts such as "inf" and "nan" as numbers; the finite test turns them away.
    return ok && std::isfinite(value);
}

// Writes in the same default locale that ReadNumber tries first, so a text set by the window can
// be read back from its field.
QString Decimal(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

/// The range of a field: a number outside it (or no number) turns the field pale red, with the
/// reason as its tooltip, and is not used.
struct TFieldRange {
    // Both ends belong to the range.
    double Minimum, Maximum;
    bool Whole;          ///< whole numbers only
    const char* Reason;  ///< what the range is, as the tooltip says it
};

// Judges one field and shows the verdict on it. The value is overwritten even when the field is
// rejected, so callers must go by the result and not by the number.
bool CheckedNumber(QLineEdit* field, const TFieldRange& range, double& value)
{
    const bool number = ReadNumber(field, value);
    // With Whole set, 90 passes and 90.5 fails, because its floor is 90.
    const bool ok =
        number && value >= range.Minimum && value <= range.Maximum && (!range.Whole || value == std::floor(value));
    SetBackground(field, ok ? PaleGreen : PaleRed);
    // The tooltip is more than a hint: obs_latChange takes an empty one as proof that the field
    // passed. A Reason must therefore never be empty.
    field->setToolTip(ok ? QString() : number ? QString(range.Reason) : QString("Not a number: ") + range.Reason);
    return ok;
}

constexpr const char* NoteLines[] = {"The functions are ",
                                     "experimental, and have not ",
                                     "been tested much!!",
                                     "",
                                     "Derotation:",
                                     "  Rotates input and output ",
                                     "image between rotation first ",
                                     "frame and rotation last frame. ",
                                     "You can manually enter values ",
                                     "under rotation as well, if first ",
                                     "and last is the same, it will ",
                                     "rotate each frame a fixed ",
                                     "value! You can also measure ",
                                     "a single rotation angle directly ",
                                     "from ",
                                     "the recording, by holding Alt + ",
                                     "Left and Alt + Right to set the ",
                                     "first and second point to ",
                                     "describe the rotation angle!",
                                     "",
                                     "Pre-Processing:",
                                     "  Perform a gaussian blur in the ",
                                     "vertical and/or horizontal ",
                                     "direction to significantly ",
                                     "improve stacking accuracy ",
                                     "expecially for spectral images.",
                                     "Settings ONLY plied for the ",
                                     "stages PRIOR to stacking.",
                                     "",
                                     "Sigma Clipping:",
                                     "  Performs a two-pass sigma ",
                                     "clipping to discard +- 10% of ",
                                     "the most deviating pixels"};

}  // namespace

TExperimentalWindow::TExperimentalWindow(TMainWindow& main) : QDialog(&main, Qt::Tool), Main(main)
{
    setWindowTitle("Experimental Features");
    auto* rotation = new QGroupBox("(Field) Rotation", this);
    obs_lat = new QLineEdit(rotation);
    obj_alt = new QLineEdit(rotation);
    obj_az = new QLineEdit(rotation);
    rec_dur = new QLineEdit(rotation);
    // FormShow does not fill the two rotations, so they start at 0.00 here and keep what was typed
    // or computed while the window exists.
    rot_first = new QLineEdit(Decimal(0.0, 2), rotation);
    rot_last = new QLineEdit(Decimal(0.0, 2), rotation);
    checkActive = new QCheckBox("Enable Derotation", rotation);
    btnApplyRotation = new QPushButton("Apply", rotation);
    {
        auto* l = new QGridLayout(rotation);
        const struct {
            const char* Caption;
            QLineEdit* Field;
            const char* Unit;
        } rows[] = {{"Observer Latitude", obs_lat, "deg."},
                    {"Object Altitude", obj_alt, "deg."},
                    {"Azimuth", obj_az, "deg."},
                    {"Recording Duration", rec_dur, "sec."},
                    {"Rotation First Frame", rot_first, "deg."},
                    {"Last Frame", rot_last, "deg."}};
        int row = 0;
        // Six rows are laid out, so row ends at 6: the check box and the button share that row and
        // the yellow label goes into row 7.
        for (const auto& r : rows) {
            l->addWidget(new QLabel(r.Caption, rotation), row, 0);
            l->addWidget(r.Field, row, 1);
            l->addWidget(new QLabel(r.Unit, rotation), row, 2);
            ++row;
        }
        l->addWidget(checkActive, row, 0, 1, 2);
        l->addWidget(btnApplyRotation, row, 2);
        auto* remembered = new QLabel("Remembered in INI!!", rotation);
        remembered->setStyleSheet("background: yellow");
        l->addWidget(remembered, row + 1, 0, 1, 3);
    }
    // The textEdited signal answers to typing and not to setText, so neither FormShow nor the
    // computed last rotation starts another calculation.
    for (QLineEdit* f : {obs_lat, obj_alt, obj_az, rec_dur})
        connect(f, &QLineEdit::textEdited, this, [this] { obs_latChange(); });
    // The rotations compute nothing, but show when they are out of range.
    for (QLineEdit* f : {rot_first, rot_last})
        connect(f, &QLineEdit::textEdited, this, [this] {
            // ReadFields is called for its colouring alone and the numbers are dropped. A last
            // rotation typed by hand thus stays until one of the four observing figures is edited.
            double unused[6];
            (void)ReadFields(unused[0], unused[1], unused[2], unused[3], unused[4], unused[5]);
        });
    connect(checkActive, &QCheckBox::toggled, this, [this](bool on) {
        Main.SetDerotationActive(on);  // at once
    });
    connect(btnApplyRotation, &QPushButton::clicked, this, &TExperimentalWindow::btnApplyRotationClick);

    auto* pre = new QGroupBox("Pre-Processing", this);
    checkVerticalBlur = new QCheckBox("Vertical Blur ", pre);
    checkHorizontalBlur = new QCheckBox("Horizontal Blur ", pre);
    udVerticalBlur = new QSpinBox(pre);
    // The spin boxes count in tenths, because QSpinBox holds whole numbers: 5..100 stands for
    // 0.5..10.0, and a step of 5 for 0.5.
    udVerticalBlur->setRange(5, 100);
    udVerticalBlur->setSingleStep(5);
    udVerticalBlur->setValue(50);
    udHorizontalBlur = new QSpinBox(pre);
    udHorizontalBlur->setRange(5, 100);
    udHorizontalBlur->setSingleStep(5);
    udHorizontalBlur->setValue(15);
    udBlurMultiplier = new QSpinBox(pre);
    udBlurMultiplier->setRange(0, 50);
    udBlurMultiplier->setSingleStep(5);
    udBlurMultiplier->setValue(10);
    // These texts must match the starting values above (50, 15 and 10), since BlurChanged is not
    // connected yet and does not write them at construction.
    lblVerticalBlur = new QLabel(Decimal(5.0, 1), pre);
    lblHorizontalBlur = new QLabel(Decimal(1.5, 1), pre);
    lblBlurMultiplier = new QLabel(Decimal(1.0, 1), pre);
    checkOnlyHorizontalQuality = new QCheckBox("Only Horizontal Quality", pre);
    {
        auto* l = new QGridLayout(pre);
        l->addWidget(checkVerticalBlur, 0, 0);
        l->addWidget(udVerticalBlur, 0, 1);
        l->addWidget(lblVerticalBlur, 0, 2);
        l->addWidget(checkHorizontalBlur, 1, 0);
        l->addWidget(udHorizontalBlur, 1, 1);
        l->addWidget(lblHorizontalBlur, 1, 2);
        l->addWidget(new QLabel("Brightness Modifier", pre), 2, 0);
        l->addWidget(udBlurMultiplier, 2, 1);
        l->addWidget(lblBlurMultiplier, 2, 2);
        l->addWidget(checkOnlyHorizontalQuality, 3, 0, 1, 3);
    }
    // The signals are connected after the starting values are set, so building the window sends no
    // blur settings. Switching a blur on or off passes true for invalidate, changing a number
    // passes false.
    connect(checkVerticalBlur, &QCheckBox::toggled, this, [this] { BlurChanged(true); });
    connect(checkHorizontalBlur, &QCheckBox::toggled, this, [this] { BlurChanged(true); });
    for (QSpinBox* spin : {udVerticalBlur, udHorizontalBlur, udBlurMultiplier})
        connect(spin, &QSpinBox::valueChanged, this, [this] { BlurChanged(false); });
    connect(checkOnlyHorizontalQuality, &QCheckBox::toggled, this,
            [this](bool on) { Main.SetOnlyHorizontalQuality(on); });

    auto* sigma = new QGroupBox("Sigma Clipping", this);
    checkSigma = new QCheckBox("Two Pass Sigma Clipping", sigma);
    auto* notRemembered = new QLabel("Not remembered!!", sigma);
    notRemembered->setStyleSheet("background: yellow");
    {
        auto* l = new QVBoxLayout(sigma);
        l->addWidget(checkSigma);
        l->addWidget(notRemembered);
    }
    // FormShow does not set this box, so it shows the state last clicked in this window.
    connect(checkSigma, &QCheckBox::toggled, this, [this](bool on) { Main.SetSigmaClipping(on); });

    QStringList lines;
    for (const char* line : NoteLines)
        lines << line;
    Note = new QPlainTextEdit(lines.join("\n"), this);
    Note->setEnabled(false);
    Note->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto* layout = new QGridLayout(this);
    layout->addWidget(rotation, 0, 0);
    layout->addWidget(pre, 1, 0);
    layout->addWidget(sigma, 2, 0);
    // The note fills the second column beside all three groups.
    layout->addWidget(Note, 0, 1, 3, 1);
}

void TExperimentalWindow::FormShow()
{
    const TSettingsExtras& e = Main.SettingsExtras();
    // This covers the dialog's own signals. The check box needs its own block below, or setChecked
    // could call SetDerotationActive while the window is merely being filled.
    const bool blocked = blockSignals(true);
    obs_lat->setText(Decimal(e.ObserverLatitude, 1));
    obj_alt->setText(Decimal(e.ObjectAltitude, 1));
    obj_az->setText(Decimal(e.ObjectAzimuth, 1));
    // Rounded to whole seconds because ReadFields refuses a fraction here: 90.4 is shown as 90.
    rec_dur->setText(QString::number(static_cast<int>(std::lround(e.RecordingDuration))));
    checkActive->blockSignals(true);
    checkActive->setChecked(Main.Options().DerotationActive);
    checkActive->blockSignals(false);
    blockSignals(blocked);
}

// Fills all six numbers and returns true if every field passed. On false, some of the numbers may
// be out of range or come from text that is no number.
bool TExperimentalWindow::ReadFields(double& latitude, double& altitude, double& azimuth, double& duration,
                                     double& first, double& last)
{
    // Every field is checked (and coloured), not only up to the first bad one.
    static constexpr TFieldRange Latitude{-90, 90, false, "the latitude lies within -90..90 degrees"};
    // At the zenith the field rotation has no finite rate: the altitude stays below 90.
    static constexpr TFieldRange Altitude{0, 89.9, false,
                                          "the altitude lies within 0..89.9 degrees (at 90 the field "
                                          "rotation has no finite rate)"};
    static constexpr TFieldRange Azimuth{0, 360, false, "the azimuth lies within 0..360 degrees"};
    static constexpr TFieldRange Duration{0, 3600, true, "the duration is a whole number of seconds within 0..3600"};
    static constexpr TFieldRange Rotation{-360, 360, false, "a rotation lies within -360..360 degrees"};
    bool ok = CheckedNumber(obs_lat, Latitude, latitude);
    // The check stands to the left of && on purpose: with ok first, a bad latitude would skip the
    // remaining checks and leave those fields with an old colour and tooltip.
    ok = CheckedNumber(obj_alt, Altitude, altitude) && ok;
    ok = CheckedNumber(obj_az, Azimuth, azimuth) && ok;
    ok = CheckedNumber(rec_dur, Duration, duration) && ok;
    ok = CheckedNumber(rot_first, Rotation, first) && ok;
    return CheckedNumber(rot_last, Rotation, last) && ok;
}

// Runs on typing in any of the four observing figures and replaces the last rotation with the
// first plus the computed field rotation.
void TExperimentalWindow::obs_latChange()
{
    double latitude = 0, altitude = 0, azimuth = 0, duration = 0, first = 0, last = 0;
    // The result is ignored because it also covers the last rotation, which is about to be
    // replaced; a bad old value there must not stop the calculation.
    ReadFields(latitude, altitude, azimuth, duration, first, last);
    // The last rotation follows only from figures that are all in range.
    const auto inRange = [](QLineEdit* f) { return f->toolTip().isEmpty(); };
    // The tooltips were set by the ReadFields call just above, so this test has to come after it.
    if (!inRange(obs_lat) || !inRange(obj_alt) || !inRange(obj_az) || !inRange(rec_dur) || !inRange(rot_first))
        return;
    // With a first rotation of 10 and a field rotation of 2.5 the field shows 12.50. The arguments
    // run latitude, azimuth, altitude, unlike the order of ReadFields, and since all are doubles
    // the compiler would not notice a swap.
    rot_last->setText(Decimal(first + FieldRotationDegrees(latitude, azimuth, altitude, duration), 2));
    // ReadFields judged the old text, so the new one is checked again: 359 plus 2 gives 361 and
    // turns the field red. The limits repeat those of Rotation in ReadFields and must change with
    // them.
    CheckedNumber(rot_last, {-360, 360, false, "a rotation lies within -360..360 degrees"}, last);
}

// Sends the rotation group to the main window. A single bad field among the six is enough to send
// derotation as off with both angles zero.
void TExperimentalWindow::btnApplyRotationClick()
{
    double latitude = 0, altitude = 0, azimuth = 0, duration = 0, first = 0, last = 0;
    const bool ok = ReadFields(latitude, altitude, azimuth, duration, first, last);
    // Angles are passed as whole hundredths of a degree, -36000..36000. Rounding matters: 0.29 *
    // 100 is slightly below 29 in binary and a bare cast would give 28. The figures go in the
    // order altitude, azimuth, latitude, again different from ReadFields.
    if (ok)
        Main.ApplyDerotation(checkActive->isChecked(), static_cast<int>(std::lround(first * 100)),
                             static_cast<int>(std::lround(last * 100)), altitude, azimuth, latitude, duration);
    else  // nothing out of range is stored: the figures remembered stay
        Main.ApplyDerotation(false, 0, 0, Main.SettingsExtras().ObjectAltitude, Main.SettingsExtras().ObjectAzimuth,
                             Main.SettingsExtras().ObserverLatitude, Main.SettingsExtras().RecordingDuration);
}

// Serves both the blur check boxes and the spin boxes: it rewrites all three labels and sends the
// complete set, whichever widget changed.
void TExperimentalWindow::BlurChanged(bool invalidate)
{
    // Dividing by 10.0 and not by 10 keeps the tenths: 15 gives 1.5, where whole-number division
    // would give 1.
    lblVerticalBlur->setText(Decimal(udVerticalBlur->value() / 10.0, 1));
    lblHorizontalBlur->setText(Decimal(udHorizontalBlur->value() / 10.0, 1));
    lblBlurMultiplier->setText(Decimal(udBlurMultiplier->value() / 10.0, 1));
    // The numbers are sent even for a blur that is switched off; its check box state travels
    // beside them.
    Main.SetBlurs(checkVerticalBlur->isChecked(), udVerticalBlur->value() / 10.0, checkHorizontalBlur->isChecked(),
                  udHorizontalBlur->value() / 10.0, udBlurMultiplier->value() / 10.0, invalidate);
}

}  // namespace ph::ui
