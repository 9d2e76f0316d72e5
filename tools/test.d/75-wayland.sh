#!/usr/bin/env bash
# The desktop program on a Wayland session: Debian's weston with its headless backend (no X
# display), a private session bus with no tray host and no desktop services. The idle and
# display services of GNOME and KDE are checked against stand-ins by the platform tests; this
# tier checks the window, the bridge and the close path without a tray. weston's log and the
# driver's go to artifacts/wayland/.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/native"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=ON \
    >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --target morvenhalt -j "$JOBS" || exit 1

artifacts="$ROOT/artifacts/wayland"
mkdir -p "$artifacts"
counts=$(mktemp)
/usr/bin/python3 "$ROOT/tests/e2e/wayland_e2e.py" --program "$dir/morvenhalt" \
    --artifacts "$artifacts" --counts "$counts"
status=$?
passed=0
failed=1
read -r passed failed <"$counts" || true
rm -f "$counts"
record_counts wayland "$passed" "$failed"
exit $status
