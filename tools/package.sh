#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   deb       morvenhalt_<version>-1_amd64.deb, the Debian package
#   windows   Morvenhalt-<version>-windows-x64.zip (portable) and ...-windows-x64-setup.exe (NSIS)
#   all       both (the default)
# Release builds in build/release and build/windows-release by default; MORVENHALT_LINUX_BUILD and
# MORVENHALT_WINDOWS_BUILD name other build folders (the test tiers' own, which are reused as they
# were configured). MORVENHALT_SKIP_SETUP=1 skips installing what the machine lacks.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

what=${1:-all}
case "$what" in
deb | windows | all) ;;
*)
    echo "usage: $0 [deb|windows|all]" >&2
    exit 2
    ;;
esac

packages="$ROOT/build/packages"
linux_build=$(realpath -m "${MORVENHALT_LINUX_BUILD:-$ROOT/build/release}")
windows_build=$(realpath -m "${MORVENHALT_WINDOWS_BUILD:-$ROOT/build/windows-release}")

[ "${MORVENHALT_SKIP_SETUP:-0}" = 1 ] || bash "$ROOT/tools/setup.sh"
mkdir -p "$packages"

# configure DIR ARGS...: a new build folder gets ARGS; an existing one keeps its own settings.
configure() {
    local dir=$1
    shift
    if [ -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" >"$dir.package-configure.log" 2>&1
    else
        mkdir -p "$dir"
        cmake -S "$ROOT" -B "$dir" "$@" >"$dir.package-configure.log" 2>&1
    fi || {
        cat "$dir.package-configure.log" >&2
        return 1
    }
}

# cpack_into DIR GENERATOR: packs DIR's install tree with CPack and moves the result into packages.
cpack_into() {
    local dir=$1 generator=$2
    local scratch="$dir/cpack"
    rm -rf "$scratch"
    (cd "$dir" && cpack -G "$generator" -B "$scratch" >"$scratch.log" 2>&1) || {
        cat "$scratch.log" >&2
        return 1
    }
    local file
    for file in "$scratch"/*.deb "$scratch"/*.zip; do
        [ -f "$file" ] || continue
        mv -f "$file" "$packages/"
        echo "$packages/$(basename "$file")"
    done
}

if [ "$what" = deb ] || [ "$what" = all ]; then
    say "The Debian package, from $linux_build"
    configure "$linux_build" -DCMAKE_BUILD_TYPE=Release -DMORVENHALT_DESKTOP=ON
    cmake --build "$linux_build" --target morvenhalt -j "$JOBS"
    rm -f "$packages"/morvenhalt_*.deb
    cpack_into "$linux_build" DEB
fi

if [ "$what" = windows ] || [ "$what" = all ]; then
    say "The Windows zip and installer, from $windows_build"
    configure "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DMORVENHALT_DESKTOP=OFF -DMORVENHALT_TESTS=OFF
    cmake --build "$windows_build" --target morvenhalt windows_installer -j "$JOBS"
    rm -f "$packages"/Morvenhalt-*-windows-x64*
    cpack_into "$windows_build" ZIP
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
    installer="$windows_build/packaging/Morvenhalt-$version-windows-x64-setup.exe"
    cp -f "$installer" "$packages/"
    echo "$packages/$(basename "$installer")"
fi
