"""How much of a voxel world's bedrock floor do a few bits of generator state decide?

The search library of quorrin for Python: floors as numpy arrays, searches
that return or stream their matches as numpy structured arrays, and the floor
files of quorrin-search.

Floors are arrays shaped (layers, z, x), the library's pattern order: y
outermost, then z, then x fastest; ``floor[i, j, k]`` is the cell at
(box.x + k, box.y + i, box.z + j). A world's floor, or a candidate's, is a
bool array (True: bedrock). A reference that someone observed is an int8
array, -1 for a cell not seen, 0 clear, 1 bedrock; a bool array is a floor
with every cell known.

    >>> import quorrin
    >>> matches = quorrin.search()           # quorrin's own question
    >>> len(matches)
    1572
    >>> best = quorrin.search(best=4)        # its four closest candidates

Every function that takes a question's parts takes them as keyword arguments
with quorrin-search's defaults, so that search() with none asks quorrin's
question. A question that cannot be searched raises ValueError with the
library's reason.
"""

import functools
import inspect
import math
import numbers
import os
from collections import namedtuple

import numpy as np

from . import _quorrin

__all__ = [
    "AnswerTooLarge",
    "Box",
    "Floor",
    "MATCH_DTYPE",
    "STANDARD_BOX",
    "STANDARD_GROUPS",
    "STANDARD_SEED",
    "STANDARD_THRESHOLD",
    "candidate_count",
    "candidate_floor",
    "candidate_of",
    "candidate_state",
    "floor",
    "read_floor",
    "search",
    "search_iter",
    "standard_groups",
    "version",
    "world_floor",
    "write_floor",
]

Box = namedtuple("Box", "x y z x_size y_size z_size")
Box.__doc__ = """A box of cells: its lowest corner (x, y, z) and its extent along each axis.

Layers are y. A floor over the box is an array shaped (y_size, z_size, x_size).
"""

Floor = namedtuple("Floor", "cells box")
Floor.__doc__ = """An observed floor: int8 cells shaped (layers, z, x) (-1 unknown, 0 clear,
1 bedrock) and the Box they fill, as read_floor returns it."""

MATCH_DTYPE = np.dtype(
    [
        ("candidate", np.uint64),
        ("high", np.uint64),
        ("low", np.uint64),
        ("mismatches", np.int64),
        ("similarity", np.float64),
    ]
)
"""The dtype of the matches: the candidate number, its state's two words, the
known cells it gets wrong and the agreeing share of the known cells."""

AnswerTooLarge = _quorrin.AnswerTooLarge
AnswerTooLarge.__doc__ = """What search() raises once its answer passes max_matches matches: the
search stops there. search_iter() takes any answer, a batch at a time."""
AnswerTooLarge.__module__ = __name__


def _box_of(cell_box):
    """The Box of the library's CellBox."""
    return Box(*(getattr(cell_box, field) for field in Box._fields))


def _group_of(bit_group):
    """The library's BitGroup as Python gives it: (word, lowest bit, width)."""
    return (bit_group.word.name, bit_group.lowest_bit, bit_group.width)


_standard = _quorrin.standard_question()
STANDARD_SEED = _standard.reference.value
STANDARD_BOX = _box_of(_standard.box)
STANDARD_GROUPS = tuple(_group_of(group) for group in _standard.groups)
STANDARD_THRESHOLD = _standard.threshold.value
_STANDARD_BIT_GROUPS = _standard.groups

_INT32 = (-(2**31), 2**31 - 1)
_INT64_MAX = 2**63 - 1
_UINT64_MAX = 2**64 - 1
_MAX_THREADS = 4096
_MAX_MATCHES = 2**24  # search()'s answer: 640 MiB
_WORDS = _quorrin.Word.__members__
_ENGINES = _quorrin.Engine.__members__


_LONGEST_SHOWN = 200  # the most characters of a value a refusal shows


def _shown(value):
    """A value as a refusal shows it: its repr, whole up to _LONGEST_SHOWN
    characters, so that the part at fault is seen."""
    text = repr(value)
    return text if len(text) <= _LONGEST_SHOWN else text[:_LONGEST_SHOWN] + "..."


def _values(count):
    """'1 value', '3 values'."""
    return f"{count} value" if count == 1 else f"{count} values"


def _names(names):
    """'a', 'b' or 'c'."""
    quoted = [repr(name) for name in names]
    return f"{', '.join(quoted[:-1])} or {quoted[-1]}"


def version():
    """The search library's version, "MAJOR.MINOR.PATCH"."""
    return _quorrin.version()


def _integer(name, value, lowest, highest):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be an integer, not {_shown(value)}")
    value = int(value)
    if not lowest <= value <= highest:
        raise ValueError(f"{name} is {value}; it must lie in {lowest} to {highest}")
    return value


def _box(value, name="box"):
    if isinstance(value, Box):
        fields = value
    else:
        try:
            fields = tuple(value)
        except TypeError:
            raise ValueError(f"{name} must be a Box or 6 integers, not {_shown(value)}") from None
        if len(fields) != 6:
            raise ValueError(
                f"{name} must be a Box or 6 integers (x, y, z, x_size, y_size, z_size), "
                f"not {_values(len(fields))}: {_shown(value)}"
            )
    return Box(*(_integer(f"{name}.{field}", v, *_INT32) for field, v in zip(Box._fields, fields)))


def _cell_box(box):
    """The library's CellBox of a checked Box."""
    return _quorrin.CellBox(*box)


