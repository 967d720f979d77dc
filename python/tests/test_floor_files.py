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
    moved = quorrin.read_floor(path, origin=(50, 60))
    assert moved.box == quorrin.Box(50, -61, 60, 7, 2, 5)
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
