// AVI recordings: opening through our own RIFF parser (the codec library when it refuses), and
// reading one frame as a 16-bit mono plane or a 16-bit colour image.
#include <algorithm>

#include "recordings/colourModes.h"
#include "recordings/errors.h"
#include "recordings/mjpegFrames.h"
#include "recordings/tinyAvi.h"

namespace ph {

namespace {

/// Gray from 8-bit components: the weights sum to 256, the result runs 0..65280.
inline std::uint16_t Gray(unsigned r, unsigned g, unsigned b)
{
    // Fits 16 bits only while the components stay within 255; callers pass bytes, or 5-bit values
    // shifted left by 3, which reach 248 at most.
    return static_cast<std::uint16_t>(70 * r + 156 * g + 30 * b);
}

/// The stored row that holds picture row y: bitmaps keep the bottom row first unless stored top-down;
/// Y800 rows are always top first.
inline int StoredRow(const TAviLayout& l, int y)
{
    // In a bottom-up bitmap of 480 rows, picture row 0 is stored row 479.
    return l.TopDown || l.PixelFormat == AviY800 ? y : l.BitmapHeight - 1 - y;
}

/// The 5-bit red, green and blue of a 15/16-bit bitmap pixel (least significant byte first).
inline void Rgb555(const std::uint8_t* p, unsigned& r, unsigned& g, unsigned& b)
{
    // Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4; the masks drop the top bit, so 0xFC00
    // and 0x7C00 both give red 31.
    const unsigned word = p[0] | p[1] << 8;
    r = word >> 10 & 31;
    g = word >> 5 & 31;
    b = word & 31;
}

}  // namespace

// Tries ParseAvi first and the codec library second. Either way the dimensions, frame count and
// channel count are set before OpenedAvi runs, since the frame reads depend on them.
bool TTinyAvi::OpenAvi(const std::string& fileName)
{
    FileName = fileName;
    // Cleared on each open, or a recording opened earlier through the codec library would keep
    // steering the reads there.
    CodecPath = false;
    std::string error;
    if (!File.Open(fileName, error)) {
        LastErrorText = error;
        return false;
    }
    if (ParseAvi(File, Avi, error)) {
        FileFrameCount = Avi.FileFrameCount;
        Width = Avi.BitmapWidth;
        Height = Avi.BitmapHeight;
        // Besides the two one-byte formats, a bitmap of 8 bits or less is mono. YUV and JPEG
        // streams are colour whatever depth their header states.
        const bool mono = Avi.PixelFormat == AviY800 || Avi.PixelFormat == AviBitmap8 ||
            (Avi.BitCount <= 8 && !Avi.IsYuv && Avi.PixelFormat != AviMjpg);
        SourceChannelsValue = mono ? 1 : 3;
        return OpenedAvi(mono);
    }
    // The file is closed before the codec library opens it by name, and the partly filled layout
    // is dropped so that no later read relies on it.
    File.Close();
    const std::string ownError = error;
    Avi = TAviLayout{};

    // The codec library reads what our parser does not (other codecs, other containers).
    std::string codecError;
    if (Codec.Open(fileName, codecError)) {
        CodecPath = true;
        FileFrameCount = Codec.FrameCount();
        Width = Codec.Width();
        Height = Codec.Height();
        // Codec frames arrive as BGR pictures, so they count as colour even if the content is
        // gray.
        SourceChannelsValue = 3;
        return OpenedAvi(false);
    }
    // Both messages are reported, because either reader may hold the real reason for the failure.
    LastErrorText = ownError + "; " + codecError;
    FileFrameCount = 0;
    return false;
}

// Shared end of both opening paths. The colour mode starts as untested, and the flags are set
// before DetectColorMode is called. A mono recording stays open even when the detection returns
// false.
bool TTinyAvi::OpenedAvi(bool mono)
{
    IsAvi = true;
    IsSer = IsFolder = false;
    IsOpenFlag = true;
    ColorModeValue = DetectedColorModeValue = mono ? ColourModeUntestedMono : ColourModeUntestedColour;
    // A colour source whose frame 0 cannot be read does not count as opened.
    if (!DetectColorMode() && !mono) {
        // The text is put together before CloseRecording is called, with the detection's own
        // message appended if there is one.
        LastErrorText = "frame 0 cannot be read in colour" + (LastErrorText.empty() ? "" : ": " + LastErrorText);
        CloseRecording();
        return false;
    }
    return true;
}

// Loads the data of frame f into ReadBuffer and returns its size, throwing EPixelharvestError on
// failure. The buffer may be larger than the frame and still hold older bytes at its end, so
// callers must go by the returned size. f has to be a valid index into FrameOffsets.
std::int64_t TTinyAvi::ReadAviChunk(std::int64_t f)
{
    const std::int64_t position = Avi.FrameOffsets[f];
    // ParseAvi found the first offset to be non-negative, so this test also keeps negative
    // positions of later frames away from the read.
    if (position < Avi.FrameOffsets[0])
        throw EPixelharvestError("AVI file " + FileName + ": the index puts frame " + std::to_string(f) +
                                 " before the first frame");
    std::uint8_t header[8];
    if (File.ReadAt(position, header, 8) != 8)
        throw EPixelharvestError("AVI file " + FileName + " is truncated: frame " + std::to_string(f) + " at byte " +
                                 std::to_string(position) + " lies past its end");
    const std::int64_t size = static_cast<std::int64_t>(header[4]) | static_cast<std::int64_t>(header[5]) << 8 |
        static_cast<std::int64_t>(header[6]) << 16 | static_cast<std::int64_t>(header[7]) << 24;
    // The pixel loops compute their offsets from Avi.FrameSize, so a shorter uncompressed frame
    // would let them read beyond its data.
    if (Avi.PixelFormat != AviMjpg && size != Avi.FrameSize)
        throw EPixelharvestError("AVI file " + FileName + ": frame " + std::to_string(f) + " holds " +
                                 std::to_string(size) + " bytes instead of " + std::to_string(Avi.FrameSize));
    // Checked before the buffer grows, so a damaged size field cannot cause an allocation larger
    // than the file.
    if (size <= 0 || position + 8 + size > File.Size())
        throw EPixelharvestError("AVI file " + FileName + " is truncated: frame " + std::to_string(f) +
                                 " needs bytes " + std::to_string(position + 8) + " to " +
                                 std::to_string(position + 8 + size));
    // The buffer only grows, so frames of equal size reuse it without a new allocation.
    if (static_cast<std::int64_t>(ReadBuffer.size()) < size) {
        ReadBufferCapacity = size;
        ReadBuffer.assign(static_cast<std::size_t>(size), 0);
    }
    BytesRead = File.ReadAt(position + 8, ReadBuffer.data(), static_cast<std::size_t>(size));
    if (BytesRead != size)
        throw EPixelharvestError("Read error in " + FileName + " at frame " + std::to_string(f));
    return size;
}

// Leaves frame f in Picture as rows of B, G, R bytes without padding. Failures throw, so the
// callers can use Picture straight after the call.
void TTinyAvi::DecodeFrame(std::int64_t f)
{
    std::string error;
    if (CodecPath) {
        if (!Codec.ReadFrameBgr(static_cast<int>(f), Picture, error))
            throw EPixelharvestError(FileName + ": " + error);
        return;
    }
    const auto size = static_cast<std::size_t>(ReadAviChunk(f));
    // Most writers keep the tables in every frame: those decode straight from the read buffer.
    std::vector<std::uint8_t> completed;
    // The exact frame size is passed on, because ReadBuffer may be longer than this frame.
    const bool complete = HasHuffmanTables(ReadBuffer.data(), size);
    if (!complete)
        completed = CompleteMjpegFrame(ReadBuffer.data(), size);
    int w = 0, h = 0;
    if (!DecodeJpegBgr(complete ? ReadBuffer.data() : completed.data(), complete ? size : completed.size(), Picture, w,
                       h, error))
        throw EPixelharvestError(FileName + ": frame " + std::to_string(f) + ": " + error);
    // The callers step through Picture by Width and Height, so a JPEG of other dimensions would be
    // read with the wrong row length or past its end.
    if (w != Width || h != Height)
        throw EPixelharvestError(FileName + ": frame " + std::to_string(f) + " decodes to " + std::to_string(w) +
                                 " x " + std::to_string(h) + " instead of " + std::to_string(Width) + " x " +
                                 std::to_string(Height));
}

// Turns one frame into a 16-bit gray plane. i counts from RangeStart, and a frame outside the file
// throws, where ReadAviRGB returns false.
void TTinyAvi::ReadAviMono(int i, TImgWord& frame)
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    if (f < 0 || f >= FileFrameCount)
        throw EPixelharvestError("Cannot find frame " + std::to_string(f));
    // The picture is made once the frame's data is in hand: a damaged frame header can claim a
    // picture of hundreds of megabytes over a few bytes of data.
    const int w = Width, h = Height;
    if (CodecPath || Avi.PixelFormat == AviMjpg) {
        DecodeFrame(f);
        SetImageSize(frame, Width, Height);
        for (int y = 0; y < h; ++y) {
            // Picture rows are top first and hold B, G, R, so red is the third byte of each pixel.
            const std::uint8_t* in = Picture.data() + static_cast<std::size_t>(y) * w * 3;
            std::uint16_t* out = frame.Data[y].data();
            for (int x = 0; x < w; ++x, in += 3)
                out[x] = Gray(in[2], in[1], in[0]);
        }
        return;
    }
    ReadAviChunk(f);
    SetImageSize(frame, Width, Height);
    const std::uint8_t* data = ReadBuffer.data();
    const int format = Avi.PixelFormat;
    // Y800 and 8-bit bitmaps break out to the one-byte loop at the end; the other formats fill the
    // frame in their own branch and return.
    switch (format) {
    case AviY800:
    case AviBitmap8:
        break;
    case AviYuy2:
    case AviUyvy: {
        // Luma alone serves as gray. It sits on the odd bytes in UYVY and on the even ones in
        // YUY2, so a start offset of 1 or 0 lets one loop read both.
        const int first = format == AviUyvy ? 1 : 0;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = data + static_cast<std::size_t>(y) * w * 2 + first;
            std::uint16_t* out = frame.Data[y].data();
            for (int x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(in[2 * x] << 8);
        }
        return;
    }
    case AviI420:
    case AviYv12:
        for (int y = 0; y < h; ++y) {
            // The Y plane comes first in both planar formats, so their different chroma order does
            // not matter here.
            const std::uint8_t* in = data + static_cast<std::size_t>(y) * w;
            std::uint16_t* out = frame.Data[y].data();
            for (int x = 0; x < w; ++x)
                out[x] = static_cast<std::uint16_t>(in[x] << 8);
        }
        return;
    default:
        // An 8-bit bitmap can keep its bitmap format when the row padding exceeds a tenth: 9 x 10
        // pixels in 12-byte rows take 120 bytes, above ParseAvi's limit of 99.
        if (Avi.BitCount == 8)
            break;
        if (Avi.BitCount == 15 || Avi.BitCount == 16) {
            const int stride = AviRowStride(Avi, 2);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* in = data + static_cast<std::size_t>(StoredRow(Avi, y)) * stride;
                std::uint16_t* out = frame.Data[y].data();
                for (int x = 0; x < w; ++x) {
                    unsigned r = 0, g = 0, b = 0;
                    Rgb555(in + 2 * x, r, g, b);
                    // Shifting by 3 brings 5 bits to the 8-bit scale, so white gives 248 * 256 =
                    // 63488 and not 65280.
                    out[x] = Gray(r << 3, g << 3, b << 3);
                }
            }
            return;
        }
        if (Avi.BitCount == 24 || Avi.BitCount == 32) {
            // Pixels are 3 or 4 bytes apart; in 32-bit frames the fourth byte is skipped.
            const int bytes = Avi.BitCount / 8;
            const int stride = AviRowStride(Avi, bytes);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* in = data + static_cast<std::size_t>(StoredRow(Avi, y)) * stride;
                std::uint16_t* out = frame.Data[y].data();
                for (int x = 0; x < w; ++x, in += bytes)
                    out[x] = Gray(in[2], in[1], in[0]);
            }
            return;
        }
        throw EPixelharvestError("AVI file " + FileName + ": " + std::to_string(Avi.BitCount) +
                                 "-bit frames cannot be read");
    }
    // One byte per pixel.
    const int stride = AviRowStride(Avi, 1);
    // Reached by Y800, whose rows are top first, and by 8-bit bitmaps; StoredRow settles the order
    // for both. A byte of 255 becomes 65280.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = data + static_cast<std::size_t>(StoredRow(Avi, y)) * stride;
        std::uint16_t* out = frame.Data[y].data();
        for (int x = 0; x < w; ++x)
            out[x] = static_cast<std::uint16_t>(in[x] << 8);
    }
}

