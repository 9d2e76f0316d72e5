#!/usr/bin/env bash
# Sets the machine up, builds the program (Release) and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): starting in browser mode; open the address it prints in a browser." >&2
    mode=(--browser)
fi

bash "$ROOT/tools/setup.sh"
dir="$ROOT/build/release"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVENHALT_DESKTOP=ON >/dev/null
cmake --build "$dir" --target morvenhalt -j "$JOBS"
exec "$dir/morvenhalt" "${mode[@]}" "$@"
