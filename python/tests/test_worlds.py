"""The world behind an observed floor from Python: recover(), predicted_floor()
and search_seeds(), held to floors of real worlds and to plain counts."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import quorrin

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

def observed(seed, box, misread=0.0, unknown=0.0, draw=0):
    """The floor of world `seed` with some cells misread and some unknown."""
    cells = quorrin.floor(seed, box=box).astype(np.int8)
    rng = np.random.default_rng(draw)
    x = rng.random(cells.shape)
    cells[(x >= unknown) & (x < unknown + misread)] ^= 1
    cells[x < unknown] = -1
    return cells


def plain_mismatches(cells, seed, box):
    """The known cells of `cells` that world `seed`'s floor gets wrong."""
    known = cells >= 0
    return int(np.count_nonzero(quorrin.floor(seed, box=box)[known] != (cells[known] == 1)))


def holds(row, state):
    free_high, free_low = int(row["free_high"]), int(row["free_low"])
    return (state.high & ~free_high) == int(row["high"]) and (state.low & ~free_low) == int(
        row["low"]
    )


@pytest.mark.parametrize(
    "seed, box, misread, unknown, slack",
    [
        (12345, (0, -63, 0, 48, 4, 48), 0.0, 0.0, None),
        (-8, (-300, -63, 77, 32, 4, 40), 0.003, 0.1, 2),
        (2**40 + 3, (9, -61, 9, 40, 2, 40), 0.0, 0.05, None),
        (7, (0, -60, 0, 48, 1, 48), 0.0, 0.0, None),
    ],
)
def test_the_worlds_state_belongs_to_one_class(seed, box, misread, unknown, slack):
    """The fewest mismatches (slack None), or as many as the world's own and
    `slack` more."""
    cells = observed(seed, box, misread, unknown, draw=seed % 1000)
    wrong = plain_mismatches(cells, seed, box)
    max_mismatches = None if slack is None else wrong + slack
    margin = 0 if slack is None else None
    found = quorrin.recover(cells, box=box, max_mismatches=max_mismatches, margin=margin,
                            max_classes=10**6, threads=2)
    assert found.classes.dtype == quorrin.CLASS_DTYPE
    assert len(found.classes) == found.class_count > 0
    assert found.known_cells == np.count_nonzero(cells >= 0)
    assert np.all(np.diff(found.classes["mismatches"]) >= 0)
    assert found.mirror_layer == (box[1] if box[4] == 1 else None)
    truth = quorrin.world_state(seed)
    holding = [row for row in found.classes if holds(row, truth)]
    assert len(holding) == 1
    assert holding[0]["mismatches"] <= wrong <= holding[0]["mismatches"] + holding[0]["undecided"]
    assert holds(np.array(tuple(found.common) + (0, 0), dtype=quorrin.CLASS_DTYPE), truth)
    # The same answer on one thread (but for the nodes visited).
    alone = quorrin.recover(cells, box=box, max_mismatches=max_mismatches, margin=margin,
                            max_classes=10**6, threads=1)
    np.testing.assert_array_equal(alone.classes, found.classes)
    # Every class, in whatever order the threads found them.
    np.testing.assert_array_equal(np.unique(alone.every_class, axis=0),
                                  np.unique(found.every_class, axis=0))
    assert alone._replace(nodes=0, classes=None, every_class=None) == found._replace(
        nodes=0, classes=None, every_class=None)


def test_a_predicted_floor_never_contradicts_the_world():
    seed = 99
    seen = (0, -63, 0, 64, 4, 64)
    far = (4000, -64, -900, 40, 6, 40)
    world = quorrin.floor(seed, box=far)
    # A whole state's floor is the world's own.
    whole = quorrin.predicted_floor(quorrin.world_state(seed), box=far)
    assert whole.dtype == np.int8 and whole.shape == world.shape
    np.testing.assert_array_equal(whole, world.astype(np.int8))
    found = quorrin.recover(quorrin.floor(seed, box=seen), box=seen, max_classes=10**6)
    truth = quorrin.world_state(seed)
    holding = next(row for row in found.classes if holds(row, truth))
    for state in (holding, found.common):
        predicted = quorrin.predicted_floor(state, box=far)
        stated = predicted >= 0
        np.testing.assert_array_equal(predicted[stated], world[stated].astype(np.int8))
        assert stated.any()
    assert np.count_nonzero(quorrin.predicted_floor(holding, box=far) < 0) * 20 < world.size
    # A prediction is a reference: the world's seed fits it with no mismatch.
    small = (4000, -63, -900, 12, 4, 12)
    seeds = quorrin.search_seeds(quorrin.predicted_floor(holding, box=small), seed - 50,
                                 seed + 50, box=small, max_mismatches=0)
    assert seed in seeds["seed"]


