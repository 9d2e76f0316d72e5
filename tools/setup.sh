#!/usr/bin/env bash
# Installs whatever this machine lacks to build, run and test Morvenhalt.
# Safe to run again: it installs only what is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

wanted=()
for list in "$ROOT"/tools/deps/*.apt; do
    [ -f "$list" ] || continue
    while read -r pkg _; do
        [ -z "$pkg" ] || [ "${pkg:0:1}" = "#" ] && continue
        wanted+=("$pkg")
    done <"$list"
done
command -v node >/dev/null 2>&1 || wanted+=(nodejs npm)

missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "Installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    for attempt in 1 2 3 4 5; do
        if as_root apt-get update -qq && as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
            break
        fi
        [ "$attempt" -eq 5 ] && { echo "apt-get failed" >&2; exit 1; }
        say "apt-get failed (another apt run may hold the lock); retrying"
        sleep 10
    done
fi

# The page's packages come from its committed lock file.
npm_install_locked "$ROOT/frontend"
