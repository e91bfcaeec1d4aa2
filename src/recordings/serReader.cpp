// SER recordings: opening (header, acquisition text, frame geometry, byte order) and reading one
// frame as a mono plane or, for the three-sample colour ids, in colour.
#include <algorithm>
#include <cmath>
#include <limits>

#include "recordings/colourModes.h"
#include "recordings/errors.h"
#include "recordings/imageRecords.h"
#include "recordings/targetClones.h"
#include "recordings/tinyAvi.h"

namespace ph {

bool TTinyAvi::OpenSer(const std::string& fileName)
{
    SerAutoMultiplier = 0;
    SerOrderCorrected = false;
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

    std::uint8_t header[SerHeaderSize] = {};
    const std::int64_t got = File.ReadAt(0, header, SerHeaderSize);
    // Capture programs write "LUCAM-RECORDER" first; a file that does not, and whose header makes
    // no sense either, is something else named .ser (the header's own figures would only confuse).
    static constexpr char Signature[] = "LUCAM-RECORDER";
    const bool signature = got >= 14 && std::equal(Signature, Signature + 14, reinterpret_cast<const char*>(header));
    auto refuse = [&](const std::string& reason) {
        return fail(signature ? reason : "not a SER recording: it does not start with LUCAM-RECORDER");
    };
    if (got != SerHeaderSize)
        return refuse("the file ends inside the SER header (" + std::to_string(std::max<std::int64_t>(got, 0)) +
                      " of " + std::to_string(SerHeaderSize) + " bytes)");
    SerFields = DecodeSerHeader(header);
    SerInfoValue = ParseSerHeaderExtension(SerFields);

    const TSerHeader& h = SerFields;
    if (!ImageSizeAllowed(h.Width, h.Height))
        return refuse("the SER header gives a frame size of " + std::to_string(h.Width) + " x " +
                      std::to_string(h.Height));
    if (h.PixelDepth == 0)
        return refuse("the SER header gives a pixel depth of 0");
    if (h.FrameCount < 0)
        return refuse("the SER header gives a frame count of " + std::to_string(h.FrameCount));
    const int channels = SerChannels(h.ColorId);
    const std::int64_t samples = static_cast<std::int64_t>(h.Width) * h.Height * channels;
    const std::int64_t frameSize = samples * (h.PixelDepth > 8 ? 2 : 1);
    if (frameSize > std::numeric_limits<std::int32_t>::max())
        return fail("the SER frame size " + std::to_string(h.Width) + " x " + std::to_string(h.Height) +
                    " is too large");

    FileFrameCount = h.FrameCount;
    SerSwapBytes = h.LittleEndian == 1;
    Width = h.Width;
    Height = h.Height;
    SerFrameSize = frameSize;
    // The three-sample layouts are colour sources in RGB mode; every other id is the mode itself.
    ColorModeValue = DetectedColorModeValue = channels == 3 ? ColourModeRGB : h.ColorId;
    SourceChannelsValue = channels;
    // Frame k starts at 178 + k * frame size; computed in 64 bits when a frame is read, so that a
    // header whose frame count lies costs no memory.
    IsAvi = false;
    IsSer = true;
    IsFolder = false;
    IsOpenFlag = true;
    CheckSerByteOrder();
    ReadSerTimes();
    return true;
}

void TTinyAvi::ReadSerTimes()
{
    SerTimes = {};
    const std::int64_t dataEnd = SerHeaderSize + static_cast<std::int64_t>(FileFrameCount) * SerFrameSize;
    const std::int64_t available = File.Size() - dataEnd;
    // Only what the trailer can hold is read: a header's frame count bounds it, and the file's size.
    const std::int64_t wanted =
        std::min<std::int64_t>(std::max<std::int64_t>(available, 0), 8 * static_cast<std::int64_t>(FileFrameCount));
    std::vector<std::uint8_t> trailer(static_cast<std::size_t>(wanted));
    const std::int64_t got = wanted > 0 ? File.ReadAt(dataEnd, trailer.data(), trailer.size()) : 0;
    SerTimes = CheckCaptureTimes(trailer.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)),
                                 FileFrameCount, NowTicks());
}

