#!/usr/bin/env bash
# The Windows x64 build, cross-compiled with MinGW-w64, and its tests run under Wine: the engine
# tests (the other C++ runtime and clock) and the Win32 layer's own. Wine runs in a prefix of
# the build's own, made without a display; one wineserver serves the whole run, and the whole
# run shares one Xvfb display so the tray and the question box have somewhere to appear.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/windows"
configure_windows "$dir" || exit 1
cmake --build "$dir" -j "$JOBS" || exit 1
use_wine_prefix "$dir/wine-prefix" || exit 1

# Runs inside xvfb-run, whose /bin/sh does not pass exported bash functions on: a script text.
# Wine's services start there, on the display the tray and the question box need.
inner='
source "$ROOT/tools/lib.sh"
start_wineserver
run_ctest_stage windows "$dir" --timeout 300
status=$?
wineserver -k
wineserver -w
exit $status
'
export ROOT dir MORVENHALT_RESULTS

# Whatever happens, this prefix's wineserver does not outlive the tier.
trap 'wineserver -k >/dev/null 2>&1' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$inner"
