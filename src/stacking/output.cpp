#include "stacking/output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "analysis/filters.h"
#include "recordings/pngFiles.h"
#include "stacking/afterStack.h"
#include "recordings/tiffFiles.h"

namespace ph {

namespace {

bool WriteImage(const std::string& fileName, const TImgWordRGB& image, bool colour, bool png, std::string& error)
{
    if (png)
        return colour ? WritePng16(fileName, image, error) : WritePng16(fileName, image.R, error);
    return colour ? WriteTiff16(fileName, image, error) : WriteTiff16(fileName, image.R, error);
}

}  // namespace

std::string OutputFolderFor(const TOptions& options, const std::string& recording)
{
    if (!options.OutputFolder.empty())
        return options.OutputFolder;
    const auto parent = std::filesystem::path(recording).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string OutputPrefix(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1) + "_";
}

std::string StackBaseName(const std::string& recording)
{
    std::string name = recording.size() >= 4 ? recording.substr(0, recording.size() - 4) : std::string();
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string QualitySuffix(const TOptions& options, int gradientScale, int apCount)
{
    std::string tag;
    if (options.EdgeQuality) {
        // Top, top-right, right, bottom-right, bottom, bottom-left, left, top-left.
        static const int order[8] = {1, 2, 4, 7, 6, 5, 3, 0};
        tag = "_e";
        for (int k : order)
            tag += options.EdgeSides[static_cast<std::size_t>(k)] ? '1' : '0';
    } else {
        tag = "_g" + std::to_string(gradientScale);
    }
    return tag + "_ap" + std::to_string(apCount);
}

TImgWordRGB HalfSize(const TImgWordRGB& image)
{
    const int w = static_cast<int>(std::nearbyint(image.Width * 0.5)), h = static_cast<int>(std::nearbyint(image.Height * 0.5));
    TImgWordRGB half;
    SetImageSize(half, w, h);
    ResizeCatmullRom(image.R, w, h, half.R);
    ResizeCatmullRom(image.G, w, h, half.G);
    ResizeCatmullRom(image.B, w, h, half.B);
    return half;
}

TSaveResult SaveStack(const TImageStack& stack, const TOptions& options, const TKernel& kernel,
                      const std::string& folder, const std::string& prefix, const std::string& baseName,
                      const std::string& explicitName, const std::string& tag, const std::string& suffix)
{
    TSaveResult result;
    std::string target = folder;
    std::string setPart = tag.empty() ? std::string() : "_" + tag;
    if (explicitName.empty() && !tag.empty() && options.SaveInFolders) {
        target = (std::filesystem::path(folder) / tag).string();
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
        setPart.clear();
    }
    if (!options.OutputRaw && !options.OutputConvolved)
        return result;
    const std::string ext = options.OutputPng ? ".png" : ".tif";
    double low = 0.0, scale = 1.0 / 65535.0;
    BrightnessMapping(stack, options, low, scale);
    bool colour = false;
    TImgWordRGB image = StackImage(stack, low, scale, colour);
    // Drizzle: "1.5 X" writes the 3 x stack at half its size, "3.0 X" at its full size. A resampled
    // (200 %) stack carries no drizzle part.
    std::string drizzle;
    if (options.Drizzle > 0 && !options.Resample200) {
        drizzle = options.Drizzle == 1 ? "_Drizzle15" : "_Drizzle30";
        if (options.Drizzle == 1)
            image = HalfSize(image);
    }
    const std::string stem = (std::filesystem::path(target) / (prefix + baseName)).string();

    auto write = [&](const std::string& name, const TImgWordRGB& picture) {
        std::string error;
        if (WriteImage(name, picture, colour, options.OutputPng, error)) {
            result.Files.push_back(name);
        } else if (result.Error.empty()) {
            result.Error = error;
        }
    };
    if (options.OutputRaw) {
        const std::string name = !explicitName.empty() ? explicitName
                                 : options.SimpleFilename ? stem + ext
                                                          : stem + setPart + suffix + drizzle + ext;
        write(name, image);
    }
    std::string sharpened;
    if (options.OutputConvolved && explicitName.empty()) {
        sharpened = stem + setPart + suffix + drizzle + "_conv" + ext;
        write(sharpened, SharpenAndBlend(image, kernel, BlendPercent(options)));
    }
    // The programs the user hands finished stacks to (not for a stack saved under a chosen name).
    if (explicitName.empty() && result.Error.empty()) {
        const std::string raw = options.OutputRaw ? result.Files.front() : std::string();
        for (const auto& argv : AfterStackCommands(options, raw, options.OutputConvolved ? sharpened : std::string())) {
            std::string error;
            (void)StartDetached(argv, error);  // a missing program changes nothing about the stack
        }
    }
    return result;
}

}  // namespace ph
