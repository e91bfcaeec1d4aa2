// SER recordings: opening (header, acquisition text, frame geometry) and reading one frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "recordings/errors.h"
#include "recordings/tinyAvi.h"

namespace ph {

bool TTinyAvi::OpenSer(const std::string& fileName)
{
    SerAutoMultiplier = 0;
    FileName = fileName;
    std::string error;
    if (!File.Open(fileName, error)) {
        LastErrorText = error;
        return false;
    }
    auto fail = [&](const std::string& reason) {
        LastErrorText = reason;
        File.Close();
        IsOpenFlag = false;
        FileFrameCount = 0;
        return false;
    };

    std::uint8_t header[SerHeaderSize];
    if (File.ReadAt(0, header, SerHeaderSize) != SerHeaderSize)
        return fail("Oops, error reading SER header");
    SerFields = DecodeSerHeader(header);
    SerInfoValue = ParseSerHeaderExtension(SerFields);

    const TSerHeader& h = SerFields;
    if (h.Width <= 0 || h.Height <= 0)
        return fail("the SER header gives a frame size of " + std::to_string(h.Width) + " x " + std::to_string(h.Height));
    if (h.PixelDepth == 0)
        return fail("the SER header gives a pixel depth of 0");
    if (h.FrameCount < 0)
        return fail("the SER header gives a frame count of " + std::to_string(h.FrameCount));
    const std::int64_t samples = static_cast<std::int64_t>(h.Width) * h.Height;
    const std::int64_t frameSize = samples * (h.PixelDepth > 8 ? 2 : 1);
    if (frameSize > std::numeric_limits<std::int32_t>::max())
        return fail("the SER frame size " + std::to_string(h.Width) + " x " + std::to_string(h.Height) + " is too large");

    FileFrameCount = h.FrameCount;
    SerSwapBytes = h.LittleEndian == 1;
    Width = h.Width;
    Height = h.Height;
    SerFrameSize = frameSize;
    ColorModeValue = DetectedColorModeValue = h.ColorId;
    SourceChannelsValue = 1;
    // Frame k starts at 178 + k * frame size; computed in 64 bits when a frame is read, so that a
    // header whose frame count lies costs no memory.
    IsAvi = false;
    IsSer = true;
    IsFolder = false;
    IsOpenFlag = true;
    return true;
}

void TTinyAvi::ReadSerFrame(int i, TImgWord& frame)
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    if (f < 0 || f >= FileFrameCount)
        throw EPixelharvestError("Cannot find frame " + std::to_string(f));
    const TSerHeader& h = SerFields;
    if (h.PixelDepth > 16 || h.PixelDepth < 1)
        throw EPixelharvestError("Unsupported SER PixelDepth: " + std::to_string(h.PixelDepth));
    if (h.ColorId > 11 || h.ColorId < 0)
        throw EPixelharvestError("Unsupported SER ColorID, expected MONO, or RAW RGB, but found " + std::to_string(h.ColorId));

    int factor = SerMultiplier > 0 ? SerMultiplier : SerAutoMultiplier;
    const bool findScale = factor <= 0;
    if (findScale)
        factor = 1;
    SerShift = std::clamp(static_cast<int>(std::lround(std::log2(static_cast<double>(factor)))), 0, 16);

    SetImageSize(frame, Width, Height);
    const bool wide = h.PixelDepth > 8;
    EnsureReadBuffer(Height, Width, wide ? 2 : 1);

    const std::int64_t offset = SerHeaderSize + f * SerFrameSize;
    BytesRead = File.ReadAt(offset, ReadBuffer.data(), static_cast<std::size_t>(SerFrameSize));
    if (BytesRead < 0)
        throw EPixelharvestError("Read error in " + FileName + " at frame " + std::to_string(f));
    if (BytesRead < SerFrameSize)
        throw EPixelharvestError("SER file " + FileName + " is truncated: frame " + std::to_string(f) + " needs bytes " +
                                 std::to_string(offset) + " to " + std::to_string(offset + SerFrameSize) +
                                 " but the file has " + std::to_string(File.Size()));

    // Samples are shifted with saturation: a value that would leave 16 bits becomes full scale
    // instead of wrapping round to a dark value.
    const int shift = findScale ? 0 : SerShift;
    const std::size_t count = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height);
    std::uint16_t* out = frame.Data.data();
    const std::uint8_t* in = ReadBuffer.data();
    if (!wide && shift <= 8) {
        // 8-bit samples shifted by up to 8 bits stay within 16 bits: no clamp, a loop the compiler
        // vectorises.
        for (std::size_t k = 0; k < count; ++k)
            out[k] = static_cast<std::uint16_t>(in[k] << shift);
    } else if (!wide) {
        for (std::size_t k = 0; k < count; ++k)
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(in[k]) << shift, 65535u));
    } else {
        const int hi = SerSwapBytes ? 0 : 1;
        const int lo = 1 - hi;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t v = (static_cast<std::uint32_t>(in[2 * k + hi]) << 8) | in[2 * k + lo];
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(v << shift, 65535u));
        }
    }

    if (findScale) {
        const std::uint16_t m = count ? *std::max_element(out, out + count) : 0;
        if (m < 256) {
            SerAutoMultiplier = 256;
            SerShift = 8;
        } else if (m < 4096) {
            SerAutoMultiplier = 16;
            SerShift = 4;
        } else {
            SerAutoMultiplier = 1;
            SerShift = 0;
        }
        if (SerShift > 0)
            for (std::size_t k = 0; k < count; ++k)
                out[k] = static_cast<std::uint16_t>(out[k] << SerShift);  // max < 4096 << 4 stays in range
    }
}

}  // namespace ph
