// Memory and buffering policy: how much memory the process uses and how much is available, when
// buffering of prepared frame windows is refused or given up, and the memory labels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/options.h"

namespace ph {

struct TPipelineState;
class TPipelineView;

/// What the system says about memory, in bytes.
struct TMemoryStatus {
    std::int64_t Used = 0;       ///< the process's resident set
    std::int64_t Available = 0;  ///< memory available to new allocations without swapping
};

/// The process's resident set (/proc/self/statm) and MemAvailable (/proc/meminfo). A 64-bit process
/// has no address-space cap. Unknown values are 0 used and a very large amount available.
TMemoryStatus QueryMemory();

/// The number that format (one %lld) reads from the first line of the system file that it fits,
/// times unit; -1 when no line fits or the file cannot be read.
std::int64_t SystemFileValue(const char* file, const char* format, std::int64_t unit = 1);

/// MemAvailable in bytes; -1 when unknown.
std::int64_t AvailableMemoryBytes();

/// The reserve kept free for everything else, MB.
inline constexpr int MemoryReserveMB = 250;

/// True when needMB is more than the available memory.
bool MemoryShort(const TMemoryStatus& status, double needMB);
bool MemoryShort(const TPipelineState& state, double needMB);

/// With buffering on and memory not yet short: sets LowMemory when less than the reserve is left.
/// Returns whether it set LowMemory just now.
bool CheckLowMemory(TPipelineState& state);

/// The buffering decision for a recording of frames frames with the current window: when keeping
/// every window (plus 10 %, less 100 MB slack and the memory already used) would leave less than
/// the reserve, buffering is off for the rest of the run and the second note says
/// "No buffering override". Returns whether it switched buffering off.
bool CheckBufferingOverride(TPipelineState& state, TPipelineView& view, int frames);

/// The estimate CheckBufferingOverride compares, MB (rounded half to even, at least 0).
int BufferingNeedMB(int windowWidth, int windowHeight, int frames, std::int64_t usedBytes);

/// The two memory labels: "Mem. usage 12.3 %" and "(used 120 available 3000 MB )".
std::pair<std::string, std::string> MemoryLabels(const TMemoryStatus& status);

/// The values of BufferingMode: "No Buffering", "Buffering", and "Automatic", which the driver
/// turns into one of the other two for each recording (BufferingPays).
inline constexpr int BufferingOff = 0;
inline constexpr int BufferingOn = 1;
inline constexpr int BufferingAutomatic = 2;

/// What keeping a recording's prepared windows saves and costs, as measured on the machine that
/// runs it.
struct TBufferingCosts {
    /// Preparing one window again: reading the frame once more (from the page cache after the first
    /// pass), decoding it, any calibration and filters, and the cut.
    double PrepareSeconds = 0.0;
    /// The first touch of the fresh memory that holds one window (a window prepared again goes into
    /// memory in use already).
    double HoldSeconds = 0.0;
    /// Preparations of each frame that buffers spare the stages after the analysis (alignment and
    /// stacking; the reference's few frames are left out).
    double Rereads = 2.0;
};

/// Whether keeping the prepared windows saves more than it costs: the preparations spared take
/// longer than the fresh memory's first touch. On a SER or an uncompressed AVI a surface window is
/// nearly the whole frame and reading it again costs less than holding it (a 1280 x 960 8-bit lunar
/// run of 800 frames: 10.6 s and 2.4 GB buffered, 7.8 s and 0.26 GB not); compressed frames cost a
/// decode, calibration and the experimental filters a pass each. Whether the memory suffices is
/// CheckBufferingOverride's part.
[[nodiscard]] bool BufferingPays(const TBufferingCosts& costs);

/// Seconds per byte of fresh memory at its first touch on this machine: measured once per process
/// on 2 MB (512 pages, each faulted in), the faster of two tries; a few milliseconds where fresh
/// memory is slow.
double FirstTouchSecondsPerByte();

/// "Buffering" (1), "No Buffering" (0) or "Automatic" (2) from the "Memory Usage" menu:
/// invalidates the analysis.
void SetBufferingMode(TPipelineState& state, TPipelineView& view, int mode);

/// The 5-second memory timer: refreshes the labels and sets LowMemory when memory is short.
void MemoryTimerTick(TPipelineState& state, TPipelineView& view);

}  // namespace ph
