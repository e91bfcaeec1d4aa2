/*
 * Builds AVI files from a spec by appending little-endian fields to one byte buffer. A chunk is
 * opened with a zero size that is patched when it closes, so nested lists are closed from the
 * inside out. Frame chunks follow the header list, and their offsets are noted on the way so that
 * the index can be made from them: one after each part for OpenDML, or a single one at the end.
 * Gaps stay out of the buffer and are kept in a list that offsets and sizes take into account; the
 * sparse writer turns that list back into seeks.
 */
#include "support/aviWriter.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/testFiles.h"

namespace ph::test {

namespace {

/// Gaps of the file not held in the buffer: (buffer position, bytes of the gap there).
using THoles = std::vector<std::pair<std::size_t, std::uint64_t>>;

/// The file offset of buffer position p, counting the gaps before it.
std::uint64_t FileOffset(const THoles& holes, std::size_t p)
{
    // A gap recorded exactly at p counts as well, so what is appended next lies behind it: with a
    // gap of 1000 at position 500, position 499 maps to 499 and 500 to 1500.
    std::uint64_t offset = p;
    for (const auto& [at, bytes] : holes)
        if (at <= p)
            offset += bytes;
    return offset;
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    Put32(b, static_cast<std::uint32_t>(v));
    Put32(b, static_cast<std::uint32_t>(v >> 32));
}

// Writes exactly four bytes: a longer code is cut, a shorter one is filled with spaces ("Y8" gets
// two), and an empty one becomes four zero bytes.
void PutCode(std::vector<std::uint8_t>& b, const std::string& code)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(k < static_cast<int>(code.size()) ? static_cast<std::uint8_t>(code[static_cast<std::size_t>(k)])
                                                      : (code.empty() ? 0 : ' '));
}

void Set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

/// Starts a chunk (or a list with its type); returns where its size goes.
std::size_t Open(std::vector<std::uint8_t>& b, const std::string& id, const std::string& type = "")
{
    PutCode(b, id);
    const std::size_t at = b.size();
    // Placeholder that Close overwrites. A list's type code comes after it and therefore counts
    // towards the size.
    Put32(b, 0);
    if (!type.empty())
        PutCode(b, type);
    return at;
}

// Patches the size field at the given position with all that follows its four bytes, including
// gaps recorded since Open. The pad byte is added afterwards and not counted: 3 bytes of data give
// size 3 but take up 4.
void Close(std::vector<std::uint8_t>& b, std::size_t at, const THoles& holes = {})
{
    Set32(b, at, static_cast<std::uint32_t>(FileOffset(holes, b.size()) - FileOffset(holes, at) - 4));
    // Parity is taken from the buffer, which agrees with the file as long as gaps are even.
    if (b.size() & 1)
        b.push_back(0);
}

}  // namespace

