# Shared helpers for the set-up, start and test scripts. Sourced, never run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf '==> %s\n' "$*"; }

# project_version prints the program's one version: project(VERSION) in the top CMakeLists.txt.
project_version() {
    sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# record_counts STAGE PASSED FAILED appends one line to the results file of this test run.
record_counts() {
    printf '%s %s %s\n' "$1" "$2" "$3" >>"${MORVENHALT_RESULTS:?}"
}

# ctest_counts LOGFILE prints "PASSED FAILED" read from CTest's summary line.
ctest_counts() {
    local line total failed
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
    if [ -z "$line" ]; then
        echo "0 1"
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    echo "$((total - failed)) $failed"
}

# run_ctest_stage STAGE BUILD_DIR [ctest args...] runs CTest and records its counts.
run_ctest_stage() {
    local stage=$1 dir=$2
    shift 2
    local log="$dir/ctest-$stage.log"
    (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@") 2>&1 | tee "$log"
    read -r passed failed < <(ctest_counts "$log")
    record_counts "$stage" "$passed" "$failed"
    [ "$failed" -eq 0 ]
}

# The test builds' RelWithDebInfo: optimised as the sanitizers advise and enough for the real
# program's tests, with line tables for stack traces. Against -O2 with full debug information it
# takes a third less time to compile, which is what a two-core machine spends most of its run on.
# The packages' own builds (tools/package.sh) stay Release.
TEST_BUILD_FLAGS="-O1 -g1 -DNDEBUG"

# configure DIR [CMAKE ARGS...] configures the build in DIR, its output in DIR.configure.log;
# printed only when configuring fails.
configure() {
    local dir=$1
    shift
    mkdir -p "$dir"
    cmake -S "$ROOT" -B "$dir" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$TEST_BUILD_FLAGS" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$TEST_BUILD_FLAGS" "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"
        return 1
    }
}

# configure_windows DIR configures the Windows x64 build in DIR, cross-compiled with MinGW-w64;
# CTest runs its tests under Wine in the prefix DIR/wine-prefix.
configure_windows() {
    configure "$1" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=OFF \
        -DMORVENHALT_WINEPREFIX="$1/wine-prefix"
}

# wine_program prints the Wine loader for 64-bit programs: Debian 12 has no wine64 on PATH.
wine_program() {
    if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64; else command -v wine; fi
}

# make_wine_prefix PREFIX LOG makes a Wine prefix at PREFIX unless a whole one is there already:
# the stamp is written last, so an interrupted set-up is made again. It is made without a display
# (nothing can pop up), without Mono and Gecko (nothing to download), without Wine's menu builder
# (it writes desktop entries into the home folder), and with a home folder of its own beside it,
# so that the prefix's Desktop and Documents do not lead into the real user's home.
make_wine_prefix() {
    local prefix=$1 log=$2
    [ -f "$prefix/.morvenhalt-ready" ] && return 0
    say "Making the Wine prefix $prefix"
    rm -rf "$prefix" "$prefix-home"
    if ! (
        unset DISPLAY WAYLAND_DISPLAY
        mkdir -p "$prefix-home"
        export WINEPREFIX="$prefix" WINEDEBUG=-all HOME="$prefix-home"
        WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree,mshtml=" wineboot -i &&
            wineserver -w
    ) >"$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
    touch "$prefix/.morvenhalt-ready"
}

# use_wine_prefix PREFIX makes every later Wine call of this shell use PREFIX (made by
# make_wine_prefix when it is not whole), with Wine's own messages off, no crash debugger (a
# crashing program's exit code stays what it says) and no menu builder (a Start menu entry would
# become a desktop entry in the home folder), and sets $wine to the 64-bit loader.
use_wine_prefix() {
    local prefix=$1
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d"
    wine=$(wine_program)
    export wine
    mkdir -p "$(dirname "$prefix")"
    make_wine_prefix "$prefix" "$prefix.wineboot.log"
}

# start_wineserver keeps one wineserver for the prefix until `wineserver -k` (without it every
# program would start and stop its own), and starts Wine's own services now, so they do not
# inherit and hold open a test's output pipes.
start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
}

# npm_install_locked DIR installs DIR's npm packages from its committed lock file, and again only
# when the lock has changed since.
npm_install_locked() {
    local dir=$1 stamp sum
    stamp="$dir/node_modules/.morvenhalt-lock"
    sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ] && return 0
    say "Installing the npm packages of ${dir#"$ROOT"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || return 1
    echo "$sum" >"$stamp"
}

mkdir -p "$ROOT/build"
