// What the system says about memory, from /proc.
#pragma once

#include <cstdint>

namespace ph {

/// Memory available to new allocations without swapping (MemAvailable), bytes; -1 when unknown.
std::int64_t AvailableMemoryBytes();

/// Free memory below which buffered frame windows are released after use, bytes.
inline constexpr std::int64_t LowMemoryThreshold = 250ll * 1024 * 1024;

/// True when the available memory is known and below LowMemoryThreshold.
bool MemoryBelowThreshold();

}  // namespace ph
