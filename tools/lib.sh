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
mkdir -p "$ROOT/build"
