"""A huge answer through search_iter takes memory that does not grow with it."""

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
