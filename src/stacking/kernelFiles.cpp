/*
 * Reads and writes sharpening kernels as fixed 54-byte files; loading fills the raw option fields,
 * which ReadKernel clamps later, while saving takes an already built kernel.
 */
#include "stacking/kernelFiles.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "recordings/fileCommit.h"

namespace ph {

bool LoadKernelFile(const std::string& fileName, TOptions& options)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::uint8_t bytes[54];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    int values[27];
    for (int i = 0; i < 27; ++i) {
        const int u = (bytes[2 * i] << 8) | bytes[2 * i + 1];
        // Restores the sign of a 16-bit word: 65535 becomes -1.
        values[i] = u > 10000 ? u - 65536 : u;
    }
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            options.KernelFields[r][c] = values[5 * r + c];
    options.KernelScale = values[25];
    options.KernelOffset = values[26];
    return true;
}

bool SaveKernelFile(const std::string& fileName, const TKernel& kernel, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&](int v) {
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    };
    for (const auto& row : kernel.Kernel)
        for (int v : row)
            put(v);
    put(kernel.Divisor);
    // Undoes ReadKernel's division by 255; rounding matters because the float bias of an offset
    // such as 10 may land just below the whole number, which the cast alone would cut to 9.
    put(static_cast<int>(std::nearbyint(kernel.Bias * 255.0)));
    return WriteWholeFile(fileName, std::string(bytes.begin(), bytes.end()), error);
}

}  // namespace ph
