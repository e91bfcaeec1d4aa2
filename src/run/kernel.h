// The 5 x 5 sharpening kernel of the finished copies, as read from its fields or a kernel file.
#pragma once

#include <array>

namespace ph {

/// The sharpening kernel.
struct TKernel {
    std::array<std::array<int, 5>, 5> Kernel{};  ///< coefficients, -999..999
    int Divisor = 1;                             ///< 1..9999
    float Bias = 0.0f;                           ///< in units of full scale, -39.21..39.21
    bool operator==(const TKernel&) const = default;
};

}  // namespace ph
