import os
import stat
import subprocess
import sys
import threading

import numpy as np
import pytest

import quorrin
from conftest import SOURCE_DIR

OBSERVED = SOURCE_DIR / "examples" / "observed_floor.txt"


def test_reads_the_example_floor_and_finds_its_candidate():
    floor = quorrin.read_floor(OBSERVED)
    assert floor.box == quorrin.Box(x=100, y=-63, z=-20, x_size=8, y_size=3, z_size=4)
    assert floor.cells.dtype == np.int8 and floor.cells.shape == (3, 4, 8)
    # Row by row as typed: layer -63's first row '#####.##', the second '####?###'.
    np.testing.assert_array_equal(floor.cells[0, 0], [1, 1, 1, 1, 1, 0, 1, 1])
    np.testing.assert_array_equal(floor.cells[0, 1], [1, 1, 1, 1, -1, 1, 1, 1])
    # Candidate 150001 of 6-bit groups, two cells misread, is among the 40
    # within three wrong cells.
    matches = quorrin.search(floor, bits=6, max_mismatches=3)
    assert len(matches) == 40
    assert 150001 in matches["candidate"]
    truth = quorrin.candidate_floor(150001, bits=6, box=floor.box)
    known = floor.cells >= 0
    assert np.count_nonzero(known & (truth != (floor.cells == 1))) == 2


def test_written_floors_read_back_exactly(tmp_path):
    rng = np.random.default_rng(5)
    cells = rng.integers(-1, 2, size=(2, 5, 7)).astype(np.int8)
    path = tmp_path / "floor.txt"
    quorrin.write_floor(path, cells, origin=(-3, -61, 12))
    text = path.read_text()
    assert text.startswith("origin -3 12\nlayer -61\n")
    floor = quorrin.read_floor(path)
    assert floor.box == quorrin.Box(-3, -61, 12, 7, 2, 5)
    np.testing.assert_array_equal(floor.cells, cells)
    # A Floor writes back the same, and moves with origin.
    quorrin.write_floor(tmp_path / "again.txt", floor)
    assert (tmp_path / "again.txt").read_text() == text
    # A bool floor is written with every cell known.
    quorrin.write_floor(path, cells == 1, origin=(0, -60, 0))
    np.testing.assert_array_equal(quorrin.read_floor(path).cells, (cells == 1).astype(np.int8))


@pytest.mark.parametrize(
    "text, message",
    [
        ("origin 0 0\nlayer -60\n#.x\n", "line 3, column 3: unknown character 'x'"),
        ("layer -60\n#.\n", "line 1, column 1: no origin"),
        ("origin 0 0\nlayer -60\n#.\n#\n", "line 4"),
        ("", "no layer"),
    ],
)
def test_malformed_files_are_refused_with_path_line_and_column(tmp_path, text, message):
    path = tmp_path / "bad.txt"
    path.write_text(text)
    with pytest.raises(ValueError, match=f"{path}: .*{message}"):
        quorrin.read_floor(path)


def test_a_failed_write_leaves_the_old_file(tmp_path):
    path = tmp_path / "floor.txt"
    path.write_text("old")
    with pytest.raises(ValueError, match="dtype float64"):
        quorrin.write_floor(path, np.zeros((1, 2, 2)))
    with pytest.raises(ValueError, match="int8 floor holds"):
        quorrin.write_floor(path, np.full((1, 2, 2), 3, dtype=np.int8))
    assert path.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["floor.txt"]


def test_read_floors_origin_is_the_boxs_first_cell_as_everywhere(tmp_path):
    path = tmp_path / "floor.txt"
    cells = np.array([[[1, 0, -1]], [[0, 0, 1]]], dtype=np.int8)
    quorrin.write_floor(path, cells, origin=(-3, -61, 12))
    # x and z override the file's origin line, as --x and --z do; y moves the
    # layers, as origin moves a Floor in search().
    for origin, box in [
        ((50, -61, 60), quorrin.Box(50, -61, 60, 3, 2, 1)),
        ((0, 7, 0), quorrin.Box(0, 7, 0, 3, 2, 1)),
        ((-(2**31), 2**31 - 3, 0), quorrin.Box(-(2**31), 2**31 - 3, 0, 3, 2, 1)),
    ]:
        floor = quorrin.read_floor(path, origin=origin)
        assert floor.box == box
        np.testing.assert_array_equal(floor.cells, cells)
        # The same question as the file's floor moved by search()'s origin.
        np.testing.assert_array_equal(
            quorrin.search(floor, bits=2, max_mismatches=5),
            quorrin.search(quorrin.read_floor(path), origin=origin, bits=2, max_mismatches=5),
        )
    # A file without an origin line is placed by it.
    bare = tmp_path / "bare.txt"
    bare.write_text("layer -60\n#.\n")
    assert quorrin.read_floor(bare, origin=(4, -60, 5)).box == quorrin.Box(4, -60, 5, 2, 1, 1)


