#!/usr/bin/env bash
# Builds the fuzzers with clang in BUILD_DIR and runs each for a fixed number
# of inputs from a fixed seed; exits non-zero when any build or fuzzer fails.
#
#   bash fuzz/run_short.sh BUILD_DIR [extra cmake arguments...]
#
# Inputs that make a fuzzer fail are kept as BUILD_DIR/fuzz/failures/<fuzzer>-crash-*;
# run the fuzzer on such a file to replay it.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bash fuzz/run_short.sh BUILD_DIR [extra cmake arguments...]" >&2
    exit 2
fi
build_dir=$1
shift
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A fresh build tree uses Ninja; an existing one keeps its generator.
generator=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    generator=(-G Ninja)
fi
cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORRIN_BUILD_FUZZERS=ON \
    -DQUORRIN_BUILD_PROGRAMS=OFF \
    -DQUORRIN_BUILD_TESTS=OFF \
    -DQUORRIN_BUILD_BENCHMARKS=OFF \
    "$@"
cmake --build "$build_dir" --target fuzz_kernels fuzz_bound fuzz_generator fuzz_floor_file

# Runs per fuzzer, each taking some 20 to 30 seconds on a 2-core x86-64
# machine with AVX-512 (the kernel fuzzer does the most work per input).
declare -A runs=(
    [fuzz_kernels]=500000
    [fuzz_bound]=2000000
    [fuzz_generator]=4000000
    [fuzz_floor_file]=300000
)

failures_dir="$build_dir/fuzz/failures"
mkdir -p "$failures_dir"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for fuzzer in fuzz_kernels fuzz_bound fuzz_generator fuzz_floor_file; do
    echo "== $fuzzer: ${runs[$fuzzer]} runs"
    # A fuzzer of a text format starts from the words of that format.
    dictionary=()
    if [[ -f "$source_dir/fuzz/$fuzzer.dict" ]]; then
        dictionary=(-dict="$source_dir/fuzz/$fuzzer.dict")
    fi
    start=$SECONDS
    if "$build_dir/fuzz/$fuzzer" -runs="${runs[$fuzzer]}" -seed=1 "${dictionary[@]}" \
        -artifact_prefix="$failures_dir/$fuzzer-" -print_final_stats=1; then
        echo "== $fuzzer: passed in $((SECONDS - start)) s"
    else
        echo "== $fuzzer: FAILED after $((SECONDS - start)) s" >&2
        failed+=("$fuzzer")
    fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
echo "all fuzzers passed"
