// The interface between the recording reader and the codec module: the part of the program that
// links FFmpeg's libraries, loaded only when a recording needs it (FFmpeg and the hundred-odd
// libraries it pulls in take about 90 ms to load, which every run would otherwise pay at start).
// Plain C types only, so that the module and the program need not share a C++ runtime's layouts.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr int PhCodecApiVersion = 1;

struct TPhCodecApi {
    int Version;
    /// Opens the first video stream of fileName and indexes its frames; nullptr with a message.
    void* (*Open)(const char* fileName, char* error, std::size_t errorSize);
    void (*Close)(void* codec);
    int (*FrameCount)(const void* codec);
    int (*Width)(const void* codec);
    int (*Height)(const void* codec);
    /// Whether the stream has a key frame to start decoding from.
    int (*HasKeyFrame)(const void* codec);
    const char* (*CodecName)(const void* codec);
    /// Frame i as Width x Height B, G, R triples into bgr (bytes long); 0 with a message.
    int (*ReadFrameBgr)(void* codec, int i, std::uint8_t* bgr, std::size_t bytes, char* error, std::size_t errorSize);
};

/// The module's one exported symbol.
const TPhCodecApi* PhCodecApi();
}

/// The module's file name and where it lies relative to the folder of the running program (the
/// build tree keeps the same layout as an installation).
inline constexpr const char* PhCodecModuleName = "libpixelharvest_codec.so";
inline constexpr const char* PhCodecModuleFolder = "../lib/pixelharvest";
