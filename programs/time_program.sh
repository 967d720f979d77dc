#!/usr/bin/env bash
# Times whole runs of a program and prints the median wall-clock time.
#   benchmarks/time_program.sh [RUNS] PROGRAM [ARGS...]
# Output goes to /dev/null; RUNS defaults to 21.
set -euo pipefail
runs=21
if [[ $# -gt 1 && $1 =~ ^[0-9]+$ ]]; then
    runs=$1
    shift
fi
if [[ $# -lt 1 ]]; then
    echo "usage: $0 [RUNS] PROGRAM [ARGS...]" >&2
    exit 2
fi
times=()
for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" > /dev/null
    end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }')")
done
printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$runs" -v program="$1" '
    { t[NR] = $1 }
    END { printf "%s: median %.1f ms over %d runs (min %.1f, max %.1f)\n", program, t[int((NR + 1) / 2)], runs, t[1], t[NR] }'
