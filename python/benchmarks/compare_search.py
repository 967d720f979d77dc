"""The search through Python against the same search in C++, pair by pair.

Each pair runs the C++ yardstick (time_search, the median of RUNS searches in
its own process) and then RUNS searches through quorrin.search in this
process (their median); the ratio Python / C++ of each pair, and the median
of the ratios, are printed. Build the release preset first, then:

    PYTHONPATH=build/release/python /usr/bin/python3 python/benchmarks/compare_search.py \\
        build/release/python/time_search [PAIRS] [RUNS]
"""

import statistics
import subprocess
import sys
import time

import quorrin

QUESTIONS = {
    "standard": {},
    "similarity-0.95": {"threshold": 0.95},
}


def python_median(keywords, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        matches = quorrin.search(**keywords)
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(matches)


def main():
    program = sys.argv[1]
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    for name, keywords in QUESTIONS.items():
        python_median(keywords, 3)  # warm up: pages, caches
        ratios, cxx_times, python_times = [], [], []
        for _ in range(pairs):
            output = subprocess.run([program, name, str(runs)], check=True, capture_output=True,
                                    text=True).stdout.split()
            cxx_time, cxx_matches = float(output[0]), int(output[1])
            python_time, python_matches = python_median(keywords, runs)
            assert cxx_matches == python_matches, (cxx_matches, python_matches)
            cxx_times.append(cxx_time)
            python_times.append(python_time)
            ratios.append(python_time / cxx_time)
        print(f"{name}: {python_matches} matches, {pairs} pairs of {runs} runs each: "
              f"C++ median {statistics.median(cxx_times) * 1e3:.2f} ms, "
              f"Python median {statistics.median(python_times) * 1e3:.2f} ms, "
              f"ratio Python / C++ median {statistics.median(ratios):.3f} "
              f"(range {min(ratios):.3f} to {max(ratios):.3f})")


if __name__ == "__main__":
    main()