def _placed(box, origin):
    """`box` with its lowest corner at `origin` (x, y, z), when given."""
    if origin is None:
        return box
    return box._replace(**dict(zip("xyz", _origin(origin))))


def _origin(value):
    try:
        fields = tuple(value)
    except TypeError:
        raise ValueError(f"origin must be 3 integers (x, y, z), not {_shown(value)}") from None
    if len(fields) != 3:
        raise ValueError(
            f"origin must be 3 integers (x, y, z), not {_values(len(fields))}: {_shown(value)}"
        )
    return tuple(_integer(f"origin.{axis}", v, *_INT32) for axis, v in zip("xyz", fields))


def _seed(value):
    seed = _integer("seed", value, -(2**63), _UINT64_MAX)
    return seed % 2**64  # a negative seed is the same 64 bits


def _group(group):
    """One group as the library's BitGroup, read as quorrin-search reads the
    text of --group."""
    if isinstance(group, str):
        text = group
    else:
        try:
            word, lowest, width = group
        except (TypeError, ValueError):
            raise ValueError(
                f"group {group!r} is not (word, lowest bit, width), such as ('low', 54, 10)"
            ) from None
        if word not in _WORDS:
            raise ValueError(f"group {group!r}: the word is {_names(_WORDS)}, not {word!r}")
        for what, value in (("lowest bit", lowest), ("width", width)):
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise ValueError(f"group {group!r}: the {what} must be an integer, not {value!r}")
        text = f"{word}:{int(lowest)}:{int(width)}"
    try:
        return _quorrin.parse_group(text)
    except ValueError as error:
        raise ValueError(f"group {group!r}: {error}") from None


def _groups(bits, groups):
    """The groups as the library's BitGroups."""
    if bits is not None and groups is not None:
        raise ValueError("give bits or groups, not both: they say the same")
    if groups is None:
        if bits is None:
            return _STANDARD_BIT_GROUPS
        return _quorrin.standard_groups(_integer("bits", bits, 1, 17))
    if isinstance(groups, (str, bytes)):
        groups = [groups]
    return [_group(group) for group in groups]


def _world_box(box, origin):
    if box is not None and origin is not None:
        raise ValueError("give box or origin, not both")
    if box is not None:
        return _box(box)
    return _placed(STANDARD_BOX, origin)


def _floor_array(cells, name):
    """An observed floor's cells as an int8 array (a bool array as the same
    bytes), its dtype and shape checked and nothing copied."""
    if isinstance(cells, Recovery):
        raise ValueError(
            f"{name} is a Recovery, not a floor: give one of its classes (found.classes[0]) or "
            f"the bits they all share (found.common), whose predicted floor is then the reference"
            if name == "reference" else
            f"{name} is a Recovery, not a floor: give the floor that one of its classes, or the "
            f"bits they all share, predicts: predicted_floor(found.common, box=...)"
        )
    try:
        array = np.asarray(cells)
    except (TypeError, ValueError) as error:
        raise ValueError(
            f"{name} is {_shown(cells)}, which is no array of cells ({error}); a floor is a "
            f"Floor, or an array shaped (layers, z, x), bool or int8"
        ) from None
    if array.dtype != np.bool_ and array.dtype != np.int8:
        if isinstance(cells, np.ndarray):
            what, convert = f"has dtype {array.dtype}", f"{name}.astype(np.int8)"
        else:
            what = f"is a {type(cells).__name__}, an array of dtype {array.dtype}"
            convert = f"np.asarray({name}, dtype=np.int8)"
        raise ValueError(
            f"{name} {what}; a floor is bool (every cell known) or int8 (-1 unknown, 0 clear, "
            f"1 bedrock): convert with {convert}"
        )
    if array.ndim != 3:
        raise ValueError(
            f"{name} has shape {array.shape}; a floor is shaped (layers, z, x) "
            f"(one layer: floor[np.newaxis])"
        )
    if 0 in array.shape:
        raise ValueError(f"{name} has shape {array.shape}; every extent must be at least 1")
    return array.view(np.int8)


def _observed_box(shape, box, origin, name):
    layers, z_size, x_size = shape
    if box is not None and origin is not None:
        raise ValueError("give box or origin, not both")
    if box is not None:
        box = _box(box)
        if (box.y_size, box.z_size, box.x_size) != shape:
            raise ValueError(
                f"box {tuple(box)} holds cells shaped {(box.y_size, box.z_size, box.x_size)}, "
                f"but {name} is shaped {shape}"
            )
        return box
    return _placed(STANDARD_BOX, origin)._replace(x_size=x_size, y_size=layers, z_size=z_size)


def _observed(floor, box, origin, name, placed=True):
    """The library's ObservedFloor and the Box of an observed floor: a Floor
    with its own box, which origin moves, or an array placed by box or origin
    (unless `placed`, refused with neither). The library checks the box
    before any cell is read, so that a floor too large is refused at once."""
    if isinstance(floor, Floor):
        if box is not None:
            raise ValueError("a Floor brings its own box; move it with origin")
        box = _placed(_box(floor.box, "the floor's box"), origin)
        floor, origin = floor.cells, None
    array = _floor_array(floor, name)
    if not placed and box is None and origin is None:
        raise ValueError(
            f"{name} is an array shaped {array.shape} with no place: give "
            f"box= (its Box) or origin= (its first cell, x, y, z), or a Floor that brings its "
            f"box, as read_floor() and world_floor() return"
        )
    box = _observed_box(array.shape, box, origin, name)
    return _quorrin.ObservedFloor(array, _cell_box(box), name), box


