/*
 * Reports a broken invariant on stderr and by exception, and keeps the first text until it is
 * fetched.
 */
#include "recordings/assertions.h"

#include <cstdio>
#include <mutex>

namespace ph {

namespace {

std::mutex BrokenLock;
std::string FirstBroken;

}  // namespace

void InvariantBroken(const char* condition, const char* file, int line)
{
    const std::string text = std::string(file) + ":" + std::to_string(line) + ": " + condition;
    std::fprintf(stderr, "Pixelharvest: an invariant of the program is broken at %s\n", text.c_str());
    {
        std::lock_guard guard(BrokenLock);
        // Later breaks don't replace the first, which may have caused them.
        if (FirstBroken.empty())
            FirstBroken = text;
    }
    throw EInvariantBroken("an invariant of the program is broken at " + text);
}

std::string TakeBrokenInvariant()
{
    std::lock_guard guard(BrokenLock);
    std::string text;
    // Swapping empties the store, so the next break is recorded again.
    text.swap(FirstBroken);
    return text;
}

}  // namespace ph
