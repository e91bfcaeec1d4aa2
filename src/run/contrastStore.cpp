/*
 * Keeps the maps in a temporary file where a frame's slot starts at its index times the slot size,
 * so frames can be stored in any order and overwritten in place. The mutex covers the file handle
 * and the common map size; the transfers run outside it, with positioned reads and writes that
 * share no file position.
 */
#include "run/contrastStore.h"

#include <cerrno>

#include <unistd.h>

namespace ph {

namespace {

/// Reads or writes all of count bytes at offset, again after a signal or a short transfer.
template <typename TTransfer, typename TBytes>
bool TransferAll(TTransfer transfer, int file, TBytes* bytes, std::size_t count, off_t offset)
{
    while (count > 0) {
        const ssize_t done = transfer(file, bytes, count, offset);
        if (done < 0 && errno == EINTR)
            continue;
        // On reading, 0 means the end of the file, as for a frame beyond the last slot written;
        // trying again would never end.
        if (done <= 0)
            return false;
        bytes += done;
        count -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

/// Bytes of one frame's slot: its map of w x h cells.
std::size_t SlotBytes(int w, int h)
{
    return sizeof(float) * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

}  // namespace

TContrastStore::~TContrastStore()
{
    Clear();
}

void TContrastStore::Clear()
{
    std::lock_guard guard(Lock);
    if (File)
        std::fclose(File);
    File = nullptr;
    HalfWidth = HalfHeight = 0;
}

bool TContrastStore::Put(int frame, const TContrastImg& contrast)
{
    // The transfer takes a full slot from the map, so its real size must match the stated one.
    if (frame < 0 || contrast.HalfWidth <= 0 || contrast.HalfHeight <= 0 ||
        contrast.Map.Width() != contrast.HalfWidth || contrast.Map.Height() != contrast.HalfHeight)
        return false;
    int file = -1;
    {
        std::lock_guard guard(Lock);
        // One slot size fixes every offset, so maps of two sizes cannot share a file; the earlier
        // maps are dropped.
        if (File && (contrast.HalfWidth != HalfWidth || contrast.HalfHeight != HalfHeight)) {
            std::fclose(File);
            File = nullptr;
        }
        if (!File) {
            File = std::tmpfile();
            if (!File)
                return false;
            HalfWidth = contrast.HalfWidth;
            HalfHeight = contrast.HalfHeight;
        }
        file = ::fileno(File);
    }
    const std::size_t slotBytes = SlotBytes(contrast.HalfWidth, contrast.HalfHeight);
    // A 67 x 67 map of 4-byte floats takes 17956 bytes, so frame 3 starts at byte 53868.
    return TransferAll(::pwrite, file, reinterpret_cast<const char*>(contrast.Map.data()), slotBytes,
                       static_cast<off_t>(slotBytes * static_cast<std::size_t>(frame)));
}

bool TContrastStore::Get(int frame, TContrastImg& contrast) const
{
    int file = -1;
    {
        std::lock_guard guard(Lock);
        if (!File || frame < 0)
            return false;
        file = ::fileno(File);
        contrast.HalfWidth = HalfWidth;
        contrast.HalfHeight = HalfHeight;
    }
    // The map needs room for the whole slot before the read. If that read fails, the size fields
    // have already changed.
    contrast.Map.Resize(contrast.HalfWidth, contrast.HalfHeight);
    const std::size_t slotBytes = SlotBytes(contrast.HalfWidth, contrast.HalfHeight);
    return TransferAll(::pread, file, reinterpret_cast<char*>(contrast.Map.data()), slotBytes,
                       static_cast<off_t>(slotBytes * static_cast<std::size_t>(frame)));
}

}  // namespace ph
