/*
 * Converts between tick counts and calendar text, checks the stamps of a recording's trailer and
 * averages capture times. CheckCaptureTimes decodes each stamp with GetTicks, tests it with
 * PlausibleTime and fills a TCaptureTimes, whose counters Problems turns into messages. Both text
 * formats round first and then split the result with Civil. A time of 0 means no time, so the
 * checks and TTimeAccumulator pass over it.
 */
#include "recordings/captureTimes.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace ph {

namespace {

// This is 864,000,000,000 ticks. The 25,567 days used below are 70 years of 365 days plus the 17
// leap days from 1904 to 1968.
constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
/// 1900-01-01: no camera recorded before it, and a clock that reads earlier was never set.
constexpr std::int64_t EarliestTicks = UnixEpochTicks - 25'567 * TicksPerDay;
/// A stamp later than now by more than this is in the future (a day leaves room for the capture
/// computer's clock running a little ahead of ours).
constexpr std::int64_t FutureSlack = TicksPerDay;
/// 10000-01-01, the end of what the four-digit year can show.
constexpr std::int64_t EndTicks = 3'155'378'976'000'000'000;

// Rounds down, where C++ division rounds towards zero: one tick before the Unix epoch is day -1,
// not day 0. Civil relies on this to keep TicksOfDay from going negative for dates before 1970.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct TCivil {
    int Year = 0;
    unsigned Month = 0, Day = 0;
    std::int64_t TicksOfDay = 0;
};

TCivil Civil(std::int64_t ticks)
{
    const std::int64_t unixTicks = ticks - UnixEpochTicks;
    const std::int64_t days = FloorDiv(unixTicks, TicksPerDay);
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            unixTicks - days * TicksPerDay};
}

/// A little-endian stored time.
std::int64_t GetTicks(const std::uint8_t* p)
{
    // Built from the highest byte down, so the result does not depend on the byte order of the
    // machine.
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | p[i];
    return StoredTicks(static_cast<std::int64_t>(u));
}

}  // namespace

std::int64_t NowTicks()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return UnixEpochTicks + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
}

std::string IsoTime(std::int64_t ticks, int decimals)
{
    if (ticks <= 0 || ticks >= EndTicks)
        return {};
    decimals = decimals < 0 ? 0 : (decimals > 7 ? 7 : decimals);
    // Rounded to the decimals shown, so that 19:59:59.9996 shows as 20:00:00.000.
    std::int64_t unit = 1;
    // For 3 decimals the unit is 10,000 ticks, or 1 ms; for 7 it is 1 and the rounding changes
    // nothing.
    for (int k = decimals; k < 7; ++k)
        unit *= 10;
    const std::int64_t rounded = (ticks + unit / 2) / unit * unit;
    // Rounding up can carry into the year 10000, so the limit is tested again.
    if (rounded >= EndTicks)
        return {};
    const TCivil c = Civil(rounded);
    const std::int64_t seconds = c.TicksOfDay / TicksPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", c.Year, c.Month, c.Day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    std::string result = text;
    if (decimals > 0) {
        std::snprintf(text, sizeof text, ".%07lld", static_cast<long long>(c.TicksOfDay % TicksPerSecond));
        // Cuts the seven printed digits after the point and the wanted ones; the rounding has
        // already made the dropped digits zero.
        result += std::string(text).substr(0, static_cast<std::size_t>(decimals) + 1);
    }
    return result;
}

std::string TenthMinuteTime(std::int64_t ticks)
{
    if (ticks <= 0 || ticks >= EndTicks)
        return {};
    constexpr std::int64_t tenth = 6 * TicksPerSecond;
    // A tenth of a minute is 6 s: 19:40:40 rounds to 19:40:42, which is tenth 11,807 of the day
    // and prints as 1940_7. Rounding before the split lets 19:59:58 carry to 2000_0.
    const std::int64_t rounded = (ticks + tenth / 2) / tenth * tenth;
    if (rounded >= EndTicks)
        return {};
    const TCivil c = Civil(rounded);
    const std::int64_t tenths = c.TicksOfDay / tenth;  // tenths of a minute since midnight
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u-%02lld%02lld_%lld", c.Year, c.Month, c.Day,
                  static_cast<long long>(tenths / 600), static_cast<long long>(tenths / 10 % 60),
                  static_cast<long long>(tenths % 10));
    return text;
}

bool PlausibleTime(std::int64_t ticks, std::int64_t nowTicks)
{
    return ticks >= EarliestTicks && ticks <= nowTicks + FutureSlack && ticks < EndTicks;
}