def _is_class_row(value):
    """Whether `value` is a row of recover()'s classes."""
    return isinstance(value, np.void) and "free_low" in (value.dtype.names or ())


def _reference(reference, box, origin, placed=True):
    """The library's reference (a WorldSeed or an ObservedFloor) and its Box;
    an array with neither box nor origin is placed at the standard box's
    corner, or refused unless `placed`."""
    if reference is None:
        reference = STANDARD_SEED
    if isinstance(reference, numbers.Integral) and not isinstance(reference, bool):
        return _quorrin.WorldSeed(_seed(reference)), _world_box(box, origin)
    if isinstance(reference, State) or _is_class_row(reference):
        box = _world_box(box, origin)
        return _quorrin.predicted_floor(_partial_state(reference), _cell_box(box)), box
    if isinstance(reference, (bool, float, str, bytes)):
        raise ValueError(
            f"reference must be a seed (an integer), a State, a Floor or an array, not "
            f"{_shown(reference)}"
        )
    return _observed(reference, box, origin, "reference", placed)


def _threshold(threshold, max_mismatches, best):
    """The library's threshold (SimilarityAbove or MismatchesAtMost) and best."""
    if threshold is not None and max_mismatches is not None:
        raise ValueError("give threshold or max_mismatches, not both: they say the same")
    if best is not None:
        best = _integer("best", best, 1, _UINT64_MAX)
    if threshold is not None:
        if isinstance(threshold, bool) or not isinstance(threshold, numbers.Real):
            raise ValueError(f"threshold must be a number, not {_shown(threshold)}")
        if threshold >= 1:
            raise ValueError(
                f"threshold is {_shown(threshold)}; no similarity is above 1: a threshold is from "
                f"0 up to but not including 1, and max_mismatches=0 asks for every known cell "
                f"right"
            )
        try:
            similarity = float(threshold)
        except OverflowError:  # an integer past every float: the library refuses it as such
            similarity = math.inf if threshold > 0 else -math.inf
        return _quorrin.SimilarityAbove(similarity), best
    if max_mismatches is not None:
        max_mismatches = _integer("max_mismatches", max_mismatches, 0, _INT64_MAX)
        return _quorrin.MismatchesAtMost(max_mismatches), best
    if best is not None:
        return _quorrin.MismatchesAtMost(_INT64_MAX), best  # every candidate competes for the best
    return _quorrin.SimilarityAbove(STANDARD_THRESHOLD), best


def _part(part):
    """(K, N) checked: the K-th of N parts."""
    if isinstance(part, (str, bytes)):
        raise ValueError(f"part must be (K, N), the K-th of N parts, not {part!r}")
    try:
        index, count = part
    except (TypeError, ValueError):
        raise ValueError(f"part must be (K, N), the K-th of N parts, not {part!r}") from None
    return _integer("part's K", index, 0, _UINT64_MAX), _integer("part's N", count, 0, _UINT64_MAX)


def _question(
    reference=None,
    *,
    box=None,
    origin=None,
    bits=None,
    groups=None,
    threshold=None,
    max_mismatches=None,
    best=None,
    threads=0,
    part=None,
    engine="pruning",
    progress=None,
):
    """The question search() and search_iter() take, as the library's checked
    Request and SearchOptions, and the progress callback."""
    reference, box = _reference(reference, box, origin)
    threshold, best = _threshold(threshold, max_mismatches, best)
    threads = _integer("threads", threads, 0, _MAX_THREADS)
    if part is not None:
        part = _part(part)
    if not isinstance(engine, str) or engine not in _ENGINES:
        raise ValueError(f"engine is {_names(_ENGINES)}, not {engine!r}")
    progress = _progress(progress)
    groups = _groups(bits, groups)
    request = _quorrin.Request(reference=reference, box=_cell_box(box), groups=groups,
                               threshold=threshold, best=best)
    if part is not None:
        part = _quorrin.part_of(_quorrin.candidate_count(groups), *part)
    options = _quorrin.SearchOptions(engine=_ENGINES[engine], threads=threads, range=part)
    return request, options, progress


def _takes_question(function):
    """`function(question, *, own keywords)` called as function(reference,
    *, keywords of _question and its own): one signature for every call that
    takes a search's question, with one set of defaults."""
    question = inspect.signature(_question).parameters
    own = list(inspect.signature(function).parameters.values())[1:]
    keywords = question.keys() - {"reference"}
    known = keywords | {parameter.name for parameter in own}

    @functools.wraps(function)
    def with_question(reference=None, **arguments):
        # As Python would refuse it, before any argument is looked at.
        if unexpected := arguments.keys() - known:
            raise TypeError(f"{function.__name__}() got an unexpected keyword argument "
                            f"{min(unexpected)!r}")
        asked = {name: arguments.pop(name) for name in keywords & arguments.keys()}
        return function(_question(reference, **asked), **arguments)

    with_question.__signature__ = inspect.Signature([*question.values(), *own])
    return with_question


