#include "run/memory.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

#include "run/pipelineState.h"
#include "run/pipelineView.h"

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

TMemoryStatus QueryMemory()
{
    TMemoryStatus status;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        long long size = 0, resident = 0;
        if (std::fscanf(f, "%lld %lld", &size, &resident) == 2)
            status.Used = resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    const std::int64_t available = AvailableMemoryBytes();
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
    return available >= 0 && needMB > static_cast<double>(available) / 1048576.0;
}

bool CheckLowMemory(TPipelineState& state)
{
    if (state.BufferingMode == 1 && !state.LowMemory && MemoryShort(state, MemoryReserveMB)) {
        state.LowMemory = true;
        return true;
    }
    return false;
}

int BufferingNeedMB(int windowWidth, int windowHeight, int frames, std::int64_t usedBytes)
{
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
    if (!MemoryShort(status, needMB + MemoryReserveMB))
        return false;
    state.BufferingMode = 0;
    view.SetNotes2("No buffering override");
    return true;
}

std::pair<std::string, std::string> MemoryLabels(const TMemoryStatus& status)
{
    char usage[64], amounts[128];
    const double total = static_cast<double>(status.Available) + static_cast<double>(status.Used);
    std::snprintf(usage, sizeof usage, "Mem. usage %.1f %%", total > 0 ? status.Used * 100.0 / total : 0.0);
    std::snprintf(amounts, sizeof amounts, "(used %.0f available %.0f MB )", status.Used / 1048576.0,
                  status.Available / 1048576.0);
    return {usage, amounts};
}

bool BufferingPays(const TPipelineState& state, const TOptions& options)
{
    const TTinyAvi& reader = state.Reader;
    const bool rawFile = reader.IsSerRecording() ||
        (reader.IsAviRecording() && !reader.DecodedByCodecLibrary() && reader.AviLayout().PixelFormat != AviMjpg);
    const bool extraPasses = state.Calibration.DarkActive || state.Calibration.FlatActive || options.DerotationActive ||
        options.VerticalBlur || options.HorizontalBlur || options.BrightnessModifier != 1.0 || options.GammaPower;
    return !(options.SurfaceMode && rawFile && !extraPasses);
}

void SetBufferingMode(TPipelineState& state, TPipelineView& view, int mode)
{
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
    if (MemoryShort(status, MemoryReserveMB))
        state.LowMemory = true;
}

}  // namespace ph
