// FITS header and data: the header alone, then the image at whatever size the header gives.
#include "fuzzInput.h"
#include "recordings/errors.h"
#include "recordings/fitsFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    const std::string file = fuzz::InputFile(".fits", data, size);
    TFitsHeader header;
    std::string error;
    try {
        // Headers of kinds we do not read raise the message the user sees.
        if (!ReadFitsHeader(file, header, error))
            return 0;
        TImgWord frame;
        TFitsScale scale;
        (void)ReadFits(file, frame, -1, -1, false, scale, error);
    } catch (const EPixelharvestError&) {
    }
    return 0;
}