@_takes_question
def search(question, *, max_matches=_MAX_MATCHES):
    """Every candidate whose floor over the box agrees closely enough with the reference.

    Returns a numpy structured array of MATCH_DTYPE, one row a match in
    ascending candidate number (with `best`, best first): (candidate, high,
    low, mismatches, similarity). With no arguments it asks quorrin's question: world
    694201337, the 256 x 256 square of layer -60 at the origin, three 10-bit
    groups, a similarity above 0.993 (1,572 matches).

    reference
        A world seed (an integer, -2**63 to 2**64 - 1; a negative seed is the
        same 64 bits); a State (or a row of recover()'s classes), whose
        predicted_floor() over the box is the reference; or an observed floor:
        a Floor (read_floor), or an array shaped (layers, z, x), int8 with -1
        for a cell not seen, 0 clear and 1 bedrock, or bool with every cell
        known. Unknown cells take no part. Default: STANDARD_SEED.
    box, origin
        With a seed or a State: the Box (or 6 integers x, y, z, x_size,
        y_size, z_size) whose floor is compared, default STANDARD_BOX; or
        origin=(x, y, z) to move the standard box. With an array: the array's
        shape gives the sizes and origin=(x, y, z) places it (default the
        standard box's corner, (0, -60, 0)); a box given must have the array's
        shape. A Floor brings its box; origin moves it.
    bits, groups
        The candidate bits: bits=W places quorrin's three groups W bits wide
        (1 to 17); groups=[("low", 54, 10), ...] (or "low:54:10" strings,
        read as quorrin-search reads --group: decimal digits alone, the
        lowest bit 0 to 63, the width 1 to 64) places them by hand, the first
        taking the candidate number's lowest bits. Default: quorrin's three
        10-bit groups (STANDARD_GROUPS).
    threshold, max_mismatches
        Report a similarity (the agreeing share of the known cells) strictly
        above `threshold` (from 0 up to but not including 1: a negative
        number, -0.0 too, is refused, as quorrin-search refuses it), or at
        most `max_mismatches` wrong known cells (0 or more). Default:
        threshold 0.993, or with `best` alone every candidate.
    best
        Report only the N candidates with the fewest wrong known cells (of
        those the threshold passes), best first: by fewest mismatches, a tie
        to the lower candidate number.
    threads
        Threads that search at once, up to 4096 and never more than the
        CPUs this process may use; 0 (the default) is one per such CPU. The
        answer is the same for every count.
    part
        (K, N): only the K-th of N contiguous ranges of candidate numbers;
        the parts' answers, concatenated in order, are the whole answer.
    engine
        "pruning" (default), "exhaustive" or "readable": all give the same.
    progress
        Called as progress(decided, total) with the candidates decided so
        far, from the calling thread while it waits for the search: at most
        four times a second (a quarter of a second from the end of one call
        to the next), and once more at the end with the whole range. The
        search does not wait for it: a slow callback costs its own time, not
        the search's. An exception from it ends the search and passes
        through.
    max_matches
        The most matches the answer may hold, 16,777,216 (640 MiB) unless
        given; None for no limit. The answer is held in memory, 40 bytes a
        match: once it passes the limit the search stops and AnswerTooLarge
        is raised. search_iter takes any answer, a batch at a time.

    The search runs on threads of its own, without the GIL, while the calling
    thread waits. Ctrl-C (KeyboardInterrupt) stops it within a fraction of a
    second. If the interpreter exits while a daemon thread waits for a
    search, the search is stopped and the thread left waiting, as Python
    leaves its daemon threads.

    Raises ValueError for a question that cannot be searched (with the
    library's reason) or a malformed argument, and AnswerTooLarge for an
    answer past max_matches.
    """
    request, options, progress = question
    if max_matches is not None:
        max_matches = _integer("max_matches", max_matches, 0, _UINT64_MAX)
    return _quorrin.search(request, options, progress, max_matches)


@_takes_question
def search_iter(question, *, batch_size=65536, max_waiting=4):
    """The matches of search(...) in batches, for answers too large to hold.

    Takes search()'s arguments but max_matches and returns an iterator of
    numpy arrays of MATCH_DTYPE, each of `batch_size` matches (the last may
    hold fewer), in ascending candidate number (with `best`, best first);
    together they are what search() returns.
    The search starts at once on a thread of its own and waits while
    `max_waiting` full batches wait to be taken, so that memory stays bounded
    whatever the size of the answer. The question is checked before it
    starts: a question that cannot be searched raises ValueError here.

    `progress` is called as for search() while the iterator waits for a
    batch. Ctrl-C while it waits stops the search and raises
    KeyboardInterrupt. The iterator is a context manager; close() (or
    leaving the `with` block, or dropping the iterator) stops the search,
    and the iteration ends, in every thread that iterates (close() may come
    from another thread). Several threads may take batches from one
    iterator at once: each batch goes to one of them. The interpreter's exit
    stops the search as it stops search()'s.

        for batch in quorrin.search_iter(threshold=0.95):
            handle(batch)
    """
    request, options, progress = question
    batch_size = _integer("batch_size", batch_size, 1, 2**40)
    max_waiting = _integer("max_waiting", max_waiting, 1, 2**20)
    return _quorrin.search_batches(request, options, progress, batch_size, max_waiting)


def standard_groups(bits):
    """quorrin's three groups, `bits` wide each (1 to 17), as (word, lowest bit, width)."""
    return [_group_of(group) for group in _groups(bits, None)]


def floor(seed=None, *, box=None, origin=None):
    """The floor of world `seed` over the box, a bool array shaped (layers, z, x).

    `seed`, `box` and `origin` as for search(); the default is quorrin's world
    and box. The array holds no place: world_floor() gives the same cells as
    a Floor, with the box, for recover() and search_seeds().
    """
    seed = STANDARD_SEED if seed is None else _seed(seed)
    return _quorrin.floor(seed, _cell_box(_world_box(box, origin)))


