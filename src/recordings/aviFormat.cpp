/*
 * Walks the chunks of an AVI file and fills a TAviLayout with the video stream's format and the
 * file position of every frame's chunk header. ParseAvi drives the steps: main header, first video
 * stream, 'movi' position, one of two index readers, then a check of the first frame. They share
 * one TRiffReader, which bounds the reads and keeps the first error message, and one layout that
 * they fill in turn. The order matters: the classic index needs the 'movi' position, and the frame
 * checks need the size found in the index. AviRowStride serves the pixel readers afterwards.
 */
#include "recordings/aviFormat.h"
#include "recordings/imageRecords.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ph {

namespace {

// Packs the first character into the lowest byte, so the result compares equal to U32 of the same
// four bytes on disk: "RIFF" gives 0x46464952. Taking an array of exactly five characters makes a
// literal of any other length fail to compile.
constexpr std::uint32_t Code(const char (&s)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// Assembled byte by byte, so neither the alignment of p nor the byte order of the machine matters.
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the same bits as two's complement: 0xFFFFFE20 comes out as -480, the way a top-down bitmap
// height is stored.
std::int32_t I32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(U32(p));
}

std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::int64_t I64(const std::uint8_t* p)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(p)) | static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

/// A chunk header: its id, data size, for lists the type, and where its data starts and ends.
struct TChunk {
    std::uint32_t Id = 0;
    // As stored: it leaves out the 8 bytes of id and size and the padding byte, but for lists it
    // counts the type.
    std::uint32_t Size = 0;
    std::uint32_t Type = 0;     ///< 'RIFF' and 'LIST' only
    std::int64_t Position = 0;  ///< of the id
    std::int64_t Data = 0;      ///< first data byte (after the type for lists)
    std::int64_t End = 0;       ///< one past the data, padded to an even size
};

// Reads with bounds checks and collects the error. It only refers to the file and the error
// string, so both must outlive it.
class TRiffReader {
public:
    TRiffReader(const TLargeFile& file, std::string& error) : File(file), Error(error), Size(file.Size()) { }

    // Delivers all count bytes or fails with a message; a short read counts as a failure, so
    // callers never use a partly filled buffer.
    bool Read(std::int64_t position, void* buffer, std::size_t count, const char* what)
    {
        if (position < 0 || !Holds(position, count) ||
            File.ReadAt(position, buffer, count) != static_cast<std::int64_t>(count))
            return Fail(std::string(what) + " at byte " + std::to_string(position) + " lies past the end of the file");
        return true;
    }

    /// The file reaches to position + count (checked before a buffer of that size is made).
    bool Holds(std::int64_t position, std::size_t count) const
    {
        // The count is compared with what remains after position instead of being added to it, so
        // a huge count from the file cannot overflow the sum.
        return position >= 0 && position <= Size && count <= static_cast<std::uint64_t>(Size - position);
    }

    // Checks only that the header itself can be read. End is computed from the stored size and may
    // lie past the end of the file, so callers test it before they go on from there.
    bool Chunk(std::int64_t position, TChunk& chunk)
    {
        std::uint8_t h[12];
        if (!Read(position, h, 8, "a chunk header"))
            return false;
        chunk.Id = U32(h);
        chunk.Size = U32(h + 4);
        chunk.Position = position;
        chunk.Data = position + 8;
        if (chunk.Id == Code("RIFF") || chunk.Id == Code("LIST")) {
            // A failed read has already left its own message, which Fail then keeps in place of
            // this one.
            if (chunk.Size < 4 || !Read(position + 8, h + 8, 4, "a list type"))
                return Fail("a list at byte " + std::to_string(position) + " has no type");
            chunk.Type = U32(h + 8);
            chunk.Data = position + 12;
        }
        // Counted from position + 8 and not from Data, because a list's size includes its type. A
        // chunk at byte 100 of size 5 ends at 100 + 8 + 5 + 1 = 114.
        chunk.End = position + 8 + static_cast<std::int64_t>(chunk.Size) + (chunk.Size & 1);
        return true;
    }

    // The first message wins: an inner step names the exact problem, and the outer callers may
    // call Fail again without hiding it. Returning false lets them fail in one statement.
    bool Fail(const std::string& message)
    {
        if (Error.empty())
            Error = message;
        return false;
    }

    const TLargeFile& File;
    std::string& Error;
    const std::int64_t Size;
};