std::int64_t TTinyAvi::FrameTime(int i) const
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    if (IsOpenFlag && IsFolder)
        return FolderFrameTime(static_cast<int>(f));
    if (!IsOpenFlag || !IsSer || f < 0 || f >= static_cast<std::int64_t>(SerTimes.Ticks.size()))
        return 0;
    return SerTimes.Ticks[f];
}

bool TTinyAvi::HasFrameTimes() const
{
    return IsOpenFlag && (IsFolder ? FrameTime(0) != 0 : IsSer && SerTimes.Usable());
}

std::int64_t TTinyAvi::HeaderTime() const
{
    if (!IsOpenFlag || !IsSer)
        return 0;
    // The header holds the recording's start as .NET ticks; some programs leave it 0. A value the
    // trailer check would refuse is refused here too.
    const std::int64_t ticks = StoredTicks(SerFields.DateTimeUtc);
    return PlausibleTime(ticks, NowTicks()) ? ticks : 0;
}

void TTinyAvi::CheckSerByteOrder()
{
    const TSerHeader& h = SerFields;
    if (h.PixelDepth <= 8 || h.PixelDepth > 16 || FileFrameCount < 1 || File.Size() < SerHeaderSize + SerFrameSize)
        return;
    const std::size_t count = static_cast<std::size_t>(SerFrameSize / 2);
    EnsureReadBuffer(Height, Width * SourceChannelsValue, 2);
    if (File.ReadAt(SerHeaderSize, ReadBuffer.data(), static_cast<std::size_t>(SerFrameSize)) != SerFrameSize)
        return;
    // Mean absolute difference of horizontal neighbours (same channel) read both ways. Read in the
    // wrong order, the noisy low byte becomes the high byte: the picture turns to noise hundreds
    // of times rougher than the right reading.
    const std::size_t step = static_cast<std::size_t>(SourceChannelsValue);
    const std::size_t rowSamples = static_cast<std::size_t>(Width) * step;
    const std::uint8_t* in = ReadBuffer.data();
    double lsbFirst = 0, msbFirst = 0;
    std::size_t pairs = 0, lsbRougher = 0, msbRougher = 0;
    for (std::size_t k = 0; k + step < count; ++k) {
        if ((k % rowSamples) + step >= rowSamples)
            continue;
        const std::size_t j = k + step;
        const int a = in[2 * k] | in[2 * k + 1] << 8, b = in[2 * j] | in[2 * j + 1] << 8;
        const int c = in[2 * k] << 8 | in[2 * k + 1], d = in[2 * j] << 8 | in[2 * j + 1];
        lsbFirst += std::abs(a - b);
        msbFirst += std::abs(c - d);
        ++pairs;
        lsbRougher += std::abs(a - b) > std::abs(c - d);
        msbRougher += std::abs(c - d) > std::abs(a - b);
    }
    const double flagWay = SerSwapBytes ? msbFirst : lsbFirst, otherWay = SerSwapBytes ? lsbFirst : msbFirst;
    const std::size_t flagRougher = SerSwapBytes ? msbRougher : lsbRougher;
    const std::size_t otherRougher = SerSwapBytes ? lsbRougher : msbRougher;
    // Implausible: neighbours differ by half a step of the high byte on average, the other way is
    // at least eight times smoother, and not because of a few outliers: the flag's way is the
    // rougher one at half of all neighbours and nine times as often as the other way.
    if (pairs > 0 && flagWay / static_cast<double>(pairs) >= 128.0 && otherWay * 8.0 <= flagWay &&
        2 * flagRougher >= pairs && flagRougher >= 9 * otherRougher) {
        SerSwapBytes = !SerSwapBytes;
        SerOrderCorrected = true;
    }
}