def world_floor(seed=None, *, box=None, origin=None):
    """The floor of world `seed` over the box as a Floor: int8 cells shaped
    (layers, z, x), 0 clear and 1 bedrock, and the Box they fill.

    The cells of floor(seed, box=box, origin=origin), carried with their
    box: search(), recover(), search_seeds() and write_floor() take a Floor
    where it lies. Set a cell to -1 to leave it unknown:

        >>> seen = quorrin.world_floor(12345, box=(0, -63, 0, 48, 4, 48))
        >>> seen.cells[:, :8, :8] = -1
        >>> found = quorrin.recover(seen)
    """
    box = _world_box(box, origin)
    seed = STANDARD_SEED if seed is None else _seed(seed)
    return Floor(_quorrin.floor(seed, _cell_box(box)).view(np.int8), box)


def candidate_floor(candidate, *, box=None, origin=None, bits=None, groups=None):
    """The floor of candidate number `candidate` of the groups over the box, as floor().

    A candidate is numbered 0 to candidate_count() - 1; a number past the last
    raises ValueError."""
    groups = _groups(bits, groups)
    candidate = _integer("candidate", candidate, 0, _UINT64_MAX)
    return _quorrin.candidate_floor(groups, candidate, _cell_box(_world_box(box, origin)))


def candidate_count(*, bits=None, groups=None):
    """The number of candidates of the groups: 2 to the power of their total width."""
    return _quorrin.candidate_count(_groups(bits, groups))


def candidate_state(candidate, *, bits=None, groups=None):
    """The state (high, low) of candidate number `candidate` of the groups.

    A candidate is numbered 0 to candidate_count() - 1; a number past the last
    raises ValueError."""
    candidate = _integer("candidate", candidate, 0, _UINT64_MAX)
    return _quorrin.candidate_state(_groups(bits, groups), candidate)


def candidate_of(high, low, *, bits=None, groups=None):
    """The number of the candidate whose state is (high, low), or None when the
    state sets a bit outside the groups."""
    high = _integer("high", high, 0, _UINT64_MAX)
    low = _integer("low", low, 0, _UINT64_MAX)
    return _quorrin.candidate_of(_groups(bits, groups), high, low)


_READ_PIECE = 1 << 20  # bytes read_floor reads at a time


def read_floor(path, *, origin=None):
    """Reads a floor file (quorrin-search's --floor format) into a Floor.

    Returns Floor(cells, box): int8 cells shaped (layers, z, x), -1 for '?',
    0 for '.', 1 for '#', and the Box they fill. `origin` (x, y, z), when
    given, is the box's first cell, as for search(): x and z override the
    file's own origin line, as quorrin-search's --x and --z do, and y moves
    the layers so that the lowest is y. The file is read a piece at a time by
    the reader quorrin-search uses, and refused at its first bad line: a
    malformed file raises ValueError "<path>: line L, column C: <what is
    wrong>" having held no more of it than a line; one that cannot be
    opened, OSError.
    """
    if origin is not None:
        try:
            fields = tuple(origin)
        except TypeError:
            fields = None
        if fields is not None and len(fields) == 2:
            raise ValueError(
                f"origin must be 3 integers (x, y, z), not 2 values: read_floor's origin is the "
                f"box's first cell, as for search(); to keep the file's layers, give its lowest "
                f"layer as y"
            )
        origin = _origin(origin)
    reader = _quorrin.FloorReader(None if origin is None else (origin[0], origin[2]))
    # Unbuffered: each read takes what the file has, so that a slow pipe's
    # bad line is refused as soon as it arrives.
    with open(path, "rb", buffering=0) as file:
        try:
            while piece := file.read(_READ_PIECE):
                reader.add(piece)
            cells, box = reader.finish()
        except ValueError as error:
            raise ValueError(f"{os.fspath(path)}: {error}") from None
    box = _box_of(box)
    if origin is not None:
        last_layer = origin[1] + box.y_size - 1
        if last_layer > _INT32[1] - 1:
            raise ValueError(
                f"{os.fspath(path)}: origin.y is {origin[1]}; the floor's {box.y_size} layers "
                f"from there reach layer {last_layer}, past the last a floor may hold, "
                f"{_INT32[1] - 1}"
            )
        box = box._replace(y=origin[1])
    return Floor(cells, box)


def write_floor(path, floor, *, box=None, origin=None):
    """Writes a floor as a floor file that read_floor and quorrin-search read back.

    `floor` is a Floor, or an array as search() takes as its reference (bool,
    or int8 with -1 unknown) placed by `box` or `origin` as there. The file
    is written as quorrin-search's --write-floor writes it: beside `path` and
    renamed over it once whole, so that a failed write leaves an existing
    file as it was; through a symbolic link, the file it leads to is replaced
    and the link kept; an existing file keeps its permissions; a pipe or a
    device is written directly. A file that cannot be written raises OSError
    naming `path`.
    """
    floor, box = _observed(floor, box, origin, "floor")
    _quorrin.write_floor(os.fspath(path), floor, _cell_box(box))


# The world behind an observed floor: the deriver states that decide it, the
# floor they predict anywhere, and the world seeds that fit it.

State = namedtuple("State", "high low free_high free_low", defaults=(0, 0))
State.__doc__ = """A set of deriver states: those equal to `high` and `low` on every bit
not set in the masks `free_high` and `free_low` (whose bits of high and low
are 0). With no free bits, one state: State(high, low)."""

