#!/usr/bin/env bash
# The engine tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; with them the shell's (the bridge, the call workers, the close path) and
# browser mode's (its server over real loopback sockets), whose threads meet the engine's.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

status=0
for sanitizer in address thread; do
    dir="$ROOT/build/$sanitizer"
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
        -DMORVENHALT_SANITIZE="$sanitizer" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; status=1; continue; }
    cmake --build "$dir" --target engine_tests shell_tests start_tests browser_parts_tests \
        browser_server_tests -j "$JOBS" || { status=1; continue; }
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest_stage "$sanitizer" "$dir" -L 'engine|shell|browser' || status=1
done
exit $status
