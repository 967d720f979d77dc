"""Ctrl-C during a long search: a Python process running one gets SIGINT, and
must stop the search, raise KeyboardInterrupt and carry on."""

import signal
import subprocess
import sys
import time

import pytest

SCRIPT = """
import sys, time
import quorrin
try:
    print("searching", flush=True)
    started = time.monotonic()
    if sys.argv[1] == "search":
        quorrin.search(engine="exhaustive", threads=1)  # about a minute if not stopped
    else:
        for batch in quorrin.search_iter(engine="exhaustive", threads=1, threshold=0.9):
            pass
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - started, flush=True)
# The interpreter carries on: another search runs and answers.
print("after", len(quorrin.search(bits=4, box=(0, -60, 0, 16, 1, 16), threshold=0.6)), flush=True)
"""


@pytest.mark.parametrize("call", ["search", "search_iter"])
def test_sigint_stops_a_search_with_keyboard_interrupt(call):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, call], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "searching\n"
        time.sleep(1.0)  # well into the search
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        line = process.stdout.readline()
        stopped_after = time.monotonic() - sent
        assert line.startswith("interrupted"), line + process.stderr.read()
        # Generous: the search checks about every 100 ms; a shared machine may be slow.
        assert stopped_after < 20
        after = process.stdout.readline()
        assert after.startswith("after ") and int(after.split()[1]) > 0
        assert process.wait(timeout=60) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
