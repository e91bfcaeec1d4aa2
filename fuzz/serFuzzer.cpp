// SER header and frame reads: open, then read the first and last frames in mono and colour.
#include "fuzzInput.h"
#include "recordings/errors.h"
#include "recordings/serFormat.h"
#include "recordings/tinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    if (size >= SerHeaderSize)
        (void)SerInformationLines(DecodeSerHeader(data), ParseSerHeaderExtension(DecodeSerHeader(data)));
    TTinyAvi reader;
    if (!reader.OpenRecording(fuzz::InputFile(".ser", data, size), 0, 999999))
        return 0;
    TImgWord mono;
    TImgWordRGB colour;
    for (const int f : {0, reader.FrameCount() - 1}) {
        try {
            (void)reader.ReadMonoFrame(f, mono);
            (void)reader.ReadRGBFrame(f, colour);
        } catch (const EPixelharvestError&) {
        }
    }
    return 0;
}
