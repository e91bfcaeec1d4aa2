/*
 * Converts SER headers between their byte layout and TSerHeader, draws camera details out of the
 * header's text fields, and writes SER recordings. Integers are put together byte by byte, low
 * byte first, so the result does not depend on the host's byte order. TSerWriter expects Create,
 * then WriteFrame for each frame, then Finish, which appends the time stamps and puts the real
 * frame count into the header already written. The settings parsed from the text are optional: one
 * that is missing or unreadable becomes SerValueAbsent and is left out of the information lines.
 */
#include "recordings/serFormat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ph {

namespace {

std::int32_t GetInt32(const std::uint8_t* p)
{
    // Unsigned throughout, because shifting a byte into the sign bit of an int is best avoided;
    // the sign returns with the final cast.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

void PutInt32(std::uint8_t* p, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void PutInt64(std::uint8_t* p, std::int64_t value)
{
    const auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int64_t GetInt64(const std::uint8_t* p)
{
    std::uint64_t u = 0;
    // Starts at the highest byte, so each step moves the earlier bytes up by eight bits and p[0]
    // ends lowest.
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | p[i];
    return static_cast<std::int64_t>(u);
}

/// A fixed-size text field up to its first NUL.
std::string GetText(const std::uint8_t* p, std::size_t size)
{
    // Without a NUL, find returns the end of the field and the whole field is the text.
    const auto* end = std::find(p, p + size, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end));
}

void PutText(std::uint8_t* p, std::size_t size, const std::string& text)
{
    // Longer text is cut to the field, and shorter text leaves the remaining bytes as they were:
    // EncodeSerHeader relies on its array starting zeroed. Text that fills the field gets no NUL,
    // which GetText accepts.
    std::memcpy(p, text.data(), std::min(size, text.size()));
}

/// The run of digits and dots after the first "key=" in text; empty when the key is absent.
double NumericValue(const std::string& text, const std::string& key)
{
    const auto at = text.find(key + "=");
    if (at == std::string::npos)
        return SerValueAbsent;
    const auto start = at + key.size() + 1;
    auto stop = start;
    // The run ends at the first other character, so a unit may follow directly: "exp=12.5ms" gives
    // 12.5.
    while (stop < text.size() && (std::isdigit(static_cast<unsigned char>(text[stop])) || text[stop] == '.'))
        ++stop;
    if (stop == start)
        return SerValueAbsent;
    double value = 0.0;
    const char* first = text.data() + start;
    const char* last = text.data() + stop;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    // The whole run must be one number. For "1.2.3" the conversion stops before the second dot,
    // ptr differs from last, and the value counts as absent.
    if (ec != std::errc() || ptr != last)
        return SerValueAbsent;
    return value;
}

bool WriteAll(int fd, const void* data, std::size_t size, std::string& error)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string FormatValue(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// Reads the fixed offsets up to byte 178, so the caller must supply at least that many: 14 for the
// id, seven 4-byte integers, three 40-byte texts and two 8-byte times. The values are taken as
// stored, without a range check.
TSerHeader DecodeSerHeader(const std::uint8_t* bytes)
{
    TSerHeader h;
    h.FileId = GetText(bytes, 14);
    h.CameraId = GetInt32(bytes + 14);
    h.ColorId = GetInt32(bytes + 18);
    h.LittleEndian = GetInt32(bytes + 22);
    h.Width = GetInt32(bytes + 26);
    h.Height = GetInt32(bytes + 30);
    h.PixelDepth = GetInt32(bytes + 34);
    h.FrameCount = GetInt32(bytes + 38);
    h.Observer = GetText(bytes + 42, 40);
    h.Instrument = GetText(bytes + 82, 40);
    h.Telescope = GetText(bytes + 122, 40);
    h.DateTime = GetInt64(bytes + 162);
    h.DateTimeUtc = GetInt64(bytes + 170);
    return h;
}

std::array<std::uint8_t, SerHeaderSize> EncodeSerHeader(const TSerHeader& h)
{
    std::array<std::uint8_t, SerHeaderSize> bytes{};
    PutText(bytes.data(), 14, h.FileId);
    PutInt32(bytes.data() + 14, h.CameraId);
    PutInt32(bytes.data() + 18, h.ColorId);
    PutInt32(bytes.data() + 22, h.LittleEndian);
    PutInt32(bytes.data() + 26, h.Width);
    PutInt32(bytes.data() + 30, h.Height);
    PutInt32(bytes.data() + 34, h.PixelDepth);
    PutInt32(bytes.data() + 38, h.FrameCount);
    PutText(bytes.data() + 42, 40, h.Observer);
    PutText(bytes.data() + 82, 40, h.Instrument);
    PutText(bytes.data() + 122, 40, h.Telescope);
    PutInt64(bytes.data() + 162, h.DateTime);
    PutInt64(bytes.data() + 170, h.DateTimeUtc);
    return bytes;
}

TSerHeaderExtension ParseSerHeaderExtension(const TSerHeader& header)
{
    TSerHeaderExtension info;
    const std::string& instrument = header.Instrument;
    // The spaces keep the end of one field from joining the start of the next into a key. With the
    // instrument first, its value wins over the same key in the other two fields.
    const std::string combined = instrument + " " + header.Observer + " " + header.Telescope;

    static const char* const vendors[] = {"PGR", "TIS", "BAF", "BAG", "NET", "IDS", "AVT", "ASI", "QHY", "WEB"};
    static const char* const valueKeys[] = {"temp=", "gain=", "gamma=", "exp=", "black=", "fps=", "sharp="};
    // The order of the list decides, not the position in the text: the first vendor that occurs
    // anywhere in the instrument field is taken.
    for (const char* vendor : vendors) {
        const auto at = instrument.find(std::string(vendor) + "=");
        if (at == std::string::npos)
            continue;
        info.Camera = vendor;
        const auto start = at + std::strlen(vendor) + 1;
        // The camera text ends where the key found furthest into the text begins.
        std::size_t end = instrument.size();
        bool anyKey = false;
        std::size_t furthest = 0;
        for (const char* key : valueKeys) {
            const auto pos = instrument.find(key);
            if (pos != std::string::npos) {
                furthest = anyKey ? std::max(furthest, pos) : pos;
                anyKey = true;
            }
        }
        // In "ASI=cam gain=5 temp=3" the furthest key is "temp=" at 15, so the camera text runs
        // from 4 to there and is "cam gain=5 " with its trailing space.
        if (anyKey)
            end = furthest;
        // Keys that stand only before the vendor tag put end below start; the camera text is then
        // empty.
        info.CameraInfo = end > start ? instrument.substr(start, end - start) : std::string();
        break;
    }

    info.Temp = NumericValue(combined, "temp");
    info.Exp = NumericValue(combined, "exp");
    info.Sharp = NumericValue(combined, "sharp");
    info.Fps = NumericValue(combined, "fps");
    info.Gain = NumericValue(combined, "gain");
    info.Gamma = NumericValue(combined, "gamma");
    info.Black = NumericValue(combined, "black");
    return info;
}

std::vector<std::string> SerInformationLines(const TSerHeader& header, const TSerHeaderExtension& info)
{
    std::vector<std::string> lines;
    lines.push_back("dimensions: " + std::to_string(header.Width) + " x " + std::to_string(header.Height));
    lines.push_back("frames: " + std::to_string(header.FrameCount));
    lines.push_back("pixel depth: " + std::to_string(header.PixelDepth) + " bit/pixel");
    if (!info.Camera.empty())
        lines.push_back(info.Camera + " " + info.CameraInfo);
    const struct {
        const char* Prefix;
        double Value;
        const char* Suffix;
    } values[] = {{"temp: ", info.Temp, " C"}, {"fps: ", info.Fps, ""},     {"gain: ", info.Gain, ""},
                  {"exp: ", info.Exp, " ms"},  {"gamma: ", info.Gamma, ""}, {"black: ", info.Black, ""},
                  {"sharp: ", info.Sharp, ""}};
    for (const auto& v : values)
        if (SerValuePresent(v.Value))
            lines.push_back(v.Prefix + FormatValue(v.Value) + v.Suffix);
    return lines;
}

// --- writer ---------------------------------------------------------------------------------------

TSerWriter::~TSerWriter()
{
    // Covers a writer dropped before Finish, or one whose Create failed after opening the file;
    // Finish sets Fd to -1, so nothing is closed twice.
    if (Fd >= 0)
        ::close(Fd);
}

bool TSerWriter::Create(const std::string& fileName, const TSerHeader& header, std::string& error)
{
    // Checked before the file is opened, so a bad header does not truncate an existing recording.
    // The depth ends at 16 because samples arrive as 16-bit words.
    if (header.Width <= 0 || header.Height <= 0 || header.PixelDepth < 1 || header.PixelDepth > 16) {
        error = "invalid frame geometry";
        return false;
    }
    Fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0) {
        error = fileName + ": " + std::strerror(errno);
        return false;
    }
    Header = header;
    // Set here whatever the caller's header says, since WriteFrame knows a single byte order.
    Header.LittleEndian = 0;
    Written = 0;
    const auto bytes = EncodeSerHeader(Header);
    return WriteAll(Fd, bytes.data(), bytes.size(), error);
}

bool TSerWriter::WriteFrame(const std::uint16_t* samples, std::string& error)
{
    // Samples, not pixels: a 640 x 480 frame with three channels has 921600. The caller's array
    // must hold that many.
    const std::size_t count = static_cast<std::size_t>(Header.Width) * static_cast<std::size_t>(Header.Height) *
        static_cast<std::size_t>(SerChannels(Header.ColorId));
    const bool wide = Header.PixelDepth > 8;
    Buffer.resize(count * (wide ? 2 : 1));
    if (wide) {
        for (std::size_t i = 0; i < count; ++i) {
            // Low byte first: 0x1234 is stored as 34 12.
            Buffer[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
            Buffer[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            Buffer[i] = static_cast<std::uint8_t>(samples[i]);
    }
    if (!WriteAll(Fd, Buffer.data(), Buffer.size(), error))
        return false;
    // Counts complete frames only, as Finish writes this number into the header.
    ++Written;
    return true;
}

bool TSerWriter::Finish(const std::vector<std::int64_t>& timeStamps, std::string& error)
{
    bool ok = true;
    if (!timeStamps.empty()) {
        // Eight bytes per stamp, written right after the last frame because the file position
        // still stands there. An empty list adds no trailer.
        std::vector<std::uint8_t> trailer(timeStamps.size() * 8);
        for (std::size_t i = 0; i < timeStamps.size(); ++i)
            PutInt64(trailer.data() + 8 * i, timeStamps[i]);
        ok = WriteAll(Fd, trailer.data(), trailer.size(), error);
    }
    if (ok) {
        std::uint8_t count[4];
        PutInt32(count, Written);
        // 38 is the offset of the frame count in EncodeSerHeader. Until this step the file carries
        // the count that the caller gave to Create.
        if (::pwrite(Fd, count, 4, 38) != 4) {
            error = std::strerror(errno);
            ok = false;
        }
    }
    // The file is closed even after an earlier failure, but a close error is reported only when
    // nothing else failed, so the first message survives.
    if (::close(Fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    Fd = -1;
    return ok;
}

}  // namespace ph