// Turns one frame into three 16-bit planes. It returns false for a mono source, a frame out of
// range or a bit depth it has no branch for, but a damaged frame throws from ReadAviChunk or
// DecodeFrame, so callers must handle both.
bool TTinyAvi::ReadAviRGB(int i, TImgWordRGB& frame)
{
    const std::int64_t f = static_cast<std::int64_t>(i) + RangeStart;
    if (f < 0 || f >= FileFrameCount || SourceChannelsValue != 3)
        return false;
    const int w = Width, h = Height;
    auto put16 = [&](int x, int y, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        frame.R.Data[y][x] = r;
        frame.G.Data[y][x] = g;
        frame.B.Data[y][x] = b;
    };
    // Scales 8-bit components by 256; values that already have 16 bits go through put16 directly.
    auto put = [&](int x, int y, unsigned r, unsigned g, unsigned b) {
        put16(x, y, static_cast<std::uint16_t>(r << 8), static_cast<std::uint16_t>(g << 8),
              static_cast<std::uint16_t>(b << 8));
    };
    if (CodecPath || Avi.PixelFormat == AviMjpg) {
        DecodeFrame(f);
        SetImageSize(frame, Width, Height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = Picture.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                put(x, y, p[2], p[1], p[0]);
            }
        return true;
    }
    ReadAviChunk(f);
    SetImageSize(frame, Width, Height);
    const std::uint8_t* data = ReadBuffer.data();
    const int format = Avi.PixelFormat;
    if (Avi.IsYuv) {
        const bool packed = format == AviYuy2 || format == AviUyvy;
        // Each chroma plane is a sixth of the frame and follows the Y plane, with U first in I420
        // and V first in YV12. At 640 x 480 the frame has 460800 bytes, so the planes start at
        // 307200 and 384000. MinimumFrameBytes relies on the same positions and must change along
        // with them.
        const std::size_t uPlane = static_cast<std::size_t>(Avi.FrameSize) / 6 * (format == AviI420 ? 4 : 5);
        const std::size_t vPlane = static_cast<std::size_t>(Avi.FrameSize) / 6 * (format == AviI420 ? 5 : 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int Y = 0, U = 0, V = 0;
                if (packed) {
                    // Two neighbouring pixels share U and V, so x is rounded down to even: pixel 5
                    // of row 0 uses bytes 8 to 11, and in YUY2 its Y is byte 10.
                    const std::uint8_t* pair = data + 2 * (static_cast<std::size_t>(y) * w + (x & ~1));
                    if (format == AviYuy2) {
                        Y = pair[(x & 1) ? 2 : 0];
                        U = pair[1];
                        V = pair[3];
                    } else {
                        Y = pair[(x & 1) ? 3 : 1];
                        U = pair[0];
                        V = pair[2];
                    }
                } else {
                    // One chroma sample covers 2 x 2 pixels: at width 640, pixel (5, 3) takes
                    // sample 1 * 320 + 2 = 322 of each plane.
                    const std::size_t c = static_cast<std::size_t>(y / 2) * (w / 2) + x / 2;
                    Y = data[static_cast<std::size_t>(y) * w + x];
                    U = data[uPlane + c];
                    V = data[vPlane + c];
                }
                // While sampling is on, the extremes of Y, U and V are only widened here, never
                // reset, so they accumulate over all frames read meanwhile.
                if (YuvSampling) {
                    const int sample[3] = {Y, U, V};
                    for (int k = 0; k < 3; ++k) {
                        YuvMinimum[k] = std::min(YuvMinimum[k], sample[k]);
                        YuvMaximum[k] = std::max(YuvMaximum[k], sample[k]);
                    }
                }
                std::uint16_t r = 0, g = 0, b = 0;
                YuvToRgb16(Y, U, V, StudioRange, r, g, b);
                put16(x, y, r, g, b);
            }
        return true;
    }
    if (Avi.BitCount == 15 || Avi.BitCount == 16) {
        const int stride = AviRowStride(Avi, 2);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = data + static_cast<std::size_t>(StoredRow(Avi, y)) * stride;
            for (int x = 0; x < w; ++x) {
                unsigned r = 0, g = 0, b = 0;
                Rgb555(in + 2 * x, r, g, b);
                put(x, y, r << 3, g << 3, b << 3);  // 5 bits shifted by 11 in all
            }
        }
        return true;
    }
    if (Avi.BitCount == 24 || Avi.BitCount == 32) {
        const int bytes = Avi.BitCount / 8;
        // The stride the frame size reveals, as the mono read takes it: rows padded to 4 bytes
        // where the frame holds them so, never rows reaching beyond the frame.
        const int stride = AviRowStride(Avi, bytes);
        // StoredRow turns bottom-up bitmaps the right way, and the pixel pointer starts afresh on
        // every row, so padding at the row ends is never read as pixels.
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = data + static_cast<std::size_t>(StoredRow(Avi, y)) * stride;
            for (int x = 0; x < w; ++x, in += bytes)
                put(x, y, in[2], in[1], in[0]);
        }
        return true;
    }
    return false;
}

}  // namespace ph
