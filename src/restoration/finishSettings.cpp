/*
 * Turns finishing settings into preset text and back. FormatPreset writes the lines through the
 * smaller text functions; ParsePreset splits the text into lines and keys and hands each value to
 * the matching parser. Numbers go out in their shortest exact form, so figures within the limits
 * read back unchanged. A parser that fails returns false with a message and leaves the caller's
 * settings alone, because it stores nothing until its checks have passed.
 */
#include "restoration/finishSettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "restoration/psf.h"

namespace ph {

namespace {

/// The shortest text that reads back as exactly v.
std::string Number(double v)
{
    // A double's shortest exact form takes at most 24 characters (-1.7976931348623157e+308), so 32
    // are enough. to_chars writes no terminating zero, hence the end taken from result.ptr.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

/// The numbers of a comma-separated list; false when any part is not a number.
bool Numbers(const std::string& text, std::vector<double>& values)
{
    values.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        // After the last part find gives npos, which min turns into the text's length; start then
        // becomes size + 1 and ends the loop. With "1," start is 2, equal to the size, so one
        // more, empty part is read and the list is refused.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // strtod must stop at the part's end, so "1.5x" and a blank after a number fail, while
        // blanks before one are skipped ("1, 2" passes). It also reads "inf" and "nan", which
        // isfinite refuses.
        if (part.empty() || *end != '\0' || !std::isfinite(v))
            return false;
        values.push_back(v);
        start = comma + 1;
    }
    return !values.empty();
}

std::string Trimmed(const std::string& text)
{
    // The \r goes too, because getline leaves it on lines that end in CRLF.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Both ends are allowed. error is written only on failure, and ParsePreset relies on that: a
// message still empty tells it that the value failed before any range check.
bool InRange(const std::string& name, double v, double lo, double hi, std::string& error)
{
    if (v >= lo && v <= hi)
        return true;
    error = name + " must lie from " + Number(lo) + " to " + Number(hi) + ", not " + Number(v);
    return false;
}

}  // namespace

std::string PsfText(const TFinishSettings& settings)
{
    switch (settings.Psf) {
    case TPsfKind::Auto:
        return "auto";
    case TPsfKind::Gaussian:
        return std::string("gauss:").append(Number(settings.Sigma));
    case TPsfKind::Airy: {
        std::string text = std::string("airy:").append(Number(settings.AiryRadius));
        // An obstruction of 0 is left out; ParsePsf takes a missing one as 0, so the short form
        // reads back the same.
        if (settings.Obstruction > 0)
            text.append(",").append(Number(settings.Obstruction));
        return text;
    }
    }
    return "auto";
}

bool ParsePsf(const std::string& text, TFinishSettings& settings, std::string& error)
{
    const std::string wants = "the PSF is auto, gauss:SIGMA, airy:RADIUS[,OBSTRUCTION] or "
                              "optics:APERTURE_MM,FOCAL_MM,PIXEL_UM[,OBSTRUCTION], not '" +
        text + "'";
    if (text == "auto") {
        settings.Psf = TPsfKind::Auto;
        return true;
    }
    const auto colon = text.find(':');
    std::vector<double> v;
    if (colon == std::string::npos || !Numbers(text.substr(colon + 1), v)) {
        error = wants;
        return false;
    }
    const std::string kind = text.substr(0, colon);
    // A known kind with the wrong count of numbers matches no branch and ends at the general
    // message, while a figure out of range gets InRange's own.
    if (kind == "gauss" && v.size() == 1) {
        if (!InRange("the Gaussian's sigma", v[0], 0.2, 10.0, error))
            return false;
        settings.Psf = TPsfKind::Gaussian;
        settings.Sigma = v[0];
        return true;
    }
    if (kind == "airy" && (v.size() == 1 || v.size() == 2)) {
        const double obstruction = v.size() == 2 ? v[1] : 0.0;
        if (!InRange("the Airy radius", v[0], 0.3, 30.0, error) ||
            !InRange("the obstruction", obstruction, 0.0, 0.9, error))
            return false;
        settings.Psf = TPsfKind::Airy;
        settings.AiryRadius = v[0];
        settings.Obstruction = obstruction;
        return true;
    }
    if (kind == "optics" && (v.size() == 3 || v.size() == 4)) {
        const double obstruction = v.size() == 4 ? v[3] : 0.0;
        if (!InRange("the aperture (mm)", v[0], 10.0, 5000.0, error) ||
            !InRange("the focal length (mm)", v[1], 50.0, 100000.0, error) ||
            !InRange("the pixel size (micrometres)", v[2], 0.5, 50.0, error) ||
            !InRange("the obstruction", obstruction, 0.0, 0.9, error))
            return false;
        // With 200 mm aperture, 2000 mm focal length and 3.75 micrometre pixels the ring lies at
        // 1.22 * 0.55 * 10 = 6.71 micrometres at 550 nm, which is 1.79 pixels.
        const double radius = AiryRadiusPixels(v[0], v[1], v[2]);
        // Figures that each pass can still combine to a radius outside the Airy limits. Unchecked,
        // it would end up in a preset that ParsePreset refuses.
        if (!InRange("the Airy radius these optics give (pixels)", radius, 0.3, 30.0, error))
            return false;
        settings.Psf = TPsfKind::Airy;
        settings.AiryRadius = radius;
        settings.Obstruction = obstruction;
        return true;
    }
    error = wants;
    return false;
}

bool ParseLayerValues(const std::string& text, double lo, double hi, std::array<double, WaveletLayerCount>& values,
                      std::string& error)
{
    std::vector<double> v;
    if (!Numbers(text, v) || v.size() > WaveletLayerCount) {
        error = "takes up to " + std::to_string(WaveletLayerCount) + " numbers separated by commas, not '" + text + "'";
        return false;
    }
    // All values are checked before the first is stored, so a bad third number leaves the first
    // two layers unchanged as well.
    for (const double x : v)
        if (!InRange("each layer's value", x, lo, hi, error))
            return false;
    for (std::size_t k = 0; k < v.size(); ++k)
        values[k] = v[k];
    return true;
}

std::string LayerValuesText(const std::array<double, WaveletLayerCount>& values)
{
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0)
            text += ',';
        text += Number(values[k]);
    }
    return text;
}

