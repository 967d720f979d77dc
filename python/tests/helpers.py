"""What several test files share: a brute-force search built from the module's
own floors, and random small questions."""

import numpy as np

import quorrin


def brute_force(reference_cells, box, groups, limit):
    """Every candidate with at most `limit` wrong known cells, as (candidate,
    mismatches) pairs in candidate order, from each candidate's whole floor."""
    known = reference_cells >= 0
    count = quorrin.candidate_count(groups=groups)
    found = []
    for candidate in range(count):
        pattern = quorrin.candidate_floor(candidate, box=box, groups=groups)
        wrong = int(np.count_nonzero(known & (pattern != (reference_cells == 1))))
        if wrong <= limit:
            found.append((candidate, wrong))
    return found


def random_groups(rng, total_bits):
    """Two or three groups, some placed low in their words (where the pruning
    engine takes its scalar path), none overlapping, `total_bits` wide."""
    widths = [total_bits // 3, total_bits // 3, total_bits - 2 * (total_bits // 3)]
    places = [("low", int(rng.integers(0, 16))), ("high", int(rng.integers(30, 50))),
              ("low", int(rng.integers(40, 54)))]
    return [(word, lowest, width) for (word, lowest), width in zip(places, widths) if width > 0]
