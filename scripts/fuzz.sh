#!/bin/bash
# Builds the libFuzzer targets (clang, ASan + UBSan, coverage over the whole core), writes their seed
# corpora from the test fixtures and runs each fuzzer.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER] [RUNS_PER_FUZZER] [FUZZER...]
# Defaults: 5 seconds, no run limit, every fuzzer. A fuzzer stops at whichever limit comes first.
# PH_FUZZ_TIMEOUT (seconds, default 10) is libFuzzer's limit for one input; it is wall time, so a
# campaign that shares the cores with other work needs a longer one to avoid false timeouts.
# Findings go to build/fuzz/findings/NAME/ and make the script fail; the corpora grow in
# build/fuzz/corpus/NAME/ from one run to the next. Needs the release build's ph_fuzz_seeds.
source "$(dirname "$0")/common.sh"
cd "$PH_ROOT"
seconds=${1:-5}
runs=${2:--1}
shift $(( $# > 2 ? 2 : $# )) || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(ser avi mjpeg fits bmp tif png jpg settings deadpixels aplist kernel)

# clang with its libFuzzer runtime, or nothing to do.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    echo "fuzz: clang++ with libFuzzer not found, fuzzers not run" >&2
    exit 0
fi
# PH_FUZZ_BUILD=Debug builds quicker and runs slower (the smoke run of run-tests.sh uses it).
build_type=${PH_FUZZ_BUILD:-RelWithDebInfo}
ph_tool_setup
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja "${PH_TOOL_ARGS[@]}" -DPH_FUZZ=ON -DPH_BUILD_GUI=OFF -DPH_BUILD_TESTS=OFF \
    -DPH_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
targets=()
for f in "${fuzzers[@]}"; do targets+=("fuzz_$f"); done
cmake --build build/fuzz --parallel "$(nproc)" --target "${targets[@]}" >/dev/null

build/release/tests/ph_fuzz_seeds build/fuzz/seeds
status=0
for f in "${fuzzers[@]}"; do
    corpus=build/fuzz/corpus/$f
    findings=build/fuzz/findings/$f
    mkdir -p "$corpus" "$findings"
    cp -n build/fuzz/seeds/"$f"/* "$corpus"/ 2>/dev/null || true
    log=build/fuzz/$f.log
    if build/fuzz/fuzz/fuzz_"$f" "$corpus" -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048 \
        -max_len=1048576 -timeout="${PH_FUZZ_TIMEOUT:-10}" -artifact_prefix="$findings"/ -print_final_stats=1 >"$log" 2>&1; then
        done_line=$(grep -E "^Done [0-9]+ runs" "$log" || true)
        echo "fuzz_$f: ${done_line:-finished}"
    else
        echo "fuzz_$f: FINDING (see $log and $findings/)" >&2
        grep -E "ERROR|SUMMARY|runtime error" "$log" | head -5 >&2
        status=1
    fi
done
exit $status