def test_a_state_is_a_reference_as_the_floor_it_predicts():
    box = (0, -63, 0, 24, 4, 24)
    question = dict(box=box, bits=5, threshold=0.8)
    # A world's whole state predicts its floor: the seed's own question.
    truth = quorrin.world_state(77)
    whole = quorrin.search(truth, **question)
    assert len(whole) > 100
    np.testing.assert_array_equal(whole, quorrin.search(77, **question))
    # With free bits, the cells they could change are unknown; a class row
    # is taken as its State.
    mask = 2**42 - 1
    state = quorrin.State(truth.high & ~mask, truth.low, mask, 0)
    predicted = quorrin.predicted_floor(state, box=box)
    assert np.count_nonzero(predicted < 0) > 50
    expected = quorrin.search(predicted, origin=box[:3], bits=5, threshold=0.8)
    row = np.array(tuple(state) + (0, 0), dtype=quorrin.CLASS_DTYPE)[()]
    for reference in (state, row):
        np.testing.assert_array_equal(quorrin.search(reference, **question), expected)
    np.testing.assert_array_equal(
        quorrin.search_seeds(state, 70, 80, box=box, max_mismatches=0),
        quorrin.search_seeds(predicted, 70, 80, origin=box[:3], max_mismatches=0))


def test_refusals_name_the_reason():
    box = (0, -63, 0, 8, 1, 8)
    with pytest.raises(ValueError, match="known"):
        quorrin.recover(np.full((1, 8, 8), -1, dtype=np.int8), box=box)
    with pytest.raises(ValueError):
        quorrin.recover(quorrin.floor(1, box=(0, -50, 0, 8, 1, 8)), box=(0, -50, 0, 8, 1, 8))
    with pytest.raises(ValueError, match="free"):
        quorrin.predicted_floor((1, 0, 1, 0), box=box)
    with pytest.raises(ValueError):
        quorrin.predicted_floor((1, 2, 3), box=box)
    with pytest.raises(ValueError):
        quorrin.search_seeds(quorrin.floor(1, box=box), 5, 3, box=box, max_mismatches=0)


def test_an_array_without_a_place_is_refused_and_a_floor_carries_its_box():
    # One layer placed at the standard box's corner, -60, would be another
    # question with a wrong answer: an array with no box or origin is refused.
    box = (5, -61, -3, 32, 1, 32)
    cells = quorrin.floor(7, box=box)
    message = (r"^reference is an array shaped \(1, 32, 32\) with no place: give "
               r"box= \(its Box\) or origin= \(its first cell, x, y, z\), or a Floor that "
               r"brings its box, as read_floor\(\) and world_floor\(\) return$")
    with pytest.raises(ValueError, match=message):
        quorrin.recover(cells)
    with pytest.raises(ValueError, match=message):
        quorrin.search_seeds(cells, 0, 10, max_mismatches=0)
    # A Floor brings its box: world_floor() gives the same cells with it.
    seen = quorrin.world_floor(7, box=box)
    assert isinstance(seen, quorrin.Floor)
    assert seen.box == quorrin.Box(*box) and seen.cells.dtype == np.int8
    np.testing.assert_array_equal(seen.cells, cells.astype(np.int8))
    # (The fewest alone: one layer's margin holds millions of classes.)
    placed = quorrin.recover(cells, box=box, margin=0)
    assert placed.mirror_layer == -61
    np.testing.assert_array_equal(quorrin.recover(seen, margin=0).classes, placed.classes)
    np.testing.assert_array_equal(quorrin.recover(cells, origin=box[:3], margin=0).classes,
                                  placed.classes)
    assert 7 in quorrin.search_seeds(seen, 0, 10, max_mismatches=0)["seed"]
    # search() keeps its documented place for an array.
    np.testing.assert_array_equal(quorrin.search(cells, bits=3, threshold=0.5),
                                  quorrin.search(cells, origin=(0, -60, 0), bits=3, threshold=0.5))


