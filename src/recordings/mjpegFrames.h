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

/// Whether a JPEG stream of length bytes can hold a width x height picture at all: Huffman coding
/// needs a bit for every 8 x 8 block at the least (arithmetic coding is not judged).
bool JpegDataCanHoldPicture(const std::uint8_t* data, std::size_t length, int width, int height);

/// Decodes a JPEG stream to 8-bit B, G, R triples, rows top first. False with a message when the
/// data is not a JPEG picture the decoder reads, or far too short for the picture its header
/// claims (a few hundred bytes that claim millions of pixels: the decoder would spend seconds making
/// up the whole picture). grey (optional) tells a one-channel JPEG.
[[nodiscard]] bool DecodeJpegBgr(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& bgr,
                                 int& width, int& height, std::string& error, bool* grey = nullptr);

}  // namespace ph
