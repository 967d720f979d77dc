import os
import pathlib
import shutil

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: long runs, left out of the checked builds' tests")


@pytest.fixture(scope="session")
def search_program():
    """The quorrin-search built beside the module (set by CTest), or skip."""
    program = os.environ.get("QUORRIN_SEARCH_PROGRAM") or shutil.which("quorrin-search")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("quorrin-search is not built: set QUORRIN_SEARCH_PROGRAM")
    return program
