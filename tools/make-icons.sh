#!/usr/bin/env bash
# Renders the one logo picture (art/logo.svg) into every raster form the program uses:
#   OUTDIR/logo-256.png ... logo-16.png   the page, the window and the tray
#   OUTDIR/morvenhalt.ico                 the Windows program file (256, 128, 64, 48, 32, 16)
# Usage: tools/make-icons.sh OUTDIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_svg="$here/art/logo.svg"
out=$1
sizes=(256 128 64 48 32 16)

for tool in rsvg-convert icotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (Debian packages librsvg2-bin and icoutils)" >&2
        exit 1
    fi
done

mkdir -p "$out"
# Render into a scratch folder and move the results in at the end, so an interrupted run never
# leaves a half-written picture for the page build to pick up.
scratch=$(mktemp -d "$out/.icons.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

pngs=()
for size in "${sizes[@]}"; do
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
        --format png --output "$scratch/logo-$size.png" "$source_svg"
    pngs+=("$scratch/logo-$size.png")
done
# The 256 picture is stored PNG-compressed, as Windows expects for that size; the rest as bitmaps.
icotool --create --output "$scratch/morvenhalt.ico" \
    --raw="$scratch/logo-256.png" "${pngs[@]:1}"

for file in "$scratch"/*; do
    mv -f "$file" "$out/"
done
