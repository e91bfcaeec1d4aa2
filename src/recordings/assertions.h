// The project's own invariants, checked in every build. A broken one is a fault of this program,
// never of the user's data: it is said on stderr with its place, remembered for the driver (jobs
// on the thread pool swallow exceptions, so the driver asks afterwards), and the work in hand
// stops with an exception that no reader's or stage's error handling takes for bad input.
#pragma once

#include <stdexcept>
#include <string>

namespace ph {

class EInvariantBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Says and remembers the broken invariant, then throws EInvariantBroken.
[[noreturn]] void InvariantBroken(const char* condition, const char* file, int line);

/// The first invariant broken since the last call ("file:line: condition"), or empty; clears it.
std::string TakeBrokenInvariant();

}  // namespace ph

/// Checks an invariant of the program's own making (never input data: readers report bad input
/// with EPixelharvestError and their messages).
#define PH_ASSERT(condition)                                                                                           \
    (static_cast<bool>(condition) ? void(0) : ::ph::InvariantBroken(#condition, __FILE__, __LINE__))
