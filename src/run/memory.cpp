/*
 * Reads memory figures from /proc and turns them into decisions about buffering. A state's own
 * MemoryQuery, when set, replaces the system figures in every check made on that state.
 * CheckBufferingOverride weighs a whole recording in advance, while CheckLowMemory and
 * MemoryTimerTick watch the reserve and raise LowMemory. Nothing here lowers that flag again;
 * ResetRunState does.
 */
#include "run/memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "run/pipelineState.h"
#include "run/pipelineView.h"

namespace ph {

std::int64_t SystemFileValue(const char* file, const char* format, std::int64_t unit)
{
    std::FILE* f = std::fopen(file, "r");
    if (!f)
        return -1;
    char line[256];
    std::int64_t result = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long value = 0;
        // The literal text in format must match before the number is converted, so other lines do
        // not yield 1 and the loop reads on.
        if (std::sscanf(line, format, &value) == 1) {
            result = value * unit;
            break;
        }
    }
    std::fclose(f);
    return result;
}

std::int64_t AvailableMemoryBytes()
{
    return SystemFileValue("/proc/meminfo", "MemAvailable: %lld kB", 1024);
}

TMemoryStatus QueryMemory()
{
    TMemoryStatus status;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        long long size = 0, resident = 0;
        // statm counts pages, so 30000 resident pages of 4096 bytes give 122880000 bytes. If the
        // read fails, Used stays 0.
        if (std::fscanf(f, "%lld %lld", &size, &resident) == 2)
            status.Used = resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    const std::int64_t available = AvailableMemoryBytes();
    // The huge stand-by figure keeps an unreadable meminfo from looking like a shortage in
    // MemoryShort.
    status.Available = available >= 0 ? available : std::numeric_limits<std::int64_t>::max() / 2;
    return status;
}

bool MemoryShort(const TMemoryStatus& status, double needMB)
{
    return needMB > static_cast<double>(status.Available) / 1048576.0;
}

bool MemoryShort(const TPipelineState& state, double needMB)
{
    if (state.MemoryQuery)
        return MemoryShort(state.MemoryQuery(), needMB);
    // Called after every frame: only the available memory is needed, not the process's own use.
    const std::int64_t available = AvailableMemoryBytes();
    // Without the first test, the -1 for unknown would count as less than the need and report a
    // shortage.
    return available >= 0 && needMB > static_cast<double>(available) / 1048576.0;
}

bool CheckLowMemory(TPipelineState& state)
{
    // The flag is tested before memory is read, so true comes back only on the change from false,
    // and /proc is not read once the flag is set.
    if (state.BufferingMode == 1 && !state.LowMemory && MemoryShort(state, MemoryReserveMB)) {
        state.LowMemory = true;
        return true;
    }
    return false;
}

int BufferingNeedMB(int windowWidth, int windowHeight, int frames, std::int64_t usedBytes)
{
    // Starting in double avoids int overflow. A 1280 x 960 window, 1000 frames and 200 MB used
    // give 2578.125 - 200 - 100 = 2278.125, so 2278 MB.
    const double estimate =
        static_cast<double>(windowWidth) * windowHeight * 2.0 * 1.1 * frames - static_cast<double>(usedBytes);
    double needMB = estimate / 1048576.0 - 100.0;
    if (needMB < 0)
        needMB = 0;
    return static_cast<int>(std::nearbyint(needMB));
}

bool CheckBufferingOverride(TPipelineState& state, TPipelineView& view, int frames)
{
    const TMemoryStatus status = state.MemoryQuery ? state.MemoryQuery() : QueryMemory();
    const int needMB = BufferingNeedMB(state.Window.WindowWidth, state.Window.WindowHeight, frames, status.Used);
    // With a need of 2278 MB, buffering is dropped when less than 2528 MB is available.
    if (!MemoryShort(status, needMB + MemoryReserveMB))
        return false;
    state.BufferingMode = 0;
    view.SetNotes2("No buffering override");
    return true;
}

std::pair<std::string, std::string> MemoryLabels(const TMemoryStatus& status)
{
    char usage[64], amounts[128];
    // The share is of used plus available, not of installed memory: 120 and 3000 MB give 3.8 %.
    const double total = static_cast<double>(status.Available) + static_cast<double>(status.Used);
    std::snprintf(usage, sizeof usage, "Mem. usage %.1f %%", total > 0 ? status.Used * 100.0 / total : 0.0);
    std::snprintf(amounts, sizeof amounts, "(used %.0f available %.0f MB )", status.Used / 1048576.0,
                  status.Available / 1048576.0);
    return {usage, amounts};
}

bool BufferingPays(const TBufferingCosts& costs)
{
    // 0.004 s twice beats a hold of 0.005 s; a tie means no buffering.
    return costs.PrepareSeconds * costs.Rereads > costs.HoldSeconds;
}

double FirstTouchSecondsPerByte()
{
    // The static initialiser runs once, even with several threads calling; later calls return the
    // stored rate.
    static const double rate = [] {
        constexpr std::size_t bytes = std::size_t{2} << 20;
        const auto page = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
        double best = std::numeric_limits<double>::infinity();
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Each try maps new pages, because memory already touched would not fault again.
            void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                break;
            const auto started = std::chrono::steady_clock::now();
            // A window is written whole: every page's first write faults it in, the rest fills it.
            std::memset(block, 1, bytes);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            // The pages are read back, so that the writes cannot be left out.
            volatile const unsigned char* bytesIn = static_cast<const unsigned char*>(block);
            unsigned sum = 0;
            for (std::size_t k = 0; k < bytes; k += page)
                sum += bytesIn[k];
            ::munmap(block, bytes);
            if (sum == 0)
                break;
        }
        // If no mapping succeeded, best is still infinite and the rate becomes 0.
        return std::isfinite(best) ? best / static_cast<double>(bytes) : 0.0;
    }();
    return rate;
}

void SetBufferingMode(TPipelineState& state, TPipelineView& view, int mode)
{
    // Any value other than off or automatic becomes on.
    state.BufferingMode = mode == BufferingOff ? BufferingOff
        : mode == BufferingAutomatic           ? BufferingAutomatic
                                               : BufferingOn;
    state.Frames.AnalysisDone = false;
    view.UseStandardFrameOrder();
}

void MemoryTimerTick(TPipelineState& state, TPipelineView& view)
{
    const TMemoryStatus status = state.MemoryQuery ? state.MemoryQuery() : QueryMemory();
    const auto [usage, amounts] = MemoryLabels(status);
    view.SetMemoryLabels(usage, amounts);
    // Unlike CheckLowMemory, this sets the flag whatever the buffering mode.
    if (MemoryShort(status, MemoryReserveMB))
        state.LowMemory = true;
}

}  // namespace ph
