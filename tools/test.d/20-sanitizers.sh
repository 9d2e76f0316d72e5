#!/usr/bin/env bash
# The tests of the engine, the shell (the bridge, the call workers and the close path), the tray
# model, browser mode (its server over real loopback sockets) and the Wayland protocols' clients
# against the stand-in compositor again, under AddressSanitizer + UndefinedBehaviorSanitizer and
# under ThreadSanitizer: most of the program's threads live there. The desktop window and the
# other platform tests on the real machine are left to the native tier.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

status=0
for sanitizer in address thread; do
    dir="$ROOT/build/$sanitizer"
    # Unoptimised: the sanitizers find the same faults at -O0, and their builds, most of a small
    # machine's time in this tier, compile about an eighth faster than at -O1.
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" \
        -DMORVENHALT_SANITIZE="$sanitizer" || { status=1; continue; }
    cmake --build "$dir" --target sanitized_tests -j "$JOBS" || { status=1; continue; }
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest_stage "$sanitizer" "$dir" -L 'engine|shell|tray|browser|compositor' --timeout 300 ||
        status=1
done
exit $status