// Compares exactly, so the name must come trimmed and upper-cased, as FourCCText returns it. An
// empty or unknown name gives AviNone.
int FormatOfName(const std::string& name, bool withMjpg)
{
    static const struct {
        const char* Name;
        int Format;
    } names[] = {{"Y8", AviY800},   {"Y800", AviY800}, {"GREY", AviY800}, {"BY8", AviY800},  {"BMP", AviBmp},
                 {"DIB", AviDib},   {"UYVY", AviUyvy}, {"Y422", AviUyvy}, {"UYNV", AviUyvy}, {"YUY2", AviYuy2},
                 {"YUNV", AviYuy2}, {"V422", AviYuy2}, {"YUYV", AviYuy2}, {"IYUV", AviI420}, {"I420", AviI420},
                 {"YV12", AviYv12}, {"MJPG", AviMjpg}};
    for (const auto& n : names)
        if (name == n.Name && (withMjpg || n.Format != AviMjpg))
            return n.Format;
    return AviNone;
}

bool IsBitmapFormat(int format)
{
    return format == AviBmp || format == AviDib || format == AviRaw || format == AviBitmap8;
}

/// Bytes one frame of the format needs at least.
std::int64_t MinimumFrameBytes(const TAviLayout& l)
{
    const std::int64_t w = l.BitmapWidth, h = l.BitmapHeight;
    switch (l.PixelFormat) {
    case AviY800:
    case AviBitmap8:
        return w * h;
    // A width of 3 and a height of 1 need 2 * 3 + 2 = 8 bytes, because the pixel at x = 2 reads
    // bytes 4 to 7.
    case AviUyvy:
    case AviYuy2:
        // With an odd width the last pixel of a row still reads its pair's four bytes.
        return 2 * w * h + (w % 2 != 0 ? 2 : 0);
    case AviI420:
    case AviYv12: {
        // The chroma planes start at fixed fractions of the frame (FrameSize div 6 times 4 and 5);
        // the later one must still hold every chroma sample the pixels read.
        const std::int64_t lastChroma = l.FrameSize / 6 * 5 + (h - 1) / 2 * (w / 2) + (w - 1) / 2;
        // For 640 x 480 and a frame size of 460800, lastChroma is 384000 + 239 * 320 + 319 =
        // 460799, so both terms ask for 460800 bytes.
        return std::max(w * h * 3 / 2, lastChroma + 1);
    }
    case AviMjpg:
        // JPEG frames vary in size, so here a frame only has to be non-empty; DecodeFrame compares
        // the decoded dimensions later.
        return 1;
    default: {
        // 15-bit pixels occupy two bytes, which dividing by 8 would turn into one.
        const int bytes = l.BitCount == 8 ? 1 : l.BitCount <= 16 ? 2 : l.BitCount / 8;
        return std::min<std::int64_t>(w * bytes, (w * bytes + 3) / 4 * 4) * h;
    }
    }
}

}  // namespace

