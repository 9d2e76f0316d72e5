#!/usr/bin/env bash
# Puts cpp-httplib's whole header-only httplib.h into OUTDIR, for the Windows build.
#   bash tools/httplib-source.sh OUTDIR
# Debian's libcpp-httplib-dev ships the header split from its code, which is built into a Linux
# library; a MinGW build needs the whole header, and that is in the same Debian source package.
# It is fetched with apt-get source at the version of the installed package, with Debian's
# patches applied, through an apt state of its own: the machine's package lists stay as they are.
set -euo pipefail
out=${1:?usage: httplib-source.sh OUTDIR}

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/parts"

# The machine's own package sources, as source-package entries.
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed -E 's/^Types:.*/Types: deb-src/' "$list" >"$work/parts/$(basename "$list")"
done
: >"$work/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -nE 's/^deb[[:space:]]+(.*)$/deb-src \1/p' "$list" >>"$work/sources.list"
done

apt_options=(
    -o Dir::Etc::SourceList="$work/sources.list"
    -o Dir::Etc::SourceParts="$work/parts"
    -o Dir::State::Lists="$work/lists"
    -o Dir::Cache::Archives="$work/archives"
    -o APT::Sandbox::User=root
)
# An entry of another vendor may have no source packages: that alone is no failure.
apt-get "${apt_options[@]}" update -qq >"$work/update.log" 2>&1 || true
if ! (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq \
    "cpp-httplib${version:+=$version}" >"$work/source.log" 2>&1); then
    cat "$work/update.log" "$work/source.log" >&2
    echo "cannot fetch the source package of cpp-httplib" >&2
    exit 1
fi
dpkg-source --no-check -x "$work"/cpp-httplib_*.dsc "$work/src" >/dev/null
mkdir -p "$out"
cp "$work/src/httplib.h" "$out/httplib.h.part"
mv "$out/httplib.h.part" "$out/httplib.h"
echo "cpp-httplib ${version:-newest}: $out/httplib.h"
