/*
 * Serves page-rounded blocks out of large anonymous mappings and takes them back for reuse. The
 * free functions at the end forward to one allocator object, which looks for a chunk with room in
 * the list for the rounded size and maps a new chunk when there is none. ByBase owns the chunks
 * and finds the one behind an address, while BySize lists the same chunks by block size, so the
 * two maps must change together. One mutex covers both maps and the counters inside the chunks.
 */
#include "recordings/largeBlocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ph {

namespace {

constexpr std::size_t PageBytes = 4096;
constexpr std::size_t HugePageBytes = 2 * 1024 * 1024;
// Blocks of 256 KiB share a chunk by 256; a block above half the target gets a chunk to itself.
constexpr std::size_t ChunkTarget = 64 * 1024 * 1024;

// Blocks below Carved are either live or in Free, so Live plus the size of Free equals Carved.
struct TChunk {
    char* Base = nullptr;
    std::size_t MappedBytes = 0;
    std::size_t BlockBytes = 0;
    std::size_t Blocks = 0;
    std::size_t Carved = 0;  ///< blocks handed out at least once (the rest lie beyond)
    std::size_t Live = 0;
    std::vector<char*> Free;

    [[nodiscard]] bool HasRoom() const { return !Free.empty() || Carved < Blocks; }
};

class TLargeBlocks {
public:
    void* Take(std::size_t bytes)
    {
        // Rounds up to whole pages: 300000 bytes become 74 pages, 303104 bytes. The rounded size
        // is the key in BySize.
        const std::size_t blockBytes = (bytes + PageBytes - 1) / PageBytes * PageBytes;
        std::lock_guard guard(Lock);
        TChunk* chunk = nullptr;
        for (TChunk* c : BySize[blockBytes])
            if (c->HasRoom()) {
                chunk = c;
                break;
            }
        if (!chunk)
            chunk = Map(blockBytes);
        char* block;
        // Returned blocks go first, the latest one on top: their pages have probably been touched
        // already, while carving reaches into fresh ones.
        if (!chunk->Free.empty()) {
            block = chunk->Free.back();
            chunk->Free.pop_back();
        } else {
            block = chunk->Base + chunk->Carved * blockBytes;
            ++chunk->Carved;
        }
        ++chunk->Live;
        return block;
    }

    void Give(void* block) noexcept
    {
        std::lock_guard guard(Lock);
        // Finds the first chunk that begins beyond the block; the one before it holds the block,
        // even when the block lies exactly at its chunk's base.
        auto it = ByBase.upper_bound(static_cast<char*>(block));
        if (it == ByBase.begin())
            return;
        --it;
        TChunk* chunk = it->second.get();
        chunk->Free.push_back(static_cast<char*>(block));
        --chunk->Live;
        if (chunk->Live > 0)
            return;
        // One empty chunk per size stays for the next planes of that size; others go back.
        std::vector<TChunk*>& same = BySize[chunk->BlockBytes];
        const bool anotherEmpty =
            std::any_of(same.begin(), same.end(), [chunk](const TChunk* c) { return c != chunk && c->Live == 0; });
        if (!anotherEmpty)
            return;
        // The list entry goes first and the owning map entry last, because erasing from ByBase
        // destroys the TChunk that the steps between still read.
        same.erase(std::find(same.begin(), same.end(), chunk));
        ::munmap(chunk->Base, chunk->MappedBytes);
        ByBase.erase(it);
    }

    TLargeBlockUse Use()
    {
        std::lock_guard guard(Lock);
        TLargeBlockUse use;
        for (const auto& [base, chunk] : ByBase) {
            use.MappedBytes += chunk->MappedBytes;
            use.LiveBytes += chunk->Live * chunk->BlockBytes;
            ++use.Chunks;
        }
        return use;
    }

private:
    TChunk* Map(std::size_t blockBytes)
    {
        auto chunk = std::make_unique<TChunk>();
        chunk->BlockBytes = blockBytes;
        // At least one block, since the division gives 0 for blocks larger than the target.
        chunk->Blocks = std::max<std::size_t>(1, ChunkTarget / blockBytes);
        chunk->MappedBytes = (chunk->Blocks * blockBytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
        void* base = ::mmap(nullptr, chunk->MappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        // Where the kernel offers it, one fault maps 2 MiB; where it does not, nothing changes.
        ::madvise(base, chunk->MappedBytes, MADV_HUGEPAGE);
        chunk->Base = static_cast<char*>(base);
        TChunk* raw = chunk.get();
        BySize[blockBytes].push_back(raw);
        ByBase.emplace(raw->Base, std::move(chunk));
        return raw;
    }

    std::mutex Lock;
    std::map<char*, std::unique_ptr<TChunk>> ByBase;
    std::map<std::size_t, std::vector<TChunk*>> BySize;
};

TLargeBlocks& Blocks()
{
    // Never destroyed: planes in static storage may give their blocks back during exit.
    static TLargeBlocks* blocks = new TLargeBlocks;
    return *blocks;
}

}  // namespace

void* TakeLargeBlock(std::size_t bytes)
{
    return Blocks().Take(bytes);
}

void GiveLargeBlock(void* block, std::size_t) noexcept
{
    Blocks().Give(block);
}

TLargeBlockUse LargeBlockUse()
{
    return Blocks().Use();
}

}  // namespace ph
