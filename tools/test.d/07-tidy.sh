#!/usr/bin/env bash
# clang-tidy's bug-prone, performance and a few modernising checks on the engine.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/tidy"
cmake -S "$ROOT" -B "$dir" -DMORVENHALT_DESKTOP=OFF -DMORVENHALT_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
log="$dir/tidy.log"
if ls "$ROOT"/backend/app/*.cpp | xargs -P "$JOBS" -n 1 clang-tidy --quiet --extra-arg=-Wno-unknown-warning-option -p "$dir" >"$log" 2>&1; then
    echo "clang-tidy found nothing in the engine."
    record_counts tidy 1 0
else
    grep -E 'warning:|error:' "$log" | sort -u >&2
    record_counts tidy 0 1
    exit 1
fi
