// Memory for large image planes. Frame windows are allocated by the thousand and, with buffering,
// kept for the whole run; taken page by page from the system, every 4 KiB of them costs a page
// fault on first touch, and plain vectors zero them once more before they are overwritten. Blocks
// of 256 KiB and more are therefore carved from chunks mapped with transparent huge pages (one
// fault per 2 MiB), and blocks given back are reused for the next plane of the same size. A chunk
// whose blocks are all free is returned to the system, except one per block size kept for reuse.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace ph {

inline constexpr std::size_t LargeBlockMinimum = 256 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every plane comes from the heap, where overruns are caught.
inline constexpr bool UseLargeBlocks = false;
#else
inline constexpr bool UseLargeBlocks = true;
#endif

/// A block of at least bytes (>= LargeBlockMinimum), aligned to 4 KiB; throws std::bad_alloc.
void* TakeLargeBlock(std::size_t bytes);
/// Gives back a block taken with the same size.
void GiveLargeBlock(void* block, std::size_t bytes) noexcept;

struct TLargeBlockUse {
    std::size_t MappedBytes = 0;  ///< address space held in chunks
    std::size_t LiveBytes = 0;    ///< blocks in use
    std::size_t Chunks = 0;
};
TLargeBlockUse LargeBlockUse();

/// The allocator of image planes: large blocks from the chunks above, small ones from the heap.
/// Elements are default-initialised (not zeroed): the plane decides what new samples hold.
template <typename T> struct TPlaneAllocator {
    using value_type = T;

    TPlaneAllocator() = default;
    template <typename U> TPlaneAllocator(const TPlaneAllocator<U>&) noexcept { }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (UseLargeBlocks && bytes >= LargeBlockMinimum)
            return static_cast<T*>(TakeLargeBlock(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (UseLargeBlocks && bytes >= LargeBlockMinimum)
            GiveLargeBlock(p, bytes);
        else
            ::operator delete(p);
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const TPlaneAllocator<U>&) const noexcept { return true; }
};

}  // namespace ph
