#!/usr/bin/env bash
# Rewrites samples/ftp-sample/expected/ from the current ovahost: builds the
# release preset and runs the sample scenario test with OVA_UPDATE_EXPECTED=1,
# so that the files are written by the same runs the test compares. Review the
# diff before committing it.
# Usage: scripts/update-sample-expected.sh   (OVA_JOBS=N: build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${OVA_JOBS:-$(nproc)}
echo "update-sample-expected: building (release, $jobs jobs)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null
echo "update-sample-expected: writing samples/ftp-sample/expected/"
OVA_UPDATE_EXPECTED=1 ctest --preset release -R 'SampleScenario' >/dev/null
git status --short samples/ftp-sample/expected/