/// The file's bytes with its gaps left out (listed in holes).
static std::vector<std::uint8_t> AviBytesWithHoles(const TAviSpec& spec, THoles& holes)
{
    const auto frames = static_cast<std::uint32_t>(spec.Frames.size());
    const std::string chunkId = spec.AudioStreamFirst ? "01dc" : "00dc";  // the video stream's number
    const bool odml = spec.Index == TAviIndex::OpenDml;
    // A count below one is raised to one for OpenDML; zero stands for an idx1 file, which has no
    // super index.
    const int indexes = odml ? std::max(1, spec.StandardIndexes) : 0;
    std::vector<std::uint8_t> b;
    const std::size_t riff = Open(b, "RIFF", "AVI ");
    const std::size_t hdrl = Open(b, "LIST", "hdrl");
    const std::size_t avih = Open(b, "avih");
    for (int k = 0; k < 4; ++k)
        Put32(b, 0);
    Put32(b, spec.TotalFrames >= 0 ? static_cast<std::uint32_t>(spec.TotalFrames) : frames);  // @16
    Put32(b, 0);
    Put32(b, spec.AudioStreamFirst ? 2 : 1);  // @24
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(spec.Width));             // @32
    Put32(b, static_cast<std::uint32_t>(std::abs(spec.Height)));  // @36
    for (int k = 0; k < 4; ++k)
        Put32(b, 0);
    Close(b, avih);

    // This list comes first and so takes stream number 0, which is why the video chunks are then
    // named 01dc.
    if (spec.AudioStreamFirst) {
        const std::size_t strl = Open(b, "LIST", "strl");
        const std::size_t strh = Open(b, "strh");
        PutCode(b, "auds");
        for (int k = 0; k < 13; ++k)
            Put32(b, 0);
        Close(b, strh);
        const std::size_t strf = Open(b, "strf");
        for (int k = 0; k < 5; ++k)
            Put32(b, 0);
        Close(b, strf);
        Close(b, strl);
    }
    const std::size_t strl = Open(b, "LIST", "strl");
    const std::size_t strh = Open(b, "strh");
    PutCode(b, "vids");
    PutCode(b, spec.Handler);
    // With the two codes above, these zeros fill the stream header up to 56 bytes.
    for (int k = 0; k < 12; ++k)
        Put32(b, 0);
    Close(b, strh);
    const std::size_t strf = Open(b, "strf");
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(spec.Width));
    Put32(b, static_cast<std::uint32_t>(spec.Height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint16_t>(spec.BitCount));
    PutCode(b, spec.Compression);
    for (int k = 0; k < 5; ++k)
        Put32(b, 0);
    Close(b, strf);
    std::size_t superEntries = 0;
    if (odml) {
        const std::size_t indx = Open(b, "indx");
        Put16(b, 4);
        b.push_back(0);
        b.push_back(0);
        Put32(b, static_cast<std::uint32_t>(indexes));
        PutCode(b, chunkId);
        for (int k = 0; k < 3; ++k)
            Put32(b, 0);
        // The entries are reserved as zeros because the indexes they point to are written later;
        // each part then fills in its own 16 bytes.
        superEntries = b.size();
        for (int k = 0; k < indexes; ++k) {
            Put64(b, 0);
            Put32(b, 0);
            Put32(b, 0);
        }
        Close(b, indx);
    }
    Close(b, strl);
    Close(b, hdrl);

    // The frames: in OpenDML files the later parts go into further RIFF 'AVIX' lists.
    std::vector<std::uint64_t> chunkAt(frames);
    std::size_t movi = Open(b, "LIST", "movi");
    // Position of the 'movi' code itself, past the size field. Relative idx1 offsets count from
    // here, so the first frame's offset is 4.
    const std::size_t moviType = movi + 4;
    std::size_t riffOpen = riff;
    std::uint32_t next = 0;
    for (int part = 0; part < std::max(indexes, 1); ++part) {
        // Integer division spreads the remainder: 5 frames over 2 parts end at 2 and 5, giving
        // parts of 2 and 3. With fewer frames than parts, some parts stay empty.
        const std::uint32_t end =
            odml ? frames * static_cast<std::uint32_t>(part + 1) / static_cast<std::uint32_t>(indexes) : frames;
        if (part > 0) {
            Close(b, movi, holes);
            Close(b, riffOpen, holes);
            riffOpen = Open(b, "RIFF", "AVIX");
            movi = Open(b, "LIST", "movi");
            if (spec.GapBeforeLaterParts > 0) {
                const std::size_t junk = Open(b, "JUNK");
                // Recorded between Open and Close, so that the gap falls behind the JUNK size
                // field and is counted as the chunk's content although the buffer does not grow.
                holes.emplace_back(b.size(), spec.GapBeforeLaterParts);
                Close(b, junk, holes);
            }
        }
        const std::uint32_t first = next;
        for (; next < end; ++next) {
            // Offset of the chunk's header, not of its data; the indexes below rely on this.
            chunkAt[next] = FileOffset(holes, b.size());
            const std::size_t c = Open(b, chunkId);
            b.insert(b.end(), spec.Frames[next].begin(), spec.Frames[next].end());
            Close(b, c);
        }
        if (odml) {
            const std::uint64_t indexAt = FileOffset(holes, b.size());
            const std::size_t ix = Open(b, "ix00");
            Put16(b, 2);
            b.push_back(0);
            b.push_back(1);
            Put32(b, end - first);
            PutCode(b, chunkId);
            // An empty part has no first chunk to measure from, so its base is 0.
            const std::uint64_t base = first < end ? chunkAt[first] : 0;
            Put64(b, base);
            Put32(b, 0);
            for (std::uint32_t f = first; f < end; ++f) {
                // Adding 8 skips the chunk header, as these entries point at the data; a part's
                // first entry is thus 8. Measuring from the base keeps the value small enough for
                // 32 bits even where the base itself lies beyond 4 GiB.
                Put32(b, static_cast<std::uint32_t>(chunkAt[f] + 8 - base));
                Put32(b, static_cast<std::uint32_t>(spec.Frames[f].size()));
            }
            Close(b, ix, holes);
            // Fills this part's reserved super index entry: 8 bytes of offset, 4 of size, 4 of
            // frame count.
            const std::size_t e = superEntries + static_cast<std::size_t>(part) * 16;
            for (int k = 0; k < 8; ++k)
                b[e + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(indexAt >> (8 * k));
            // The size covers the index chunk's own 8-byte header too, since indexAt was taken
            // before Open.
            Set32(b, e + 8, static_cast<std::uint32_t>(FileOffset(holes, b.size()) - indexAt));
            Set32(b, e + 12, end - first);
        }
    }
    Close(b, movi, holes);
    if (!odml) {
        const std::size_t idx1 = Open(b, "idx1");
        for (std::uint32_t f = 0; f < frames; ++f) {
            PutCode(b, chunkId);
            Put32(b, 0x10);
            Put32(
                b,
                static_cast<std::uint32_t>(spec.Index == TAviIndex::Idx1Absolute ? chunkAt[f] : chunkAt[f] - moviType));
            Put32(b, static_cast<std::uint32_t>(spec.Frames[f].size()));
        }
        Close(b, idx1);
    }
    Close(b, riffOpen, holes);
    return b;
}

std::vector<std::uint8_t> AviBytes(const TAviSpec& spec)
{
    THoles holes;
    std::vector<std::uint8_t> b = AviBytesWithHoles(spec, holes);
    // Without its gaps the buffer would not match the offsets written in it, so such a spec is
    // refused.
    if (!holes.empty())
        throw std::invalid_argument("an AVI with gaps is written with WriteSparseAviFile");
    return b;
}

void WriteAviFile(const std::string& fileName, const TAviSpec& spec)
{
    WriteBytes(fileName, AviBytes(spec));
}

void WriteSparseAviFile(const std::string& fileName, const TAviSpec& spec)
{
    THoles holes;
    const std::vector<std::uint8_t> b = AviBytesWithHoles(spec, holes);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    std::size_t written = 0;
    // Gaps were recorded while the buffer grew, so their positions ascend and each stretch between
    // them is written once. Seeking forward instead of writing zeros leaves the gap as a hole; the
    // index that follows every gap makes the file reach its full length.
    for (const auto& [at, bytes] : holes) {
        out.write(reinterpret_cast<const char*>(b.data() + written), static_cast<std::streamsize>(at - written));
        out.seekp(static_cast<std::streamoff>(bytes), std::ios::cur);
        written = at;
    }
    out.write(reinterpret_cast<const char*>(b.data() + written), static_cast<std::streamsize>(b.size() - written));
    // Stream errors persist, so this one test also catches a failed open or an earlier failed
    // write.
    if (!out)
        throw std::runtime_error("cannot write " + fileName);
}

}  // namespace ph::test
