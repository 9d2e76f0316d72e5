#!/usr/bin/env bash
# The page end to end in the real desktop program: under Xvfb, with temporary APPDATA, XDG and
# HOME folders, a rule is made, switched, fired, repeated and deleted through clicks and typing,
# the settings are saved and the light theme outlives a restart. Screenshots of the main view in
# both themes, the editor and the settings dialog, and the driver's log, go to artifacts/page-e2e/.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

dir="$ROOT/build/native"
configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
cmake --build "$dir" --target morvenhalt -j "$JOBS" || exit 1

artifacts="$ROOT/artifacts/page-e2e"
mkdir -p "$artifacts"
counts=$(mktemp)
xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 "$ROOT/tests/e2e/page_e2e.py" \
    --program "$dir/morvenhalt" --artifacts "$artifacts" --counts "$counts"
status=$?
passed=0
failed=1
read -r passed failed <"$counts" || true
rm -f "$counts"
record_counts page-e2e "$passed" "$failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
