// SER header, frame and time-stamp reads: open, read the first and last frames in mono and colour,
// and show the frame times as info does.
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
    (void)reader.CaptureTimes().Problems();
    (void)IsoTime(reader.HeaderTime());
    for (int i = 0; i < reader.FrameCount() && i < 64; ++i) {
        (void)TenthMinuteTime(reader.FrameTime(i));
        (void)IsoTime(reader.FrameTime(i));
    }
    return 0;
}
