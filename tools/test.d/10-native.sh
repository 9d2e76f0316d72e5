#!/usr/bin/env bash
# The native Linux build and every CTest test of it: engine, platform, tray, shell. Tests that
# need an X display run on a private Xvfb display. Then the configure step itself: a checkout
# without its page or its icons must stop there and say what is missing (one test each).
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/native"
configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
cmake --build "$dir" -j "$JOBS" || exit 1
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
        "source '$ROOT/tools/lib.sh'; run_ctest_stage native '$dir' --timeout 300"
else
    run_ctest_stage native "$dir" --timeout 300
fi
status=$?

# refused NAME MISSING [CMAKE ARGS...]: configures a copy of the committed tree without the file
# MISSING (nothing left out when empty), which must fail with a message naming what is missing.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/committed" "$scratch/empty-page"
(cd "$ROOT" && git ls-files -z | xargs -0 cp --parents -t "$scratch/committed")
passed=0
failed=0
refused() {
    local name=$1 missing=$2
    shift 2
    local tree="$scratch/tree"
    rm -rf "$tree"
    cp -a "$scratch/committed" "$tree"
    [ -n "$missing" ] && rm -f "$tree/$missing"
    if ! cmake -S "$tree" -B "$tree/build" -DMORVENHALT_TESTS=OFF "$@" >"$scratch/log" 2>&1 &&
        grep -q "CMake Error" "$scratch/log" &&
        grep -qF "${missing:-MORVENHALT_PAGE_DIR}" "$scratch/log"; then
        echo "PASS configure refuses $name"
        passed=$((passed + 1))
    else
        echo "FAIL configure did not refuse $name:"
        tail -n 20 "$scratch/log"
        failed=$((failed + 1))
    fi
}
refused "a checkout without the page" frontend/package.json
refused "a checkout without the logo" art/logo.svg
refused "a checkout without the icon renderer" tools/make-icons.sh
refused "a page folder without index.html" "" -DMORVENHALT_PAGE_DIR="$scratch/empty-page"
record_counts configure "$passed" "$failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
