#!/usr/bin/env bash
# The native Linux build and every CTest test of it: engine, platform, tray, shell. Tests that
# need an X display run on a private Xvfb display.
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
