#!/usr/bin/env bash
# Builds everything and runs every test: a release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the multi-threaded suites under
# ThreadSanitizer.
#   ./run-tests.sh           everything
#   ./run-tests.sh --quick   the house rules, the release build and its tests only (the edit-build-test loop)
# PH_WARNINGS_AS_ERRORS=ON (or CI=true) makes every warning an error.
source "$(dirname "$0")/scripts/common.sh"
cd "$PH_ROOT"
ph_install_packages "${PH_TEST_PACKAGES[@]}"

# The processing core must stay free of the window toolkit.
if grep -rn '#include <Q' src/recordings src/run src/analysis src/stacking src/driver; then
    echo "error: Qt include in the processing core" >&2
    exit 1
fi

# Folders include only the floors below them (scripts/check-layers.py declares the floors): an include
# sideways, upwards or round a cycle fails.
echo "== folder layering"
python3 scripts/check-layers.py --self-test >/dev/null
python3 scripts/check-layers.py

# The sources keep the layout of .clang-format (scripts/check-format.sh --fix applies it).
echo "== source layout"
scripts/check-format.sh

quick=false
[ "${1:-}" = "--quick" ] && quick=true
werror=${PH_WARNINGS_AS_ERRORS:-OFF}
[ "${CI:-}" = "true" ] && werror=ON

echo "== release build"
ph_build build/release -DCMAKE_BUILD_TYPE=Release -DPH_BUILD_TESTS=ON -DPH_BUILD_GUI=ON -DPH_WARNINGS_AS_ERRORS=$werror
(cd build/release && ctest --output-on-failure --parallel "$(nproc)")
if $quick; then
    echo "quick run: fuzzers, package, Slurm and sanitizers left out"
    exit 0
fi

# Every parser of outside input under libFuzzer for a few seconds, so that a regression shows here
# (longer runs: scripts/fuzz.sh SECONDS).
echo "== fuzz smoke"
PH_FUZZ_BUILD=Debug scripts/fuzz.sh 2

echo "== Debian package"
scripts/check-package.sh build/release

# stack --from-list --jobs-slot as a Slurm job array on a one-node cluster of this machine (about
# 10 s, 20 s more when Slurm and munge are first installed); it needs root, as the daemons do.
echo "== Slurm job array"
if [ "$(id -u)" -eq 0 ]; then
    scripts/slurm-check.sh build/release
else
    sudo scripts/slurm-check.sh build/release
fi

echo "== sanitizer build (address, undefined)"
# -O1 with line tables: reports keep their file and line, and the tests run twice as fast as at -O0.
ph_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPH_SANITIZE=address,undefined \
    -DPH_BUILD_BENCH=OFF -DPH_BUILD_GUI=ON -DPH_WARNINGS_AS_ERRORS=$werror
# The quality measurements on whole samples (colour, drizzle, calibration, excellent seeing, sub-pixel
# stacking, image folders) repeat stacking paths that smaller tests run under the sanitizers too;
# they run in the release build only, to keep the whole run short. The parameterised proof on mono,
# Bayer and excellent-seeing samples stays. The stacks that must not depend on the passes' direction
# are compared under ThreadSanitizer (scripts/tsan.sh), not here again.
sanitizer_skip='^(QualityProof\..*|ImageFolderStack\.FoldersOfImagesStackLikeTheSer|PassDirection\.StacksAreTheSame.*)$'
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --parallel "$(nproc)" \
        -E "$sanitizer_skip")

# The thread pool and the stages that share state between its threads, under ThreadSanitizer.
echo "== ThreadSanitizer"
scripts/tsan.sh
