/*
 * Reads the kernel's memory estimate afresh on each call and compares it with the low-memory
 * limit.
 */
#include "pipeline/memory.h"

#include <cstdio>
#include <cstring>

namespace ph {

std::int64_t AvailableMemoryBytes()
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return -1;
    char line[256];
    std::int64_t result = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
            result = kb * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

bool MemoryBelowThreshold()
{
    const std::int64_t available = AvailableMemoryBytes();
    // An unknown amount (-1) counts as enough, so a failed read never reports low memory.
    return available >= 0 && available < LowMemoryThreshold;
}

}  // namespace ph
