#!/usr/bin/env bash
# run-under-wine.sh WINE PROGRAM [ARGS...] runs a Windows test program under Wine: CTest's
# emulator for the Windows build.
#
# Debian's Wine has no preloader to keep the addresses a Windows process needs free before the
# Linux loader places anything there, so now and then, when many Wine programs start at once,
# Wine gives up before the program has run at all ("failed to map the shared user data", shown
# only with Wine's messages on). The test then fails at once with no output, for no fault of its
# own. A test program always prints before it does anything, so a failure with nothing on
# standard output is taken for that, and the program is started again, up to three times in all.
# Any other outcome is passed on as it came; the streams are passed on whole once the program
# ends, standard output first.
set -u
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
for attempt in 1 2 3; do
    "$wine" "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
        exit "$status"
    fi
    echo "Wine did not start ${1:-the program} (exit $status, nothing printed): starting it again" >&2
    cat "$err" >&2
done
