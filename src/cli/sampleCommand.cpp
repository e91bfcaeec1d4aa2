// "make-sample": a generated recording with its truth, for trying the program and proving stacks.
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "cli/commands.h"

namespace ph::cli {

namespace {

/// "A,B" (two decimals), or with three parts "F,A,B" (a whole number first).
bool ParseNumbers(const std::string& text, int parts, double values[3])
{
    // Catches anything after the last number: "36,-22" stores two items, while "36,-22px" also
    // fills tail, so sscanf returns 3 and the text fails. Any value of parts other than 2 is
    // treated as three numbers. After a failure values may be partly written.
    char tail = 0;
    return parts == 2 ? std::sscanf(text.c_str(), "%lf,%lf%c", &values[0], &values[1], &tail) == 2
                      : std::sscanf(text.c_str(), "%lf,%lf,%lf%c", &values[0], &values[1], &values[2], &tail) == 3;
}

// MAX may equal MIN but not lie below it, and the limit of 20 on MAX bounds MIN too: "0.3,3.2"
// passes and "4,2" fails. sscanf also reads "nan" as a number, but comparisons with it are false,
// so it is refused here and in the two checks that follow.
bool SeeingRange(const std::string& text)
{
    double v[3] = {};
    return ParseNumbers(text, 2, v) && v[0] >= 0 && v[1] >= v[0] && v[1] <= 20;
}

// The limits apply to the size of each shift, so negative drifts down to -1000 are allowed.
bool Drift(const std::string& text)
{
    double v[3] = {};
    return ParseNumbers(text, 2, v) && std::abs(v[0]) <= 1000 && std::abs(v[1]) <= 1000;
}

// The frame is read as a decimal like the two shifts, so the comparison with floor is what makes
// it whole: 2.5 fails. The limit of 1e9 keeps it within an int, to which --jump converts it.
bool Jump(const std::string& text)
{
    double v[3] = {};
    return ParseNumbers(text, 3, v) && v[0] >= 1 && v[0] == std::floor(v[0]) && v[0] <= 1e9 && std::abs(v[1]) <= 500 &&
        std::abs(v[2]) <= 500;
}

/// An option of two decimals "A,B" stored into first and second.
CLI::Option* AddNumberPair(CLI::App& command, const std::string& name, double& first, double& second,
                           const std::string& help, const std::string& type, bool (*valid)(const std::string&),
                           const std::string& wants)
{
    // The callback keeps references to the caller's two variables, so they have to live until
    // parsing ends. It ignores the result of ParseNumbers because the check runs first; valid must
    // therefore refuse whatever does not read as two numbers. The option is returned so that the
    // caller can put it into a help group.
    return command
        .add_option_function<std::string>(
            name,
            [&first, &second](const std::string& v) {
                // Three slots even for a pair, as ParseNumbers is declared for an array of three.
                double d[3] = {};
                ParseNumbers(v, 2, d);
                first = d[0];
                second = d[1];
            },
            help)
        ->type_name(type)
        ->check(Shaped(valid, wants));
}

}  // namespace

CLI::App* AddSampleCommand(CLI::App& app, TSampleArgs& args)
{
    // CLI11 keeps references to these fields and fills them while it parses, so args must outlive
    // the parsing. An option that is not given leaves its field alone; the defaults quoted in the
    // help are only text and have to follow the initial values in TSampleOptions.
    samplegen::TSampleOptions& o = args.Options;
    CLI::App* command = app.add_subcommand(
        "make-sample",
        "a generated recording (sample.ser) with its truth (truth_object.tif, truth_diffraction.tif, truth.csv)");
    // A name without dashes makes this a positional argument, and the empty type name keeps the
    // help from printing a type beside it.
    command->add_option("DIR", args.Folder, "the folder to write into")->required()->type_name("");
    const std::string frame = "Frames", scene = "Scene", seeing = "Seeing";
    command->add_option("--width", o.Width, "frame width, 16..8192 (default 640)")
        ->type_name("N")
        ->check(WholeNumber(16, 8192))
        ->group(frame);
    command->add_option("--height", o.Height, "frame height, 16..8192 (default 480)")
        ->type_name("N")
        ->check(WholeNumber(16, 8192))
        ->group(frame);
    command->add_option("--frames", o.Frames, "number of frames (default 300)")
        ->type_name("N")
        ->check(WholeNumber(1, 1000000))
        ->group(frame);
    command->add_option("--bits", o.BitDepth, "8-bit, or 16-bit samples carrying 12-bit data (default 16)")
        ->type_name("8|16")
        ->check(OneOf({"8", "16"}))
        ->group(frame);
    CLI::Option* bayer = command->add_flag("--bayer", o.Bayer, "RGGB colour mosaic instead of mono")->group(frame);
    CLI::Option* rgb =
        command->add_flag("--rgb", o.Rgb, "three colour samples per pixel (an RGB SER) instead of mono")->group(frame);
    // CLI11 applies the exclusion both ways, so giving the two flags together is a parse error in
    // either order.
    bayer->excludes(rgb);
    command
        ->add_flag(
            "--calibration", o.Calibration,
            Wrapped("a camera with a dark pattern (offset, amp glow, hot pixels) and a flat pattern (vignetting, "
                    "dust donuts); also writes master_dark.tif and master_flat.tif"))
        ->group(frame);
    command->add_flag("--surface", o.Surface, "cratered surface filling the frame, with drift")->group(scene);
    command->add_option("--target", o.Target, "the planet drawn (default jupiter)")
        ->type_name("jupiter|saturn|mars")
        ->check(OneOf({"jupiter", "saturn", "mars"}))
        ->group(scene);
    command->add_option("--brightness", o.Brightness, "scale of the object's brightness (default 1; 0.1 is faint)")
        ->type_name("F")
        ->check(Decimal(0.01, 1.2))
        ->group(scene);
    // One text fills both fields: "36,-22" ends as 36 in DriftX and -22 in DriftY.
    AddNumberPair(*command, "--drift", o.DriftX, o.DriftY,
                  "drift over the whole recording, pixels (surface default 36,-22)", "DX,DY", Drift,
                  "DX,DY in pixels over the whole recording (up to 1000)")
        ->group(scene);
    // Written out and not added through AddNumberPair because of the third number. "150,12,-8"
    // gives frame 150 with shifts of 12 and -8. The cast of the frame drops nothing, since Jump
    // has let only whole numbers through.
    command
        ->add_option_function<std::string>(
            "--jump",
            [&o](const std::string& v) {
                double d[3] = {};
                ParseNumbers(v, 3, d);
                o.JumpFrame = static_cast<int>(d[0]);
                o.JumpX = d[1];
                o.JumpY = d[2];
            },
            "from frame F on, the pointing has jumped by (DX, DY) pixels")
        ->type_name("F,DX,DY")
        ->check(Shaped(Jump, "FRAME,DX,DY (frame from 1, shifts up to 500 pixels)"))
        ->group(scene);
    command->add_option("--seed", o.Seed, "random seed (default 1)")
        ->type_name("N")
        ->check(WholeNumber(0, INT64_MAX))
        ->group(scene);
    AddNumberPair(*command, "--seeing", o.SeeingMin, o.SeeingMax,
                  "range of the seeing blur, Gaussian sigma in pixels (default 0.3,3.2)", "MIN,MAX", SeeingRange,
                  "MIN,MAX in pixels (0..20)")
        ->group(seeing);
    command
        ->add_option("--diffraction", o.DiffractionSigma,
                     Wrapped("the telescope's blur, Gaussian sigma in pixels (default 0.8; small = undersampled)"))
        ->type_name("S")
        ->check(Decimal(0.1, 10.0))
        ->group(seeing);
    command
        ->add_option("--local-amplitude", o.LocalAmplitude,
                     "RMS of the local displacements in bad seeing, pixels (default 1.2)")
        ->type_name("F")
        ->check(Decimal(0.0, 20.0))
        ->group(seeing);
    command
        ->add_option("--local-scale", o.LocalScale,
                     Wrapped("correlation length of the local displacements, pixels: the turbulence's patch size "
                             "(default 40)"))
        ->type_name("PX")
        ->check(Decimal(5.0, 1000.0))
        ->group(seeing);
    command
        ->add_option("--dispersion", o.Dispersion,
                     Wrapped("atmospheric dispersion of a colour sample: red and blue lie this many pixels apart, "
                             "red shifted down and blue up by half of it each (default 0)"))
        ->type_name("PX")
        ->check(Decimal(0.0, 20.0))
        ->group(seeing);
    command
        ->add_option("--seeing-spread", o.SeeingSpread,
                     Wrapped("seeing that varies across the field: the blur of a place lies within (1 +/- F) "
                             "times the frame's, in patches that change from frame to frame (default 0, even)"))
        ->type_name("F")
        ->check(Decimal(0.0, 0.9))
        ->group(seeing);
    command
        ->add_option("--transparency-spread", o.TransparencySpread,
                     Wrapped("thin cloud: each frame's light lies between (1 - F) and 1 of a clear night's, "
                             "independent of the seeing (default 0, steady)"))
        ->type_name("F")
        ->check(Decimal(0.0, 0.9))
        ->group(seeing);
    command
        ->add_option("--binning", o.Binning,
                     Wrapped("a camera with coarse pixels: each pixel written is the mean of N x N pixels as drawn, so "
                             "the recording is undersampled and N times smaller than --width x --height; every other "
                             "size and blur is in drawn pixels (default 1; not with --calibration)"))
        ->type_name("N")
        ->check(WholeNumber(1, 4))
        ->group(frame);
    command->add_flag("--force", args.Force, "replace existing sample files");
    return command;
}

// Writes the sample and turns the outcome into the exit code. Progress and errors go to stderr and
// the closing message to stdout, so redirecting one keeps it free of the other.
int RunSample(const TSampleArgs& args)
{
    std::string error;
    // The progress redraws a single line with a carriage return, which would pile up in a log
    // file, so it is shown only when stderr is a terminal.
    const bool interactive = ::isatty(::fileno(stderr)) == 1;
    const bool ok = samplegen::WriteSample(
        args.Options, args.Folder, args.Force,
        [&](int done, int total) {
            if (interactive)
                std::fprintf(stderr, "\rwriting frames %d/%d", done, total);
        },
        error);
    // Ends the progress line, after a failure too, so that the next message starts on a line of
    // its own.
    if (interactive)
        std::fputs("\n", stderr);
    if (!ok) {
        std::fprintf(stderr, "make-sample failed: %s\n", error.c_str());
        return ExitFailed;
    }
    std::printf("wrote %s/sample.ser with its truth (truth_object.tif, truth_diffraction.tif, truth.csv)\n",
                args.Folder.c_str());
    return ExitDone;
}

}  // namespace ph::cli
