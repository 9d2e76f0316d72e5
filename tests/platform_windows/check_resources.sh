#!/usr/bin/env bash
# The linked executable, looked at from outside: wrestool must list an icon group, six icons,
# the manifest and the version block.
# Usage: check_resources.sh WRESTOOL EXE
set -euo pipefail
wrestool=$1
exe=$2
listing=$("$wrestool" --list "$exe")
echo "$listing"
status=0
expect() {
    local what=$1 count=$2 pattern=$3
    local found
    found=$(grep -cE -- "$pattern" <<<"$listing" || true)
    if [ "$found" -ne "$count" ]; then
        echo "expected $count $what, found $found" >&2
        status=1
    fi
}
expect "icon group" 1 '--type=14 '
expect "icons" 6 '--type=3 '
expect "manifest" 1 '--type=24 '
expect "version block" 1 '--type=16 '
exit $status
