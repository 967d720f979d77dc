"""The search through Python against the same search in C++, pair by pair.

Each pair runs the C++ yardstick (time_search, the median of RUNS searches in
its own process) and RUNS searches through quorrin.search in this process
(their median), both on THREADS threads, the two in turn first from one pair
to the next; the medians of each side and
of the pairs' ratios Python / C++ are printed. Build the release preset
first, then:

    PYTHONPATH=build/release/python /usr/bin/python3 python/benchmarks/compare_search.py \\
        build/release/python/time_search [THREADS] [PAIRS] [RUNS]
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


def python_median(keywords, threads, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        matches = quorrin.search(**keywords, threads=threads)
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(matches)


def main():
    program = sys.argv[1]
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
    for name, keywords in QUESTIONS.items():
        python_median(keywords, threads, 3)  # warm up: pages, caches
        ratios, cxx_times, python_times = [], [], []
        for pair in range(pairs):
            if pair % 2 == 1:
                python_time, python_matches = python_median(keywords, threads, runs)
            output = subprocess.run([program, name, str(threads), str(runs)], check=True,
                                    capture_output=True, text=True).stdout.split()
            cxx_time, cxx_matches = float(output[0]), int(output[1])
            if pair % 2 == 0:
                python_time, python_matches = python_median(keywords, threads, runs)
            assert cxx_matches == python_matches, (cxx_matches, python_matches)
            cxx_times.append(cxx_time)
            python_times.append(python_time)
            ratios.append(python_time / cxx_time)
        print(f"{name}, {threads} thread(s): {python_matches} matches, "
              f"{pairs} pairs of {runs} runs each: "
              f"C++ median {statistics.median(cxx_times) * 1e3:.2f} ms, "
              f"Python median {statistics.median(python_times) * 1e3:.2f} ms, "
              f"ratio Python / C++ median {statistics.median(ratios):.3f} "
              f"(range {min(ratios):.3f} to {max(ratios):.3f})")


if __name__ == "__main__":
    main()
