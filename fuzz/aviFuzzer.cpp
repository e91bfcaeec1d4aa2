// The AVI RIFF walk and index (our own parser), then frame reads through it: frame 0 and the last
// frame in mono and colour. Files our parser refuses would go to the codec library, which is not
// ours to fuzz.
#include "fuzzInput.h"
#include "recordings/aviFormat.h"
#include "recordings/largeFile.h"
#include "recordings/tinyAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    const std::string file = fuzz::InputFile(".avi", data, size);
    TLargeFile large;
    TAviLayout layout;
    std::string error;
    if (!large.Open(file, error) || !ParseAvi(large, layout, error))
        return 0;
    large.Close();
    TTinyAvi reader;
    if (!reader.OpenRecording(file, 0, 999999))
        return 0;
    fuzz::ReadEnds(reader);
    return 0;
}
