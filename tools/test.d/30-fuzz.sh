#!/usr/bin/env bash
# The file loaders under libFuzzer for a bounded number of runs from a corpus of real files. Any
# crash, leak, sanitizer report or a file that does not read back as written fails the tier.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/fuzz"
CXX=clang++ configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
    -DMORVENHALT_TESTS=OFF -DMORVENHALT_FUZZ=ON || exit 1
cmake --build "$dir" --target loaders_fuzz -j "$JOBS" || exit 1

mkdir -p "$ROOT/artifacts"
work=$(mktemp -d)
cp "$ROOT"/fuzz/corpus/* "$work/"
if "$dir/fuzz/loaders_fuzz" -runs="${FUZZ_RUNS:-100000}" -max_len=4096 -seed=1 \
    -artifact_prefix="$ROOT/artifacts/fuzz-" "$work" 2>"$dir/fuzz.log"; then
    tail -n 3 "$dir/fuzz.log"
    record_counts fuzz 1 0
    rm -rf "$work"
else
    tail -n 40 "$dir/fuzz.log"
    record_counts fuzz 0 1
    rm -rf "$work"
    exit 1
fi
