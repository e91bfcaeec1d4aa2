// Sensor pixels that frame preparation replaces, as listed in "deadPixels.txt".
#pragma once

#include <cstddef>

namespace ph {

/// A sensor pixel that frame preparation replaces.
struct TDeadPixel {
    int X = 0;
    int Y = 0;
    bool operator==(const TDeadPixel&) const = default;
};

inline constexpr std::size_t MaxDeadPixels = 1000;

}  // namespace ph
