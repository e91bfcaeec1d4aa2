// Rows of an image shared among a few threads: the one way the finishing kernels run in parallel.
#pragma once

#include <functional>

namespace ph {

/// Calls work(first, last) over bands of the rows 0..count-1 (last excluded) on up to threads
/// threads (the calling thread is one of them) and returns when every band is done. Bands are taken
/// in turn from a shared counter, so a slow band does not hold the others back. work must only write
/// what belongs to its own rows.
void ForEachBand(int count, int threads, const std::function<void(int first, int last)>& work);

}  // namespace ph
