// MJPG frames: AVI motion JPEG pictures often leave out the Huffman tables and rely on the default
// ones of the JPEG standard (ITU-T T.81 Annex K.3); they are put back before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

/// The DHT segment with the four default tables: FF C4, length 418, then luminance DC, chrominance
/// DC, luminance AC and chrominance AC, each as 16 code-length counts and its symbols.
extern const std::uint8_t DefaultHuffmanTables[420];

/// Whether the JPEG stream has a DHT segment of its own before its scan.
bool HasHuffmanTables(const std::uint8_t* data, std::size_t length);

/// The frame as a complete JPEG stream: unchanged when it has tables of its own, otherwise with
/// DefaultHuffmanTables inserted after the first marker segment that follows the start of image.
std::vector<std::uint8_t> CompleteMjpegFrame(const std::uint8_t* data, std::size_t length);

/// Decodes a JPEG stream to 8-bit B, G, R triples, rows top first. False with a message when the
/// data is not a JPEG picture the decoder reads. grey (optional) tells a one-channel JPEG.
[[nodiscard]] bool DecodeJpegBgr(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& bgr,
                                 int& width, int& height, std::string& error, bool* grey = nullptr);

}  // namespace ph
