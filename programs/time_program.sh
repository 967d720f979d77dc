#!/usr/bin/env bash
# Times whole runs of quorrin against the output floor (a static program that
# only writes quorrin's golden lines, one write call a line), both writing to
# /dev/null, and prints the median ratio quorrin / floor.
#
#   programs/time_program.sh [-n PAIRS] [-o JSON] [BUILD_DIR]
#
#   -n PAIRS   runs of each program (default 51)
#   -o JSON    where hyperfine's JSON export goes (default BUILD_DIR/time_program.json)
#   BUILD_DIR  the build tree holding both programs (default build/release)
#
# Two measurements, since absolute times on a shared machine drift by half
# from one minute to the next:
# - hyperfine: PAIRS runs of each after a warm-up, its medians and its
#   relative figure (it runs the programs in two blocks, not alternating);
# - pairs: PAIRS times quorrin then the floor, back to back, each timed by
#   hyperfine as a single run, and the median of the PAIRS ratios.
set -euo pipefail

usage() {
    echo "usage: $0 [-n PAIRS] [-o JSON] [BUILD_DIR]" >&2
    exit 2
}

pairs=51
json=
while getopts "n:o:" option; do
    case $option in
        n) [[ $OPTARG =~ ^[1-9][0-9]*$ ]] || usage; pairs=$OPTARG ;;
        o) json=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ $# -le 1 ]] || usage
build_dir=${1:-build/release}
json=${json:-$build_dir/time_program.json}

quorrin=$build_dir/bin/quorrin
floor=$build_dir/search/benchmarks/output_floor
for program in "$quorrin" "$floor"; do
    if [[ ! -x $program ]]; then
        echo "$0: no program at $program: build the release preset first" >&2
        exit 1
    fi
done
if ! command -v hyperfine > /dev/null; then
    echo "$0: hyperfine is not installed" >&2
    exit 1
fi
if ! cmp -s <("$quorrin") <("$floor"); then
    echo "$0: quorrin's output differs from the floor's (the golden output)" >&2
    exit 1
fi

echo "== hyperfine: $pairs runs of each after 5 warm-up runs"
hyperfine --shell=none --warmup 5 --runs "$pairs" --export-json "$json" \
    --command-name quorrin "$quorrin" --command-name floor "$floor"
# The medians from the export; the ratio of the medians.
medians=$(awk '/"command"/ { name = $2 } /"median"/ { gsub(/[",]/, "", $2); print name, $2 }' "$json")
awk '{ gsub(/[",]/, "", $1); m[$1] = $2; printf "%s median %.2f ms\n", $1, $2 * 1000 }
     END { printf "hyperfine median ratio quorrin / floor: %.2f\n", m["quorrin"] / m["floor"] }' \
    <<< "$medians"

echo "== pairs: quorrin then the floor, $pairs times, each run timed alone"
pair_json=$(mktemp)
trap 'rm -f "$pair_json"' EXIT
ratios=()
for ((i = 0; i < pairs; i++)); do
    hyperfine --shell=none --runs 1 --style none --export-json "$pair_json" \
        "$quorrin" "$floor" > /dev/null
    ratios+=("$(awk '/"median"/ { gsub(/[",]/, "", $2); t[n++] = $2 }
                     END { printf "%.6f", t[0] / t[1] }' "$pair_json")")
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '
    { r[NR] = $1 }
    END {
        printf "median of %d pair ratios quorrin / floor: %.2f (quartiles %.2f to %.2f)\n",
            NR, r[int((NR + 1) / 2)], r[int((NR + 3) / 4)], r[int((3 * NR + 3) / 4)]
    }'
