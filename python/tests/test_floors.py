import numpy as np
import pytest

import quorrin


def test_a_floor_is_bool_shaped_layers_z_x_in_the_library_order():
    box = quorrin.Box(x=-3, y=-63, z=5, x_size=4, y_size=3, z_size=2)
    floor = quorrin.floor(12345, box=box)
    assert floor.dtype == np.bool_
    assert floor.shape == (3, 2, 4)
    # Each cell's own one-cell floor: index [i, j, k] is cell (x + k, y + i, z + j).
    for i in range(3):
        for j in range(2):
            for k in range(4):
                cell = quorrin.floor(12345, box=(box.x + k, box.y + i, box.z + j, 1, 1, 1))
                assert cell.shape == (1, 1, 1)
                assert floor[i, j, k] == cell[0, 0, 0]


def test_layers_below_and_above_the_draws_are_all_and_none_bedrock():
    floor = quorrin.floor(7, box=(0, -66, 0, 16, 10, 16))
    layer = {y: floor[y + 66] for y in range(-66, -56)}
    for y in (-66, -65, -64):
        assert layer[y].all()
    for y in (-59, -58, -57):
        assert not layer[y].any()
    for y in (-63, -62, -61, -60):  # drawn: some of each
        assert layer[y].any() and not layer[y].all()


def test_defaults_are_quorrins_world_and_box():
    floor = quorrin.floor()
    assert floor.shape == (1, 256, 256)
    np.testing.assert_array_equal(floor, quorrin.floor(694201337, box=quorrin.STANDARD_BOX))
    moved = quorrin.floor(origin=(5, -61, 7))
    np.testing.assert_array_equal(moved, quorrin.floor(694201337, box=(5, -61, 7, 256, 1, 256)))


def test_negative_seed_is_the_same_64_bits():
    box = (0, -62, 0, 8, 1, 8)
    np.testing.assert_array_equal(quorrin.floor(-1, box=box), quorrin.floor(2**64 - 1, box=box))


@pytest.mark.parametrize("bits", [3, 10])
def test_candidate_states_and_numbers_are_inverse(bits):
    count = quorrin.candidate_count(bits=bits)
    assert count == 2 ** (3 * bits)
    for candidate in (0, 1, count // 3, count - 1):
        high, low = quorrin.candidate_state(candidate, bits=bits)
        assert quorrin.candidate_of(high, low, bits=bits) == candidate
    # A state with a bit outside the groups is no candidate.
    assert quorrin.candidate_of(1, 0, bits=bits) is None


def test_candidate_floor_of_a_known_match_differs_where_the_search_says():
    # One of quorrin's four best candidates gets 67 cells wrong.
    reference = quorrin.floor()
    candidate = quorrin.candidate_floor(394431719)
    assert candidate.shape == reference.shape
    assert np.count_nonzero(candidate != reference) == 67


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: quorrin.floor(2**64), "seed is 18446744073709551616"),
        (lambda: quorrin.floor("7"), "seed must be an integer"),
        (lambda: quorrin.floor(7, box=(0, 0, 0, 1, 1)), "6 integers"),
        (lambda: quorrin.floor(7, box=(0, 0, 0, 0, 1, 1)), "box"),
        (lambda: quorrin.floor(7, box=(0, 0, 0, 1, 1, 1), origin=(0, 0, 0)), "not both"),
        (lambda: quorrin.floor(7, box=(0, 0, 0, 2**31, 1, 1)), "box.x_size"),
        (lambda: quorrin.candidate_floor(2**30), "past the last"),
        (lambda: quorrin.candidate_floor(0, bits=18), "bits is 18"),
    ],
)
def test_malformed_floor_questions_are_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()