std::int64_t ParseIsoTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // The %n count must be 10, which rejects short forms such as 2026-1-5 that the field widths
    // alone would accept.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10)
        return 0;
    std::size_t at = 10;
    std::int64_t fraction = 0;  // ticks
    if (at < text.size()) {
        if (text[at] != 'T' || std::sscanf(text.c_str() + at, "T%2d:%2d:%2d%n", &hour, &minute, &second, &used) != 3 ||
            used != 9)
            return 0;
        at += 9;
        if (at < text.size() && text[at] == '.') {
            std::int64_t unit = TicksPerSecond;
            // Each digit is worth a tenth of the one before: .123 gives 1,000,000 + 200,000 +
            // 30,000 ticks. After seven digits the unit is 1, and further digits are read but
            // dropped.
            for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
                if (unit >= 10) {
                    unit /= 10;
                    fraction += (text[at] - '0') * unit;
                }
        }
        if (at + 1 == text.size() && text[at] == 'Z')
            ++at;  // UTC said outright, as some programs write it
        if (at != text.size())
            return 0;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // The %2d fields also accept a sign, hence the tests for negative values. Second 60, as in a
    // leap second, is accepted and counts as the first second of the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
        return 0;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    return UnixEpochTicks + (days * 86'400 + hour * 3600 + minute * 60 + second) * TicksPerSecond + fraction;
}

bool TCaptureTimes::Usable() const
{
    for (const std::int64_t t : Ticks)
        if (t != 0)
            return true;
    return false;
}

std::vector<std::string> TCaptureTimes::Problems() const
{
    std::vector<std::string> problems;
    // Troubles of the whole trailer come first and end the list, since counts of single stamps
    // would add nothing.
    if (Stored == 0 && Expected > 0) {
        problems.push_back("the file holds no frame time stamps");
        return problems;
    }
    if (Stored < Expected) {
        problems.push_back("the trailer holds " + std::to_string(Stored) + " time stamps for " +
                           std::to_string(Expected) + " frames; frame times are not used");
        return problems;
    }
    if (Zero == Expected && Expected > 0) {
        problems.push_back("every frame time stamp is zero");
        return problems;
    }
    // "1 frame time stamp is ...", "3 frame time stamps are ...".
    auto count = [](int n, const std::string& what) {
        return std::to_string(n) + (n == 1 ? " frame time stamp is " : " frame time stamps are ") + what;
    };
    auto untimed = [](int n) { return n == 1 ? "; that frame has no time" : "; those frames have no time"; };
    if (Zero > 0)
        problems.push_back(count(Zero, "zero") + untimed(Zero));
    if (Implausible > 0)
        problems.push_back(count(Implausible, "before 1900 or in the future") + untimed(Implausible));
    if (OutOfOrder > 0)
        problems.push_back(count(OutOfOrder, "earlier than the one of the frame before it") + " (first at frame " +
                           std::to_string(FirstOutOfOrder) + ")");
    return problems;
}

TCaptureTimes CheckCaptureTimes(const std::uint8_t* storedBytes, std::size_t size, int frameCount,
                                std::int64_t nowTicks)
{
    TCaptureTimes times;
    times.Expected = frameCount > 0 ? frameCount : 0;
    const std::size_t whole = size / 8;
    times.Stored = static_cast<int>(
        whole < static_cast<std::size_t>(times.Expected) ? whole : static_cast<std::size_t>(times.Expected));
    // For example, 300 bytes hold 37 whole stamps; with 40 frames Ticks then stays empty and the
    // other counters keep their defaults.
    if (times.Stored < times.Expected || times.Expected == 0)
        return times;
    times.Ticks.resize(times.Expected);
    std::int64_t previous = 0;
    for (int f = 0; f < times.Expected; ++f) {
        const std::int64_t t = GetTicks(storedBytes + 8 * static_cast<std::size_t>(f));
        if (t == 0) {
            ++times.Zero;
            continue;
        }
        if (!PlausibleTime(t, nowTicks)) {
            ++times.Implausible;
            continue;
        }
        // The comparison is with the last plausible stamp, so zero or implausible ones in between
        // do not matter. A stamp out of order is still kept and becomes the new reference: 10, 5,
        // 7 counts once.
        if (previous != 0 && t < previous) {
            if (times.OutOfOrder++ == 0)
                times.FirstOutOfOrder = f;
        }
        previous = t;
        times.Ticks[f] = t;
    }
    // A list of nothing but zeros is emptied, so callers find Ticks empty whenever no frame has a
    // usable time.
    if (!times.Usable())
        times.Ticks.clear();
    return times;
}

void TTimeAccumulator::Add(std::int64_t ticks, long long count)
{
    if (ticks == 0 || count <= 0)
        return;
    if (Count == 0) {
        Base = First = Last = ticks;
    } else {
        First = ticks < First ? ticks : First;
        Last = ticks > Last ? ticks : Last;
    }
    // Present-day ticks are about 6.4e17, so summing them whole would use up precision that small
    // offsets from Base leave free. With 1000 added once and 1004 three times, Sum is 12, Count is
    // 4 and the mean is 1003.
    Sum += static_cast<long double>(ticks - Base) * static_cast<long double>(count);
    Count += count;
}

TTimeSpan TTimeAccumulator::Span() const
{
    TTimeSpan span;
    if (Count == 0)
        return span;
    span.First = First;
    span.Last = Last;
    span.Mean = Base + static_cast<std::int64_t>(std::llround(Sum / static_cast<long double>(Count)));
    span.Samples = Count;
    return span;
}

}  // namespace ph
