// Where the gradient-energy maps of frames whose windows are not kept wait for the local ranking:
// a temporary file (removed by the system when it is closed), one slot per frame. A long recording
// stacked without buffering would otherwise keep some 18 KB per frame in memory (a GB for 56 000
// frames of a 400 x 400 window) between the analysis and the local ranking, and for every later
// stack run on the same analysis.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "run/frames.h"

namespace ph {

class TContrastStore {
public:
    TContrastStore() = default;
    ~TContrastStore();
    TContrastStore(const TContrastStore&) = delete;
    TContrastStore& operator=(const TContrastStore&) = delete;

    /// Stores frame's map (its HalfWidth x HalfHeight cells). Maps of another size than those stored
    /// so far start the store afresh. False when the file cannot be made or written; thread-safe.
    bool Put(int frame, const TContrastImg& contrast);
    /// Reads frame's map as it was stored last into contrast (HalfWidth, HalfHeight and Map; the
    /// column and row energies are not stored). False when the store cannot read it. Thread-safe.
    bool Get(int frame, TContrastImg& contrast) const;
    /// Gives the file back.
    void Clear();

private:
    mutable std::mutex Lock;  ///< guards opening and resizing; reads and writes of slots go at once
    std::FILE* File = nullptr;
    std::int32_t HalfWidth = 0;
    std::int32_t HalfHeight = 0;
};

}  // namespace ph