std::string FourCCText(std::uint32_t code)
{
    std::string text;
    for (int k = 0; k < 4; ++k)
        text += static_cast<char>((code >> (8 * k)) & 0xFF);
    // Compared as unsigned, or bytes above 127 could count as negative and be trimmed as blanks.
    // Zero bytes are trimmed too, so code 0 gives an empty name.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    while (!text.empty() && blank(text.front()))
        text.erase(text.begin());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

namespace {

/// The first video stream: its number and where its OpenDML super index lies (-1: none).
struct TVideoStream {
    int Index = -1;
    // Position of the chunk's id, not of its data, so the offsets that ReadOpenDmlIndex uses
    // include the 8 header bytes.
    std::int64_t SuperIndex = -1;
    std::uint32_t SuperIndexSize = 0;

    /// The ids of the stream's frame chunks ("##dc" compressed, "##db" bitmap).
    [[nodiscard]] bool IsFrameChunk(std::uint32_t id) const
    {
        // The first character sits in the lowest byte, so the tens digit is added there and the
        // units digit one byte higher: stream 12 becomes "12dc". ParseAvi admits at most 100
        // streams, which keeps the index within two digits.
        const std::uint32_t dc =
            Code("00dc") + static_cast<std::uint32_t>(Index / 10) + (static_cast<std::uint32_t>(Index % 10) << 8);
        // Subtracting one suffix pattern and adding the other keeps the stream digits and turns
        // "dc" into "db".
        return id == dc || id == dc - Code("00dc") + Code("00db");
    }
};

/// The stream format ('strf') of a video stream whose header ('strh') is given: size, depth and
/// pixel format into l.
bool ReadVideoFormat(TRiffReader& r, const TChunk& strh, std::uint32_t handler, TChunk& strf, TAviLayout& l)
{
    const std::string handlerName = FourCCText(handler);
    // The handler gives a first guess; the compression field of the bitmap header may replace it
    // below.
    l.PixelFormat = FormatOfName(handlerName, true);
    if (l.PixelFormat == AviNone && handler == 0)
        l.PixelFormat = AviRaw;
    // The format chunk must directly follow the stream header. It may be longer than 40 bytes, but
    // only the first 40 are read.
    if (!r.Chunk(strh.End, strf) || strf.Id != Code("strf") || strf.Size < 40)
        return r.Fail("no 40-byte stream format ('strf') at byte " + std::to_string(strh.End));
    std::uint8_t bitmap[40];
    if (!r.Read(strf.Data, bitmap, 40, "the bitmap header"))
        return false;
    l.BitmapWidth = I32(bitmap + 4);
    const std::int32_t storedHeight = I32(bitmap + 8);
    l.TopDown = storedHeight < 0;
    // INT32_MIN has no positive counterpart, so std::abs would overflow on it; it becomes 0
    // instead.
    l.BitmapHeight = storedHeight == INT32_MIN ? 0 : std::abs(storedHeight);
    l.BitCount = U16(bitmap + 14);
    l.Compression = U32(bitmap + 16);
    const std::string compressionName = FourCCText(l.Compression);
    // A known compression code overrides the handler, except that MJPG only replaces an unknown or
    // raw format. Handler MJPG with compression UYVY becomes AviUyvy, while handler YUY2 with
    // compression MJPG stays AviYuy2.
    if (const int f = FormatOfName(compressionName, true);
        f != AviNone && (f != AviMjpg || l.PixelFormat == AviNone || l.PixelFormat == AviRaw))
        l.PixelFormat = f;
    else if (l.PixelFormat == AviNone && l.Compression == 0)
        l.PixelFormat = AviRaw;  // BI_RGB under a handler name of its own
    l.FourCC = l.Compression != 0 ? compressionName : handlerName;
    if (l.PixelFormat == AviNone)
        return r.Fail("Invalid codec " + (handlerName.empty() ? compressionName : handlerName) + " (" +
                      std::to_string(handler) + ")");
    // Relies on the four YUV codes being contiguous in TAviFormat, 15 to 18; a new code placed
    // between them would count as YUV.
    l.IsYuv = l.PixelFormat >= AviUyvy && l.PixelFormat <= AviYv12;
    return true;
}

/// The stream lists from position on: the first video stream's format into l, and its super index.
bool ReadVideoStream(TRiffReader& r, std::int64_t position, std::int64_t hdrlEnd, TAviLayout& l, TVideoStream& video)
{
    // Stops at the first video stream; later ones are not looked at. The position moves to the end
    // of each list before its content is examined, so skipping a stream needs no further step.
    for (int s = 0; s < l.StreamCount && video.Index < 0; ++s) {
        TChunk strl;
        do {  // padding chunks may stand between the stream lists
            if (position >= hdrlEnd || !r.Chunk(position, strl))
                return r.Fail("stream list " + std::to_string(s) + " is missing");
            position = strl.End;
        } while (strl.Id == Code("JUNK"));
        if (strl.Id != Code("LIST") || strl.Type != Code("strl"))
            return r.Fail("no stream list ('strl') at byte " + std::to_string(strl.Position));
        TChunk strh;
        if (!r.Chunk(strl.Data, strh) || strh.Id != Code("strh"))
            return r.Fail("no stream header ('strh') at byte " + std::to_string(strl.Data));
        if (strh.Size < 8 || strh.Size > 4096)
            return r.Fail("a stream header of " + std::to_string(strh.Size) + " bytes");
        std::uint8_t header[8];
        if (!r.Read(strh.Data, header, 8, "the stream header"))
            return false;
        if (U32(header) != Code("vids"))
            continue;  // audio and other streams
        video.Index = s;
        TChunk strf;
        if (!ReadVideoFormat(r, strh, U32(header + 4), strf, l))
            return false;
        // An OpenDML super index anywhere in the stream list.
        for (std::int64_t p = strf.End; p + 8 <= strl.End;) {
            TChunk sub;
            if (!r.Chunk(p, sub))
                return false;
            // The position of the id is kept, and the first super index found ends the search.
            // Without one, SuperIndex stays -1 and ParseAvi turns to 'idx1'.
            if (sub.Id == Code("indx")) {
                video.SuperIndex = sub.Position;
                video.SuperIndexSize = sub.Size;
                break;
            }
            p = sub.End;
        }
    }
    if (video.Index < 0)
        return r.Fail("no video stream");
    // Tested before any frame size is computed from these dimensions.
    if (!ImageSizeAllowed(l.BitmapWidth, l.BitmapHeight))
        return r.Fail("a frame size of " + std::to_string(l.BitmapWidth) + " x " + std::to_string(l.BitmapHeight));
    // Only bitmap rows are decoded by their bit depth; for YUV and JPEG formats the stored depth
    // is not checked here.
    if (IsBitmapFormat(l.PixelFormat) && l.BitCount != 8 && l.BitCount != 15 && l.BitCount != 16 && l.BitCount != 24 &&
        l.BitCount != 32)
        return r.Fail("a bitmap of " + std::to_string(l.BitCount) + " bits per pixel");
    return true;
}

/// Where 'movi' starts (relative 'idx1' offsets count from its type field); 0 when not found.
std::int64_t FindMovi(TRiffReader& r, std::int64_t from)
{
    for (std::int64_t p = from; p + 8 <= r.Size;) {
        TChunk c;
        if (!r.Chunk(p, c))
            break;
        // Eight bytes past the id is the type field, the origin of relative 'idx1' offsets.
        if (c.Id == Code("LIST") && c.Type == Code("movi"))
            return c.Position + 8;
        if (c.End <= p)
            break;
        p = c.End;
    }
    return 0;
}

/// The frames of an OpenDML index: the super index and the standard indexes it lists.
bool ReadOpenDmlIndex(TRiffReader& r, const TVideoStream& video, TAviLayout& l)
{
    std::vector<std::int64_t>& offsets = l.FrameOffsets;
    std::uint8_t h[32];
    // The 32 bytes are the chunk's id and size plus the 24 fixed bytes of the index, hence the
    // minimum size of 24.
    if (video.SuperIndexSize < 24 || !r.Read(video.SuperIndex, h, 32, "the super index"))
        return r.Fail("a broken super index at byte " + std::to_string(video.SuperIndex));
    if (U16(h + 8) != 4)
        return r.Fail("a super index with " + std::to_string(U16(h + 8)) + " longs per entry");
    // The stored count is capped by what the chunk has room for: a size of 88 allows (88 - 24) /
    // 16 = 4 entries, even if the header claims 1000.
    const std::uint32_t inUse = std::min<std::uint32_t>(U32(h + 12), (video.SuperIndexSize - 24) / 16);
    // Index sizes come from the file: a buffer is made only for entries the file really holds.
    if (!r.Holds(video.SuperIndex + 32, static_cast<std::size_t>(inUse) * 16))
        return r.Read(video.SuperIndex + 32, h, static_cast<std::size_t>(inUse) * 16, "the super index entries");
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(inUse) * 16);
    if (inUse > 0 && !r.Read(video.SuperIndex + 32, entries.data(), entries.size(), "the super index entries"))
        return false;
    for (std::uint32_t e = 0; e < inUse; ++e) {
        const std::int64_t at = I64(&entries[e * 16]);
        const std::uint32_t size = U32(&entries[e * 16 + 8]);
        std::uint8_t s[32];
        if (!r.Read(at, s, 32, "a standard index") || U16(s + 8) != 2)
            return r.Fail("the standard index at byte " + std::to_string(at) + " is broken");
        // Sizes below 24 yield no entries; without that test the unsigned subtraction would wrap
        // round to a huge count.
        const std::uint32_t count = std::min<std::uint32_t>(U32(s + 12), size >= 24 ? (size - 24) / 8 : 0);
        const std::int64_t base = I64(s + 20);
        // The frames lie after the base: one outside the file makes every entry point nowhere.
        if (base < 0 || base > r.Size)
            return r.Fail("the standard index at byte " + std::to_string(at) + " counts from byte " +
                          std::to_string(base) + ", outside the file");
        // Read is called here only for its message. It fails on the same Holds test before it
        // writes, so the 32-byte buffer is never overrun.
        if (!r.Holds(at + 32, static_cast<std::size_t>(count) * 8))
            return r.Read(at + 32, s, static_cast<std::size_t>(count) * 8, "the standard index entries");
        std::vector<std::uint8_t> items(static_cast<std::size_t>(count) * 8);
        if (count > 0 && !r.Read(at + 32, items.data(), items.size(), "the standard index entries"))
            return false;
        for (std::uint32_t k = 0; k < count; ++k) {
            // Entries point at the frame data, FrameOffsets at the chunk header 8 bytes before it:
            // base 2048 and entry 520 give 2560.
            offsets.push_back(base + U32(&items[k * 8]) - 8);
            // Each entry overwrites the last, so the size of the final one remains. Uncompressed
            // frames share one size, and ReadAviChunk holds every frame it reads to it.
            l.FrameSize = static_cast<std::int32_t>(U32(&items[k * 8 + 4]) & 0x7FFFFFFF);  // bit 31: not a key frame
        }
    }
    l.IndexKind = "OpenDML";
    return true;
}

/// The frames of the classic 'idx1' index after the header list, at most totalFrames of them
/// (when the main header gives a count); offsets absolute or relative to 'movi'.
bool ReadIdx1(TRiffReader& r, const TLargeFile& file, std::int64_t hdrlEnd, std::uint32_t totalFrames,
              const TVideoStream& video, TAviLayout& l)
{
    std::vector<std::int64_t>& offsets = l.FrameOffsets;
    std::int64_t p = hdrlEnd;
    TChunk c;
    while (true) {
        if (p + 8 > r.Size || !r.Chunk(p, c))
            return r.Fail("no index ('idx1') found");
        if (c.Id == Code("idx1"))
            break;
        if (c.End <= p)
            return r.Fail("a chunk of size 0 at byte " + std::to_string(p));
        p = c.End;
    }
    // Clipped to the end of the file, so a truncated index still yields the complete entries it
    // has.
    const std::int64_t available = std::min<std::int64_t>(c.Size, r.Size - c.Data) / 16;
    const std::int64_t wanted = totalFrames > 0 ? totalFrames : INT32_MAX;
    // Entries are read in blocks of 64 KB, so the buffer does not grow with the index: 10000
    // entries take reads of 4096, 4096 and 1808.
    constexpr std::int64_t Block = 4096;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(Block) * 16);
    for (std::int64_t first = 0; first < available && static_cast<std::int64_t>(offsets.size()) < wanted;
         first += Block) {
        const std::int64_t n = std::min(Block, available - first);
        if (!r.Read(c.Data + first * 16, block.data(), static_cast<std::size_t>(n) * 16, "the index entries"))
            return false;
        for (std::int64_t k = 0; k < n && static_cast<std::int64_t>(offsets.size()) < wanted; ++k) {
            const std::uint8_t* e = &block[static_cast<std::size_t>(k) * 16];
            // Entries of other streams are passed over and do not count towards the wanted number
            // of frames.
            if (!video.IsFrameChunk(U32(e)))
                continue;
            offsets.push_back(U32(e + 8));
            l.FrameSize = I32(e + 12);
        }
    }
    l.IndexKind = "idx1 absolute";
    if (!offsets.empty()) {
        std::uint8_t id[4];
        // The index does not say what its offsets count from, so the first one is tried as
        // absolute. If no frame chunk of this stream stands there, all are shifted by
        // MoviPosition: an offset of 4 with the type field at byte 2040 leads to 2044, the first
        // chunk after the type.
        if (offsets[0] + 4 > r.Size || file.ReadAt(offsets[0], id, 4) != 4 || !video.IsFrameChunk(U32(id))) {
            for (auto& o : offsets)
                o += l.MoviPosition;
            l.IndexKind = "idx1 relative to movi";
        }
    }
    return true;
}

