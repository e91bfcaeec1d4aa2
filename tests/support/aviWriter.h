// Tiny AVI files made in code: one video stream of given frame chunks, indexed by 'idx1' (absolute
// or relative to 'movi') or by an OpenDML super index with several standard indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ph::test {

enum class TAviIndex {
    Idx1Relative,
    Idx1Absolute,
    OpenDml
};

struct TAviSpec {
    int Width = 4;
    int Height = 2;  ///< written into the bitmap header; negative = top-down rows
    int BitCount = 8;
    std::string Handler = "Y800";                   ///< stream handler; "" writes the code 0
    std::string Compression = "Y800";               ///< bitmap compression; "" writes BI_RGB (0)
    std::vector<std::vector<std::uint8_t>> Frames;  ///< each frame's chunk data
    TAviIndex Index = TAviIndex::Idx1Relative;
    int StandardIndexes = 2;        ///< OpenDML: frames split over this many standard indexes
    std::int32_t TotalFrames = -1;  ///< main header's total frames; -1 = the number of frames
    bool AudioStreamFirst = false;  ///< an audio stream list before the video one
    /// OpenDML: each later part opens with a JUNK chunk of this many bytes (even), written as a hole
    /// of a sparse file by WriteSparseAviFile, so that frames lie beyond 4 GiB at no cost.
    std::uint64_t GapBeforeLaterParts = 0;
};

/// The file as bytes.
std::vector<std::uint8_t> AviBytes(const TAviSpec& spec);
void WriteAviFile(const std::string& fileName, const TAviSpec& spec);
/// The file with its gaps as holes (a sparse file).
void WriteSparseAviFile(const std::string& fileName, const TAviSpec& spec);

}  // namespace ph::test
