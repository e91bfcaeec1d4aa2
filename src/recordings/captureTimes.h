// Capture times: the UTC time of every frame as a SER file's trailer records it, checked, and the
// forms in which times are shown and written.
//
// Times are 100 ns ticks since 0001-01-01 00:00 UTC (the SER trailer's own unit); 0 is "no time".
// The trailer follows the last frame: one 64-bit little-endian tick count per frame, in frame order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

inline constexpr std::int64_t TicksPerSecond = 10'000'000;
/// Ticks from 0001-01-01 to the Unix epoch 1970-01-01.
inline constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;

/// The time now, in ticks.
[[nodiscard]] std::int64_t NowTicks();

/// "2026-12-16T19:40:40.123" (UTC, decimals 0..7 digits of the second); empty for 0 or a time
/// outside the years 1..9999.
[[nodiscard]] std::string IsoTime(std::int64_t ticks, int decimals = 3);
/// The time rounded to a tenth of a minute as derotation programs read it from file names:
/// "2026-12-16-1940_7" (the digit after "_" is tenths of the minute); empty for 0.
[[nodiscard]] std::string TenthMinuteTime(std::int64_t ticks);

/// The ticks of a stored time: .NET writes the kind of time (UTC, local) into the top two bits of
/// its binary form, which some capture programs store as it stands.
[[nodiscard]] constexpr std::int64_t StoredTicks(std::int64_t stored)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(stored) & 0x3FFF'FFFF'FFFF'FFFFull);
}

/// A time a capture program can have taken: from 1900 to a day after now (ticks).
[[nodiscard]] bool PlausibleTime(std::int64_t ticks, std::int64_t nowTicks);

/// The ticks of a FITS-style UTC time "2026-12-16T19:40:20.123" (any number of decimals; a date
/// alone is midnight); 0 when the text is no such time.
[[nodiscard]] std::int64_t ParseIsoTime(const std::string& text);

/// The frame times of one SER file, as read and checked.
struct TCaptureTimes {
    /// One entry per file frame: its time, or 0 where the file gives none or one that cannot be
    /// right (zero, before 1900, later than now). Empty when the file has no trailer.
    std::vector<std::int64_t> Ticks;
    int Expected = 0;          ///< frames the header promises
    int Stored = 0;            ///< stamps the trailer holds (at most Expected)
    int Zero = 0;              ///< stamps that are 0
    int Implausible = 0;       ///< stamps before 1900 or in the future
    int OutOfOrder = 0;        ///< stamps earlier than the stamp of the frame before
    int FirstOutOfOrder = -1;  ///< file frame of the first such stamp

    /// At least one frame has a time that is used.
    [[nodiscard]] bool Usable() const;
    /// What is wrong with the stamps, one sentence each ("the trailer holds 37 time stamps for 40
    /// frames; frame times are not used"); empty when nothing is.
    [[nodiscard]] std::vector<std::string> Problems() const;
};

/// Checks stamps read from a trailer: storedBytes is the trailer as found (it may be shorter than
/// 8 x frameCount, or longer), nowTicks the limit beyond which a stamp is in the future. A trailer
/// with fewer stamps than frames is not used at all: which frames its stamps belong to is unknown.
[[nodiscard]] TCaptureTimes CheckCaptureTimes(const std::uint8_t* storedBytes, std::size_t size, int frameCount,
                                              std::int64_t nowTicks);

/// The times of a set of frames: the first, the last and the mean.
struct TTimeSpan {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Mean = 0;
    long long Samples = 0;  ///< times that went into the mean
    [[nodiscard]] bool Known() const { return Samples > 0; }
};

/// Adds times one by one and gives their span; the mean is exact (sums of offsets from the first).
class TTimeAccumulator {
public:
    void Add(std::int64_t ticks, long long count = 1);
    [[nodiscard]] TTimeSpan Span() const;

private:
    std::int64_t Base = 0;
    std::int64_t First = 0;
    std::int64_t Last = 0;
    long double Sum = 0;
    long long Count = 0;
};

}  // namespace ph