CLASS_DTYPE = np.dtype(
    [
        ("high", np.uint64),
        ("low", np.uint64),
        ("free_high", np.uint64),
        ("free_low", np.uint64),
        ("mismatches", np.int64),
        ("undecided", np.int64),
    ]
)
"""The dtype of recover()'s classes: the class's words and the masks of its
free bits, the known cells its states get wrong for sure, and the known cells
they leave undecided (each state gets mismatches to mismatches + undecided
wrong)."""

SEED_DTYPE = np.dtype([("seed", np.int64), ("mismatches", np.int64)])
"""The dtype of search_seeds()'s seeds (and search_seeds_iter()'s): the signed
world seed and the known cells its floor gets wrong."""

EVERY_32_BIT_SEED = (-(2**31), 2**31 - 1)
"""The first and last of the 2^32 world seeds of 32 signed bits."""

Recovery = namedtuple(
    "Recovery",
    "classes class_count pinned_bits fewest_mismatches common mirror_layer known_cells nodes "
    "budget classes_by_mismatches split_bit unfinished chance_mismatches every_class",
)
Recovery.__doc__ = """What recover() found.

classes: the first max_classes classes that fit (CLASS_DTYPE), fewest
  mismatches first; every state whose floor is within the budget belongs to
  one class counted in class_count.
pinned_bits: how many bits of the 128 the floor settles (inf when no state fits).
fewest_mismatches: the fewest sure mismatches of any class, -1 when none fits.
common: the State of the bits every class shares; predicted_floor(common)
  holds for the whole cloud of classes, however many.
mirror_layer: for a floor of one layer, that layer (which cannot tell a state
  from its mirror), else None.
known_cells, nodes: the known cells, and the nodes the search visited.
budget: every state whose floor gets at most this many known cells wrong lies
  in a class: max_mismatches, or the fewest plus the margin. When no class
  fits, the budget within which none does, or -1 when the search for the
  fewest stopped at its limit of nodes before it could tell.
classes_by_mismatches: {wrong cells: classes}, from the fewest to the budget:
  how many more classes each further wrong cell lets in.
split_bit: the lowest bit the classes were split on: 23, or higher where
  finer classes would have taken more than a pass's limits (coarser classes,
  which still hold every state within the budget).
unfinished: the search for the fewest stopped at its limit of nodes: the
  fewest found is not proven the fewest.
chance_mismatches: what a state drawn at random gets wrong on average; no
  class is reported with half of it or more (no better than chance).
every_class: every class, rows of (high, low, free_high, free_low) uint64:
  what predicted_floor(recovery) predicts from."""

DEFAULT_MARGIN = _quorrin.DEFAULT_MARGIN
"""The wrong cells above the fewest that recover() keeps by default: room for a
misread cell or two, which can make another state fit better than the
world's own."""


def _state(value, name="state"):
    if _is_class_row(value):
        value = State(*(int(value[field]) for field in State._fields))
    if isinstance(value, Recovery):
        raise ValueError(
            f"{name} is a Recovery, not a State: give one of its classes (found.classes[0]) or "
            f"the bits they all share (found.common)"
        )
    if isinstance(value, np.ndarray) and "free_low" in (value.dtype.names or ()):
        raise ValueError(
            f"{name} is an array of {value.size} of recover()'s classes, not one class: give one "
            f"row, as found.classes[0]"
        )
    try:
        fields = tuple(value)
    except TypeError:
        raise ValueError(
            f"{name} must be a State, a row of recover()'s classes or (high, low[, free_high, "
            f"free_low]), not {_shown(value)}"
        ) from None
    if len(fields) not in (2, 4):
        raise ValueError(
            f"{name} must be a State, a row of recover()'s classes or (high, low[, free_high, "
            f"free_low]), not {_values(len(fields))}: {_shown(value)}"
        )
    fields += (0, 0)[: 4 - len(fields)]
    return State(*(_integer(f"{name}.{field}", v, 0, _UINT64_MAX)
                   for field, v in zip(State._fields, fields)))


def _partial_state(value):
    """The library's PartialState of a State, (high, low[, free_high,
    free_low]) or a row of recover()'s classes."""
    return _quorrin.PartialState(*_state(value))


def _state_of(partial):
    """The State of the library's PartialState."""
    return State(*(getattr(partial, field) for field in State._fields))


def _progress(progress):
    if progress is not None and not callable(progress):
        raise ValueError(f"progress must be callable, not {progress!r}")
    return progress


def world_state(seed):
    """The deriver state State(high, low) of world `seed`, nothing free."""
    return State(*_quorrin.world_state(_seed(seed)))


def predicted_floor(state, *, box=None, origin=None):
    """The floor a State, or a whole Recovery, predicts over the box: an int8
    array shaped (layers, z, x), -1 where its free bits could change a cell,
    0 clear, 1 bedrock.

    It never states a cell that a state of the set decides the other way. For
    a Recovery, a cell is stated wherever every one of its classes decides it
    alike (and -1 everywhere on layers -63 to -60 when no class fits): the
    floor of every state within its budget, far more of it than its `common`
    bits state. It is a reference like any observed floor:
    search(predicted_floor(...)) and search_seeds(predicted_floor(...), ...)
    take its unknown cells as unknown. `state` is a Recovery, a State, (high,
    low[, free_high, free_low]), or a row of recover()'s classes; `box` and
    `origin` as for floor().
    """
    box = _cell_box(_world_box(box, origin))
    if isinstance(state, Recovery):
        return _quorrin.predicted_cells_of_sets(state.every_class, box)
    return _quorrin.predicted_cells(_partial_state(state), box)


