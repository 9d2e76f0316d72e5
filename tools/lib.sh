# Shared helpers for the set-up, start and test scripts. Sourced, never run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf '==> %s\n' "$*"; }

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
mkdir -p "$ROOT/build"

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
