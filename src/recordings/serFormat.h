// The SER recording format: the 178-byte header, its acquisition text, and a writer.
//
// On-disk layout (integers 32-bit little-endian, texts 40 bytes padded with NUL):
//   0 (14) file id            not checked
//  14 (4)  camera id          not used
//  18 (4)  colour id          0 mono, 8..11 Bayer RGGB/GRBG/GBRG/BGGR, 100 RGB, 101 BGR (three
//                             samples per pixel in that order)
//  22 (4)  little-endian flag 1 = samples are stored most significant byte first (sic)
//  26 (4)  width
//  30 (4)  height
//  34 (4)  pixel depth        1..8 one byte per sample, 9..16 two bytes
//  38 (4)  frame count
//  42 (40) observer
//  82 (40) instrument
// 122 (40) telescope
// 162 (8)  date/time          not used
// 170 (8)  date/time UTC      not used
// 178      frames, frame k at 178 + k * frame size; a trailer after the last frame is ignored
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

inline constexpr int SerHeaderSize = 178;
/// Acquisition values that are absent or not numbers.
inline constexpr double SerValueAbsent = -1e7;

/// The header fields as stored.
struct TSerHeader {
    std::string FileId = "LUCAM-RECORDER";
    std::int32_t CameraId = 0;
    std::int32_t ColorId = 0;
    std::int32_t LittleEndian = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t PixelDepth = 8;
    std::int32_t FrameCount = 0;
    std::string Observer;  ///< at most 40 characters are stored
    std::string Instrument;
    std::string Telescope;
    std::int64_t DateTime = 0;
    std::int64_t DateTimeUtc = 0;
};

inline constexpr int SerColourRGB = 100;
inline constexpr int SerColourBGR = 101;

/// Samples per pixel of a SER colour id: 3 for RGB and BGR, 1 otherwise.
[[nodiscard]] inline int SerChannels(int colorId)
{
    return colorId == SerColourRGB || colorId == SerColourBGR ? 3 : 1;
}

[[nodiscard]] TSerHeader DecodeSerHeader(const std::uint8_t* bytes);
[[nodiscard]] std::array<std::uint8_t, SerHeaderSize> EncodeSerHeader(const TSerHeader& header);

/// Camera name and acquisition values found in the header texts.
struct TSerHeaderExtension {
    std::string Camera;      ///< vendor keyword found in the instrument text, or empty
    std::string CameraInfo;  ///< the text that follows the keyword
    double Temp = SerValueAbsent;
    double Fps = SerValueAbsent;
    double Gamma = SerValueAbsent;
    double Gain = SerValueAbsent;
    double Exp = SerValueAbsent;
    double Black = SerValueAbsent;
    double Sharp = SerValueAbsent;
};

/// True for a value that the header actually carried.
[[nodiscard]] inline bool SerValuePresent(double value)
{
    return value > -1e6;
}

[[nodiscard]] TSerHeaderExtension ParseSerHeaderExtension(const TSerHeader& header);

/// The lines of the "SER extended information" pane, in their fixed order.
[[nodiscard]] std::vector<std::string> SerInformationLines(const TSerHeader& header, const TSerHeaderExtension& info);

/// Streams a SER recording to disk: header first, then frames, then the frame count is patched.
/// Samples are written least significant byte first (little-endian flag 0).
class TSerWriter {
public:
    TSerWriter() = default;
    ~TSerWriter();
    TSerWriter(const TSerWriter&) = delete;
    TSerWriter& operator=(const TSerWriter&) = delete;

    /// Creates fileName. header.FrameCount is ignored and replaced by the frames written.
    [[nodiscard]] bool Create(const std::string& fileName, const TSerHeader& header, std::string& error);
    /// One frame of width x height x channels samples in the header's depth, pixel by pixel (values
    /// above the depth's range are the caller's business; 8-bit samples are cast to bytes).
    [[nodiscard]] bool WriteFrame(const std::uint16_t* samples, std::string& error);
    /// Appends the per-frame time-stamp trailer (optional), fixes the frame count and closes.
    [[nodiscard]] bool Finish(const std::vector<std::int64_t>& timeStamps, std::string& error);

private:
    int Fd = -1;
    TSerHeader Header;
    std::int32_t Written = 0;
    std::vector<std::uint8_t> Buffer;
};

}  // namespace ph
