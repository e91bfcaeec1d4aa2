#!/bin/bash
# The thread pool, analysis, stacking and driver suites under ThreadSanitizer; the first race ends the
# run with its report.   scripts/tsan.sh [--all]
# Without --all the stacking suite runs its multi-threaded stage tests only (surface stabilisation,
# alignment, mono and colour stacking, unreadable frames, passes either way); its quality proofs
# take 8 minutes under the sanitizer.
# ./run-tests.sh runs it without --all (about 3 minutes with the build).
source "$(dirname "$0")/common.sh"
cd "$PH_ROOT"
suites=(run_tests driver_tests analysis_tests stacking_tests)
# -O1 with line tables only: reports keep their file and line, the build takes a third less time.
ph_tool_setup
cmake -S . -B build/tsan -G Ninja "${PH_TOOL_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DPH_SANITIZE=thread -DPH_BUILD_GUI=OFF -DPH_BUILD_BENCH=OFF -DPH_BUILD_TESTS=ON >/dev/null
cmake --build build/tsan --parallel "$(nproc)" --target "${suites[@]}" >/dev/null
filter='Surface*:TruncatedRecording*:SaveStack.*:StackSets.*:PassDirection.*-SurfaceEndToEnd.StackPassesTheQualityProof'
[ "${1:-}" = "--all" ] && filter='*'
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for suite in "${suites[@]}"; do
    f='*'
    [ "$suite" = stacking_tests ] && f=$filter
    build/tsan/tests/$suite --gtest_filter="$f" --gtest_brief=1
done
echo "ThreadSanitizer: no race in the pool, analysis, stacking and driver suites"
