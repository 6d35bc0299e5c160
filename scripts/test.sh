#!/usr/bin/env bash
# Builds and runs every test: the whole suite in a release build and in an
# ASan+UBSan build, then (where set up) the thread-sanitizer build and the
# Windows build under Wine. Installs what is missing first.
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

# OVA_JOBS: the number of build and test jobs (default: every CPU).
jobs=${OVA_JOBS:-$(nproc)}
for preset in release asan; do
    echo "=== ${preset}: configure, build, test"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

if [ -x scripts/test-tsan.sh ]; then
    bash scripts/test-tsan.sh
fi
if [ -x scripts/test-windows.sh ]; then
    bash scripts/test-windows.sh
fi
