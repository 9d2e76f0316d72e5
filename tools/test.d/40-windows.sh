#!/usr/bin/env bash
# The Windows x64 build, cross-compiled with MinGW-w64, and its tests run under Wine: the engine
# tests (the other C++ runtime and clock) and the Win32 layer's own. Wine runs in a prefix of
# the build's own, made without a display; one wineserver serves the whole run, and the whole
# run shares one Xvfb display so the tray and the question box have somewhere to appear.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/windows"
prefix="$dir/wine-prefix"
mkdir -p "$dir"
cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
    -DMORVENHALT_WINEPREFIX="$prefix" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$JOBS" || exit 1

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)

# A stamp written once the prefix is whole, so an interrupted set-up is made again.
if [ ! -f "$prefix/.morvenhalt-ready" ]; then
    say "Making the Wine prefix $prefix"
    rm -rf "$prefix"
    # No display: nothing can pop up. No Mono or Gecko: nothing to download.
    (unset DISPLAY; WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=" wineboot -i) \
        >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log"; exit 1; }
    wineserver -w
    touch "$prefix/.morvenhalt-ready"
fi

# Runs inside xvfb-run, whose /bin/sh does not pass exported bash functions on: a script text.
inner='
source "$ROOT/tools/lib.sh"
# One wineserver for every test; without it each test would start and stop its own.
wineserver -p </dev/null >/dev/null 2>&1
# Wine starts its own services with the first program: let them start here, with no test'"'"'s
# output pipes to inherit and hold open.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
run_ctest_stage windows "$dir" --timeout 300
status=$?
wineserver -k
wineserver -w
exit $status
'
export ROOT dir wine MORVENHALT_RESULTS

# Whatever happens, this prefix's wineserver does not outlive the tier.
trap 'wineserver -k >/dev/null 2>&1' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$inner"