def test_refusals_name_the_argument_the_value_and_what_is_allowed():
    box = (0, -63, 0, 16, 2, 16)
    found = quorrin.recover(quorrin.world_floor(3, box=box), max_classes=3)
    assert len(found.classes) > 0
    cases = [
        (lambda: quorrin.recover(found),
         r"^reference is a Recovery, not a floor: give one of its classes \(found.classes\[0\]\) "
         r"or the bits they all share \(found.common\)"),
        (lambda: quorrin.search(found),
         r"^reference is a Recovery, not a floor"),
        (lambda: quorrin.write_floor("unwritten.txt", found),
         r"^floor is a Recovery, not a floor: give the floor that one of its classes, or the bits "
         r"they all share, predicts: predicted_floor\(found.common, box=...\)$"),
        (lambda: quorrin.recover(found.common, box=box, margin=1, max_mismatches=3),
         r"^margin and max_mismatches both set the budget"),
        (lambda: quorrin.recover(found.common, box=box, margin=-1), r"^margin is -1"),
        (lambda: quorrin.mirror_states(found.common, -59), r"^layer is -59"),
        (lambda: quorrin.predicted_floor(found.classes[:1], box=box),
         r"^state is an array of 1 of recover\(\)'s classes, not one class: give one row, as "
         r"found.classes\[0\]$"),
        (lambda: quorrin.predicted_floor((5,), box=box),
         r"^state must be a State, a row of recover\(\)'s classes or \(high, low\[, free_high, "
         r"free_low\]\), not 1 value: \(5,\)$"),
        (lambda: quorrin.predicted_floor(7, box=box), r"^state must be a State.*, not 7$"),
        (lambda: quorrin.recover([[[0, 1]], [[1]]], box=box),
         r"^reference is \[\[\[0, 1\]\], \[\[1\]\]\], which is no array of cells \(.*\); a "
         r"floor is a Floor, or an array shaped \(layers, z, x\), bool or int8$"),
        (lambda: quorrin.recover(np.zeros((2, 16, 16), dtype=bool), origin=(1, 2)),
         r"^origin must be 3 integers \(x, y, z\), not 2 values: \(1, 2\)$"),
        (lambda: quorrin.predicted_floor(found.common, box=(1, 2, 3, 4, 5)),
         r"^box must be a Box or 6 integers \(x, y, z, x_size, y_size, z_size\), not "
         r"5 values: \(1, 2, 3, 4, 5\)$"),
        (lambda: quorrin.search_seeds(quorrin.world_floor(3, box=box), 0, 10, threshold=1),
         r"^threshold is 1; no similarity is above 1: a threshold is from 0 up to but not "
         r"including 1, and max_mismatches=0 asks for every known cell right$"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    # A long value is shown whole up to 200 characters, the fault in it seen.
    long_state = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                  24, 25, 26, 27, 28, 29, 30, "x")
    with pytest.raises(ValueError) as raised:
        quorrin.predicted_floor(long_state, box=box)
    assert f"not 31 values: {long_state!r}" in str(raised.value)


class Stop(Exception):
    pass


def test_recover_calls_progress_at_most_four_times_a_second():
    # A budget most states pass: classes without end, until progress stops it.
    box = (0, -63, 0, 64, 4, 64)
    calls = []

    def progress(done, nodes, classes):
        calls.append([time.monotonic(), done])
        if len(calls) == 6:
            raise Stop
        calls[-1].append(time.monotonic())

    with pytest.raises(Stop):
        quorrin.recover(quorrin.world_floor(5, box=box), max_mismatches=3000, max_classes=0,
                        threads=1, progress=progress)
    # From the end of one call to the start of the next: a quarter of a second
    # at least (the library reports every 100 ms).
    gaps = [later[0] - earlier[2] for earlier, later in zip(calls, calls[1:])]
    assert min(gaps) >= 0.25, gaps
    # A recovery that ends reports its end, whenever the call before it came.
    ends = []
    quorrin.recover(quorrin.world_floor(12345, box=(0, -63, 0, 48, 4, 48)), threads=1,
                    progress=lambda done, nodes, classes: ends.append((done, nodes, classes)))
    assert ends and ends[-1][0] == 1.0
    assert [done for done, _, _ in ends] == sorted(done for done, _, _ in ends)


@pytest.mark.parametrize(
    "planted, box, max_mismatches, first, last",
    [
        (-77, (0, -60, 0, 4, 1, 4), 3, -2000, 2000),  # many seeds fit 16 cells
        (5 * 10**9, (-30, -63, 9, 16, 4, 16), 20, 5 * 10**9 - 3000, 5 * 10**9 + 3000),
    ],
)
def test_seeds_of_a_small_range_are_the_plain_loops(planted, box, max_mismatches, first, last):
    cells = observed(planted, box, misread=0.01, unknown=0.1, draw=3)
    expected = [
        (seed, wrong)
        for seed in range(first, last + 1)
        if (wrong := plain_mismatches(cells, seed, box)) <= max_mismatches
    ]
    assert planted in [seed for seed, _ in expected]
    found = quorrin.search_seeds(cells, first, last, box=box, max_mismatches=max_mismatches,
                                 threads=2)
    assert found.dtype == quorrin.SEED_DTYPE
    assert [tuple(int(v) for v in row) for row in found] == expected
    parts = [
        quorrin.search_seeds(cells, first, last, box=box, max_mismatches=max_mismatches,
                             part=(k, 3), threads=1)
        for k in (1, 2, 3)
    ]
    np.testing.assert_array_equal(np.concatenate(parts), found)


SMALL = (0, -60, 0, 4, 1, 4)  # 16 cells: one seed in a few hundred fits but for 3


def dense_floor():
    """World -77's floor over SMALL with a cell misread: seeds that fit come
    in every chunk of the search."""
    return observed(-77, SMALL, misread=0.01, unknown=0.1, draw=3)


@pytest.mark.parametrize(
    "first, last, batch_size",
    [
        (-300000, 300000, 65536),
        (-300000, 300000, 7),  # batches cut inside chunks
        (2**63 - 150000, 2**63 + 150000, 1000),  # across the largest signed seed
        (5, 5, 10),
    ],
)
def test_search_seeds_iter_yields_search_seeds_answer(first, last, batch_size):
    cells = dense_floor()
    question = dict(box=SMALL, max_mismatches=3, threads=2)
    whole = quorrin.search_seeds(cells, first, last, **question)
    if last > 2**63 - 1:
        # The same seeds given signed: two ranges, one after the other.
        halves = [quorrin.search_seeds(cells, first, 2**63 - 1, **question),
                  quorrin.search_seeds(cells, -(2**63), last - 2**64, **question)]
        np.testing.assert_array_equal(np.concatenate(halves), whole)
        assert len(halves[0]) > 0 and len(halves[1]) > 0
    stream = quorrin.search_seeds_iter(cells, first, last, batch_size=batch_size, **question)
    assert stream.searched_through in (None, last)
    batches = list(stream)
    assert all(batch.dtype == quorrin.SEED_DTYPE for batch in batches)
    assert all(0 < len(batch) <= batch_size for batch in batches)
    joined = np.concatenate(batches) if batches else np.zeros(0, quorrin.SEED_DTYPE)
    np.testing.assert_array_equal(joined, whole)
    assert stream.searched_through == last


def test_a_seed_scan_closed_early_resumes_after_the_seed_it_searched_through():
    cells = dense_floor()
    first, last = -2_000_000, 2_000_000
    question = dict(box=SMALL, max_mismatches=3, threads=2)
    whole = quorrin.search_seeds(cells, first, last, **question)
    for taken_batches in (1, 5):
        with quorrin.search_seeds_iter(cells, first, last, batch_size=100, **question) as stream:
            taken = [next(stream) for _ in range(taken_batches)]
        with pytest.raises(StopIteration):
            next(stream)
        through = stream.searched_through
        assert taken[-1]["seed"][-1] <= through < last
        rest = quorrin.search_seeds(cells, through + 1, last, **question)
        np.testing.assert_array_equal(np.concatenate(taken + [rest]), whole)


def test_closing_a_seed_scan_ends_its_threads():
    def threads():
        return len(os.listdir("/proc/self/task"))

    alone = threads()
    # Every 32-bit seed: a minute or more if not stopped.
    stream = quorrin.search_seeds_iter(dense_floor(), *quorrin.EVERY_32_BIT_SEED, box=SMALL,
                                       max_mismatches=3, threads=2, batch_size=10)
    assert len(next(stream)) == 10
    assert threads() == alone + 3  # the stream's thread and the search's two
    stream.close()
    assert threads() == alone
    with pytest.raises(StopIteration):
        next(stream)
    stream.close()  # again: nothing happens


@pytest.mark.slow  # 2^29 seeds: a second or two optimised, minutes in the checked build
@pytest.mark.parametrize("call", ["search_seeds", "search_seeds_iter"])
def test_seed_progress_comes_at_most_four_times_a_second(call):
    calls = []
    cells = quorrin.read_floor(EXAMPLES / "observed_world.txt")
    scan = getattr(quorrin, call)(cells, 0, 2**29, max_mismatches=8, threads=1,
                                  progress=lambda decided, total: calls.append(
                                      (time.monotonic(), decided, total)))
    if call == "search_seeds_iter":
        scan = np.concatenate(list(scan))
    assert [tuple(int(v) for v in row) for row in scan][:2] == [(21693361, 6), (31415926, 5)]
    # A quarter of a second from one call to the next, but to the last,
    # which comes at the end whenever that is, with the whole range.
    assert len(calls) >= 2
    times = [at for at, _, _ in calls]
    assert all(later - earlier >= 0.24 for earlier, later in zip(times[:-2], times[1:-1]))
    assert [decided for _, decided, _ in calls] == sorted(decided for _, decided, _ in calls)
    assert calls[-1][1:] == (2**29 + 1, 2**29 + 1)


@pytest.mark.parametrize(
    "reference, first, last, keywords, message",
    [
        (1, 0, 10, dict(threshold=1.5), "threshold is 1.5; expected a similarity from 0 up to "
                                        "but not including 1"),
        (1, 0, 10, dict(threshold=float("nan")), "threshold is nan; expected"),
        (1, 0, 10, dict(threshold=-0.1), "threshold is -0.1; expected"),
        (1, 0, 10, dict(threshold=1), "threshold is 1; no similarity is above 1"),
        (1, 0, 10, dict(max_mismatches=256, box=(0, -60, 0, 16, 1, 16)),
         "max_mismatches=256: every seed fits: no seed's floor gets more than 256 of the 256 "
         "known cells wrong; expected max_mismatches of at most 255"),
        (1, 0, 10, dict(threshold=0, box=(0, -64, 0, 16, 6, 16)),
         "threshold=0: every seed fits: no seed's floor gets more than 1024 of the 1536 known "
         "cells wrong; expected a threshold from 0.3333333333333333 up to but not including 1"),
        (1, 0, 10, dict(box=(0, -60, 0, 1, 200, 1)),
         "the threshold 0.993 (neither threshold nor max_mismatches given): every seed fits: no "
         "seed's floor gets more than 1 of the 200 known cells wrong; expected max_mismatches "
         "of at most 0 or a threshold of at least 0.995"),
        (1, -(2**63), 2**63 - 1, dict(part=(1, 1)), "part=(1, 1): 2^64 seeds are more than one "
                                                   "search takes: give part=(K, N) with N of 2"),
        (1, 0, 2**64 - 1, {}, "first 0, last -1: 2^64 seeds"),
        (1, 10, -1, {}, "first 10 lies past last -1: no seed"),
        (1, 2**64 - 1, 0, {}, "first 18446744073709551615 lies past last 0"),
        (1, 2**64, 2**64, {}, "first is 18446744073709551616; it must lie in"),
    ],
)
def test_seed_questions_are_refused_naming_the_argument(reference, first, last, keywords,
                                                       message):
    for call in (quorrin.search_seeds, quorrin.search_seeds_iter):
        with pytest.raises(ValueError) as refused:
            call(reference, first, last, **keywords)
        assert message in str(refused.value)


def test_both_spellings_of_a_seed_make_one_range():
    cells = dense_floor()
    question = dict(box=SMALL, max_mismatches=3)
    signed = quorrin.search_seeds(cells, -3000, -1, **question)
    assert len(signed) > 3
    for first, last in ((2**64 - 3000, 2**64 - 1), (-3000, 2**64 - 1), (2**64 - 3000, -1)):
        np.testing.assert_array_equal(quorrin.search_seeds(cells, first, last, **question),
                                      signed)


SCRIPT = """
import sys, time
import quorrin
box = (0, -63, 0, 64, 4, 64)
cells = quorrin.floor(5, box=box)
try:
    print("working", flush=True)
    if sys.argv[1] == "recover":
        # A budget most states pass: classes made coarser pass after pass.
        quorrin.recover(cells, box=box, max_mismatches=3000, max_classes=0, threads=1)
    elif sys.argv[1] == "search_seeds":
        quorrin.search_seeds(cells, *quorrin.EVERY_32_BIT_SEED, box=box, max_mismatches=6000,
                             threads=1)
    else:
        for batch in quorrin.search_seeds_iter(cells, *quorrin.EVERY_32_BIT_SEED, box=box,
                                               max_mismatches=6000, threads=1):
            pass
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("after", len(quorrin.search_seeds(cells, 0, 10, box=box, max_mismatches=0)), flush=True)
"""


@pytest.mark.parametrize("call", ["recover", "search_seeds", "search_seeds_iter"])
def test_sigint_stops_the_work_with_keyboard_interrupt(call):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, call], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "working\n"
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        line = process.stdout.readline()
        assert line == "interrupted\n", line + process.stderr.read()
        assert process.stdout.readline() == "after 1\n"
        assert process.wait(timeout=60) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_a_whole_recovery_predicts_what_every_class_agrees_on():
    """The default keeps a margin above the fewest; the whole answer's floor
    states far more than its common bits, never against the world, and one
    layer's answer leaves '?' where the world and its mirror differ."""
    seed = 404
    seen = (100, -63, 100, 24, 4, 24)
    cells = observed(seed, seen, 0.01, 0.05, draw=4)
    found = quorrin.recover(cells, box=seen, max_classes=0)
    assert found.budget == found.fewest_mismatches + quorrin.DEFAULT_MARGIN
    assert sum(found.classes_by_mismatches.values()) == found.class_count == len(found.every_class)
    far = (-5000, -63, 800, 24, 4, 24)
    whole = quorrin.predicted_floor(found, box=far)
    common = quorrin.predicted_floor(found.common, box=far)
    world = quorrin.floor(seed, box=far)
    assert np.all((whole < 0) | (whole == world))
    assert np.count_nonzero(whole >= 0) > np.count_nonzero(common >= 0)

    layer = (0, -61, 0, 24, 1, 24)
    one = quorrin.recover(quorrin.world_floor(seed, box=layer), margin=0, max_classes=1)
    assert one.mirror_layer == -61
    both = (0, -62, 0, 24, 2, 24)
    predicted = quorrin.predicted_floor(one, box=both)
    mirrors = [quorrin.predicted_floor(part, box=both)
               for part in quorrin.mirror_states(quorrin.world_state(seed), -61)]
    assert len(mirrors) == 1
    for floor in (quorrin.floor(seed, box=both), mirrors[0]):
        assert np.all((predicted < 0) | (predicted == floor))
    assert np.count_nonzero(predicted[1] >= 0) > 0.9 * predicted[1].size  # the layer seen
    assert np.count_nonzero(predicted[0] < 0) > 0.2 * predicted[0].size   # the other
