// "compare": PSNR and fine-detail error of an image against a generated sample's truth.
#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"
#include "samplegen/truthComparison.h"

namespace ph::cli {

// Both files are required positionals. The empty type name keeps the help from printing a type
// after IMAGE and TRUTH.
CLI::App* AddCompareCommand(CLI::App& app, TCompareArgs& args)
{
    CLI::App* command = app.add_subcommand("compare", "PSNR and fine detail of an image against a sample's truth");
    command->add_option("IMAGE", args.Image, "the stack (16-bit TIF or PNG)")->required()->type_name("");
    command->add_option("TRUTH", args.Truth, "the truth it is measured against (TIF or PNG)")
        ->required()
        ->type_name("");
    return command;
}

int RunCompare(const TCompareArgs& args)
{
    TImgWordRGB image, truth;
    int channels = 0;
    std::string error;
    auto read = [&](const std::string& file, TImgWordRGB& into) {
        // The length test comes first because size() - 4 is unsigned and would wrap round for
        // shorter names. Whatever does not end in ".png" goes to the TIFF reader.
        const bool png = file.size() > 4 && file.substr(file.size() - 4) == ".png";
        return png ? ReadPng(file, into, channels, error) : ReadTiff16(file, into, channels, error);
    };
    // The truth is not read once the image has failed, so error belongs to the file that failed
    // first.
    if (!read(args.Image, image) || !read(args.Truth, truth)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ExitFailed;
    }
    // Only the green planes are compared, widened to double. Each goes with its own width and
    // height, as nothing here requires the two to match.
    const auto a = image.G.Data.All(), b = truth.G.Data.All();
    const samplegen::TComparison c =
        samplegen::CompareWithTruth(std::vector<double>(a.begin(), a.end()), image.Width, image.Height,
                                    std::vector<double>(b.begin(), b.end()), truth.Width, truth.Height);
    std::printf("%s: PSNR %.2f dB, fine detail %.3f (offset %.2f, %.2f)\n", args.Image.c_str(), c.Psnr, c.Detail,
                c.OffsetX, c.OffsetY);
    return ExitDone;
}

}  // namespace ph::cli
