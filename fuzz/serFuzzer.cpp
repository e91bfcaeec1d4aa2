// SER header and frame reads: open, then read the first and last frames in mono and colour.
#include "fuzzInput.h"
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
    fuzz::ReadEnds(reader);
    return 0;
}