std::size_t TTinyAvi::ReadSerSamples(int i)
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    if (f < 0 || f >= FileFrameCount)
        throw EPixelharvestError("Cannot find frame " + std::to_string(f));
    const TSerHeader& h = SerFields;
    if (h.PixelDepth > 16 || h.PixelDepth < 1)
        throw EPixelharvestError("Unsupported SER PixelDepth: " + std::to_string(h.PixelDepth));
    if ((h.ColorId > 11 || h.ColorId < 0) && SourceChannelsValue != 3)
        throw EPixelharvestError("Unsupported SER ColorID, expected MONO, or RAW RGB, but found " +
                                 std::to_string(h.ColorId));

    const bool wide = h.PixelDepth > 8;
    const std::int64_t offset = SerHeaderSize + f * SerFrameSize;
    auto truncated = [&] {
        return EPixelharvestError("SER file " + FileName + " is truncated: frame " + std::to_string(f) +
                                  " needs bytes " + std::to_string(offset) + " to " +
                                  std::to_string(offset + SerFrameSize) + " but the file has " +
                                  std::to_string(File.Size()));
    };
    // A frame the file cannot hold is refused before its buffer is made (a damaged header may
    // claim frames of hundreds of megabytes).
    if (File.Size() >= 0 && offset + SerFrameSize > File.Size()) {
        BytesRead = std::max<std::int64_t>(0, File.Size() - offset);
        throw truncated();
    }
    EnsureReadBuffer(Height, Width * SourceChannelsValue, wide ? 2 : 1);
    BytesRead = File.ReadAt(offset, ReadBuffer.data(), static_cast<std::size_t>(SerFrameSize));
    if (BytesRead < 0)
        throw EPixelharvestError("Read error in " + FileName + " at frame " + std::to_string(f));
    if (BytesRead < SerFrameSize)
        throw truncated();
    const std::size_t count = static_cast<std::size_t>(SerFrameSize) / (wide ? 2 : 1);

    // The automatic scale comes from the brightest sample of the first frame read.
    int factor = SerMultiplier > 0 ? SerMultiplier : SerAutoMultiplier;
    if (factor <= 0) {
        std::uint32_t m = 0;
        for (std::size_t k = 0; k < count; ++k)
            m = std::max(m, SerSample(k));
        SerAutoMultiplier = m < 256 ? 256 : (m < 4096 ? 16 : 1);
        factor = SerAutoMultiplier;
    }
    SerShift = std::clamp(static_cast<int>(std::lround(std::log2(static_cast<double>(factor)))), 0, 16);
    return count;
}

std::uint32_t TTinyAvi::SerSample(std::size_t k) const
{
    const std::uint8_t* in = ReadBuffer.data();
    if (SerFields.PixelDepth <= 8)
        return in[k];
    return SerSwapBytes ? (static_cast<std::uint32_t>(in[2 * k]) << 8 | in[2 * k + 1])
                        : (static_cast<std::uint32_t>(in[2 * k + 1]) << 8 | in[2 * k]);
}

namespace {

/// count 16-bit samples, the high byte first or second, shifted left with saturation: one loop per
/// byte order with constant offsets, built for AVX2 as well (an unsigned minimum and widening in
/// one step each), so that it vectorises.
PH_TARGET_CLONES void WideSamples(const std::uint8_t* in, std::size_t count, bool highFirst, int shift,
                                  std::uint16_t* out)
{
    if (highFirst) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(in[2 * k]) << 8 | in[2 * k + 1];
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(v << shift, 65535u));
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(in[2 * k + 1]) << 8 | in[2 * k];
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(v << shift, 65535u));
        }
    }
}

}  // namespace

