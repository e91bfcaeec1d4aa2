// MJPG frames: completing a frame without Huffman tables and decoding it.
#include <string>
#include <vector>

#include "recordings/mjpegFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ph;
    (void)HasHuffmanTables(data, size);
    const std::vector<std::uint8_t> frame = CompleteMjpegFrame(data, size);
    std::vector<std::uint8_t> bgr;
    int width = 0, height = 0;
    std::string error;
    (void)DecodeJpegBgr(frame.data(), frame.size(), bgr, width, height, error);
    return 0;
}
