#!/usr/bin/env bash
# Builds the program (Release) and WebKit's floor page, then measures what each costs under a
# private Xvfb display. Prints figures; exits 0 whatever they are.
#   bash benchmarks/desktop/run.sh [--settle S] [--seconds S]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/lib.sh"

dir="$ROOT/build/bench-desktop"
mkdir -p "$dir"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVENHALT_DESKTOP=ON \
    -DMORVENHALT_TESTS=OFF >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 0; }
cmake --build "$dir" --target morvenhalt -j "$JOBS" >"$dir.build.log" 2>&1 ||
    { tail -n 30 "$dir.build.log"; exit 0; }
# shellcheck disable=SC2046
cc -O2 -o "$dir/floor_page" "$here/floor_page.c" $(pkg-config --cflags --libs webkit2gtk-4.1) ||
    exit 0
xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 "$here/desktop_cost.py" \
    --program "$dir/morvenhalt" --floor "$dir/floor_page" "$@"
exit 0
