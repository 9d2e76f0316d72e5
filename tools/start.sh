#!/usr/bin/env bash
# Sets the machine up, builds the program (Release) and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the window cannot open, and there is no browser mode yet." >&2
    exit 1
fi

bash "$ROOT/tools/setup.sh"
dir="$ROOT/build/native"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVENHALT_DESKTOP=ON >/dev/null
cmake --build "$dir" --target morvenhalt -j "$JOBS"
exec "$dir/morvenhalt" "$@"
