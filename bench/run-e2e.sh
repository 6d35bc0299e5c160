#!/usr/bin/env bash
# End-to-end benchmark: builds the bench preset, writes the captures (the
# sample's sessions repeated to at least PACKETS packets; one 16 times as
# long; and 10,000 sessions run 1, 1,000 and 10,000 at a time), then runs the
# paired measurements of bench/e2e.py: ROUNDS rounds, each pinned to one CPU,
# each mode between two runs of the bare loop (--extract between two of its
# floor), and each mode's peak resident memory.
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
sample=samples/ftp-sample/ftp-sample.pcap
# Packets of the sample, and so of one session of make-capture.py.
per_session=178
make() {  # OUT MIN_PACKETS [CONCURRENT]
    [ -s "$data/$1" ] || python3 bench/make-capture.py "$sample" "$data/$1" "$2" "${3:-1}"
}
make large.pcap "$packets"
make long.pcap $((packets * 16))
for k in 1 1000 10000; do
    make "sessions-$k.pcap" $((10000 * per_session)) "$k"
done

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
python3 bench/e2e.py "$rounds" "$data" "$build/bin" "$(command -v tshark || true)"
