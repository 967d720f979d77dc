import subprocess
import sys

import numpy as np
import pytest

import quorrin
from conftest import SOURCE_DIR


def test_plot_floor_draws_a_png_of_the_heat_map(tmp_path):
    pytest.importorskip("matplotlib")
    output = tmp_path / "floor.png"
    script = SOURCE_DIR / "examples" / "plot_floor.py"
    printed = subprocess.run(
        [sys.executable, str(script), str(output), "--seed", "12", "--size", "48", "--bits", "5",
         "--threshold", "0.75"],
        check=True, capture_output=True, text=True).stdout
    assert output.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    box = quorrin.Box(0, -60, 0, 48, 1, 48)
    matches = quorrin.search(12, box=box, bits=5, threshold=0.75)
    reference = quorrin.floor(12, box=box)
    wrong = np.zeros(reference.shape, dtype=bool)
    for candidate in matches["candidate"]:
        wrong |= quorrin.candidate_floor(int(candidate), box=box, bits=5) != reference
    assert len(matches) > 0
    assert printed == (f"{output}: {len(matches)} candidates, "
                       f"{np.count_nonzero(wrong)} cells wrong for at least one\n")
