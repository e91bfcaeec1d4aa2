// Stack sets: up to four frame counts and four percentages of the frames, each producing one stack,
// and the frame limits they give the alignment and stacking stages.
#pragma once

#include <array>
#include <string>

#include "run/options.h"
#include "run/stackLimits.h"

namespace ph {

/// The limits for a recording of n frames. F sets stack their count, P sets round(p / 100 * n)
/// frames (ties to even); a later set of a group that repeats an earlier one is switched off.
TStackLimits ReadStackSets(const TOptions& options, int n);

/// The tag of set k (0..7) as output names carry it: "PX_f500", "PX_p10".
std::string StackSetTag(const TOptions& options, int k);

/// Field values clamped as the fields clamp them: counts to 0..99999, percentages to 0..100.
int ClampStackFrames(long long value);
int ClampStackPercent(long long value);

}  // namespace ph
