#!/usr/bin/env bash
# The main job: installs what is missing, builds everything (release) and runs
# the reference host on the bundled sample capture: every FTP message with
# what the decoder wrote, then every data transfer tied to its dialogue.
# Usage: scripts/run-sample.sh [extra ovahost options...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

cmake --preset release >/dev/null
# OVA_JOBS: the number of build jobs (default: every CPU).
cmake --build --preset release -j "${OVA_JOBS:-$(nproc)}"

sample=samples/ftp-sample/ftp-sample.pcap
echo "=== ovahost ${sample}"
build/release/bin/ovahost "$@" "$sample"
echo "=== ovahost --transfers ${sample}"
build/release/bin/ovahost --transfers "$@" "$sample"