std::string DeconvolutionText(TDeconvolutionKind kind)
{
    return kind == TDeconvolutionKind::RichardsonLucy ? "rl" : kind == TDeconvolutionKind::Wiener ? "wiener" : "none";
}

bool ParseDeconvolution(const std::string& text, TDeconvolutionKind& kind, std::string& error)
{
    if (text == "rl" || text == "wiener" || text == "none") {
        kind = text == "rl"    ? TDeconvolutionKind::RichardsonLucy
            : text == "wiener" ? TDeconvolutionKind::Wiener
                               : TDeconvolutionKind::None;
        return true;
    }
    error = "the deconvolution is rl, wiener or none, not '" + text + "'";
    return false;
}

std::string FormatPreset(const TFinishSettings& s)
{
    std::ostringstream out;
    // Each key written here needs its branch in ParsePreset, which refuses unknown keys.
    out << "# Pixelharvest finishing preset\n"
        << "deconvolution = " << DeconvolutionText(s.Deconvolution) << "\n"
        << "psf = " << PsfText(s) << "\n"
        << "iterations = " << s.MaxIterations << "\n"
        << "regularisation = " << Number(s.Regularisation) << "\n"
        << "wiener_noise = " << Number(s.WienerNoise) << "\n"
        << "layers = " << LayerValuesText(s.Gains) << "\n"
        << "denoise = " << LayerValuesText(s.Denoise) << "\n"
        << "hold_range = " << (s.HoldRange ? 1 : 0) << "\n";
    // A PSF kind other than the one in use keeps its figures, so that switching back finds them.
    if (s.Psf != TPsfKind::Gaussian)
        out << "gauss_sigma = " << Number(s.Sigma) << "\n";
    // Read back, this line sets the figures but not the kind. With Auto both extra lines are
    // written; with Airy this one is left out, since the psf line already carries its figures.
    if (s.Psf != TPsfKind::Airy)
        out << "airy = " << Number(s.AiryRadius) << "," << Number(s.Obstruction) << "\n";
    return out.str();
}

bool ParsePreset(const std::string& text, TFinishSettings& settings, std::string& error)
{
    // Starting from the caller's settings keeps the values of keys the text lacks, and working on
    // a copy means a failure on a late line undoes the earlier ones. A key given twice takes the
    // later value.
    TFinishSettings s = settings;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        // Only the first '=' splits the line. Without one, equals is npos and equals + 1 would
        // wrap to 0, so the value is left empty instead of becoming the whole line.
        const std::string key = Trimmed(line.substr(0, equals)),
                          value = equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1));
        std::string problem;
        std::vector<double> v;
        bool ok = equals != std::string::npos;
        if (!ok) {
            problem = "no '=' in '" + line + "'";
        } else if (key == "deconvolution") {
            ok = ParseDeconvolution(value, s.Deconvolution, problem);
        } else if (key == "psf") {
            ok = ParsePsf(value, s, problem);
        } else if (key == "iterations") {
            // Comparing with the truncated value refuses fractions such as 2.5. The chain stops at
            // its first failure, so problem is empty for anything but a whole number and holds
            // InRange's message for one out of range.
            ok = Numbers(value, v) && v.size() == 1 && v[0] == static_cast<int>(v[0]) &&
                InRange("iterations", v[0], 1, 500, problem);
            if (ok)
                s.MaxIterations = static_cast<int>(v[0]);
            else if (problem.empty())
                problem = "iterations takes a whole number, not '" + value + "'";
        } else if (key == "regularisation" || key == "wiener_noise" || key == "gauss_sigma") {
            const double lo = key == "gauss_sigma" ? 0.2 : 0.0, hi = 10.0;
            ok = Numbers(value, v) && v.size() == 1 && InRange(key, v[0], lo, hi, problem);
            if (ok)
                (key == "regularisation" ? s.Regularisation : key == "wiener_noise" ? s.WienerNoise : s.Sigma) = v[0];
            else if (problem.empty())
                problem = key + " takes a number, not '" + value + "'";
        } else if (key == "airy") {
            // Both figures are required here, unlike in psf = airy:RADIUS, and neither is stored
            // unless both pass.
            ok = Numbers(value, v) && v.size() == 2 && InRange("the Airy radius", v[0], 0.3, 30.0, problem) &&
                InRange("the obstruction", v[1], 0.0, 0.9, problem);
            if (ok) {
                s.AiryRadius = v[0];
                s.Obstruction = v[1];
            } else if (problem.empty()) {
                problem = "airy takes RADIUS,OBSTRUCTION, not '" + value + "'";
            }
        } else if (key == "layers") {
            ok = ParseLayerValues(value, 0.0, 20.0, s.Gains, problem);
        } else if (key == "denoise") {
            ok = ParseLayerValues(value, 0.0, 10.0, s.Denoise, problem);
        } else if (key == "hold_range") {
            ok = value == "0" || value == "1";
            if (ok)
                s.HoldRange = value == "1";
            else
                problem = "hold_range takes 0 or 1, not '" + value + "'";
        } else {
            ok = false;
            problem = "unknown setting '" + key + "'";
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    settings = s;
    return true;
}

}  // namespace ph
