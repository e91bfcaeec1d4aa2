/*
 * Serves decoded colour frames from a fixed set of slots shared between threads. AcquireFrame
 * looks in the map, otherwise claims a free slot, reads and calibrates into it and only then
 * registers it; ReleaseSlot undoes both the claim and the entry. MapLock guards the map, flags and
 * counters. Where both locks are held FrameLock is taken first, an order that must stay the same
 * everywhere to avoid deadlock.
 */
#include "recordings/imgBuffer.h"

#include <algorithm>

#include "recordings/errors.h"

namespace ph {

TImgBuffer::TImgBuffer(TTinyAvi& reader, std::mutex& frameLock, int capacity, TCalibration* calibration)
    : Reader(reader), FrameLock(frameLock), Calibration(calibration)
{
    const auto n = static_cast<std::size_t>(std::max(1, capacity));
    FrameMap.assign(n, TEntry{});
    Slots.resize(n);
    Taken.assign(n, false);
}

int TImgBuffer::FindFrame(int frame) const
{
    std::lock_guard guard(MapLock);
    for (const TEntry& e : FrameMap)
        if (e.CachedFrame == frame)
            return e.Slot;
    return -1;
}

int TImgBuffer::FreeSlots() const
{
    // Takes no lock itself: the callers already hold MapLock, which is not recursive.
    return static_cast<int>(std::count(Taken.begin(), Taken.end(), false));
}

int TImgBuffer::AcquireFrame(int frame, std::string& error)
{
    if (const int cached = FindFrame(frame); cached >= 0) {
        std::lock_guard guard(MapLock);
        ++HitCount;
        return cached;
    }
    std::unique_lock reading(FrameLock);
    std::size_t slot = 0;
    {
        std::lock_guard guard(MapLock);
        const auto free = std::find(Taken.begin(), Taken.end(), false);
        if (free == Taken.end())
            return NoFreeSlot;
        slot = static_cast<std::size_t>(free - Taken.begin());
        // Claiming the slot under MapLock keeps other callers off it while the read and the
        // calibration run without that lock.
        Taken[slot] = true;
        Peak = std::max(Peak, Capacity() - FreeSlots());
    }
    bool read = false;
    try {
        read = Reader.ReadRGBFrame(frame, Slots[slot]);
        if (!read)
            error = "the recording has no colour frame " + std::to_string(frame);
    } catch (const EPixelharvestError& e) {
        error = e.what();
    }
    reading.unlock();
    // Calibrated outside the frame lock: the slot is this caller's until it is registered.
    if (read && Calibration)
        CalibrateRGB(*Calibration, Slots[slot]);
    std::lock_guard guard(MapLock);
    // A failed read was never entered in FrameMap, so clearing the flag is enough to give the slot
    // back to the waiting callers.
    if (!read) {
        Slots[slot].Width = Slots[slot].Height = 0;
        Taken[slot] = false;
        Released.notify_all();
        return FrameUnreadable;
    }
    const auto entry =
        std::find_if(FrameMap.begin(), FrameMap.end(), [](const TEntry& e) { return e.CachedFrame < 0; });
    *entry = {frame, static_cast<std::int32_t>(slot)};  // as many entries as slots: one is unused
    ++LoadCount;
    return static_cast<int>(slot);
}

void TImgBuffer::ReleaseSlot(int slot)
{
    std::lock_guard reading(FrameLock);
    std::lock_guard guard(MapLock);
    const auto entry =
        std::find_if(FrameMap.begin(), FrameMap.end(), [slot](const TEntry& e) { return e.Slot == slot; });
    // This also covers a slot that is claimed but still loading: it has no entry yet and stays
    // taken.
    if (entry == FrameMap.end())
        return;
    // The arrays stay allocated: the next frame of this size is read without allocating.
    Slots[slot].Width = Slots[slot].Height = 0;
    Taken[slot] = false;
    *entry = TEntry{};
    Released.notify_all();
}

}  // namespace ph
