#!/usr/bin/env bash
# Times quorrin-search's big questions on one and on two threads: the search
# alone (search() with a counting sink, from search_benchmarks) and whole runs
# writing to /dev/null and to a file (hyperfine, one run each a round), with
# peak memory (/usr/bin/time), and prints the speed-up of two threads and the
# ratio of a whole run to the search alone.
#
#   programs/time_questions.sh [-r ROUNDS] [-q] [BUILD_DIR]
#
#   -r ROUNDS  rounds of measurements (default 7); each round times every
#              question and thread count once, one after the other, so that
#              the drift of a shared machine touches all of them alike
#   -q         before each measurement, wait (up to a minute) for a second in
#              which the machine's processors were at least 90 % idle
#   BUILD_DIR  the release build tree (default build/release)
#
# Every figure printed is the median over the rounds. Last, the speed-up of
# two threads is timed pair by pair as well (search_benchmarks' speedup/*:
# nine pairs of search() on one thread and then on two, the median of the
# pairs' ratios), which a drifting machine disturbs less, beside its ceiling
# on this machine: how much faster two separate one-thread searches side by
# side are than the same two one after the other.
set -euo pipefail

usage() {
    echo "usage: $0 [-r ROUNDS] [-q] [BUILD_DIR]" >&2
    exit 2
}

rounds=7
quiet=false
while getopts "r:q" option; do
    case $option in
        r) [[ $OPTARG =~ ^[1-9][0-9]*$ ]] || usage; rounds=$OPTARG ;;
        q) quiet=true ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ $# -le 1 ]] || usage
build_dir=${1:-build/release}

program=$build_dir/bin/quorrin-search
benchmarks=$build_dir/search/benchmarks/search_benchmarks
for binary in "$program" "$benchmarks"; do
    if [[ ! -x $binary ]]; then
        echo "$0: no program at $binary: build the release preset first" >&2
        exit 1
    fi
done
if ! command -v hyperfine > /dev/null; then
    echo "$0: hyperfine is not installed" >&2
    exit 1
fi

# name, the benchmark's name, quorrin-search's options
questions=(
    "threshold_0.95|--threshold 0.95"
    "bits_12|--bits 12"
    "bits_13|--bits 13"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Waits for a second in which the processors were at least 90 % idle.
wait_for_quiet() {
    local tries user nice system idle user2 nice2 system2 idle2 busy
    for ((tries = 0; tries < 60; tries++)); do
        read -r _ user nice system idle _ < /proc/stat
        sleep 1
        read -r _ user2 nice2 system2 idle2 _ < /proc/stat
        busy=$(((user2 + nice2 + system2) - (user + nice + system)))
        if ((10 * (idle2 - idle) >= 9 * (idle2 - idle + busy))); then
            return
        fi
    done
}

# Seconds of one run of `command` (hyperfine, one run, output discarded or
# sent where the command sends it).
time_run() {
    hyperfine "$@" --runs 1 --style none --export-json "$work/run.json" > /dev/null
    awk '/"mean"/ { gsub(/[",]/, "", $2); print $2; exit }' "$work/run.json"
}

# Peak resident kilobytes of one run of quorrin-search with these options.
peak_of() {
    /usr/bin/time -f "%M" -o "$work/peak" "$program" "$@" > /dev/null
    cat "$work/peak"
}

for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds" >&2
    for entry in "${questions[@]}"; do
        name=${entry%%|*}
        read -r -a options <<< "${entry#*|}"
        for threads in 1 2; do
            if $quiet; then wait_for_quiet; fi
            alone=$("$benchmarks" --benchmark_filter="^questions/$name/threads:$threads/" \
                --benchmark_format=csv 2> /dev/null |
                awk -F, '/^"questions/ { print $3 / 1000 }')
            command="$program ${options[*]} --threads $threads"
            null_seconds=$(time_run --shell=none "$command")
            file_seconds=$(time_run "$command > $work/out")
            kb=$(peak_of "${options[@]}" --threads "$threads")
            echo "$name $threads $alone $null_seconds $file_seconds $kb" >> "$work/rows"
        done
    done
done

# The medians per question and thread count, then the ratios.
sort -k1,1 -k2,2n "$work/rows" | awk '
    function median(list,    n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++) {
            t = a[i]
            for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]
            a[j + 1] = t
        }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
        key = $1 " " $2
        if (!(key in alone)) order[++keys] = key
        for (f = 3; f <= 6; f++) column[key, f] = column[key, f] " " $f
        alone[key] = 1
    }
    END {
        printf "%-16s %7s %12s %14s %14s %10s\n", "question", "threads", "search alone",
            "whole, null", "whole, file", "peak"
        for (k = 1; k <= keys; k++) {
            key = order[k]
            split(key, part, " ")
            for (f = 3; f <= 6; f++) m[key, f] = median(column[key, f])
            printf "%-16s %7d %9.0f ms %11.0f ms %11.0f ms %7.1f MB\n", part[1], part[2],
                m[key, 3] * 1000, m[key, 4] * 1000, m[key, 5] * 1000, m[key, 6] / 1024
        }
        print ""
        for (k = 1; k <= keys; k++) {
            key = order[k]
            split(key, part, " ")
            if (part[2] != 2) continue
            one = part[1] " 1"
            printf "%-16s two threads: search alone %.2fx faster, whole run %.2fx;", part[1],
                m[one, 3] / m[key, 3], m[one, 4] / m[key, 4]
            printf " whole run to /dev/null / search alone: %.2f (1 thread), %.2f (2)\n",
                m[one, 4] / m[one, 3], m[key, 4] / m[key, 3]
        }
    }'

echo
"$benchmarks" --benchmark_filter='^speedup/' --benchmark_format=csv 2> /dev/null |
    awk -F, '
        NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); column[$i] = i }; next }
        {
            name = $1
            gsub(/"/, "", name)
            sub(/^speedup\//, "", name)
            sub(/\/.*/, "", name)
            printf "%-16s pair by pair: one thread %.0f ms, two %.0f ms, %.2fx faster;", name,
                $column["one_thread_ms"], $column["two_threads_ms"], $column["speedup"]
            printf " two searches side by side %.0f ms, ceiling %.2fx\n",
                $column["side_by_side_ms"], $column["ceiling"]
        }'
