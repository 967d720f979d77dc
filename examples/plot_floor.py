"""Plots a world's floor and what a few bits of generator state decide of it.

Left: the reference floor (one layer). Right: its heat map, for each cell the
share of the reported candidates that get it wrong. Writes a PNG:

    PYTHONPATH=build/release/python /usr/bin/python3 examples/plot_floor.py floor.png

With no options it draws quorrin's question (world 694201337, layer -60,
three 10-bit groups, similarity above 0.993); --seed, --layer, --size, --bits
and --threshold ask another.
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quorrin  # noqa: E402


def heat_map(reference, box, bits, threshold):
    """The share of the matches that get each cell wrong, and the matches."""
    wrong = np.zeros(reference.shape, dtype=np.int64)
    matches = 0
    for batch in quorrin.search_iter(reference, box=box, bits=bits, threshold=threshold):
        for candidate in batch["candidate"]:
            wrong += quorrin.candidate_floor(int(candidate), box=box, bits=bits) != reference
        matches += len(batch)
    return wrong / max(matches, 1), matches


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the PNG to write")
    parser.add_argument("--seed", type=int, default=quorrin.STANDARD_SEED)
    parser.add_argument("--layer", type=int, default=quorrin.STANDARD_BOX.y)
    parser.add_argument("--size", type=int, default=quorrin.STANDARD_BOX.x_size)
    parser.add_argument("--bits", type=int, default=10)
    parser.add_argument("--threshold", type=float, default=quorrin.STANDARD_THRESHOLD)
    arguments = parser.parse_args()

    box = quorrin.Box(0, arguments.layer, 0, arguments.size, 1, arguments.size)
    reference = quorrin.floor(arguments.seed, box=box)
    share, matches = heat_map(reference, box, arguments.bits, arguments.threshold)

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 5.2), constrained_layout=True)
    extent = (box.x, box.x + box.x_size, box.z + box.z_size, box.z)
    left.imshow(reference[0], cmap="Greys", vmin=0, vmax=1.6, extent=extent,
                interpolation="nearest")
    left.set_title(f"world {arguments.seed}, layer {box.y}: bedrock dark")
    shown = np.ma.masked_equal(share[0], 0)
    image = right.imshow(shown, cmap="inferno_r", vmin=0, vmax=max(share.max(), 1e-9),
                         extent=extent, interpolation="nearest")
    right.set_facecolor("#e8e8e8")
    right.set_title(f"share of the {matches:,} candidates that get a cell wrong")
    figure.colorbar(image, ax=right, shrink=0.8, label="share wrong (grey: none)")
    for axes in (left, right):
        axes.set_xlabel("x")
        axes.set_ylabel("z")
    figure.suptitle(
        f"{3 * arguments.bits} bits, similarity above {arguments.threshold}: "
        f"{np.count_nonzero(share):,} of {share.size:,} cells wrong for at least one candidate")
    figure.savefig(arguments.output, dpi=100)
    print(f"{arguments.output}: {matches} candidates, "
          f"{np.count_nonzero(share)} cells wrong for at least one")


if __name__ == "__main__":
    main()