def mirror_states(state, layer):
    """The mirror of a State about `layer` (-63 to -60), as a list of States:
    the states a floor of that layer alone cannot tell from `state`'s (their
    floor on it is the same but for rare carries, and differs on about 40 %
    of the cells of the other layers). A State with free bits (a class) maps
    onto a run held by two States and one state beside it; a whole state onto
    one whole state. predicted_floor(mirror) of each predicts the other side.
    """
    layer = _integer("layer", layer, -63, -60)
    return [_state_of(part) for part in _quorrin.mirror_states(_partial_state(state), layer)]


def recover(reference=None, *, box=None, origin=None, max_mismatches=None, margin=None,
            max_classes=64, threads=0, progress=None):
    """The deriver states behind a floor: every state of the 2^128 whose floor
    over the known cells gets at most `margin` more wrong than the fewest
    (DEFAULT_MARGIN, 2, by default), or at most `max_mismatches`, as classes of
    states with a few bits free. Returns a Recovery; predicted_floor(recovery,
    box=...) predicts the floor that all of them decide alike.

    `reference`, `box` and `origin` as for search(): a world's seed, a State,
    a Floor (read_floor(), world_floor()) or an observed array, which needs
    `box` or `origin`: an array holds no place, and none is taken for it.
    The known cells must lie on layers -63 to -60, the only ones a state
    decides. Runs on `threads` threads (0: every CPU) with the GIL released;
    `progress(done, nodes, classes)` is called at most four times a second
    (a quarter of a second from the end of one call to the next), and once
    more at the end (done: the share of the states done with, no measure of
    time left); Ctrl-C raises KeyboardInterrupt. Raises ValueError for a
    floor that cannot be recovered, with the library's reason.

        >>> found = quorrin.recover(quorrin.world_floor(12345, box=(0, -63, 0, 64, 4, 64)))
        >>> quorrin.predicted_floor(found.classes[0], box=(500, -63, 500, 16, 4, 16))
    """
    reference, box = _reference(reference, box, origin, placed=False)
    if max_mismatches is not None:
        max_mismatches = _integer("max_mismatches", max_mismatches, -(2**63), _INT64_MAX)
    if margin is not None and max_mismatches is not None:
        raise ValueError("margin and max_mismatches both set the budget of wrong cells: "
                         "give one of them")
    margin = DEFAULT_MARGIN if margin is None else _integer("margin", margin, 0, 2**31 - 1)
    max_classes = _integer("max_classes", max_classes, 0, _quorrin.MOST_CLASSES_SHOWN)
    threads = _integer("threads", threads, 0, _MAX_THREADS)
    found = _quorrin.recover(reference, _cell_box(box), max_mismatches, margin, max_classes,
                             threads, _progress(progress))
    by = found.classes_by_mismatches
    return Recovery(
        classes=found.classes.view(CLASS_DTYPE),
        class_count=found.class_count,
        pinned_bits=found.pinned_bits,
        fewest_mismatches=found.fewest_mismatches,
        common=_state_of(found.common),
        mirror_layer=found.mirror_layer,
        known_cells=found.known_cells,
        nodes=found.nodes,
        budget=found.budget,
        classes_by_mismatches={k: by[k] for k in range(max(found.fewest_mismatches, 0), len(by))},
        split_bit=found.split_bit,
        unfinished=found.unfinished,
        chance_mismatches=found.chance_mismatches,
        every_class=found.every_class,
    )


def _seed_range(first, last):
    """(first, last, unsigned_order) as the library's SeedRange takes them:
    each end a seed from -2**63 to 2**64 - 1, as quorrin-search's --seeds
    reads them. A range with a negative end is in signed order; one with an
    end past 2**63 - 1 (and none negative) in unsigned order, where it may
    cross from 2**63 - 1 to 2**63, the signed seed -2**63."""
    first = _integer("first", first, -(2**63), _UINT64_MAX)
    last = _integer("last", last, -(2**63), _UINT64_MAX)
    negative = first < 0 or last < 0
    unsigned_order = not negative and max(first, last) > _INT64_MAX

    def signed(seed):
        return seed - 2**64 if seed > _INT64_MAX else seed

    if (first > last) if unsigned_order else (signed(first) > signed(last)):
        raise ValueError(
            f"first {first} lies past last {last}: no seed; expected first not past last, "
            f"in signed order when an end is negative and in unsigned order when an end is past "
            f"2**63 - 1 (the range then crosses from 2**63 - 1 to 2**63)"
        )
    return signed(first), signed(last), unsigned_order


def _seed_budget(threshold, max_mismatches):
    """The library's threshold for a seed search, and the argument that gave
    it as typed (None for quorrin's threshold)."""
    if threshold is not None and max_mismatches is None:
        if isinstance(threshold, bool) or not isinstance(threshold, numbers.Real):
            raise ValueError(f"threshold must be a number, not {threshold!r}")
        try:
            value = float(threshold)
        except OverflowError:
            value = math.inf
        # As quorrin-search's --threshold takes it: nan, -0.0 and 1 are refused.
        if value == 1:
            raise ValueError(
                "threshold is 1; no similarity is above 1: a threshold is from 0 up to but not "
                "including 1, and max_mismatches=0 asks for every known cell right"
            )
        if not 0 <= value < 1 or math.copysign(1, value) < 0:
            raise ValueError(
                f"threshold is {threshold!r}; expected a similarity from 0 up to but not "
                f"including 1 (max_mismatches=0 asks for every known cell right)"
            )
    budget, _ = _threshold(threshold, max_mismatches, None)
    if max_mismatches is not None:
        return budget, f"max_mismatches={max_mismatches!r}"
    return budget, None if threshold is None else f"threshold={threshold!r}"


