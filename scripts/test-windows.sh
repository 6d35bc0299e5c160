#!/usr/bin/env bash
# Builds the module, the platform libraries, the logging service and the test
# suite as native Windows x86_64 binaries with MinGW-w64, and runs the suite
# under Wine. Then builds the module for 32-bit Windows (i686) and checks it;
# its tests run too where a 32-bit Wine (wine32) is installed. Installs the
# cross toolchains, Wine and the GoogleTest sources when they are missing.
# Runs as root or as a user, with or without a display.
# Usage: scripts/test-windows.sh
#   OVA_JOBS=N         build and test with N jobs (default: all CPUs)
#   OVA_WINE32=install also install the 32-bit Wine (adds the i386 architecture
#                      to dpkg; about a minute), so that the i686 suite runs
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

packages=(cmake ninja-build binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 g++-mingw-w64-i686-posix
          wine wine64 googletest)
if [ "${OVA_WINE32:-}" = install ]; then
    packages+=(wine32:i386)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "=== installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine for the console only: no display, no debug output, no offer to install
# Mono or Gecko.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# The Wine loader and server of each word size, called directly: Debian's
# `wine` and `wineserver` wrappers pick the 32-bit ones whenever wine32 is
# installed, and those cannot run the 64-bit build.
wine_tool() {  # wine_tool 64|32 loader|server
    local candidates
    case "$1-$2" in
        64-loader) candidates=(/usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine64) ;;
        64-server) candidates=(/usr/lib/wine/wineserver64 /usr/lib64/wine/wineserver wineserver) ;;
        32-loader) candidates=(/usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine wine) ;;
        32-server) candidates=(/usr/lib/wine/wineserver32 /usr/lib/wine/wineserver wineserver) ;;
    esac
    for c in "${candidates[@]}"; do
        if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return; fi
    done
    echo "no Wine $2 for $1-bit programs" >&2
    return 1
}

started_servers=()
stop_wine() {
    local entry
    for entry in "${started_servers[@]}"; do
        WINEPREFIX="${entry%%|*}" "${entry##*|}" -k >/dev/null 2>&1 || true
    done
}
trap stop_wine EXIT

# Makes the Wine prefix of a build (its own, inside the build folder) and
# starts one persistent Wine server with its services for the whole run,
# detached from any terminal or pipe: a service started by the first test
# would otherwise hold ctest's output pipe open until the server quits.
# Usage: start_wine PREFIX 64|32
start_wine() {
    local prefix=$1 bits=$2 loader server
    loader=$(wine_tool "$bits" loader)
    server=$(wine_tool "$bits" server)
    # Wine refuses a prefix that belongs to another user: make such a one afresh.
    if [ -e "$prefix" ] && [ "$(stat -c %u "$prefix")" != "$(id -u)" ]; then
        rm -rf "$prefix"
    fi
    mkdir -p "$prefix"
    started_servers+=("$prefix|$server")
    export WINEPREFIX="$prefix" WINEARCH="win$bits" WINELOADER="$loader" WINESERVER="$server"
    # A new prefix goes on being set up after wineboot returns: wait for its
    # server to exit, which it does when that work is done.
    "$loader" wineboot --init </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
    "$server" -p </dev/null >/dev/null 2>&1 || true  # 2: one already runs for this prefix
    # COM's service, which a first CoCreateInstance would otherwise wait for.
    "$loader" net start RpcSs </dev/null >/dev/null 2>&1 || true
}

jobs=${OVA_JOBS:-$(nproc)}
start=$(date +%s)
status=0

echo "=== windows: prepare Wine, configure, build, test"
start_wine "${source_dir}/build/windows/wineprefix" 64
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# A Wine process has been seen to fail at its start, in 0.01 s and without a
# line of output, while many start at once (1 run in about 13): such a test
# gets one more run, and a test that really fails fails both.
ctest --preset windows -j "$jobs" --repeat until-pass:2 || status=$?

# 32-bit Windows: the host's layout of OvaDecodeInfo holds there (the module
# does not compile otherwise), and the module's tables are checked. Its tests
# run where a 32-bit Wine is installed (wine32, an i386 package).
echo "=== windows-i686: configure, build, check the module's tables"
cmake --preset windows-i686 >/dev/null
if [ -x /usr/lib/wine/wine ]; then
    cmake --build --preset windows-i686 -j "$jobs"
    start_wine "${source_dir}/build/windows-i686/wineprefix" 32
    # The 32-bit Wine has been seen to crash once in a test process's exit,
    # after every test in it had passed: such a test gets one more run, and a
    # test that really fails fails both.
    ctest --preset windows-i686 -j "$jobs" --repeat until-pass:2 || status=$?
else
    cmake --build --preset windows-i686 -j "$jobs" --target Ovp_RFC_959_FTP OvaLogService
    i686_bin="${source_dir}/build/windows-i686/bin"
    for dll in Ovp_RFC_959_FTP OvaSharedMain OvdSharedCommon OvdIP_Common OvaLogService; do
        exports=()
        [ "$dll" = Ovp_RFC_959_FTP ] &&
            exports=(-DEXPORTS=OvaProtocolModuleGetDecoder,OvaProtocolModuleGetXMLConfig)
        cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="${i686_bin}/${dll}.dll" "${exports[@]}" \
            -DALLOWED_IMPORTS=kernel32.dll,msvcrt.dll,ole32.dll,oleaut32.dll,OvaSharedMain.dll,OvdSharedCommon.dll,OvdIP_Common.dll \
            -P tests/windows/CheckDllTables.cmake || status=1
    done
    echo "(no 32-bit Wine installed: the i686 tests were built only as far as the module)"
fi

echo "=== windows: done in $(( $(date +%s) - start )) s"
exit "$status"