/// The first frame must be where the index says, with the size it says.
bool CheckFirstFrame(TRiffReader& r, const TLargeFile& file, const TVideoStream& video, const TAviLayout& l)
{
    // Needs at least one offset, which ParseAvi makes sure of before the call.
    const std::int64_t at = l.FrameOffsets[0];
    std::uint8_t first[8];
    if (at < 0 || file.ReadAt(at, first, 8) != 8)
        return r.Fail("the index points outside the file (first frame at byte " + std::to_string(at) + ")");
    if (!video.IsFrameChunk(U32(first)))
        return r.Fail("the index points at byte " + std::to_string(at) + ", which holds no frame chunk");
    // JPEG frames are exempt because their sizes differ and FrameSize holds that of the last entry
    // read.
    if (l.PixelFormat != AviMjpg && static_cast<std::int32_t>(U32(first + 4)) != l.FrameSize)
        return r.Fail("the first frame chunk holds " + std::to_string(U32(first + 4)) + " bytes, the index says " +
                      std::to_string(l.FrameSize));
    if (l.FrameSize < MinimumFrameBytes(l))
        return r.Fail("frames of " + std::to_string(l.FrameSize) + " bytes are too small for " +
                      std::to_string(l.BitmapWidth) + " x " + std::to_string(l.BitmapHeight) + " pixels");
    return true;
}

}  // namespace

