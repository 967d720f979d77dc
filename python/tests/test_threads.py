"""Searches among Python threads: an iterator closed from another thread,
several threads taking batches from one iterator, a progress callback slower
than the search, and the interpreter exiting while a daemon thread searches."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quorrin

SQUARE = (0, -60, 0, 64, 1, 64)
# A bound on how long a thread may take to end, far past what it needs: a
# thread still running then hangs.
HANG = 120


def in_threads(count, target):
    """Runs target() in `count` daemon threads and waits for them to end;
    returns what each returned, or raised, in order. Fails if one hangs."""
    outcomes = [None] * count

    def run(i):
        try:
            outcomes[i] = ("returned", target())
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcomes[i] = ("raised", error)

    threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(HANG)
    assert not any(thread.is_alive() for thread in threads), "a thread hangs"
    return outcomes


def os_threads():
    """The threads of this process, as the system counts them."""
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize(
    "question",
    [
        dict(engine="exhaustive", threads=2),  # no batch for a minute: waiting in next()
        dict(bits=9, threshold=0.6, box=SQUARE, threads=2, batch_size=50),  # batches flowing
    ],
    ids=["waiting", "batches"],
)
def test_close_from_another_thread_ends_the_iteration(question):
    stream = quorrin.search_iter(**question)
    taken = []

    def iterate():
        for batch in stream:
            taken.append(len(batch))
        return "ended"

    closer = threading.Thread(target=lambda: (time.sleep(0.3), stream.close()), daemon=True)
    closer.start()
    assert in_threads(1, iterate) == [("returned", "ended")]
    closer.join(HANG)
    assert not closer.is_alive()
    with pytest.raises(StopIteration):
        next(stream)


@pytest.mark.parametrize("consumers", [2, 4])
def test_threads_sharing_an_iterator_take_each_batch_once(consumers):
    question = dict(bits=7, threshold=0.8, box=SQUARE, threads=2)
    whole = quorrin.search(**question)
    stream = quorrin.search_iter(**question, batch_size=100)

    def take():
        return [batch for batch in stream]

    outcomes = in_threads(consumers, take)
    assert all(kind == "returned" for kind, _ in outcomes), outcomes
    batches = [batch for _, taken in outcomes for batch in taken]
    assert all(size == 100 for size in sorted(len(batch) for batch in batches)[1:])
    together = np.concatenate(batches)
    np.testing.assert_array_equal(np.sort(together, order="candidate"), whole)
    # Each thread took its batches in candidate order.
    for _, taken in outcomes:
        firsts = [int(batch["candidate"][0]) for batch in taken]
        assert firsts == sorted(firsts)


def test_a_slow_progress_callback_does_not_hold_the_search_back():
    question = dict(bits=8, threads=2)
    expected = quorrin.search(**question)
    alone = os_threads()
    calls = []
    ended_meanwhile = []

    def progress(decided, total):
        calls.append((decided, total))
        if len(calls) == 1:
            # As slow as it takes: until the search's threads have ended, which
            # they never would if the search waited for this call.
            waited = time.monotonic()
            while os_threads() > alone and time.monotonic() - waited < HANG:
                time.sleep(0.01)
            ended_meanwhile.append(os_threads() == alone)

    # Seconds of work: the first call comes well before the end.
    matches = quorrin.search(**question, engine="exhaustive", progress=progress)
    assert ended_meanwhile == [True]
    np.testing.assert_array_equal(matches, expected)
    # The first call came while the search ran; the last, once it had ended,
    # reports the whole range: no call in between.
    total = 2**24
    assert calls[0][0] < total and calls[1:] == [(total, total)]


def test_progress_comes_a_few_times_a_second_at_most():
    calls = []
    quorrin.search(engine="exhaustive", bits=8, threads=2,
                   progress=lambda decided, total: calls.append(time.monotonic()))
    # A quarter of a second from one call to the next, but to the last,
    # which comes at the end whenever that is.
    assert len(calls) >= 2
    assert all(later - earlier >= 0.24 for earlier, later in zip(calls[:-2], calls[1:-1]))


EXIT_SCRIPT = """
import atexit, os, sys, threading
# Registered before quorrin's own handler, so run after it: the threads the
# interpreter exits with.
atexit.register(lambda: print("threads at exit", len(os.listdir("/proc/self/task")), flush=True))
import quorrin

alone = len(os.listdir("/proc/self/task"))
searching = threading.Event()

def search():
    progress = lambda decided, total: searching.set()
    if sys.argv[1] == "search":
        quorrin.search(engine="exhaustive", threads=2, progress=progress)  # a minute
    else:
        # No batch before the end: the thread waits in next().
        for batch in quorrin.search_iter(engine="exhaustive", threads=2, progress=progress):
            pass

threading.Thread(target=search, daemon=True).start()
assert searching.wait(60)
print("alone", alone, flush=True)
"""


@pytest.mark.parametrize("call", ["search", "search_iter"])
def test_the_interpreter_exits_while_a_daemon_thread_searches(call):
    done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, call], capture_output=True,
                          text=True, timeout=HANG)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    lines = dict(line.rsplit(" ", 1) for line in done.stdout.splitlines())
    # The search's threads have ended; the daemon thread that waited for it
    # is left, as Python leaves daemon threads.
    assert int(lines["threads at exit"]) == int(lines["alone"]) + 1


def test_no_search_starts_once_the_interpreter_exits():
    # A daemon thread that starts a search during the exit is refused;
    # the thread that exits may still search.
    script = """
import atexit, threading
def late():
    try:
        quorrin.search(bits=3)
    except RuntimeError as error:
        print("refused:", error, flush=True)
def at_exit():
    thread = threading.Thread(target=late, daemon=True)
    thread.start()
    thread.join()
    print("exit thread:", len(quorrin.search(bits=3, max_mismatches=10**9)), flush=True)
atexit.register(at_exit)  # before quorrin's handler, so run after it: the exit has begun
import quorrin
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=HANG)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "refused: the interpreter is exiting: no search starts now", "exit thread: 512"]
