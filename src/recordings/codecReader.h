// Recordings whose codec our own AVI parser does not read (and other containers such as MP4 and
// MKV) through FFmpeg's libraries: frame count, size and codec name, and any frame by its index as
// 8-bit B, G, R triples. The libraries live in the codec module, loaded at the first Open. Not
// thread-safe; the recording reader serialises its use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

class TCodecReader {
public:
    TCodecReader();
    ~TCodecReader();
    TCodecReader(const TCodecReader&) = delete;
    TCodecReader& operator=(const TCodecReader&) = delete;

    /// Opens the first video stream of fileName and indexes its frames (one pass over the packets,
    /// nothing decoded). A stream of fewer than two frames is not accepted. False with a message.
    [[nodiscard]] bool Open(const std::string& fileName, std::string& error);
    void Close();

    [[nodiscard]] int FrameCount() const;
    [[nodiscard]] int Width() const;
    [[nodiscard]] int Height() const;
    /// The codec's name as the libraries give it, upper-cased ("FFV1", "MPEG4", "H264").
    [[nodiscard]] const std::string& CodecName() const;

    /// Frame i (0-based, presentation order) as width x height B, G, R triples, rows top first.
    /// Reading on from the last frame decodes once; any other frame is reached from the key frame
    /// before it. False with a message.
    [[nodiscard]] bool ReadFrameBgr(int i, std::vector<std::uint8_t>& bgr, std::string& error);

private:
    void* Handle = nullptr;  ///< the module's open stream
    std::string Name;
};

}  // namespace ph
