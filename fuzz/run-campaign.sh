#!/usr/bin/env bash
# Runs a fuzzing campaign: builds the fuzz preset, writes seeds from the
# sample and (when present) ../shared/captures, then runs every target for
# SECONDS seconds with WORKERS processes each, all targets at once, and prints
# executions and coverage per target. Crashes, hangs and out-of-memory inputs
# land in BUILD/campaign/<target>/findings/; copy each one that shows a real
# fault to fuzz/regressions/<target>/ once it is fixed.
#
# Usage: fuzz/run-campaign.sh [SECONDS [WORKERS [BUILD]]]
#        (defaults: 600 seconds, 2 workers, build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
workers=${2:-2}
build=$(realpath -m "${3:-build/fuzz}")
targets=(decoder config_document packet_path control_stream capture_reader)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j6 --target $(printf 'fuzz_%s ' "${targets[@]}")

seeds="$build/seeds"
rm -rf "$seeds"
captures=(samples/*/*.pcap)
if [ -d ../shared/captures ]; then captures+=(../shared/captures/*/*.pcap); fi
python3 fuzz/scripts/make-seeds.py "$seeds" "${captures[@]}"

campaign="$build/campaign"
for t in "${targets[@]}"; do
    dir="$campaign/$t"
    mkdir -p "$dir/corpus" "$dir/findings"
    rm -f "$dir"/fuzz-*.log
    (cd "$dir" && "$build/bin/fuzz_$t" corpus "$OLDPWD/fuzz/corpus/$t" "$seeds/$t" \
        "$OLDPWD/fuzz/regressions/$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
        -jobs="$workers" -workers="$workers" -artifact_prefix="$dir/findings/" \
        -print_final_stats=1 >"$dir/campaign.log" 2>&1) &
done
wait

echo "target           executions  cov (edges)  features  corpus  findings"
for t in "${targets[@]}"; do
    dir="$campaign/$t"
    runs=0; cov=0; ft=0
    for log in "$dir"/fuzz-*.log; do
        r=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
        runs=$((runs + ${r:-0}))
        last=$(grep -E '^#[0-9]+' "$log" | tail -1)
        c=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last"); f=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
        [ "${c:-0}" -gt "$cov" ] && cov=$c
        [ "${f:-0}" -gt "$ft" ] && ft=$f
    done
    printf '%-16s %10s  %11s  %8s  %6s  %8s\n' "$t" "$runs" "$cov" "$ft" \
        "$(ls "$dir/corpus" | wc -l)" "$(ls "$dir/findings" | wc -l)"
done
