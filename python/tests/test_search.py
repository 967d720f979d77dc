import json
import subprocess
import tracemalloc

import numpy as np
import pytest

import quorrin
from conftest import SOURCE_DIR
from helpers import brute_force, random_groups


def golden_lines():
    """quorrin's known answer, the program tests' golden file."""
    path = SOURCE_DIR / "programs" / "tests" / "golden" / "full_search.txt"
    return path.read_text().splitlines()


def test_no_arguments_ask_quorrins_question():
    matches = quorrin.search()
    assert matches.dtype == quorrin.MATCH_DTYPE
    assert matches.ndim == 1
    expected = golden_lines()
    assert len(matches) == len(expected) == 1572
    for match, line in zip(matches, expected):
        similarity, high, low = line.split()
        assert float(similarity) == match["similarity"]
        assert high == f"high:{match['high']}"
        assert low == f"low:{match['low']}"
    assert np.all(np.diff(matches["candidate"].astype(np.int64)) > 0)
    # The numbers agree with the states and the similarity with the mismatches.
    for match in matches[:20]:
        assert quorrin.candidate_state(int(match["candidate"])) == (match["high"], match["low"])
    np.testing.assert_array_equal(matches["similarity"], 1 - matches["mismatches"] / 65536)


def random_question(seed):
    """A small random question: a world's floor, or an observed one with
    unknown cells and misread cells, over one to three layers."""
    rng = np.random.default_rng(seed)
    layers = int(rng.integers(1, 4))
    box = quorrin.Box(
        int(rng.integers(-50, 50)), int(rng.integers(-64, -60 - layers + 2)), int(rng.integers(-50, 50)),
        int(rng.integers(3, 7)), layers, int(rng.integers(3, 7)))
    groups = random_groups(rng, int(rng.integers(6, 10)))
    world = int(rng.integers(0, 2**63))
    cells = quorrin.floor(world, box=box).astype(np.int8)
    kind = ("seed", "bool", "int8")[seed % 3]
    if kind == "int8":
        cells[rng.random(cells.shape) < 0.2] = -1
        misread = (rng.random(cells.shape) < 0.05) & (cells >= 0)
        cells[misread] ^= 1
    reference = {"seed": world, "bool": cells.astype(bool), "int8": cells}[kind]
    limit = int(rng.integers(0, 6))
    return reference, cells, box, groups, limit


@pytest.mark.parametrize("question", range(9))
def test_random_small_questions_match_a_brute_force_search(question):
    reference, cells, box, groups, limit = random_question(question)
    expected = brute_force(cells, box, groups, limit)
    place = {"box": box} if isinstance(reference, int) else {"origin": box[:3]}
    for engine, threads in (("pruning", 1), ("pruning", 2), ("exhaustive", 2), ("readable", 1)):
        matches = quorrin.search(reference, **place, groups=groups, max_mismatches=limit,
                                 engine=engine, threads=threads)
        found = [(int(m["candidate"]), int(m["mismatches"])) for m in matches]
        assert found == expected, (engine, threads)
    known = int(np.count_nonzero(cells >= 0))
    np.testing.assert_array_equal(matches["similarity"], 1 - matches["mismatches"] / known)


