#!/bin/sh
# Peak resident memory of the stream engine, each shape in a process of its
# own: 200,000 live control connections, and one-byte out-of-order segments.
# Usage: bench/run-stream-memory.sh [BUILD]   (default: build/bench)
set -eu
build=${1:-build/bench}
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_stream_memory >/dev/null
for name in BM_LiveConnections BM_OneByteOutOfOrder; do
    "$build/bin/bench_stream_memory" --benchmark_filter="^$name/" \
        --benchmark_counters_tabular=true
done
