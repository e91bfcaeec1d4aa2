// "finish": a stack's finished copy (deconvolution, wavelet layers, the range hold) with a report of
// what was done and the PSF that was estimated.
#include <cstdio>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "driver/finishStacks.h"
#include "recordings/fileCommit.h"
#include "run/processHelpers.h"

namespace ph::cli {

namespace {

/// A check by one of the core's parsers: its message is the refusal.
CLI::Validator Parsed(std::function<bool(const std::string&, std::string&)> parse)
{
    // An empty string means accepted, so parse must set error whenever it returns false; a refusal
    // without a message would let the value through.
    return CLI::Validator(
        [parse = std::move(parse)](std::string& text) -> std::string {
            std::string error;
            return parse(text, error) ? std::string() : error;
        },
        "");
}

/// Up to six layer values from lo to hi.
CLI::Validator LayerValues(double lo, double hi)
{
    // The parsed values are thrown away, as this only checks the text. RunFinish parses it again
    // with limits written out there, so the two pairs of limits must be changed together.
    return Parsed([lo, hi](const std::string& text, std::string& error) {
        std::array<double, WaveletLayerCount> values{};
        return ParseLayerValues(text, lo, hi, values, error);
    });
}

}  // namespace

nlohmann::ordered_json FinishJson(const TFinishSettings& settings, const TFinishedStack& done)
{
    nlohmann::ordered_json j;
    j["stack"] = done.Raw;
    j["finished"] = done.Finished;
    // An empty Error is what marks success. A failed run still yields a full record, with
    // "written" false and the message beside it.
    j["written"] = done.Error.empty();
    if (!done.Error.empty())
        j["error"] = done.Error;
    j["settings"] = {{"deconvolution", DeconvolutionText(settings.Deconvolution)},
                     {"psf", PsfText(settings)},
                     {"iterations_limit", settings.MaxIterations},
                     {"regularisation", settings.Regularisation},
                     {"wiener_noise", settings.WienerNoise},
                     {"layers", settings.Gains},
                     {"denoise", settings.Denoise},
                     {"hold_range", settings.HoldRange}};
    // "found" is present in either case; the measured values follow only for a successful
    // estimate, otherwise the problem does. The PSF actually used is reported apart from it,
    // because one given with --psf need not match the estimate.
    const TPsfEstimate& e = done.Measure.Estimate;
    nlohmann::ordered_json estimate{{"found", e.Found}};
    if (e.Found) {
        estimate["kind"] = "gauss";
        estimate["sigma"] = e.Sigma;
        estimate["edges"] = e.Edges;
        estimate["spread"] = e.Spread;
    } else {
        estimate["problem"] = e.Problem;
    }
    j["estimated_psf"] = estimate;
    j["psf_used"] = done.Report.Psf;
    j["psf_sigma"] = done.Report.PsfSigma;
    j["noise"] = done.Measure.Noise;
    // One entry per plane processed, and an empty array rather than a missing key when there is
    // none.
    nlohmann::ordered_json planes = nlohmann::ordered_json::array();
    for (const auto& p : done.Report.Planes)
        planes.push_back({{"iterations", p.Iterations}, {"stopped", p.Stop}, {"residual", p.Residual}});
    j["deconvolution"] = planes;
    j["held_share"] = done.Report.HeldShare;
    return j;
}

// Builds the line piece by piece; the bracket opened with the PSF is closed under the same
// condition at the end. With PSF P, 12 edges and 40 iterations it ends "(PSF P, estimated from 12
// edges; 40 iterations, stopped: " plus the reason and ")". Only the first plane's iterations are
// shown; the JSON report has them all.
std::string FinishSummary(const TFinishedStack& done)
{
    std::string text = "wrote " + done.Finished + (done.Replaced ? " (replacing the earlier copy)" : "");
    if (!done.Report.Psf.empty())
        text += " (PSF " + done.Report.Psf;
    if (done.Measure.Estimate.Found && !done.Report.Psf.empty())
        text += ", estimated from " + std::to_string(done.Measure.Estimate.Edges) + " edges";
    if (!done.Report.Planes.empty())
        text += "; " + std::to_string(done.Report.Planes.front().Iterations) +
            " iterations, stopped: " + done.Report.Planes.front().Stop;
    if (!done.Report.Psf.empty())
        text += ")";
    return text;
}

// Most settings are bound as text and not as numbers, so that an empty string can mean "not given"
// and leave the preset's value alone. The checks refuse bad values while parsing, before any file
// is processed.
CLI::App* AddFinishCommand(CLI::App& app, TFinishArgs& args)
{
    CLI::App* command = app.add_subcommand(
        "finish",
        "writes a finished copy of a stack: deconvolution by a point-spread function (given, or estimated "
        "from the stack's sharpest edges), then the six wavelet layers' gains and denoising; the stack "
        "itself is not changed");
    command->add_option("IMAGE", args.Image, "the stack (TIF, PNG or FITS)")
        ->required()
        ->type_name("")
        ->check(ExistingFile());
    command->add_option("-o,--output", args.Output, "the finished copy (its extension chooses TIF, PNG or FITS)")
        ->required()
        ->type_name("OUT");
    command->add_option("--preset", args.PresetFile, "start from the settings of a preset file")
        ->type_name("FILE")
        ->check(ExistingFile());
    command->add_option("--deconv", args.Deconvolution, "the deconvolution: Richardson-Lucy (default), Wiener, or none")
        ->type_name("rl|wiener|none")
        ->check(OneOf({"rl", "wiener", "none"}));
    command
        ->add_option("--psf", args.Psf,
                     Wrapped("the point-spread function: auto (estimated from the stack, the default), a Gaussian "
                             "gauss:SIGMA (pixels), an Airy pattern airy:RADIUS[,OBSTRUCTION] (first dark ring in "
                             "pixels, obstruction as a share of the aperture) or optics:APERTURE_MM,FOCAL_MM,PIXEL_UM"
                             "[,OBSTRUCTION]"))
        ->type_name("PSF")
        ->check(Parsed([](const std::string& text, std::string& error) {
            // Parses into a scratch record just to get the verdict and the message; RunFinish
            // repeats it on the real settings.
            TFinishSettings s;
            return ParsePsf(text, s, error);
        }));
    command
        ->add_option("--iterations", args.Iterations,
                     "Richardson-Lucy's upper bound (default 200); the noise measured in the stack usually stops it "
                     "sooner")
        ->type_name("N")
        ->check(WholeNumber(1, 500));
    // The limits 0 and 20 have to match those RunFinish uses for the gains, and 0 and 10 below
    // those for denoising.
    command
        ->add_option("--layers", args.Layers,
                     Wrapped("the wavelet layers' gains, finest first, up to six numbers 0..20 (1 leaves a layer as "
                             "it is)"))
        ->type_name("G1,...")
        ->check(LayerValues(0.0, 20.0));
    command
        ->add_option("--denoise", args.Denoise,
                     Wrapped("each layer's denoising threshold in units of that layer's noise measured from the "
                             "stack, finest first, up to six numbers 0..10 (0: none)"))
        ->type_name("D1,...")
        ->check(LayerValues(0.0, 10.0));
    command->add_flag("--no-hold", args.NoHold,
                      "let ringing past the stack's own range stand at hard edges and saturated areas");
    command->add_option("--report", args.ReportFile, "write the settings, the PSF and what each step did as JSON")
        ->type_name("FILE.json");
    command->add_option("--save-preset", args.SavePreset, "also write the settings used as a preset file")
        ->type_name("FILE");
    // The check starts at 1, so a 0 in Threads can only mean that the option was not given;
    // RunFinish then asks for the processor count.
    command->add_option("--threads", args.Threads, "threads (default: one per processor)")
        ->type_name("N")
        ->check(WholeNumber(1, 1024));
    command->add_flag("--force", args.Force, "replace OUT when it exists");
    return command;
}

// Settings are layered: defaults, then the preset file, then the flags. After the stack is
// processed, the report and the preset are each attempted even if an earlier step failed; any
// failure there turns the status into ExitFailed without ending the run.
int RunFinish(const TFinishArgs& args)
{
    TFinishSettings settings;
    std::string error;
    // The option's check only made sure that the file exists; one that cannot be read as a preset
    // ends here as a usage error, before anything is written.
    if (!args.PresetFile.empty() && !ReadPresetFile(args.PresetFile, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ExitUsage;
    }
    // The flags on top of the preset; each was checked as it was parsed.
    if (!args.Deconvolution.empty())
        (void)ParseDeconvolution(args.Deconvolution, settings.Deconvolution, error);
    if (!args.Psf.empty())
        (void)ParsePsf(args.Psf, settings, error);
    // stoi cannot throw here for text that came through the command line, since the option's check
    // let only whole numbers from 1 to 500 pass.
    if (!args.Iterations.empty())
        settings.MaxIterations = std::stoi(args.Iterations);
    if (!args.Layers.empty())
        (void)ParseLayerValues(args.Layers, 0.0, 20.0, settings.Gains, error);
    if (!args.Denoise.empty())
        (void)ParseLayerValues(args.Denoise, 0.0, 10.0, settings.Denoise, error);
    // The flag can only switch the hold off. Without it the preset's choice stands, whichever it
    // is.
    if (args.NoHold)
        settings.HoldRange = false;

    const int threads = args.Threads > 0 ? args.Threads : ProcessorCount();
    const TFinishedStack done = FinishStackFile(args.Image, args.Output, settings, args.Force, threads);
    int status = ExitDone;
    if (!done.Error.empty()) {
        std::fprintf(stderr, "%s\n", done.Error.c_str());
        status = ExitFailed;
    } else {
        std::printf("%s\n", FinishSummary(done).c_str());
    }
    // The report is written after a failed finish too, and then carries the error.
    if (!args.ReportFile.empty()) {
        const std::string text = FinishJson(settings, done).dump(2) + "\n";
        if (!WriteWholeFile(args.ReportFile, text, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = ExitFailed;
        }
    }
    // What is saved is the merged result of preset and flags, so the file can repeat this run
    // without them.
    if (!args.SavePreset.empty() && !WritePresetFile(args.SavePreset, settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        status = ExitFailed;
    }
    return status;
}

}  // namespace ph::cli
