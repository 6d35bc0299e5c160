#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is
# missing. Safe to run again: it does nothing on a machine that has them all.
# Usage: scripts/setup-deps.sh [extra-package...]
# Prints one line per step; without root and without sudo, one line saying
# what to install.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-dev clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libpcap-dev libpugixml-dev nlohmann-json3-dev libssl-dev
    binutils libmagic-dev
    python3-pyftpdlib curl
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "setup-deps: missing packages, and no root or sudo to install them: run as root:" \
            "apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi
# One line per step; apt's own output goes to a log, shown only on failure.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() {
    echo "setup-deps: $1"
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "setup-deps: failed: $*" >&2
        exit 1
    fi
}
step "updating the package lists" "${sudo_cmd[@]}" apt-get update -qq
for p in "${missing[@]}"; do
    step "installing $p" env DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" \
        apt-get install -y -qq --no-install-recommends "$p"
done
