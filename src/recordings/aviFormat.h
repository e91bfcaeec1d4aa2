// AVI recordings: the RIFF walk that finds the video stream's format and the position of every
// frame (OpenDML super index or the legacy 'idx1' index), and the frame format codes.
//
// On disk (little-endian): chunk = id (4) size (4) data, padded to an even size; 'RIFF' and 'LIST'
// chunks carry a 4-byte type after the size, counted in it.
//   RIFF 'AVI '
//     LIST 'hdrl'
//       'avih' (56): total frames @16, streams @24, width @32, height @36
//       LIST 'strl' (per stream)
//         'strh': type @0 ('vids'), handler @4
//         'strf': BITMAPINFOHEADER (40): width @4, height @8 (< 0: top-down), bit count @14,
//                 compression @16
//         ['indx' super index: longs per entry @8 (4), entries in use @12; entries of 16 bytes at
//                 @32: offset (8), size (4), duration (4)]
//     LIST 'movi': '00dc' / '00db' frame chunks (standard indexes 'ix00' between them in OpenDML)
//     'idx1': entries of 16 bytes: chunk id, flags, offset (absolute or from 'movi'), size
//   RIFF 'AVIX' ... (OpenDML: further 'movi' lists beyond the first RIFF)
// A standard index: 32-byte header (longs per entry @8 = 2, entries in use @12, base offset @20,
// 64 bits), then entries of 8 bytes: offset from the base to the frame data (4), size (4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/largeFile.h"

namespace ph {

/// Frame format codes of an AVI video stream.
enum TAviFormat : int {
    AviNone = 0,
    AviY800 = 1,     ///< 8 bits per pixel, rows top first ("Y8", "Y800", "GREY", "BY8")
    AviBmp = 2,      ///< bitmap rows ("BMP")
    AviDib = 3,      ///< bitmap rows ("DIB")
    AviRaw = 4,      ///< bitmap rows (handler code 0)
    AviBitmap8 = 6,  ///< 8-bit bitmap rows, bottom row first (a bitmap format whose frames hold a byte per pixel)
    AviUyvy = 15,    ///< packed 4:2:2, U Y V Y
    AviYuy2 = 16,    ///< packed 4:2:2, Y U Y V
    AviI420 = 17,    ///< planar 4:2:0, Y then U then V
    AviYv12 = 18,    ///< planar 4:2:0, Y then V then U
    AviMjpg = 19,    ///< every frame a JPEG picture
};

/// What ParseAvi learns about a recording.
struct TAviLayout {
    int Width = 0, Height = 0;  ///< from the main header
    int StreamCount = 0;
    int BitmapWidth = 0, BitmapHeight = 0;  ///< from the bitmap header, the height as its absolute value
    bool TopDown = false;                   ///< the stored height was negative
    int BitCount = 0;
    std::uint32_t Compression = 0;
    int PixelFormat = AviNone;
    bool IsYuv = false;
    std::string FourCC;                      ///< the codec name, trimmed and upper-cased
    std::vector<std::int64_t> FrameOffsets;  ///< file position of every frame's chunk header
    std::int32_t FrameSize = 0;              ///< the frame chunk size of the index (uncompressed frames all have it)
    std::int64_t MoviPosition = 0;           ///< position of the first 'movi' list's type field
    int FileFrameCount = 0;
    std::string IndexKind;  ///< "OpenDML", "idx1 absolute" or "idx1 relative to movi"
};

/// The codec name of a four-character code: its bytes in file order, upper-cased, with leading and
/// trailing blanks and control characters removed.
std::string FourCCText(std::uint32_t code);

/// Walks the RIFF structure of file. False with a message naming the problem and its file position
/// when the file is not an AVI this parser reads (the caller then tries the codec library).
[[nodiscard]] bool ParseAvi(const TLargeFile& file, TAviLayout& layout, std::string& error);

/// The byte distance between stored rows for bytesPerPixel when the frame size may reveal row
/// padding of 8, 4 or 2 bytes.
int AviRowStride(const TAviLayout& layout, int bytesPerPixel);

}  // namespace ph
