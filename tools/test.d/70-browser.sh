#!/usr/bin/env bash
# Browser mode end to end. The Linux program in browser mode drives Debian's Chromium through
# Playwright: the printed address opens the page, a rule made in the editor shows its tile, the
# program's events reach the pages, a page of another origin is refused, the exit question is
# asked in the page, and Ctrl+C stops cleanly; a repeating timer runs twice, a program started and
# ended under a unique name fires the rules that wait for it, and a second copy on the same folder
# hands over to the first and writes nothing. Then the Windows executable runs under Wine: it
# serves the page, answers a bridge call, and opens its address in Edge's app mode (a stand-in
# registered as msedge.exe). Screenshots go to artifacts/browser/. The server's own tests (the
# refused requests, events, the question) run with the native build's CTest tests.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

artifacts="$ROOT/artifacts/browser"
mkdir -p "$artifacts"
e2e="$ROOT/tests/e2e"

# Playwright from the committed lock file.
npm_install_locked "$e2e" || exit 1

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
configure "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=ON || exit 1
cmake --build "$native" --target morvenhalt -j "$JOBS" || exit 1
# No display: browser mode is for machines without one.
(unset DISPLAY WAYLAND_DISPLAY
    MORVENHALT_PROGRAM="$native/morvenhalt" MORVENHALT_ARTIFACTS="$artifacts" \
        node_tests browser browser.test.mjs) || status=1
(unset DISPLAY WAYLAND_DISPLAY
    MORVENHALT_PROGRAM="$native/morvenhalt" node_tests rules rules.test.mjs) || status=1
(unset DISPLAY WAYLAND_DISPLAY
    MORVENHALT_PROGRAM="$native/morvenhalt" node_tests copies copies.test.mjs) || status=1

windows="$ROOT/build/windows"
configure_windows "$windows" || exit 1
cmake --build "$windows" --target morvenhalt fake_edge -j "$JOBS" || exit 1

# A prefix of this tier's own: the test registers a stand-in Edge in it.
use_wine_prefix "$windows/browser-wine-prefix" || exit 1
trap 'wineserver -k >/dev/null 2>&1' EXIT
(unset DISPLAY; start_wineserver)
(unset DISPLAY
    WINE="$wine" MORVENHALT_WINDOWS_PROGRAM="$windows/morvenhalt.exe" \
        MORVENHALT_FAKE_EDGE="$windows/tests/start/fake_edge.exe" \
        node_tests browser-wine wine.test.mjs) || status=1
wineserver -k >/dev/null 2>&1

exit $status
