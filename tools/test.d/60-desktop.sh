#!/usr/bin/env bash
# The real desktop program end to end: started under Xvfb with temporary APPDATA, XDG and HOME
# folders and driven through WebKitWebDriver. The screenshot and the driver's log go to
# artifacts/desktop/. MORVENHALT_MEASURE=1 also measures memory, idle CPU and the bridge's round
# trip (about 80 s more) into artifacts/desktop/figures.txt.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/native"
configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=ON || exit 1
cmake --build "$dir" --target morvenhalt -j "$JOBS" || exit 1

artifacts="$ROOT/artifacts/desktop"
mkdir -p "$artifacts"
counts=$(mktemp)
measure=()
[ "${MORVENHALT_MEASURE:-0}" = 1 ] && measure=(--measure)
xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 "$ROOT/tests/e2e/desktop_e2e.py" \
    --program "$dir/morvenhalt" --artifacts "$artifacts" --counts "$counts" "${measure[@]}"
status=$?
passed=0
failed=0
read -r passed failed <"$counts" || true
rm -f "$counts"

# The install target puts the program, its desktop entry and its icon where a desktop finds them.
prefix=$(mktemp -d)
if cmake --install "$dir" --prefix "$prefix/usr" >/dev/null &&
    [ -x "$prefix/usr/bin/morvenhalt" ] &&
    [ -f "$prefix/usr/share/icons/hicolor/256x256/apps/morvenhalt.png" ] &&
    desktop-file-validate "$prefix/usr/share/applications/morvenhalt.desktop"; then
    echo "PASS the install target installs the program, its desktop entry and its icon"
    passed=$((passed + 1))
else
    echo "FAIL the install target"
    failed=$((failed + 1))
    status=1
fi
rm -rf "$prefix"
record_counts desktop "$passed" "$failed"
exit $status
