#!/usr/bin/env bash
# Browser mode end to end. The Linux program in browser mode drives Debian's Chromium through
# Playwright: the printed address opens the page, a rule made in the editor shows its tile, the
# program's events reach the pages, a page of another origin is refused, the exit question is
# asked in the page, and Ctrl+C stops cleanly; a second copy on the same folder hands over to the
# first and writes nothing. Then the Windows executable runs under Wine: it serves the page,
# answers a bridge call, and opens its address in Edge's app mode (a stand-in registered as
# msedge.exe). Screenshots go to artifacts/browser/. The server's own tests (the
# refused requests, events, the question) run with the native build's CTest tests.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

artifacts="$ROOT/artifacts/browser"
mkdir -p "$artifacts"
e2e="$ROOT/tests/e2e"

# Playwright from the committed lock file, installed again only when the lock changed.
stamp="$e2e/node_modules/.morvenhalt-lock"
sum=$(sha256sum "$e2e/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error) || exit 1
    echo "$sum" >"$stamp"
fi

# node_tests STAGE FILE [node options...]: runs one test file, records its counts from the TAP
# report, and prints the readable report.
node_tests() {
    local stage=$1 file=$2
    shift 2
    local tap="$artifacts/$stage.tap"
    (cd "$e2e" && node --test --test-timeout=300000 "$@" \
        --test-reporter=spec --test-reporter-destination=stdout \
        --test-reporter=tap --test-reporter-destination="$tap" "$file")
    local status=$?
    local passed failed
    passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$tap" | tail -n 1)
    failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$tap" | tail -n 1)
    if [ -z "$passed" ]; then
        record_counts "$stage" 0 1
        return 1
    fi
    # A run that counted no failure but still failed (a hook, a timed-out file) is one failure.
    [ "$status" -ne 0 ] && [ "${failed:-0}" -eq 0 ] && failed=1
    record_counts "$stage" "$passed" "${failed:-0}"
    [ "$status" -eq 0 ]
}

status=0

native="$ROOT/build/native"
cmake -S "$ROOT" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=ON \
    >"$native.configure.log" 2>&1 || { cat "$native.configure.log"; exit 1; }
cmake --build "$native" --target morvenhalt -j "$JOBS" || exit 1
# No display: browser mode is for machines without one.
(unset DISPLAY WAYLAND_DISPLAY
    MORVENHALT_PROGRAM="$native/morvenhalt" MORVENHALT_ARTIFACTS="$artifacts" \
        node_tests browser browser.test.mjs) || status=1
(unset DISPLAY WAYLAND_DISPLAY
    MORVENHALT_PROGRAM="$native/morvenhalt" node_tests copies copies.test.mjs) || status=1

windows="$ROOT/build/windows"
mkdir -p "$windows"
cmake -S "$ROOT" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
    -DMORVENHALT_WINEPREFIX="$windows/wine-prefix" >"$windows.configure.log" 2>&1 ||
    { cat "$windows.configure.log"; exit 1; }
cmake --build "$windows" --target morvenhalt fake_edge -j "$JOBS" || exit 1

# A prefix of this tier's own: the test registers a stand-in Edge in it.
export WINEPREFIX="$windows/browser-wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "Making the Wine prefix $WINEPREFIX"
    (unset DISPLAY; WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml=" wineboot -i) \
        >"$windows/browser-wineboot.log" 2>&1 || { cat "$windows/browser-wineboot.log"; exit 1; }
    wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1' EXIT
wineserver -p </dev/null >/dev/null 2>&1
# Wine's own services start with the first program: here, not holding a test's output pipes.
(unset DISPLAY; "$wine" cmd /c exit </dev/null >/dev/null 2>&1)
(unset DISPLAY
    WINE="$wine" MORVENHALT_WINDOWS_PROGRAM="$windows/morvenhalt.exe" \
        MORVENHALT_FAKE_EDGE="$windows/tests/start/fake_edge.exe" \
        node_tests browser-wine wine.test.mjs) || status=1
wineserver -k >/dev/null 2>&1

exit $status
