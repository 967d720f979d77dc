"""A huge answer through search_iter takes memory that does not grow with it, and
search(), which holds its answer, stops at a limit."""

import subprocess
import sys

import pytest

SCRIPT = """
import resource
import quorrin
# Every one of the 2^24 candidates matches a 4 x 4 square: 640 MiB as one array.
count = 0
last = -1
for batch in quorrin.search_iter(bits=8, box=(0, -60, 0, 4, 1, 4), max_mismatches=16, threads=2):
    assert batch["candidate"][0] == last + 1
    last = int(batch["candidate"][-1])
    count += len(batch)
print(count, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@pytest.mark.slow
def test_millions_of_matches_stream_in_flat_memory():
    output = subprocess.run([sys.executable, "-c", SCRIPT], check=True, capture_output=True,
                            text=True, timeout=600).stdout
    count, peak_kib = map(int, output.split())
    assert count == 2**24
    # The library holds at most about 60 MiB of waiting matches, the queue a
    # few batches of 2.5 MiB; Python and numpy some 30 MiB. Holding the
    # answer would take over 640 MiB.
    assert peak_kib < 250 * 1024


HOLDING_SCRIPT = """
import resource
import quorrin
try:
    quorrin.search(threshold=0)  # every one of the 2^30 candidates: 40 GiB
except quorrin.AnswerTooLarge as error:
    print(error)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@pytest.mark.slow
def test_search_stops_once_the_answer_passes_its_default_limit():
    output = subprocess.run([sys.executable, "-c", HOLDING_SCRIPT], check=True,
                            capture_output=True, text=True, timeout=600).stdout
    message, peak_kib = output.splitlines()
    assert message.startswith("the answer passes 16777216 matches")
    assert "search_iter()" in message
    # The 2^24 matches it may hold take 640 MiB; Python and numpy some 30.
    assert int(peak_kib) < 1024 * 1024
