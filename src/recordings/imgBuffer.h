// The frame cache of colour stacking: a few decoded colour frames shared by the stacking jobs. A
// frame enters when the first job needs it and leaves when its last alignment point is stacked;
// there is no eviction, so a job that needs a new frame while every slot is taken waits for a
// release. A slot keeps its sample arrays when freed, so the next frame is read without allocating.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/calibration.h"
#include "recordings/imageRecords.h"
#include "recordings/tinyAvi.h"

namespace ph {

class TImgBuffer {
public:
    static constexpr int DefaultCapacity = 20;
    /// AcquireFrame: every slot is taken; try again after a release.
    static constexpr int NoFreeSlot = -1;
    /// AcquireFrame: the reader could not deliver the frame; nothing was cached.
    static constexpr int FrameUnreadable = -2;

    /// reader and frameLock: the open recording and the lock that serialises every access to it;
    /// calibration (optional): the masters applied to every frame read.
    TImgBuffer(TTinyAvi& reader, std::mutex& frameLock, int capacity = DefaultCapacity,
               TCalibration* calibration = nullptr);
    TImgBuffer(const TImgBuffer&) = delete;
    TImgBuffer& operator=(const TImgBuffer&) = delete;

    [[nodiscard]] int Capacity() const { return static_cast<int>(Slots.size()); }
    /// The slot that holds frame, or -1.
    [[nodiscard]] int FindFrame(int frame) const;
    /// The slot holding frame (relative to the open range), read into a free slot when not cached;
    /// NoFreeSlot or FrameUnreadable (with the reader's reason in error). Callers serialise calls
    /// for one frame (the stacking jobs hold that frame's lock).
    int AcquireFrame(int frame, std::string& error);
    /// Like AcquireFrame, but waits for a release while every slot is taken, as long as keepWaiting()
    /// says so (checked at least every 20 ms).
    template <typename Predicate> int AcquireFrameWaiting(int frame, std::string& error, Predicate keepWaiting)
    {
        int slot = AcquireFrame(frame, error);
        while (slot == NoFreeSlot && keepWaiting()) {
            std::unique_lock lock(MapLock);
            Released.wait_for(lock, std::chrono::milliseconds(20), [&] { return FreeSlots() > 0; });
            lock.unlock();
            slot = AcquireFrame(frame, error);
        }
        return slot;
    }
    /// Frees a slot and its entry; nothing happens for a slot no frame occupies.
    void ReleaseSlot(int slot);
    /// The cached colour frame of a slot returned by AcquireFrame (valid until its release).
    [[nodiscard]] const TImgWordRGB& Frame(int slot) const { return Slots[slot]; }

    /// Requests answered from the cache and frames read, for the hit rate.
    [[nodiscard]] std::int64_t Hits() const { return HitCount; }
    [[nodiscard]] std::int64_t Loads() const { return LoadCount; }
    /// The most slots held at once so far.
    [[nodiscard]] int PeakSlots() const { return Peak; }

private:
    struct TEntry {
        std::int32_t CachedFrame = -1;
        std::int32_t Slot = -1;
    };
    [[nodiscard]] int FreeSlots() const;

    TTinyAvi& Reader;
    std::mutex& FrameLock;
    TCalibration* Calibration = nullptr;
    mutable std::mutex MapLock;  ///< the frame map, the slot flags and the counters
    std::condition_variable Released;
    std::vector<TEntry> FrameMap;
    std::vector<TImgWordRGB> Slots;
    std::vector<bool> Taken;
    std::int64_t HitCount = 0;
    std::int64_t LoadCount = 0;
    int Peak = 0;
};

}  // namespace ph
