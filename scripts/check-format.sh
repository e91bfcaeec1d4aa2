#!/usr/bin/env bash
# The sources keep the layout of .clang-format: lists the files that do not (and how to fix them)
# and fails. With --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
# One clang-format for every file: its complaints name the files that differ.
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
    printf '%s\n' "$report" | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u |
        sed 's/^/not formatted: /' >&2
    echo "scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
