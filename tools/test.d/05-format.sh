#!/usr/bin/env bash
# Every C++ file of ours is formatted by the committed .clang-format.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"

unformatted=()
while IFS= read -r file; do
    [ -f "$file" ] || continue
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files '*.cpp' '*.h' '*.hpp' | grep -vE '(^|/)(third_party|vendor)/')

if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'Not formatted by .clang-format (run clang-format -i):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    record_counts format 0 1
    exit 1
fi
echo "All C++ files are formatted."
record_counts format 1 0
