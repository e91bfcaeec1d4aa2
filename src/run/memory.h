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

/// Whether keeping the prepared windows of the open recording saves more than it costs. Preparing
/// a window again reads the frame from the file (from the page cache after the first pass) and cuts
/// it: cheap for a SER or an uncompressed AVI that our parser reads, whose surface windows are
/// nearly the whole frame, so that holding them costs as much fresh memory as the recording and
/// its first touch more time than reading again (a 1280 x 960 8-bit lunar run of 800 frames:
/// 10.6 s and 2.4 GB buffered, 7.8 s and 0.26 GB not). Planet windows are small and centring them
/// costs a pass over the frame, compressed frames a decode, calibration and the experimental
/// filters a pass each: there buffering pays.
[[nodiscard]] bool BufferingPays(const TPipelineState& state, const TOptions& options);

/// "Buffering" (1), "No Buffering" (0) or "Automatic" (2) from the "Memory Usage" menu:
/// invalidates the analysis.
void SetBufferingMode(TPipelineState& state, TPipelineView& view, int mode);

/// The 5-second memory timer: refreshes the labels and sets LowMemory when memory is short.
void MemoryTimerTick(TPipelineState& state, TPipelineView& view);

}  // namespace ph
