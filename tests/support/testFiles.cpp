/*
 * Builds small recordings byte by byte and writes them to disk, with helpers for temporary
 * folders, flat images and process memory. WriteSerFile encodes the header, appends each frame
 * through FrameBytes and hands the result to WriteBytes. Failures to create or write throw, so a
 * test stops there instead of running on a missing fixture.
 */
#include "support/testFiles.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ph::test {

TTempDir::TTempDir()
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and it holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "phtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    Folder = pattern;
}

TTempDir::~TTempDir()
{
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
}

TSerHeader MakeSerHeader(int width, int height, int depth, int frameCount, int colorId)
{
    TSerHeader h;
    h.Width = width;
    h.Height = height;
    h.PixelDepth = depth;
    h.FrameCount = frameCount;
    h.ColorId = colorId;
    return h;
}

std::vector<std::uint8_t> FrameBytes(const std::vector<std::uint16_t>& samples, int depth, bool msbFirst)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t s : samples) {
        // Up to 8 bits only the low byte of a sample is kept. Above that, 0x1234 becomes 12 34
        // when msbFirst, otherwise 34 12.
        if (depth <= 8) {
            bytes.push_back(static_cast<std::uint8_t>(s));
        } else if (msbFirst) {
            bytes.push_back(static_cast<std::uint8_t>(s >> 8));
            bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    return bytes;
}

void WriteSerFile(const std::string& fileName, const TSerHeader& header,
                  const std::vector<std::vector<std::uint16_t>>& frames, bool msbFirst,
                  const std::vector<std::uint8_t>& extra)
{
    // The header is written as given and its FrameCount is not compared with frames, so a test can
    // make the two disagree.
    const auto head = EncodeSerHeader(header);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    for (const auto& frame : frames) {
        const auto b = FrameBytes(frame, header.PixelDepth, msbFirst);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    WriteBytes(fileName, bytes);
}

void WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + fileName);
}

void RepeatSerFrames(const std::string& fileName, int count)
{
    std::ifstream in(fileName, std::ios::binary);
    // The whole file is read into memory first, because the same name is reopened below with
    // trunc, which empties it.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t headerBytes = 178, countAt = 38;
    std::int32_t frames = 0;
    // A file with nothing after the header leaves frames at 0, which leads to the throw below.
    if (bytes.size() > headerBytes)
        std::memcpy(&frames, bytes.data() + countAt, sizeof frames);
    // The bytes after the header must divide evenly: 478 bytes with 3 frames give 300 / 3 = 100
    // per frame. With 486 bytes the division gives 102, 178 + 306 is 484, and the mismatch throws
    // before the file is touched.
    const std::size_t frameBytes = frames > 0 ? (bytes.size() - headerBytes) / static_cast<std::size_t>(frames) : 0;
    if (frameBytes == 0 || headerBytes + frameBytes * static_cast<std::size_t>(frames) != bytes.size())
        throw std::runtime_error("not a SER file without trailer: " + fileName);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    std::vector<char> header(bytes.begin(), bytes.begin() + headerBytes);
    const std::int32_t total = count;
    // Only the frame count changes in the copied header; the other fields stay as they were.
    std::memcpy(header.data() + countAt, &total, sizeof total);
    out.write(header.data(), static_cast<std::streamsize>(headerBytes));
    // The source frame wraps round: 3 frames repeated to a count of 7 are written as 0, 1, 2, 0,
    // 1, 2, 0.
    for (int k = 0; k < count; ++k)
        out.write(bytes.data() + headerBytes + static_cast<std::size_t>(k % frames) * frameBytes,
                  static_cast<std::streamsize>(frameBytes));
    if (!out)
        throw std::runtime_error("cannot write " + fileName);
}

std::int64_t ProcessMemoryBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    // The colon makes the key match in full, so a longer key that begins the same way is not
    // taken.
    const std::string prefix = key + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    return 0;
}

TImgWord FlatPlane(int width, int height, std::uint16_t value)
{
    TImgWord plane;
    SetImageSize(plane, width, height);
    plane.Data.Fill(value);
    return plane;
}

std::vector<std::uint16_t> Flat(std::size_t count, std::uint16_t value, std::uint16_t first)
{
    std::vector<std::uint16_t> v(count, value);
    // An empty frame has no sample 0 to set, so a count of 0 returns an empty vector.
    if (count > 0)
        v[0] = first;
    return v;
}

}  // namespace ph::test
