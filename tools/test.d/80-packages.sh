#!/usr/bin/env bash
# The packages as a user meets them. The Debian package is built from the native build, looked
# into, checked by lintian, unpacked into a throwaway root (with CI=true also installed on the
# machine with apt and removed again) and its program started in browser mode. The Windows zip and
# installer are built from the Windows build; the installer runs silently under Wine in a prefix
# of this tier's own, the installed program serves its page, and the silent uninstaller takes
# everything of the program away but the user's files. Logs go to artifacts/packages/.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

artifacts="$ROOT/artifacts/packages"
rm -rf "$artifacts"
mkdir -p "$artifacts"
packages="$ROOT/build/packages"
native="$ROOT/build/native"
windows="$ROOT/build/windows"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
deadline=${MORVENHALT_PACKAGE_DEADLINE:-120}

passed=0
failed=0
# check NAME COMMAND...: one test. Its output goes to the tier's log, and is shown when it fails.
check() {
    local name=$1
    shift
    local out="$scratch/check.out"
    if "$@" >"$out" 2>&1; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        sed 's/^/    /' "$out"
        failed=$((failed + 1))
    fi
    { echo "== $name"; cat "$out"; } >>"$artifacts/checks.log"
}
finish() {
    record_counts packages "$passed" "$failed"
    echo "packages: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# same_lines FILE LINE...: FILE holds exactly these lines, in any order; says which differ.
same_lines() {
    local file=$1
    shift
    printf '%s\n' "$@" | sort >"$scratch/wanted"
    sort "$file" | diff -u --label wanted --label found "$scratch/wanted" -
}

# wait_for_address OUT PID: prints the address the program printed into OUT, once it has.
wait_for_address() {
    local out=$1 pid=$2 address i
    for ((i = 0; i < deadline * 2; i++)); do
        address=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/\?key=[0-9a-f]+' "$out" | head -n 1)
        if [ -n "$address" ]; then
            echo "$address"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the program ended before it printed an address" >&2
            return 1
        fi
        sleep 0.5
    done
    echo "the program printed no address within $deadline s" >&2
    return 1
}

# page_loads ADDRESS: the page behind the printed address answers 200 with an HTML page.
page_loads() {
    local body="$scratch/page.html" status
    status=$(curl -sS --max-time 30 -o "$body" -w '%{http_code}' "$1") || return 1
    echo "GET $1: HTTP $status"
    [ "$status" = 200 ] && grep -qi '<html' "$body"
}

# wait_until DESCRIPTION COMMAND...: waits for COMMAND to succeed, or says what never happened.
wait_until() {
    local what=$1 i
    shift
    for ((i = 0; i < deadline * 2; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    echo "never saw: $what (waited $deadline s)"
    return 1
}

stopped() { ! kill -0 "$1" 2>/dev/null; }

# stop_program PID [SIGNAL]: ends a program this tier started and waits until it is gone.
stop_program() {
    kill "-${2:-TERM}" "$1" 2>/dev/null
    wait_until "the program (pid $1) ended after SIG${2:-TERM}" stopped "$1" ||
        kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

version() { sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt"; }

# ---------------------------------------------------------------------------------------------
# The Debian package.

# The build folders keep the settings the earlier tiers gave them; these are the same.
configure "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVENHALT_DESKTOP=ON || exit 1
check "the Debian package builds with one command" env MORVENHALT_SKIP_SETUP=1 \
    MORVENHALT_LINUX_BUILD="$native" bash "$ROOT/tools/package.sh" deb
release=$(version "$native")
deb="$packages/morvenhalt_${release}-1_amd64.deb"
root="$scratch/root"

# The files of the package, and nothing else: no test or library of the build slips in.
deb_files() {
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' >"$scratch/deb-files"
    same_lines "$scratch/deb-files" /usr/bin/morvenhalt /usr/share/applications/morvenhalt.desktop \
        /usr/share/metainfo/org.morvenhalt.Morvenhalt.metainfo.xml \
        /usr/share/man/man1/morvenhalt.1.gz /usr/share/doc/morvenhalt/copyright \
        /usr/share/doc/morvenhalt/changelog.Debian.gz /usr/share/lintian/overrides/morvenhalt \
        /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/morvenhalt.png
}

deb_control() {
    dpkg-deb -I "$deb"
    [ "$(dpkg-deb -f "$deb" Package)" = morvenhalt ] &&
        [ "$(dpkg-deb -f "$deb" Version)" = "$release-1" ] &&
        [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || return 1
    # Each of these is a library the program links; dpkg-shlibdeps names its package.
    local depends
    depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/')
    for package in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 \
        libxss1; do
        grep -qx "$package" <<<"$depends" || { echo "Depends lacks $package"; return 1; }
    done
}

lintian_clean() {
    # Errors and warnings both fail; a warning with a reason is overridden in the package.
    lintian --fail-on error,warning --display-info "$deb" 2>&1 |
        grep -v 'running with root privileges' | tee "$artifacts/lintian.txt"
    return "${PIPESTATUS[0]}"
}

entries_validate() {
    desktop-file-validate "$root/usr/share/applications/morvenhalt.desktop" &&
        appstreamcli validate --no-net "$root/usr/share/metainfo/org.morvenhalt.Morvenhalt.metainfo.xml"
}

# The man page renders without a warning and describes, under OPTIONS, every option the program
# reads.
man_page_complete() {
    local page="$scratch/man.txt"
    LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l \
        "$root/usr/share/man/man1/morvenhalt.1.gz" >"$page" 2>"$scratch/man.err" || return 1
    if [ -s "$scratch/man.err" ]; then
        cat "$scratch/man.err"
        return 1
    fi
    local options
    options=$(grep -ohE '"--[a-z-]+=?' "$ROOT"/backend/start/start_options*.cpp | tr -d '"=' | sort -u)
    [ -n "$options" ] || { echo "found no option in backend/start"; return 1; }
    # The OPTIONS section: from its heading to the next one.
    awk '/^OPTIONS/ { inside = 1; next } /^[A-Z]/ { inside = 0 } inside' "$page" \
        >"$scratch/man-options.txt"
    for option in $options; do
        grep -qE -- "^ +$option" "$scratch/man-options.txt" ||
            { echo "the man page's OPTIONS do not describe $option"; return 1; }
    done
}

# serves_page PROGRAM: the program, started in browser mode with folders of its own and no
# display, prints an address whose page loads.
serves_page() {
    local program=$1 home="$scratch/home-$RANDOM"
    mkdir -p "$home"
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" APPDATA="$home/appdata" \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        "$program" --browser >"$home/stdout" 2>"$home/stderr" &
    local pid=$! address status=0
    address=$(wait_for_address "$home/stdout" "$pid") && page_loads "$address" || status=1
    stop_program "$pid"
    [ "$status" -eq 0 ] || sed 's/^/stderr: /' "$home/stderr"
    return $status
}

apt_install_and_remove() {
    # The package is the machine's, not this checkout's: two test runs on one machine take turns.
    local lock
    exec {lock}>"${TMPDIR:-/tmp}/morvenhalt-package-install.lock"
    flock -w 1800 "$lock" || { echo "another test run held the package install for 30 minutes"; return 1; }
    apt_install_and_remove_locked
    local status=$?
    exec {lock}>&-
    return $status
}

apt_install_and_remove_locked() {
    if dpkg-query -W -f='${Status}' morvenhalt 2>/dev/null | grep -q 'install ok installed'; then
        echo "a morvenhalt package is installed on this machine already, not this test's to remove"
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # Another apt run on the machine may hold the lock for a while.
    local apt=(as_root apt-get -y -qq -o DPkg::Lock::Timeout=300)
    "${apt[@]}" install --no-install-recommends "$deb" || return 1
    local status=0
    [ "$(dpkg-query -W -f='${Version}' morvenhalt)" = "$release-1" ] &&
        serves_page /usr/bin/morvenhalt || status=1
    "${apt[@]}" remove --purge morvenhalt || status=1
    if [ -e /usr/bin/morvenhalt ]; then
        echo "/usr/bin/morvenhalt is still there after removal"
        status=1
    fi
    return $status
}

if [ -f "$deb" ]; then
    check "the package holds the program, its desktop entry, icons, metainfo and man page, only" \
        deb_files
    check "its control data names it, its version and the libraries dpkg-shlibdeps found" deb_control
    check "apt can satisfy its dependencies on this machine" apt-get install -s "$deb"
    check "lintian reports no error and no warning without a reason" lintian_clean
    mkdir -p "$root"
    dpkg-deb -x "$deb" "$root"
    check "the installed desktop entry and metainfo validate" entries_validate
    check "the man page renders cleanly and describes every option" man_page_complete
    check "the installed program answers its page on loopback" serves_page "$root/usr/bin/morvenhalt"
    if [ "${CI:-}" = true ]; then
        check "apt installs the package on this machine, it serves its page, and apt removes it" \
            apt_install_and_remove
    fi
    # The README's screenshots come from this script: it must still work with the program.
    check "the README's screenshot script runs against the installed program" \
        node "$ROOT/tools/readme-screenshots.mjs" "$root/usr/bin/morvenhalt" "$artifacts/screenshots"
fi

# ---------------------------------------------------------------------------------------------
# The Windows zip and installer.

configure_windows "$windows" || { finish; exit 1; }
check "the Windows zip and installer build with one command" env MORVENHALT_SKIP_SETUP=1 \
    MORVENHALT_WINDOWS_BUILD="$windows" bash "$ROOT/tools/package.sh" windows
release=$(version "$windows")
zip="$packages/Morvenhalt-$release-windows-x64.zip"
setup="$packages/Morvenhalt-$release-windows-x64-setup.exe"

zip_complete() {
    local top="Morvenhalt-$release-windows-x64"
    unzip -Z1 "$zip" >"$scratch/zip-files" || return 1
    same_lines "$scratch/zip-files" "$top/morvenhalt.exe" "$top/README.txt" || return 1
    unzip -o -q "$zip" -d "$scratch/zip" || return 1
    local text="$scratch/zip/$top/README.txt"
    # The text tells where the files are kept, in Windows line ends.
    if ! grep -qF '%APPDATA%\Morvenhalt' "$text"; then
        echo "README.txt does not name %APPDATA%\Morvenhalt"
        return 1
    fi
    if [ "$(grep -c $'\r$' "$text")" -ne "$(wc -l <"$text")" ]; then
        echo "README.txt has Unix line ends"
        return 1
    fi
    # A portable program carries its C++ runtime inside: it may import Windows' own DLLs only.
    x86_64-w64-mingw32-objdump -p "$scratch/zip/$top/morvenhalt.exe" |
        sed -n 's/^\s*DLL Name: //p' >"$scratch/imports"
    cat "$scratch/imports"
    if grep -iE '^(lib|mingw)' "$scratch/imports"; then
        echo "the program needs MinGW's runtime DLLs"
        return 1
    fi
}

if [ -f "$zip" ]; then
    check "the zip holds only the program, which needs no DLL beyond Windows' own, and its text" \
        zip_complete
fi

if [ ! -f "$setup" ]; then
    finish
    exit
fi

unset DISPLAY WAYLAND_DISPLAY
if ! use_wine_prefix "$windows/package-wine-prefix"; then
    record_counts packages "$passed" "$((failed + 1))"
    exit 1
fi
# The installer's shortcuts and the program's own folders stay in the prefix's home.
export HOME="$WINEPREFIX-home"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$scratch"' EXIT

# The prefix's own folders, as Unix paths.
windows_folder() {
    local folder
    folder=$("$wine" cmd /c echo "%$1%" </dev/null | tr -d '\r')
    winepath -u "$folder" 2>/dev/null | sed 's#/$##'
}
local_appdata=$(windows_folder LOCALAPPDATA)
appdata=$(windows_folder APPDATA)
install_dir="$local_appdata/Programs/Morvenhalt"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Morvenhalt.lnk"
data="$appdata/Morvenhalt"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvenhalt'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# A prefix left by an interrupted run starts clean.
rm -rf "$install_dir" "$data" "$shortcut"
"$wine" reg delete "$uninstall_key" /f >/dev/null 2>&1

# reg_value NAME: the value of the uninstall entry, as reg query prints it.
reg_value() {
    "$wine" reg query "$uninstall_key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' |
        sed -nE "s/^ +$1 +REG_[A-Z_]+ +//p"
}

installed() {
    "$wine" "$setup" /S </dev/null || { echo "setup.exe /S exited with $?"; return 1; }
    local missing=0
    ls -A "$install_dir" >"$scratch/installed-files" 2>&1
    same_lines "$scratch/installed-files" morvenhalt.exe uninstall.exe README.txt || missing=1
    [ -f "$shortcut" ] || { echo "missing: $shortcut"; missing=1; }
    "$wine" reg query "$uninstall_key" </dev/null | tr -d '\r'
    local where='C:\users\'
    [ "$(reg_value DisplayName)" = Morvenhalt ] &&
        [ "$(reg_value DisplayVersion)" = "$release" ] &&
        [ "$(reg_value Publisher)" = Morvenhalt ] &&
        [[ "$(reg_value DisplayIcon)" == "$where"*'\Morvenhalt\morvenhalt.exe,0' ]] &&
        [[ "$(reg_value UninstallString)" == '"'"$where"*'\Morvenhalt\uninstall.exe"' ]] &&
        [[ "$(reg_value QuietUninstallString)" == '"'"$where"*'\Morvenhalt\uninstall.exe" /S' ]] &&
        (($(reg_value EstimatedSize) > 0)) || missing=1
    return $missing
}

# The user's own files, as the program would have left them.
mkdir -p "$data"
cat >"$data/rules.json" <<'EOF'
[
  {
    "id": "rule_1",
    "actions": [{"type": "monitor_off", "delay": 0}],
    "condition": "schedule",
    "schedule_time": "23:59",
    "created_at": "2026-01-01T10:00:00.000Z",
    "status": "active",
    "pause_on_activity": false,
    "enabled": true
  }
]
EOF

check "the silent install puts the program, its shortcut and its uninstall entry in place" installed

program_pid=
serves_under_wine() {
    local port out="$scratch/wine-program.out"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
    "$wine" "$install_dir/morvenhalt.exe" --browser --port="$port" </dev/null >"$out" 2>&1 &
    program_pid=$!
    local address
    address=$(wait_for_address "$out" "$program_pid") || { cat "$out"; return 1; }
    if [[ "$address" != "http://127.0.0.1:$port/"* ]]; then
        echo "the address is on another port: $address"
        return 1
    fi
    page_loads "$address"
}

refuses_while_running() {
    if [ -z "$program_pid" ] || ! kill -0 "$program_pid"; then
        echo "the program is not running"
        return 1
    fi
    # Exit code 2 is "aborted by the script". The uninstaller runs in place (_?=), so that its
    # exit code is its own and not that of the copy it would otherwise start.
    local setup_status=0 uninstall_status=0
    "$wine" "$setup" /S </dev/null || setup_status=$?
    "$wine" "$install_dir/uninstall.exe" /S "_?=$(winepath -w "$install_dir")" </dev/null ||
        uninstall_status=$?
    echo "setup.exe exited with $setup_status, uninstall.exe with $uninstall_status"
    [ "$setup_status" -eq 2 ] && [ "$uninstall_status" -eq 2 ] || return 1
    ls -A "$install_dir" >"$scratch/installed-files" 2>&1
    same_lines "$scratch/installed-files" morvenhalt.exe uninstall.exe README.txt &&
        [ -f "$shortcut" ] && [ -n "$(reg_value DisplayName)" ]
}

entry_gone() { ! "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1; }
folder_gone() { [ ! -e "$install_dir" ]; }

# uninstalled [ARGS...]: runs the uninstaller as the list of installed programs does, silently.
# It copies itself away and returns at once, so this waits for its work to be done.
uninstalled() {
    local status=0
    "$wine" "$install_dir/uninstall.exe" /S "$@" </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        echo "uninstall.exe exited with $status"
        return 1
    fi
    wait_until "the install folder $install_dir removed" folder_gone &&
        wait_until "the uninstall entry removed" entry_gone || return 1
    [ ! -e "$shortcut" ] || { echo "the shortcut is still there"; return 1; }
    if "$wine" reg query "$run_key" /v Morvenhalt </dev/null >/dev/null 2>&1; then
        echo "the start-at-logon value is still there"
        return 1
    fi
}

keeps_user_files() {
    cp "$data/rules.json" "$scratch/rules-before.json"
    uninstalled || return 1
    cmp "$scratch/rules-before.json" "$data/rules.json"
}

removes_user_files_when_asked() {
    if ! "$wine" "$setup" /S </dev/null || [ ! -f "$data/rules.json" ]; then
        echo "no fresh install beside the user's rules"
        return 1
    fi
    uninstalled /REMOVEDATA || return 1
    wait_until "the user's folder $data removed" test ! -e "$data"
}

# An update is the installer run over an install: the same folder and entry, the user's files kept.
installed_again() {
    local before
    before=$(reg_value InstallLocation)
    cp "$data/rules.json" "$scratch/rules-before.json"
    installed || return 1
    if [ "$(reg_value InstallLocation)" != "$before" ]; then
        echo "installed into $(reg_value InstallLocation) the second time, not $before"
        return 1
    fi
    cmp "$scratch/rules-before.json" "$data/rules.json"
}

check "installing again over the install updates it in place and keeps the user's rules" \
    installed_again
check "the installed program serves its page in browser mode under Wine" serves_under_wine
check "the installer and the uninstaller refuse while the program runs, and change nothing" \
    refuses_while_running
# Wine ends a Windows program at once on SIGKILL; it has nothing to save here.
[ -n "$program_pid" ] && stop_program "$program_pid" KILL 2>/dev/null
# As the program does when it is set to start at logon.
"$wine" reg add "$run_key" /v Morvenhalt /d "\"$(winepath -w "$install_dir/morvenhalt.exe")\"" /f \
    </dev/null >/dev/null 2>&1
check "the silent uninstaller removes the program, its shortcut, its entries, not the user's rules" \
    keeps_user_files
check "with /REMOVEDATA the uninstaller removes the user's rules, log and settings too" \
    removes_user_files_when_asked

finish