namespace {

/// n 8-bit samples shifted left with saturation, plus 1 with full scale kept (as a window holds
/// them). Shifted by up to 8 bits they stay under 65535: no clamp, the common case. Built for AVX2 as
/// well.
PH_TARGET_CLONES void BytesPlusOne(const std::uint8_t* in, int n, int shift, std::uint16_t* out)
{
    if (shift <= 8) {
        for (int k = 0; k < n; ++k)
            out[k] = static_cast<std::uint16_t>((in[k] << shift) + 1);
    } else {
        for (int k = 0; k < n; ++k)
            out[k] = static_cast<std::uint16_t>(
                std::min<std::uint32_t>((static_cast<std::uint32_t>(in[k]) << shift) + 1, 65535u));
    }
}

/// The same for 16-bit samples, the high byte first or second: min(sample << shift, 65535) plus 1
/// with full scale kept is min((sample << shift) + 1, 65535).
PH_TARGET_CLONES void WordsPlusOne(const std::uint8_t* in, int n, bool highFirst, int shift, std::uint16_t* out)
{
    if (highFirst) {
        for (int k = 0; k < n; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(in[2 * k]) << 8 | in[2 * k + 1];
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>((v << shift) + 1, 65535u));
        }
    } else {
        for (int k = 0; k < n; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(in[2 * k + 1]) << 8 | in[2 * k];
            out[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>((v << shift) + 1, 65535u));
        }
    }
}

/// count samples of a SER frame (channels per pixel, depth bits, the high byte first when swap)
/// into one plane of frame's size, shifted left. Samples are shifted with saturation: a value that
/// would leave 16 bits becomes full scale instead of wrapping round to a dark value.
void SerMonoPlane(const std::uint8_t* in, std::size_t count, int channels, int depth, int shift, bool swap, bool bgr,
                  TImgWord& frame)
{
    std::uint16_t* out = frame.Data.data();
    if (channels == 3) {
        auto sample = [&](std::size_t k) -> std::uint64_t {
            if (depth <= 8)
                return in[k];
            return swap ? (std::uint32_t{in[2 * k]} << 8 | in[2 * k + 1])
                        : (std::uint32_t{in[2 * k + 1]} << 8 | in[2 * k]);
        };
        // Gray with the weights 70, 156, 30 (they sum to 256): 8-bit components give 0..65280.
        for (std::size_t p = 0, k = 0; k < count; ++p, k += 3) {
            const std::uint64_t r = sample(bgr ? k + 2 : k), g = sample(k + 1), b = sample(bgr ? k : k + 2);
            out[p] =
                static_cast<std::uint16_t>(std::min<std::uint64_t>(((70 * r + 156 * g + 30 * b) << shift) >> 8, 65535));
        }
    } else if (depth <= 8 && shift <= 8) {
        // 8-bit samples shifted by up to 8 bits stay within 16 bits: no clamp, a loop the compiler
        // vectorises.
        for (std::size_t k = 0; k < count; ++k)
            out[k] = static_cast<std::uint16_t>(in[k] << shift);
    } else if (depth <= 8) {
        for (std::size_t k = 0; k < count; ++k)
            out[k] =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(in[k]) << shift, 65535u));
    } else {
        // One loop per byte order, its offsets constants and without a test per sample, so that
        // the compiler vectorises it.
        WideSamples(in, count, swap, shift, out);
    }
}

}  // namespace

void TTinyAvi::ReadSerFrame(int i, TImgWord& frame)
{
    const std::size_t count = ReadSerSamples(i);
    SetImageSize(frame, Width, Height);
    SerMonoPlane(ReadBuffer.data(), count, SourceChannelsValue, SerFields.PixelDepth, SerShift, SerSwapBytes,
                 SerFields.ColorId == SerColourBGR, frame);
}