@pytest.mark.parametrize("question", range(3))
def test_best_are_the_fewest_mismatches_best_first(question):
    reference, cells, box, groups, _ = random_question(question + 20)
    every = brute_force(cells, box, groups, 2**40)
    place = {"box": box} if isinstance(reference, int) else {"origin": box[:3]}
    # Half of them hold ties at some count of mismatches: the lower candidate first.
    half = sorted(every, key=lambda pair: (pair[1], pair[0]))[: len(every) // 2]
    assert len({mismatches for _, mismatches in half}) < len(half)
    for best in (5, len(half)):
        wanted = sorted(every, key=lambda pair: (pair[1], pair[0]))[:best]
        matches = quorrin.search(reference, **place, groups=groups, best=best)
        assert [(int(m["candidate"]), int(m["mismatches"])) for m in matches] == wanted
        batches = quorrin.search_iter(reference, **place, groups=groups, best=best, batch_size=3)
        np.testing.assert_array_equal(np.concatenate(list(batches)), matches)


SQUARE = (0, -60, 0, 64, 1, 64)  # a smaller box, for questions with many matches


def test_parts_in_order_are_the_whole_answer():
    whole = quorrin.search(bits=6, threshold=0.7, box=SQUARE)
    assert len(whole) > 100
    parts = [quorrin.search(bits=6, threshold=0.7, box=SQUARE, part=(k, 5)) for k in range(1, 6)]
    np.testing.assert_array_equal(np.concatenate(parts), whole)


def program_matches(program, arguments):
    output = subprocess.run([program, "--format", "jsonl", *arguments], check=True,
                            capture_output=True, text=True).stdout
    return [json.loads(line) for line in output.splitlines()]


def as_dicts(matches):
    return [{name: match[name].item() for name in quorrin.MATCH_DTYPE.names} for match in matches]


@pytest.mark.parametrize(
    "arguments, keywords",
    [
        (["--seed", "-5", "--bits", "7", "--threshold", "0.9", "--size", "40", "--layer", "-62"],
         dict(reference=-5, bits=7, threshold=0.9, box=(0, -62, 0, 40, 1, 40))),
        (["--seed", "99", "--group", "low:54:8", "--group", "high:40:8", "--x", "-7", "--z", "3",
          "--x-size", "20", "--z-size", "11", "--layers", "2", "--layer", "-63",
          "--max-mismatches", "90"],
         dict(reference=99, groups=["low:54:8", ("high", 40, 8)], max_mismatches=90,
              box=(-7, -63, 3, 20, 2, 11))),
        (["--bits", "9", "--best", "7", "--part", "2/3"], dict(bits=9, best=7, part=(2, 3))),
    ],
)
def test_same_answer_as_quorrin_search(search_program, arguments, keywords):
    expected = program_matches(search_program, arguments)
    assert len(expected) > 0
    assert as_dicts(quorrin.search(**keywords)) == expected


def test_an_edited_floor_gives_quorrin_search_the_same_question(search_program, tmp_path):
    cells = quorrin.floor(31337, box=(10, -62, -4, 12, 2, 9)).astype(np.int8)
    cells[0, 2:5, 3:7] = -1
    cells[1, 0, 0] ^= 1
    path = tmp_path / "edited.txt"
    quorrin.write_floor(path, cells, origin=(10, -62, -4))
    expected = program_matches(search_program, ["--floor", str(path), "--bits", "6",
                                                "--max-mismatches", "25"])
    assert len(expected) > 0
    matches = quorrin.search(cells, origin=(10, -62, -4), bits=6, max_mismatches=25)
    assert as_dicts(matches) == expected
    assert as_dicts(quorrin.search(quorrin.read_floor(path), bits=6, max_mismatches=25)) == expected


def test_progress_counts_up_to_the_whole_range():
    calls = []
    quorrin.search(bits=6, threshold=0.9, box=SQUARE, engine="exhaustive",
                   progress=lambda decided, total: calls.append((decided, total)))
    assert calls
    assert all(total == 2**18 for _, total in calls)
    decided = [d for d, _ in calls]
    assert decided == sorted(decided)
    assert decided[-1] == 2**18


class Stop(Exception):
    pass


def test_an_exception_from_progress_ends_the_search_and_passes_through():
    seen = []

    def progress(decided, total):
        seen.append(decided)
        raise Stop(decided)

    with pytest.raises(Stop):
        quorrin.search(engine="exhaustive", progress=progress)  # a minute if not stopped
    assert len(seen) == 1 and seen[0] < 2**30
    assert len(quorrin.search(bits=4, box=(0, -60, 0, 16, 1, 16), threshold=0.6)) > 0  # still works


REFUSALS = [
    (dict(bits=2, groups=[("low", 0, 2)]), "give bits or groups, not both"),
    (dict(threshold=0.9, max_mismatches=3), "give threshold or max_mismatches, not both"),
    (dict(threshold=1.0), "no similarity is above 1"),
    (dict(threshold=1), r"^threshold is 1; no similarity is above 1: a threshold is from 0 up to "
                        r"but not including 1, and max_mismatches=0 asks for every known cell "
                        r"right$"),
    (dict(threshold=1.5), r"^threshold is 1.5; no similarity is above 1"),
    (dict(threshold=np.inf), r"^threshold is inf; no similarity is above 1"),
    (dict(threshold="0.9"), "threshold must be a number"),
    (dict(max_mismatches=-1), "max_mismatches is -1; it must lie in 0 to"),
    (dict(best=0), "best is 0"),
    (dict(groups=[("low", 60, 10)]), "group"),
    (dict(groups=[("low", 40, 10), ("low", 45, 10)]), "overlap"),
    (dict(groups=[("middle", 4, 4)]), "'low' or 'high'"),
    (dict(groups=["low:54"]), "WORD:LOWEST:WIDTH"),
    (dict(groups=[("low", 54, 0)]),
     r"group \('low', 54, 0\): the width '0' is not a decimal whole number from 1 to 64"),
    (dict(groups=[("low", 54.0, 10)]), "the lowest bit must be an integer, not 54.0"),
    (dict(box=(0, -60, 0, 4097, 1, 4097)), "16777216"),
    (dict(threads=4097), "threads is 4097"),
    (dict(part=(4, 3)), "part"),
    (dict(part=3), r"part must be \(K, N\)"),
    (dict(part="14"), r"part must be \(K, N\), the K-th of N parts, not '14'"),
    (dict(engine="fast"), "engine is 'pruning', 'exhaustive' or 'readable'"),
    (dict(reference=np.zeros((1, 4, 4), dtype=np.int64)),
     r"has dtype int64; .*convert with reference.astype\(np.int8\)"),
    (dict(reference=[[[0, 1], [1, 0]]]),
     r"is a list, an array of dtype int64; .*convert with np.asarray\(reference, dtype=np.int8\)"),
    (dict(reference=np.zeros((4, 4), dtype=np.int8)), r"shape \(4, 4\)"),
    (dict(reference=np.zeros((1, 0, 4), dtype=bool)), "at least 1"),
    (dict(reference=np.full((1, 2, 2), 2, dtype=np.int8)), r"reference\[0, 0, 0\] is 2"),
    (dict(reference=np.full((1, 2, 2), -1, dtype=np.int8)), "known"),
    (dict(reference=np.zeros((1, 2, 2), dtype=bool), box=(0, -60, 0, 3, 1, 2)), "shaped"),
    (dict(reference=1.5), "reference must be"),
    (dict(progress=5), "progress must be callable"),
]


@pytest.mark.parametrize("keywords, message", REFUSALS)
def test_refused_questions_raise_value_error_saying_why(keywords, message):
    with pytest.raises(ValueError, match=message):
        quorrin.search(**keywords)
    with pytest.raises(ValueError, match=message):
        quorrin.search_iter(**keywords)


@pytest.mark.parametrize(
    "arguments, keywords, message",
    [
        ((), dict(treshold=0.9), "got an unexpected keyword argument 'treshold'"),
        ((), dict(max_matches=5, batch_size=5), "got an unexpected keyword argument"),
        ((1, 2), {}, "positional arguments"),
        ((1,), dict(reference=2), "multiple values for argument 'reference'"),
    ],
)
def test_a_call_that_python_would_refuse_raises_type_error_naming_the_function(
        arguments, keywords, message):
    for function in (quorrin.search, quorrin.search_iter):
        with pytest.raises(TypeError, match=rf"^{function.__name__}\(\) .*{message}"):
            function(*arguments, **keywords)


@pytest.mark.parametrize("threshold, written",
                         [(-np.inf, "-inf"), (-0.5, "-0.5"), (-0.0, "-0"), (-(10**400), "-inf")])
def test_thresholds_quorrin_search_refuses_are_refused(threshold, written):
    # Every candidate would pass (a small question, should one be searched).
    message = f"the similarity threshold is {written}; it is from 0 up to but not including 1"
    with pytest.raises(ValueError, match=message):
        quorrin.search(threshold=threshold, bits=2, box=(0, -60, 0, 4, 1, 4))
    assert len(quorrin.search(threshold=0.0, bits=2, box=(0, -60, 0, 4, 1, 4))) > 0


GROUP_TEXTS = ["low:+54:10", "low: 54:10", "low:5_4:10", "low:54:0", "low:64:1", "high:60:10",
               "low:-1:3", "low:1:1:1", "middle:4:4", "low:54:10 "]


@pytest.mark.parametrize("text", GROUP_TEXTS)
def test_groups_are_read_as_quorrin_search_reads_them(search_program, text):
    refused = subprocess.run([search_program, "--group", text], capture_output=True, text=True)
    assert refused.returncode == 2
    prefix = f"quorrin-search: --group '{text}': "
    assert refused.stderr.startswith(prefix)
    reason = refused.stderr[len(prefix):].rstrip("\n")
    with pytest.raises(ValueError) as raised:
        quorrin.search(groups=[text])
    assert str(raised.value) == f"group {text!r}: {reason}"


def test_a_group_as_numbers_is_read_as_its_text():
    assert quorrin.candidate_count(groups=[("low", 54, 10), "high:0:3", ("high", np.int64(9), 2)]) == 2**15
    for group, text in [(("low", 54, 0), "low:54:0"), (("high", -1, 3), "high:-1:3"),
                        (("low", 60, 10), "low:60:10"), (("low", 2**64, 1), f"low:{2**64}:1")]:
        with pytest.raises(ValueError) as as_numbers:
            quorrin.candidate_count(groups=[group])
        with pytest.raises(ValueError) as as_text:
            quorrin.candidate_count(groups=[text])
        assert str(as_numbers.value).split(": ", 1)[1] == str(as_text.value).split(": ", 1)[1]


def test_candidate_numbers_past_the_last_are_refused():
    last = 2**30 - 1
    assert quorrin.candidate_state(last) == tuple(
        int(word) for word in (0x00007FE000000000, 0xFFC07FE000000000))
    for candidate in (2**30, 2**64 - 1):
        for call in (quorrin.candidate_state, quorrin.candidate_floor):
            with pytest.raises(ValueError, match=f"candidate {candidate} is past the last of the "
                                                 f"groups' 1073741824 candidates"):
                call(candidate)
    with pytest.raises(ValueError, match="candidate 512 is past the last"):
        quorrin.candidate_state(512, bits=3)
    assert quorrin.candidate_of(*quorrin.candidate_state(511, bits=3), bits=3) == 511


def test_an_array_too_large_is_refused_before_its_cells_are_read():
    # A cell out of range in an array past the library's box: the box is
    # refused first, before any cell is looked at.
    too_many = np.broadcast_to(np.int8(2), (1, 4097, 4097))
    with pytest.raises(ValueError, match="the box holds 16785409 cells; at most 16777216"):
        quorrin.search(too_many)
    # And nothing is converted: the 64 million cells of a view of one byte
    # would take hundreds of MB to convert.
    tracemalloc.start()
    try:
        for reference in (np.broadcast_to(np.int8(0), (1, 8000, 8000)),
                          quorrin.Floor(np.broadcast_to(np.True_, (1, 8000, 8000)),
                                        quorrin.Box(0, -60, 0, 8000, 1, 8000))):
            with pytest.raises(ValueError, match="the box holds 64000000 cells"):
                quorrin.search(reference)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 8 * 2**20


def test_search_stops_past_max_matches():
    # Every one of the 4,096 candidates matches a 4 x 4 square.
    question = dict(bits=4, box=(0, -60, 0, 4, 1, 4), max_mismatches=16)
    assert len(quorrin.search(**question, max_matches=4096)) == 4096
    assert len(quorrin.search(**question, max_matches=None)) == 4096
    with pytest.raises(quorrin.AnswerTooLarge,
                       match=r"passes 4095 matches, .*max_matches.*search_iter\(\)"):
        quorrin.search(**question, max_matches=4095)
    assert issubclass(quorrin.AnswerTooLarge, RuntimeError)
    with pytest.raises(ValueError, match="max_matches is -1"):
        quorrin.search(**question, max_matches=-1)
    # The best are as many as asked, whatever the threshold passes.
    assert len(quorrin.search(**question, best=10, max_matches=10)) == 10


def test_search_iter_yields_the_answer_in_batches():
    whole = quorrin.search(bits=7, threshold=0.8, box=SQUARE)
    assert len(whole) > 100000
    batches = list(quorrin.search_iter(bits=7, threshold=0.8, box=SQUARE, batch_size=3000,
                                       threads=2))
    assert all(batch.dtype == quorrin.MATCH_DTYPE for batch in batches)
    assert [len(batch) for batch in batches[:-1]] == [3000] * (len(batches) - 1)
    assert 0 < len(batches[-1]) <= 3000
    np.testing.assert_array_equal(np.concatenate(batches), whole)
    # An answer with no match yields no batch.
    assert list(quorrin.search_iter(bits=3, max_mismatches=0)) == []


def test_search_iter_reports_progress_up_to_the_whole_range():
    calls = []
    question = dict(bits=6, threshold=0.9, box=SQUARE, engine="exhaustive")
    batches = list(quorrin.search_iter(**question, batch_size=100,
                                       progress=lambda d, t: calls.append((d, t))))
    np.testing.assert_array_equal(np.concatenate(batches), quorrin.search(**question))
    decided = [d for d, _ in calls]
    assert decided == sorted(decided)
    assert calls[-1] == (2**18, 2**18)


def test_search_iter_stops_when_closed():
    stream = quorrin.search_iter(threshold=0.5, engine="exhaustive", batch_size=1000)
    with stream:
        first = next(stream)
        assert len(first) == 1000
    with pytest.raises(StopIteration):
        next(stream)
    stream.close()  # again: nothing happens


def test_an_exception_from_progress_ends_the_iteration():
    def progress(decided, total):
        raise Stop

    stream = quorrin.search_iter(engine="exhaustive", progress=progress)
    with pytest.raises(Stop):
        for _ in stream:
            pass
    with pytest.raises(StopIteration):
        next(stream)
