#!/usr/bin/env bash
# Sets up the machine, builds every build and runs every test tier.
# Each tier is a script in tools/test.d, run in name order; each records how many of its tests
# passed and failed, and the last line adds them up.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash "$ROOT/tools/setup.sh" || { echo "0 passed, 1 failed"; exit 1; }

export MORVENHALT_RESULTS
MORVENHALT_RESULTS=$(mktemp)
mkdir -p "$ROOT/artifacts"

durations=()
for stage in "$ROOT"/tools/test.d/*.sh; do
    name=$(basename "$stage" .sh)
    if [ -n "${ONLY:-}" ] && [[ ! "$name" =~ $ONLY ]]; then continue; fi
    say "Test tier $name"
    before=$(wc -l <"$MORVENHALT_RESULTS")
    started=$SECONDS
    if ! bash "$stage"; then
        after=$(wc -l <"$MORVENHALT_RESULTS")
        # A tier that failed before it could count anything counts as one failure.
        [ "$after" -eq "$before" ] && record_counts "$name" 0 1
    fi
    durations+=("$(printf '  %-24s %6s s' "$name" $((SECONDS - started)))")
done

passed=0
failed=0
echo
echo "Summary by tier (passed, failed):"
while read -r name p f; do
    printf '  %-24s %6s %6s\n' "$name" "$p" "$f"
    passed=$((passed + p))
    failed=$((failed + f))
done <"$MORVENHALT_RESULTS"
rm -f "$MORVENHALT_RESULTS"
echo "Time by tier (the whole command: $SECONDS s):"
printf '%s\n' "${durations[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
