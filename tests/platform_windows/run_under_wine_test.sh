#!/usr/bin/env bash
# The Windows tests' Wine launcher against a stand-in for Wine: a start that Wine gave up on (a
# failure with nothing printed) is made again, up to three starts; anything else is the test's own
# outcome and is passed on after one start.
# Usage: run_under_wine_test.sh PATH/TO/run-under-wine.sh
set -u
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in counts its starts and then does what its first argument says, given the count.
cat >"$work/wine" <<'STAND_IN'
#!/usr/bin/env bash
count_file=$(dirname "$0")/starts
starts=$(($(cat "$count_file" 2>/dev/null || echo 0) + 1))
echo "$starts" >"$count_file"
case $1 in
silent-once) [ "$starts" -ge 2 ] && { echo "ran"; exit 0; }; echo "err: no shared data" >&2; exit 1 ;;
always-silent) exit 5 ;;
fails-with-output) echo "Running main()"; echo "a failure" >&2; exit 1 ;;
passes) shift; printf '<%s>' "$@"; echo; cat; exit 0 ;;
esac
STAND_IN
chmod +x "$work/wine"

failures=0
# mode | arguments after it | expected status | expected starts | expected standard output
while IFS='|' read -r mode arguments status starts output; do
    rm -f "$work/starts"
    # shellcheck disable=SC2086 # the table's arguments are words
    actual_output=$(echo "from stdin" | bash "$launcher" "$work/wine" "$mode" $arguments 2>"$work/err")
    actual_status=$?
    actual_starts=$(cat "$work/starts")
    if [ "$actual_status" != "$status" ] || [ "$actual_starts" != "$starts" ] ||
        [ "$actual_output" != "$(printf '%b' "$output")" ]; then
        echo "FAILED $mode: status $actual_status (wanted $status), starts $actual_starts" \
            "(wanted $starts), output '$actual_output' (wanted '$output')"
        sed 's/^/    stderr: /' "$work/err"
        failures=$((failures + 1))
    fi
done <<'CASES'
silent-once||0|2|ran
always-silent||5|3|
fails-with-output||1|1|Running main()
passes|a b|0|1|<a><b>\nfrom stdin
CASES

# A start made again says so, with what Wine printed; the test's own failure keeps its stderr.
rm -f "$work/starts"
bash "$launcher" "$work/wine" silent-once >/dev/null 2>"$work/err"
if ! grep -q "starting it again" "$work/err" || ! grep -q "err: no shared data" "$work/err"; then
    echo "FAILED: the start made again is not told"
    failures=$((failures + 1))
fi
bash "$launcher" "$work/wine" fails-with-output >/dev/null 2>"$work/err"
[ "$(cat "$work/err")" = "a failure" ] ||
    { echo "FAILED: the test's stderr is not passed on as it was"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