// Clears l first, so nothing of an earlier recording remains. On failure l may be partly filled
// and must not be used.
bool ParseAvi(const TLargeFile& file, TAviLayout& l, std::string& error)
{
    l = TAviLayout{};
    TRiffReader r(file, error);
    TChunk riff, hdrl, avih;
    if (!r.Chunk(0, riff) || riff.Id != Code("RIFF") || riff.Type != Code("AVI "))
        return r.Fail("not an AVI file (no RIFF 'AVI ' header)");
    // The RIFF id, size and type take the first 12 bytes, so the header list has to be the very
    // first chunk inside.
    if (!r.Chunk(12, hdrl) || hdrl.Id != Code("LIST") || hdrl.Type != Code("hdrl"))
        return r.Fail("no header list ('hdrl') at byte 12");
    if (!r.Chunk(hdrl.Data, avih) || avih.Id != Code("avih") || avih.Size != 56)
        return r.Fail("no 56-byte main header ('avih') at byte " + std::to_string(hdrl.Data));
    std::uint8_t main[56];
    if (!r.Read(avih.Data, main, 56, "the main header"))
        return false;
    const std::uint32_t totalFrames = U32(main + 16);
    l.StreamCount = I32(main + 24);
    l.Width = I32(main + 32);
    l.Height = I32(main + 36);
    if (l.StreamCount <= 0 || l.StreamCount > 100)
        return r.Fail("the main header declares " + std::to_string(l.StreamCount) + " streams");

    TVideoStream video;
    if (!ReadVideoStream(r, avih.End, hdrl.End, l, video))
        return false;
    // Must come before the index is read, because ReadIdx1 may add this position to its offsets.
    l.MoviPosition = FindMovi(r, hdrl.End);
    // A super index takes precedence, and when it is broken the parse fails without trying 'idx1'.
    if (!(video.SuperIndex >= 0 ? ReadOpenDmlIndex(r, video, l) : ReadIdx1(r, file, hdrl.End, totalFrames, video, l)))
        return false;
    std::vector<std::int64_t>& offsets = l.FrameOffsets;
    // The frame count is kept as an int, so a longer list is cut to what an int can hold.
    if (offsets.size() > static_cast<std::size_t>(INT32_MAX))
        offsets.resize(static_cast<std::size_t>(INT32_MAX));
    l.FileFrameCount = static_cast<int>(offsets.size());
    if (l.FileFrameCount == 0)
        return r.Fail("the index lists no video frames");

    // Told by size, with a tenth allowed for row padding: at 640 x 480 the limit is 337920, so
    // frames of 307200 bytes switch to 8 bits and 16-bit frames of 614400 do not. It must precede
    // CheckFirstFrame, which derives the minimum frame size from the format.
    if (IsBitmapFormat(l.PixelFormat) && l.PixelFormat != AviBitmap8 &&
        l.FrameSize < static_cast<std::int64_t>(l.BitmapWidth) * l.BitmapHeight * 11 / 10)
        l.PixelFormat = AviBitmap8;  // the frames hold one byte per pixel
    return CheckFirstFrame(r, file, video, l);
}

// Infers the padding from the frame size alone, trying the widest alignment first. With 9 bytes
// per row, 10 rows and a frame of 120 bytes, 8 would need 16 * 10 = 160 and is refused, while 4
// gives 12 * 10 = 120 and is taken.
int AviRowStride(const TAviLayout& l, int bytesPerPixel)
{
    const std::int64_t w = static_cast<std::int64_t>(l.BitmapWidth) * bytesPerPixel;
    const std::int64_t h = l.BitmapHeight;
    // No room for padding, so the rows are taken as tightly packed.
    if (w * h >= l.FrameSize)
        return static_cast<int>(w);
    for (int a : {8, 4, 2}) {
        const std::int64_t stride = (w + a - 1) / a * a;
        if (stride * h <= l.FrameSize)
            return static_cast<int>(stride);
    }
    return static_cast<int>(w);
}

}  // namespace ph