@pytest.mark.parametrize(
    "origin, message",
    [
        # The old (x, z) would silently mean something else: refused, saying how.
        ((50, 60), r"origin must be 3 integers \(x, y, z\), not 2 values: read_floor's origin is "
                   r"the box's first cell, as for search\(\); to keep the file's layers, give its "
                   r"lowest layer as y"),
        ((1, 2, 3, 4), r"origin must be 3 integers \(x, y, z\), not 4 values"),
        (5, r"origin must be 3 integers \(x, y, z\), not 5"),
        ((0, 2**31 - 2, 0), r"origin.y is 2147483646; the floor's 2 layers from there reach layer "
                            r"2147483647, past the last a floor may hold, 2147483646"),
        ((2**31 - 3, 0, 0), r"line 3, column 3: this cell's x, 2147483647, lies past"),
    ],
)
def test_read_floor_refuses_an_origin_it_cannot_place(tmp_path, origin, message):
    path = tmp_path / "floor.txt"
    quorrin.write_floor(path, np.zeros((2, 1, 3), dtype=np.int8), origin=(0, -61, 0))
    with pytest.raises(ValueError, match=message):
        quorrin.read_floor(path, origin=origin)


# A child reads an endless file with its address space capped, so that a
# reader that holds the file fails in it rather than filling the machine; it
# prints the error and its peak resident size.
ENDLESS_SCRIPT = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import quorrin
try:
    quorrin.read_floor(sys.argv[1])
    print("read")
except Exception as error:
    print(type(error).__name__, error)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@pytest.mark.parametrize(
    "path, message",
    [
        ("/dev/zero", "ValueError /dev/zero: line 1, column 16778241: the line is longer than "
                      "16778240 bytes, the longest a floor file's line may be"),
        ("/dev/urandom", "ValueError /dev/urandom: line "),
    ],
)
def test_an_endless_file_is_refused_at_its_first_bad_line_in_bounded_memory(path, message):
    if not os.path.exists(path):
        pytest.skip(f"no {path}")
    run = lambda script, *arguments: subprocess.run(  # noqa: E731
        [sys.executable, "-c", script, *arguments], capture_output=True, text=True, timeout=120,
        check=True).stdout.splitlines()
    *said, peak_kib = run(ENDLESS_SCRIPT, path)
    assert said[0].startswith(message), said
    # Beside the same child reading a small file: at most the reader's line
    # (16 MiB) and a piece read (1 MiB) more, with room for the allocator.
    *_, base_kib = run(ENDLESS_SCRIPT, str(OBSERVED))
    assert int(peak_kib) - int(base_kib) < 24 * 1024, (peak_kib, base_kib)


def test_a_slow_pipe_is_refused_at_its_first_bad_line(tmp_path):
    fifo = tmp_path / "floor.fifo"
    os.mkfifo(fifo)
    refused = threading.Event()

    def write_slowly():
        with open(fifo, "w") as pipe:
            pipe.write("origin 0 0\nlayer -60\n#x\n")
            pipe.flush()
            # The rest never comes until the reader has refused the file.
            refused.wait(timeout=60)

    writer = threading.Thread(target=write_slowly)
    writer.start()
    try:
        with pytest.raises(ValueError, match="line 3, column 2: unknown character 'x'"):
            quorrin.read_floor(fifo)
    finally:
        refused.set()
        writer.join()


FLOOR = np.array([[[1, 0], [-1, 1]]], dtype=np.int8)
FLOOR_TEXT = "origin 0 0\nlayer -60\n#.\n?#\n"


def test_write_floor_keeps_a_link_and_a_files_permissions(tmp_path):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "floor.txt"
    target.write_text("old")
    os.chmod(target, 0o600)
    link = tmp_path / "link.txt"
    link.symlink_to("real/floor.txt")
    quorrin.write_floor(link, FLOOR, origin=(0, -60, 0))
    assert link.is_symlink() and os.readlink(link) == "real/floor.txt"
    assert target.read_text() == FLOOR_TEXT
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.txt", "real"]
    assert [p.name for p in (tmp_path / "real").iterdir()] == ["floor.txt"]


def test_write_floor_gives_a_new_file_the_umasks_permissions(tmp_path):
    path = tmp_path / "floor.txt"
    old_mask = os.umask(0o027)
    try:
        quorrin.write_floor(path, FLOOR, origin=(0, -60, 0))
    finally:
        os.umask(old_mask)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert path.read_text() == FLOOR_TEXT


def test_write_floor_writes_into_a_pipe(tmp_path):
    fifo = tmp_path / "floor.fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text()))
    reader.start()
    quorrin.write_floor(fifo, FLOOR, origin=(0, -60, 0))
    reader.join(timeout=60)
    assert received == [FLOOR_TEXT]
    assert stat.S_ISFIFO(fifo.stat().st_mode)


def test_write_floors_errors_name_the_target(tmp_path):
    missing = tmp_path / "missing" / "floor.txt"
    with pytest.raises(FileNotFoundError, match=f"cannot write '{missing}': No such file"):
        quorrin.write_floor(missing, FLOOR, origin=(0, -60, 0))
    with pytest.raises(IsADirectoryError, match=f"cannot write '{tmp_path}': it is a directory"):
        quorrin.write_floor(tmp_path, FLOOR, origin=(0, -60, 0))
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError, match="cannot write '/dev/full': No space left on device"):
            quorrin.write_floor("/dev/full", FLOOR, origin=(0, -60, 0))
    assert [p.name for p in tmp_path.iterdir()] == []
