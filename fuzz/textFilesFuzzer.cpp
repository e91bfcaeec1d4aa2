// The text files the program reads: the settings file (parsed and read into the options), the
// dead-pixel list, the alignment-point list and ".acf" kernels. The build makes one fuzzer per kind
// from this file (PH_FUZZ_TEXT_KIND).
#include <vector>

#include "driver/startup.h"
#include "fuzzInput.h"
#include "run/settingsFile.h"
#include "stacking/alignmentPoints.h"
#include "stacking/kernelFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    const std::string kind = PH_FUZZ_TEXT_KIND;
    TOptions options;
    if (kind == "settings") {
        TIniFile ini;
        ini.Parse(fuzz::Text(data, size));
        TSettingsExtras extras;
        LoadSettings(ini, options, extras, 2);
    } else if (kind == "deadpixels") {
        (void)ParseDeadPixels(fuzz::Text(data, size));
    } else if (kind == "aplist") {
        std::vector<TAPListEntry> entries;
        std::string error;
        (void)ParseAlignmentPointList(fuzz::Text(data, size), entries, error);
    } else {
        (void)LoadKernelFile(fuzz::InputFile(".acf", data, size), options);
    }
    return 0;
}