def _seed_question(reference, first, last, box, origin, threshold, max_mismatches, part,
                   threads, progress):
    """The arguments of the binding's seed searches, checked."""
    reference, box = _reference(reference, box, origin, placed=False)
    first, last, unsigned_order = _seed_range(first, last)
    threshold, typed = _seed_budget(threshold, max_mismatches)
    if part is not None:
        part = _part(part)
    # All 2^64 seeds at once: the range's last seed is the one before its first.
    if (last - first) % 2**64 == 2**64 - 1 and (part is None or part[1] == 1):
        raise ValueError(
            f"first {first}, last {last}" + ("" if part is None else f", part={part!r}")
            + ": 2^64 seeds are more than one search takes: give part=(K, N) with N of 2 or "
            "more, and search the parts on as many machines"
        )
    threads = _integer("threads", threads, 0, _MAX_THREADS)
    return (reference, _cell_box(box), first, last, unsigned_order, threshold, typed, part,
            threads, _progress(progress))


def search_seeds(reference, first, last, *, box=None, origin=None, threshold=None,
                 max_mismatches=None, part=None, threads=0, progress=None):
    """The world seeds from `first` to `last` (both included) whose floor gets
    few of the reference's known cells wrong, in the range's order, as an
    array of SEED_DTYPE.

    A seed is given as a world seed is, from -2**63 to 2**64 - 1 (a negative
    seed is the same 64 bits: -1 is 2**64 - 1), as quorrin-search's --seeds
    takes it. A range with a negative end is in signed order; one with an end
    past 2**63 - 1 (and none negative) is in unsigned order, and may cross
    from 2**63 - 1 to 2**63 (the seed -2**63): 2**63 - 8, 2**63 + 7 is 16
    seeds. The seeds found are written signed. A range whose first seed lies
    past its last raises ValueError.

    `reference`, `box` and `origin` as for recover() (an array needs `box`
    or `origin`); the budget is `max_mismatches`, or a similarity above
    `threshold` (quorrin's by default), refused (ValueError) as
    quorrin-search refuses it, and when it lets every seed through. `part`
    (K, N) searches the K-th of N parts of the range, as quorrin-search's
    --part: the parts in order are the whole; all 2^64 seeds are searched in
    parts of N >= 2. first, last =
    EVERY_32_BIT_SEED is every seed of 32 signed bits. Runs on `threads`
    threads (0: every CPU) of its own, without the GIL, as
    search_seeds_iter() does; `progress(decided, total)` is called as for
    search() (at most four times a second, once more at the end); Ctrl-C
    raises KeyboardInterrupt.
    """
    question = _seed_question(reference, first, last, box, origin, threshold, max_mismatches,
                              part, threads, progress)
    return _quorrin.search_seeds(*question).view(SEED_DTYPE)


def search_seeds_iter(reference, first, last, *, box=None, origin=None, threshold=None,
                      max_mismatches=None, part=None, threads=0, progress=None,
                      batch_size=65536, max_waiting=4):
    """The seeds of search_seeds(...) as the search finds them, for long scans.

    Takes search_seeds()'s arguments and returns an iterator of numpy arrays
    of SEED_DTYPE, in the range's order; together they are what
    search_seeds() returns. A batch goes out as soon as the search has passed
    every seed up to its last (the search goes in chunks of 65,536 seeds),
    with at most `batch_size` seeds. The search starts at once on threads of
    its own and waits while `max_waiting` batches wait to be taken, so that
    memory stays bounded. The question is checked before it starts: one that
    cannot be searched raises ValueError here.

    The iterator's `searched_through` is the last seed up to which every seed
    of the range has been searched and every seed that fits yielded (in the
    range's spelling: unsigned in unsigned order), None before the first; the
    range's last once the iteration ends. A scan stopped early resumes from
    the seed after it:

        seeds = quorrin.search_seeds_iter(floor, *quorrin.EVERY_32_BIT_SEED, max_mismatches=8)
        with seeds:
            for batch in seeds:
                handle(batch)
        # stopped (Ctrl-C, an error, close()): resume from seeds.searched_through + 1

    `progress` is called as for search() while the iterator waits for a
    batch. Ctrl-C while it waits stops the search and raises
    KeyboardInterrupt. The iterator is a context manager; close() (or
    leaving the `with` block, or dropping the iterator) stops the search,
    and the iteration ends, in every thread that iterates (close() may come
    from another thread). The interpreter's exit stops the search as it
    stops search()'s.
    """
    question = _seed_question(reference, first, last, box, origin, threshold, max_mismatches,
                              part, threads, progress)
    batch_size = _integer("batch_size", batch_size, 1, 2**40)
    max_waiting = _integer("max_waiting", max_waiting, 1, 2**20)
    return _quorrin.search_seed_batches(*question, batch_size, max_waiting)


__all__ += [
    "CLASS_DTYPE",
    "DEFAULT_MARGIN",
    "EVERY_32_BIT_SEED",
    "Recovery",
    "SEED_DTYPE",
    "State",
    "predicted_floor",
    "recover",
    "mirror_states",
    "search_seeds",
    "search_seeds_iter",
    "world_state",
]
