// "prove": the quality proof of a stack of a generated sample: the stack against its sharpest frame
// and against a global-shift stack of the same share of frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "cli/commands.h"
#include "samplegen/truthComparison.h"

namespace ph::cli {

// Declares the options of both proofs, the plain one and the scaled one. Which of them runs is
// decided later by --scale alone, so options that belong to the other proof are accepted and then
// not used.
CLI::App* AddProveCommand(CLI::App& app, TProveArgs& args)
{
    CLI::App* command = app.add_subcommand(
        "prove",
        "the stack against the sample's sharpest frame, a global-shift stack of the same share of frames and the "
        "strong plain stack (the share the sharpness measure ranks best, moved back exactly by Fourier shifts)");
    command->add_option("SAMPLE_DIR", args.Folder, "the sample's folder (made by make-sample)")
        ->required()
        ->type_name("");
    command->add_option("STACK", args.Stack, "the stack to prove")->required()->type_name("");
    command->add_option("PERCENT", args.Percent, "the stack's share of frames, 1..100")
        ->required()
        ->type_name("")
        ->check(WholeNumber(1, 100));
    command
        ->add_option("--ranking", args.RankingFile,
                     Wrapped("an analyse table: the global-shift stack takes the best ranked frames of it, the frames "
                             "a stack with global quality used"))
        ->type_name("ANALYSIS.csv")
        ->check(ExistingFile());
    command
        ->add_option("--finished", args.FinishedFile,
                     Wrapped("the stack's finished copy (made by finish): scored against the object without optics "
                             "beside the stack and the diffraction-limited image"))
        ->type_name("IMAGE")
        ->check(ExistingFile());
    // The {false} suffix makes the flag store false in Strong when it is given, so the comparison
    // is switched off by naming it.
    command->add_flag("--no-strong{false}", args.Strong,
                      "leave out the strong plain stack (it ranks every frame and shifts its share of them exactly, "
                      "which takes seconds)");
    command
        ->add_option("--scale", args.Scale,
                     Wrapped("the stack is drizzled to this many times the recording's size (1.5, 3): it is scored "
                             "against the truth drawn at that scale (PERCENT is then not used)"))
        ->type_name("F")
        ->check(Decimal(1.0, 4.0));
    command
        ->add_option("--enlarged", args.Ordinary,
                     Wrapped("with --scale: the ordinary stack of the same frames, enlarged by the scale with "
                             "Lanczos-3 and scored beside the drizzled one"))
        ->type_name("STACK")
        ->check(ExistingFile());
    // A function option, because one word has to become a list of plane numbers: "red" gives {0},
    // "all" gives {0, 1, 2}. Without the option the function does not run and Channels keeps its
    // default.
    command
        ->add_option_function<std::string>(
            "--channel",
            [&args](const std::string& name) {
                // The last case stands for blue without testing for it; the check on the allowed
                // names below keeps other words from arriving here.
                args.Channels = name == "all" ? std::vector<int>{0, 1, 2}
                                              : std::vector<int>{name == "red"         ? 0
                                                                     : name == "green" ? 1
                                                                                       : 2};
            },
            "the colour plane measured (default green)")
        ->type_name("red|green|blue|all")
        ->check(OneOf({"red", "green", "blue", "all"}));
    return command;
}

namespace {

// Scores a drizzled stack against the truth at its own scale, one channel after another. It uses
// neither the percentage nor the ranking, the finished copy or the strong stack.
int RunScaledProve(const TProveArgs& args)
{
    for (const int channel : args.Channels) {
        samplegen::TScaledProof proof;
        std::string error;
        // A failure ends the run at once, but the results of earlier channels have been printed by
        // then.
        if (!samplegen::ProveScaledStack(args.Folder, args.Stack, args.Scale, args.Ordinary, proof, error, channel)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return ExitFailed;
        }
        // The channel is named only when several are measured; a single one prints without a
        // heading.
        if (args.Channels.size() > 1)
            std::printf("%s channel\n", channel == 0 ? "red" : channel == 1 ? "green" : "blue");
        std::printf("%s at %.2f x\n  stack:                          PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f"
                    " (at %+.2f, %+.2f)\n",
                    args.Stack.c_str(), args.Scale, proof.Stack.Psnr, proof.Stack.Detail, proof.Stack.Mtf,
                    proof.Stack.OffsetX, proof.Stack.OffsetY);
        // The gains are plain differences, so a plus sign means the drizzled stack scored higher:
        // 36.5 dB against 35.0 dB is printed as +1.50 dB.
        if (proof.HasEnlarged)
            std::printf("  ordinary stack, Lanczos-3 x %.2f: PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f\n"
                        "  gain over the enlargement %+.2f dB, detail %+.3f, MTF %+.3f\n",
                        args.Scale, proof.Enlarged.Psnr, proof.Enlarged.Detail, proof.Enlarged.Mtf,
                        proof.Stack.Psnr - proof.Enlarged.Psnr, proof.Stack.Detail - proof.Enlarged.Detail,
                        proof.Stack.Mtf - proof.Enlarged.Mtf);
    }
    return ExitDone;
}

}  // namespace

int RunProve(const TProveArgs& args)
{
    // A scale of exactly 1 passes the option's check but is handled as an ordinary stack here.
    if (args.Scale > 1.0)
        return RunScaledProve(args);
    // Stays empty without a ranking file; with one, it names the frames for the global-shift
    // stack.
    std::vector<int> chosen;
    if (!args.RankingFile.empty()) {
        std::ifstream in(args.RankingFile);
        std::string line;
        std::vector<std::pair<int, int>> ranked;  // rank, frame
        // The first line is the column heading and is read only to be dropped.
        std::getline(in, line);
        while (std::getline(in, line)) {
            int frame = 0, rank = 0;
            double quality = 0, percent = 0;
            // A row counts only when all four fields are read, in the order frame, quality,
            // percent, rank. Blank or malformed lines are passed over without a message, and text
            // after the rank is ignored.
            if (std::sscanf(line.c_str(), "%d,%lf,%lf,%d", &frame, &quality, &percent, &rank) == 4)
                ranked.emplace_back(rank, frame);
        }
        // Without this stop, a file of another kind would leave the list empty and look like a run
        // without a ranking.
        if (ranked.empty()) {
            std::fprintf(stderr, "%s holds no analysis table\n", args.RankingFile.c_str());
            return ExitFailed;
        }
        // The pairs start with the rank, so the lowest rank comes first and equal ranks are
        // ordered by frame number.
        std::sort(ranked.begin(), ranked.end());
        // Takes the share of the rows read, rounded, but at least one frame: 30 % of 50 rows is
        // 15, while 1 % of 20 rows is 0.2, rounds to 0 and becomes 1. In the default rounding mode
        // a half goes to the even number, so 25 % of 10 rows gives 2.
        const auto n = static_cast<std::size_t>(
            std::max(1.0, std::nearbyint(args.Percent / 100.0 * static_cast<double>(ranked.size()))));
        for (std::size_t k = 0; k < n && k < ranked.size(); ++k)
            chosen.push_back(ranked[k].second);
    }
    // Each channel is proved on its own with the same chosen frames, and a failure in one ends the
    // run without trying the rest.
    for (const int channel : args.Channels) {
        samplegen::TStackProof proof;
        std::string error;
        if (!samplegen::ProveStack(args.Folder, args.Stack, static_cast<double>(args.Percent), proof, error, chosen,
                                   channel, args.Strong, args.FinishedFile)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return ExitFailed;
        }
        if (args.Channels.size() > 1)
            std::printf("%s channel\n", channel == 0 ? "red" : channel == 1 ? "green" : "blue");
        std::printf("%s\n  stack:                          PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f\n"
                    "  sharpest single frame (#%d):    PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f\n"
                    "  global-shift stack of %d frames: PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f\n",
                    args.Stack.c_str(), proof.Stack.Psnr, proof.Stack.Detail, proof.Stack.Mtf, proof.SharpestIndex,
                    proof.SharpestFrame.Psnr, proof.SharpestFrame.Detail, proof.SharpestFrame.Mtf, proof.GlobalFrames,
                    proof.GlobalStack.Psnr, proof.GlobalStack.Detail, proof.GlobalStack.Mtf);
        // The strong stack's figures are printed only when it was asked for, here and again in the
        // gains below, since --no-strong leaves it out of the proof.
        if (args.Strong)
            std::printf("  strong plain stack:             PSNR %6.2f dB, fine detail %.3f, MTF 0.2 %.3f\n",
                        proof.StrongStack.Psnr, proof.StrongStack.Detail, proof.StrongStack.Mtf);
        // All gains are the stack's score minus the other's, so a negative number means the stack
        // did worse. Against the sharpest frame only the PSNR is compared.
        std::printf(
            "  gain over the sharpest frame %+.2f dB; over the global stack %+.2f dB, detail %+.3f, MTF %+.3f\n",
            proof.Stack.Psnr - proof.SharpestFrame.Psnr, proof.Stack.Psnr - proof.GlobalStack.Psnr,
            proof.Stack.Detail - proof.GlobalStack.Detail, proof.Stack.Mtf - proof.GlobalStack.Mtf);
        if (args.Strong)
            std::printf("  over the strong plain stack %+.2f dB, detail %+.3f, MTF %+.3f\n",
                        proof.Stack.Psnr - proof.StrongStack.Psnr, proof.Stack.Detail - proof.StrongStack.Detail,
                        proof.Stack.Mtf - proof.StrongStack.Mtf);
        // A PSNR above zero is the sign that the comparison with the object was made; otherwise
        // this channel ends here and the loop goes on to the next.
        const bool object = proof.StackObject.Psnr > 0;
        if (!object)
            continue;
        // Against the object without optics: how far each image is from what the telescope looked at.
        std::printf("  against the object without optics (truth_object):\n"
                    "    stack:                        PSNR %6.2f dB, MTF 0.2 %.3f\n"
                    "    diffraction-limited image:    PSNR %6.2f dB, MTF 0.2 %.3f\n",
                    proof.StackObject.Psnr, proof.StackObject.Mtf, proof.DiffractionObject.Psnr,
                    proof.DiffractionObject.Mtf);
        // The finished copy appears only inside the object comparison, so without that comparison
        // its scores are not shown even when --finished was given. Its gains are taken against
        // both the stack and the diffraction-limited image, the MTF gain against the stack alone.
        if (proof.Finished)
            std::printf("    finished copy:                PSNR %6.2f dB, MTF 0.2 %.3f\n"
                        "    finished over the stack %+.2f dB, over the diffraction-limited image %+.2f dB; MTF "
                        "%+.3f; overshoot past the stack's range at hard edges %.2f %%\n",
                        proof.FinishedObject.Psnr, proof.FinishedObject.Mtf,
                        proof.FinishedObject.Psnr - proof.StackObject.Psnr,
                        proof.FinishedObject.Psnr - proof.DiffractionObject.Psnr,
                        proof.FinishedObject.Mtf - proof.StackObject.Mtf, proof.EdgeOvershoot);
    }
    return ExitDone;
}

}  // namespace ph::cli
