// Still images through our wrappers: BMP (our reader), TIF (libtiff), PNG (libpng) and JPEG
// (TurboJPEG). The build makes one fuzzer per kind from this file (PH_FUZZ_IMAGE_KIND).
#include "fuzzInput.h"
#include "recordings/imageFiles.h"
#include "recordings/pngFiles.h"
#include "recordings/tiffFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    const std::string file = fuzz::InputFile("." PH_FUZZ_IMAGE_KIND, data, size);
    const std::string kind = PH_FUZZ_IMAGE_KIND;
    TImgWordRGB image;
    int channels = 0;
    std::string error;
    if (kind == "bmp")
        (void)ReadBmp(file, image, channels, error);
    else if (kind == "tif")
        (void)ReadTiff16(file, image, channels, error);
    else if (kind == "png")
        (void)ReadPng(file, image, channels, error);
    else
        (void)ReadJpeg(file, image, channels, error);
    return 0;
}
