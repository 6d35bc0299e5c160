#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is
# missing. Safe to run again: it does nothing on a machine that has them all.
# Usage: scripts/setup-deps.sh [extra-package...]
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libpcap-dev libpugixml-dev nlohmann-json3-dev libssl-dev
    binutils libmagic-dev
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
