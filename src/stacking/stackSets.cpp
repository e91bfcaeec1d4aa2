/*
 * Turns the chosen frame counts and percentages into last rank positions, counted from 0 with -1
 * for a set that is off, and names and clamps those settings.
 */
#include "stacking/stackSets.h"

#include <algorithm>
#include <cmath>

namespace ph {

TStackLimits ReadStackSets(const TOptions& options, int n)
{
    TStackLimits limits;
    for (int k = 0; k < 4; ++k) {
        limits.Last[k] = options.StackFrames[k] - 1;
        const double p = options.StackPercents[k];
        // 25 % of 10 frames gives 2.5, rounded to 2, so the last position is 1.
        limits.Last[4 + k] = static_cast<int>(std::nearbyint(p / 100.0 * n)) - 1;
    }
    int needed = *std::max_element(limits.Last.begin(), limits.Last.end());
    if (needed < 0)
        needed = 0;
    if (needed >= n)
        needed = n - 1;
    // With n = 0 the cap above leaves -1, which is raised to 0 here.
    limits.FramesNeeded = std::max(needed, 0);
    for (int group = 0; group < 2; ++group)
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                auto& wa = limits.Last[4 * group + a];
                auto& wb = limits.Last[4 * group + b];
                // Sets already off are passed over, so two zero fields are not marked as repeats.
                if (wa >= 0 && wa == wb) {
                    wb = -1;
                    limits.Repeated[4 * group + b] = true;
                }
            }
    return limits;
}

std::string StackSetTag(const TOptions& options, int k)
{
    if (k < 4)
        return "PX_f" + std::to_string(options.StackFrames[k]);
    return "PX_p" + std::to_string(options.StackPercents[k - 4]);
}

int ClampStackFrames(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, 0, 99999));
}

int ClampStackPercent(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, 0, 100));
}

}  // namespace ph
