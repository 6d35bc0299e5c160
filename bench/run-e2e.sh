#!/usr/bin/env bash
# End-to-end benchmark: builds the bench preset, writes a large capture (the
# sample's sessions repeated, at least PACKETS packets) and one ten times as
# long, then times side by side, ROUNDS rounds each: the bare libpcap loop,
# ovahost in each mode, and tshark when installed. Prints medians, ratios to
# the bare loop and tshark, and each ovahost mode's peak resident memory on
# both captures.
#
# Usage: bench/run-e2e.sh [ROUNDS [PACKETS [BUILD]]]   (defaults: 5, 150000, build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
packets=${2:-150000}
build=$(realpath -m "${3:-build/bench}")

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j6 --target ovahost Ovp_RFC_959_FTP bench_pcap_loop bench_decode

data="$build/e2e"
mkdir -p "$data"
large="$data/large.pcap"
long="$data/long.pcap"
sample=samples/ftp-sample/ftp-sample.pcap
[ -s "$large" ] || python3 bench/make-capture.py "$sample" "$large" "$packets"
[ -s "$long" ] || python3 bench/make-capture.py "$sample" "$long" $((packets * 10))

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
python3 bench/e2e.py "$rounds" "$large" "$long" "$build/bin" "$(command -v tshark || true)"
