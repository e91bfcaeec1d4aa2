#include "stacking/output.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "recordings/pngFiles.h"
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
    const TImgWordRGB image = StackImage(stack, low, scale, colour);
    const std::string drizzle;  // drizzled stacks carry "_Drizzle15" or "_Drizzle30" here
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
    if (options.OutputConvolved && explicitName.empty())
        write(stem + setPart + suffix + drizzle + "_conv" + ext, SharpenAndBlend(image, kernel, BlendPercent(options)));
    return result;
}

}  // namespace ph
