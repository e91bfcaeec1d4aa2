/*
 * Splits a row range into bands that the calling thread and its helpers claim from one atomic
 * counter until it passes the count, then joins the helpers.
 */
#include "restoration/rowBands.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace ph {

void ForEachBand(int count, int threads, const std::function<void(int first, int last)>& work)
{
    if (count <= 0)
        return;
    // Each thread needs at least 16 rows: 40 rows asked of 8 threads run on 2, and fewer than 32
    // stay on the caller.
    threads = std::clamp(threads, 1, std::max(1, count / 16));
    if (threads == 1) {
        work(0, count);
        return;
    }
    // Four bands per thread: small enough to even out, large enough that taking one costs nothing.
    const int band = std::max(1, (count + 4 * threads - 1) / (4 * threads));
    std::atomic<int> next{0};
    auto run = [&] {
        for (int first = next.fetch_add(band); first < count; first = next.fetch_add(band))
            work(first, std::min(count, first + band));
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (auto& helper : helpers)
        helper.join();
}

}  // namespace ph