bool TTinyAvi::SerFrameSource(int i, TSerFrameSource& source) const
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    const TSerHeader& h = SerFields;
    const bool settled = SerMultiplier > 0 || SerAutoMultiplier > 0;
    if (!IsOpenFlag || !IsSer || !settled || f < 0 || f >= FileFrameCount || h.PixelDepth > 16 || h.PixelDepth < 1 ||
        ((h.ColorId > 11 || h.ColorId < 0) && SourceChannelsValue != 3))
        return false;
    const std::int64_t offset = SerHeaderSize + f * SerFrameSize;
    if (offset + SerFrameSize > File.Size())
        return false;
    source.File = File.Hold();
    source.Offset = offset;
    source.Bytes = SerFrameSize;
    source.Width = Width;
    source.Height = Height;
    source.Channels = SourceChannelsValue;
    source.Depth = h.PixelDepth;
    source.Shift = SerShift;
    source.Swap = SerSwapBytes;
    source.Bgr = h.ColorId == SerColourBGR;
    source.FileName = FileName;
    source.FileFrame = f;
    return true;
}

void TTinyAvi::ReadSerBytesFrom(const TSerFrameSource& source, std::vector<std::uint8_t>& buffer)
{
    buffer.resize(static_cast<std::size_t>(source.Bytes));
    const std::int64_t got = source.File.ReadAt(source.Offset, buffer.data(), buffer.size());
    if (got < 0)
        throw EPixelharvestError("Read error in " + source.FileName + " at frame " + std::to_string(source.FileFrame));
    if (got < source.Bytes)
        throw EPixelharvestError("SER file " + source.FileName + " is truncated: frame " +
                                 std::to_string(source.FileFrame) + " needs bytes " + std::to_string(source.Offset) +
                                 " to " + std::to_string(source.Offset + source.Bytes) + " but only " +
                                 std::to_string(source.Offset + got) + " could be read");
}

void TTinyAvi::SerPlaneFrom(const TSerFrameSource& source, const std::vector<std::uint8_t>& bytes, TImgWord& frame)
{
    SetImageSize(frame, source.Width, source.Height);
    SerMonoPlane(bytes.data(), bytes.size() / (source.Depth > 8 ? 2 : 1), source.Channels, source.Depth, source.Shift,
                 source.Swap, source.Bgr, frame);
}

void TTinyAvi::ReadSerFrameFrom(const TSerFrameSource& source, std::vector<std::uint8_t>& buffer, TImgWord& frame)
{
    ReadSerBytesFrom(source, buffer);
    SerPlaneFrom(source, buffer, frame);
}

void TTinyAvi::SerRowPlusOne(const TSerFrameSource& source, const std::uint8_t* bytes, int y, int x, int n,
                             std::uint16_t* out)
{
    const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(source.Width) + x;
    if (source.Depth <= 8)
        BytesPlusOne(bytes + first, n, source.Shift, out);
    else
        WordsPlusOne(bytes + 2 * first, n, source.Swap, source.Shift, out);
}

void TTinyAvi::ReadSerRGB(int i, TImgWordRGB& frame)
{
    const std::size_t count = ReadSerSamples(i);
    SetImageSize(frame, Width, Height);
    const int shift = SerShift;
    const bool bgr = SerFields.ColorId == SerColourBGR;
    std::uint16_t* red = frame.R.Data.data();
    std::uint16_t* green = frame.G.Data.data();
    std::uint16_t* blue = frame.B.Data.data();
    const std::size_t ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    if (SerFields.PixelDepth <= 8 && shift <= 8) {
        // 8-bit components shifted by up to 8 bits stay within 16 bits.
        const std::uint8_t* in = ReadBuffer.data();
        for (std::size_t p = 0, k = 0; k < count; ++p, k += 3) {
            red[p] = static_cast<std::uint16_t>(in[k + ri] << shift);
            green[p] = static_cast<std::uint16_t>(in[k + 1] << shift);
            blue[p] = static_cast<std::uint16_t>(in[k + bi] << shift);
        }
        return;
    }
    auto scaled = [shift](std::uint32_t v) {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(v << shift, 65535u));
    };
    for (std::size_t p = 0, k = 0; k < count; ++p, k += 3) {
        red[p] = scaled(SerSample(k + ri));
        green[p] = scaled(SerSample(k + 1));
        blue[p] = scaled(SerSample(k + bi));
    }
}

}  // namespace ph
