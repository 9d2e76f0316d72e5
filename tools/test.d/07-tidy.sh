#!/usr/bin/env bash
# clang-tidy's bug-prone, performance and a few modernising checks (.clang-tidy) on every C++
# file of the program: the engine, the platform layer, the tray, the shell and its hosts, the
# start and main.cpp. The Linux files are checked with the compile commands of the desktop
# build; the Windows files with those of the MinGW-w64 cross build, which clang parses for the
# same target against MinGW's own C++ library. Tests are not checked. Each file counts as one.
# bugprone-reserved-identifier is left out (.clang-tidy): it took a fifth of every file's time,
# walking each declaration of the system headers, and in our code it only ever found the names
# Windows gives the types behind its handles.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT" || exit 1

linux="$ROOT/build/tidy"
windows="$ROOT/build/tidy-windows"
configure "$linux" -DMORVENHALT_DESKTOP=ON -DMORVENHALT_TESTS=OFF || exit 1
configure "$windows" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DMORVENHALT_DESKTOP=OFF -DMORVENHALT_TESTS=OFF || exit 1
# The Wayland protocols' headers are made at build time, and the Linux files include them.
cmake --build "$linux" --target morvenhalt_wayland_protocols -j "$JOBS" >"$linux.protocols.log" 2>&1 ||
    { cat "$linux.protocols.log"; exit 1; }

# MinGW's C++ library lives where clang does not look for it by itself. Win32 hands pointers
# over as integers (LPARAM, GWLP_USERDATA) by its design, so the check against integer to
# pointer casts has nothing to say to the Windows files.
mingw_cxx=$(x86_64-w64-mingw32-g++-posix -print-file-name=include/c++)
windows_args=(--checks=-performance-no-int-to-ptr
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
    "--extra-arg=-isystem$mingw_cxx" "--extra-arg=-isystem$mingw_cxx/x86_64-w64-mingw32"
    "--extra-arg=-isystem$mingw_cxx/backward")

# tidy_files BUILD [CLANG-TIDY ARGS...] checks the files named on standard input, in parallel,
# and prints "pass FILE", or "fail FILE" followed by the findings.
tidy_files() {
    local build=$1
    shift
    xargs -P "$JOBS" -n 1 bash -c '
        file=${!#}
        if output=$(clang-tidy --quiet --extra-arg=-Wno-unknown-warning-option -p "$0" \
            "${@:1:$#-1}" "$file" 2>&1); then
            echo "pass $file"
        else
            echo "fail $file"
            grep -E -A3 "(warning|error):" <<<"$output" | sed "s/^/    /"
        fi' "$build" "$@"
}

results=$(
    git ls-files 'backend/*.cpp' main.cpp | grep -v '_windows\.cpp$' | tidy_files "$linux"
    git ls-files 'backend/*_windows.cpp' | tidy_files "$windows" "${windows_args[@]}"
)
grep -v '^pass ' <<<"$results" >&2
passed=$(grep -c '^pass ' <<<"$results")
failed=$(grep -c '^fail ' <<<"$results")
echo "clang-tidy: $passed files pass, $failed have findings"
record_counts tidy "$passed" "$failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
