// Sharpening kernels as ".acf" files: 27 big-endian signed 16-bit values (25 coefficients row by row,
// the divisor, the offset in 1/255 of full scale).
#pragma once

#include <string>

#include "run/options.h"
#include "stacking/finishing.h"

namespace ph {

/// Loads a kernel into the kernel fields of options. A missing, short or unreadable file changes
/// nothing and returns false.
bool LoadKernelFile(const std::string& fileName, TOptions& options);
/// Writes the kernel; false on any write error (no half-written file is left).
bool SaveKernelFile(const std::string& fileName, const TKernel& kernel, std::string& error);

}  // namespace ph
