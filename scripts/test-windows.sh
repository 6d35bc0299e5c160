#!/usr/bin/env bash
# Builds the module, the platform libraries, the logging service and the test
# suite as native Windows x86_64 binaries with MinGW-w64, and runs the suite
# under Wine. Installs the cross toolchain, Wine and the GoogleTest sources
# when they are missing. Runs as root or as a user, with or without a display.
# Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

packages=(cmake ninja-build binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 g++-mingw-w64-i686-posix
          wine wine64 googletest)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "=== installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="${source_dir}/build/windows"
mkdir -p "$build_dir"

# A Wine prefix of the build's own, console only: no display, no debug
# output, no offer to install Mono or Gecko. Wine refuses a prefix that
# belongs to another user, so such a leftover is made afresh.
export WINEPREFIX="${build_dir}/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [ -e "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"

jobs=$(nproc)
start=$(date +%s)
# One persistent Wine server and its services for the whole run, started with
# no terminal or pipe attached: a service started by the first test would hold
# ctest's output pipe open until the server quits, seconds per test.
echo "=== windows: prepare the Wine prefix"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# A new prefix goes on being set up in the background after wineboot returns:
# wait for the server to exit, which it does when that work is done.
wineboot --init </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || true  # 2: one already runs for this prefix
# COM's service, which a first CoCreateInstance would otherwise wait for.
wine net start RpcSs </dev/null >/dev/null 2>&1 || true

echo "=== windows: configure, build, test"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
status=0
ctest --preset windows -j "$jobs" || status=$?

# 32-bit Windows: the host's layout of OvaDecodeInfo holds there (the module
# does not compile otherwise), and the module's tables are checked. Its tests
# run only where a 32-bit Wine is installed (wine32, an i386 package).
echo "=== windows-i686: configure, build the module, check its tables"
cmake --preset windows-i686 >/dev/null
if [ -x /usr/lib/wine/wine ]; then
    cmake --build --preset windows-i686 -j "$jobs"
    WINEPREFIX="${source_dir}/build/windows-i686/wineprefix" WINEARCH=win32 \
        wineboot --init </dev/null >/dev/null 2>&1 || true
    ctest --preset windows-i686 -j "$jobs" || status=$?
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
    echo "(no 32-bit Wine installed: the i686 tests were built but not run)"
fi

echo "=== windows: done in $(( $(date +%s) - start )) s"
exit "$status"
