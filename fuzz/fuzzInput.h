// The fuzzers' input as a file: the parsers read files, so each input is written to one file of
// this process (in /dev/shm when there is one, so nothing touches a disk) and parsed from there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "recordings/errors.h"
#include "recordings/tinyAvi.h"

namespace ph::fuzz {

inline std::string InputFile(const char* extension, const std::uint8_t* data, std::size_t size)
{
    static const std::string folder =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string name = folder + "/pixelharvest-fuzz-" + std::to_string(getpid()) + extension;
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    return name;
}

/// Reads the first and the last frame of an opened recording in mono and in colour; read errors
/// raise the message the user sees, which is what a damaged file should do.
inline void ReadEnds(TTinyAvi& reader)
{
    TImgWord mono;
    TImgWordRGB colour;
    for (const int f : {0, reader.FrameCount() - 1}) {
        try {
            (void)reader.ReadMonoFrame(f, mono);
            (void)reader.ReadRGBFrame(f, colour);
        } catch (const EPixelharvestError&) {
        }
    }
}

inline std::string Text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace ph::fuzz
