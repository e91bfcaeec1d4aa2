// Fixtures made in code: a fresh temporary folder per test and tiny SER files, well-formed or
// deliberately broken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/imageRecords.h"
#include "recordings/serFormat.h"

namespace ph::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    [[nodiscard]] const std::string& Path() const { return Folder; }
    /// Path + "/" + name.
    [[nodiscard]] std::string File(const std::string& name) const { return Folder + "/" + name; }

private:
    std::string Folder;
};

/// A header for width x height frames of the given depth, colour id and frame count.
TSerHeader MakeSerHeader(int width, int height, int depth, int frameCount, int colorId = 0);

/// Sample bytes of one frame: 1 byte per sample for depth <= 8, otherwise 2 bytes least significant
/// first (or most significant first when msbFirst).
std::vector<std::uint8_t> FrameBytes(const std::vector<std::uint16_t>& samples, int depth, bool msbFirst = false);

/// Writes the header, then every frame's samples, then extra bytes (a trailer or garbage).
void WriteSerFile(const std::string& fileName, const TSerHeader& header,
                  const std::vector<std::vector<std::uint16_t>>& frames, bool msbFirst = false,
                  const std::vector<std::uint8_t>& extra = {});

/// Makes the SER file (no trailer) count frames long by repeating its frames in turn: a long
/// recording for a run that must last, without generating every frame.
void RepeatSerFrames(const std::string& fileName, int count);

/// Writes raw bytes to a file.
void WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes);

/// A memory figure of this process from /proc/self/status in bytes: "VmRSS" (resident now) or
/// "VmHWM" (the peak so far); 0 where there is none.
std::int64_t ProcessMemoryBytes(const std::string& key);

/// A width x height plane with every sample equal to value.
TImgWord FlatPlane(int width, int height, std::uint16_t value);

/// A frame of count samples all equal to value, with sample 0 set to first.
std::vector<std::uint16_t> Flat(std::size_t count, std::uint16_t value, std::uint16_t first);

}  // namespace ph::test
