#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorrin/export.hpp"
#include "vossel/floor_generator.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

// What a search asks: which candidate generator states reproduce a reference
// floor over a box of cells. A request names every part of its question: the
// reference and the threshold have no default (a request without them does
// not compile), and a box or groups left out are empty, which check_request
// refuses. standard_question() is the question quorrin answers.
namespace quorrin {

// A box of cells: its lowest corner and how many cells it spans along each
// axis. Layers are y; a pattern over the box lists its cells y outermost,
// then z, then x fastest.
struct CellBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t x_size = 0;
    std::int32_t y_size = 0;
    std::int32_t z_size = 0;

    friend bool operator==(const CellBox&, const CellBox&) = default;
};

// The number of cells of a box whose extents are all positive, else 0.
QUORRIN_SEARCH_EXPORT std::int64_t cell_count(const CellBox& box);

// What is known of one cell of an observed floor.
enum class Cell : std::uint8_t { clear, bedrock, unknown };

// The reference floor of a world: computed over the box from the seed.
struct WorldSeed {
    explicit WorldSeed(std::uint64_t seed) : value(seed) {}
    std::uint64_t value;
};

// A reference floor that someone observed: one cell per cell of the box, in
// pattern order. Unknown cells take no part in any comparison.
struct ObservedFloor {
    std::vector<Cell> cells;
};

using Reference = std::variant<WorldSeed, ObservedFloor>;

// One group of candidate bits: `width` bits of a state word from `lowest_bit`
// up. The candidate number's bits fill the groups in order, the first group
// taking its lowest bits.
enum class Word : std::uint8_t { low, high };
struct BitGroup {
    Word word = Word::low;
    unsigned lowest_bit = 0;
    unsigned width = 1;

    friend bool operator==(const BitGroup&, const BitGroup&) = default;
};

// The three groups as quorrin places them, `width` bits each (1 to 17): the
// top of `low`, just below the top 17 bits of `low`, and just below the top 17
// bits of `high`. Groups of any width are returned; a request checks them.
QUORRIN_SEARCH_EXPORT std::vector<BitGroup> standard_groups(unsigned width);

// A group as text, WORD:LOWEST:WIDTH (as low:54:10): WORD is low or high,
// LOWEST (0 to 63) and WIDTH (1 to 64) are decimal digits alone (no sign,
// space or separator; a leading zero is only a zero), and the group fits its
// word. Throws RequestError saying what is wrong, without naming where the
// text came from: the command line's --group and Python's groups read
// groups with it, and each puts its own name in front.
QUORRIN_SEARCH_EXPORT BitGroup parse_group(std::string_view text);

// Report a candidate whose similarity, the agreeing share of the known cells,
// is strictly above `value`.
struct SimilarityAbove {
    explicit SimilarityAbove(double share) : value(share) {}
    double value;
};
// Report a candidate that disagrees with the reference on at most `value`
// known cells.
struct MismatchesAtMost {
    explicit MismatchesAtMost(std::int64_t count) : value(count) {}
    std::int64_t value;
};
using Threshold = std::variant<SimilarityAbove, MismatchesAtMost>;

// Report only the `value` candidates with the fewest mismatches among those
// that pass the threshold, a tie at the last place going to the lower
// candidate number; every candidate that passes when fewer do.
// MismatchesAtMost(INT64_MAX) as the threshold lets every candidate compete.
struct BestN {
    explicit BestN(std::uint64_t count) : value(count) {}
    std::uint64_t value;

    friend bool operator==(const BestN&, const BestN&) = default;
};

struct Request {
    Reference reference;
    CellBox box;
    std::vector<BitGroup> groups;
    Threshold threshold;
    // None: every candidate that passes the threshold.
    std::optional<BestN> best = std::nullopt;
};

// The question quorrin answers: the floor of world 694201337 over the
// 256 x 256 square of layer -60 at the origin, three 10-bit groups placed by
// standard_groups(10), a similarity above 0.993. Start from it to change one
// part: `Request request = standard_question(); request.box.y = -61;`.
QUORRIN_SEARCH_EXPORT Request standard_question();

// Design limits of a request.
inline constexpr std::int64_t max_cells = std::int64_t{1} << 24U;  // cells in a box
inline constexpr unsigned max_candidate_bits = 62;                 // all groups together
inline constexpr std::size_t max_groups = 16;

// The part of a request that a RequestError refuses, for a caller that names
// where the part came from (the command line names its options).
enum class RequestPart : std::uint8_t {
    // The box along one axis: an extent below 1, or a far end past the
    // coordinates.
    box_x,
    box_y,
    box_z,
    // The box as a whole: more than max_cells cells.
    box_cells,
    reference,
    groups,
    threshold,
    best,
    // Anything else: a range or part of the candidates, a recovery, a seed
    // question.
    other,
};

// A request that cannot be searched; what() says what is wrong and what is
// allowed, part() which part of the request is wrong.
class QUORRIN_SEARCH_EXPORT RequestError : public std::invalid_argument {
public:
    explicit RequestError(const std::string& what, RequestPart part = RequestPart::other)
        : std::invalid_argument(what), part_(part) {}
    RequestPart part() const noexcept { return part_; }

private:
    RequestPart part_;
};

// A value as a refusal quotes it: in single quotes, at most `longest` bytes
// (40 unless given) and "..." after them, any byte but printable ASCII
// escaped (as \x0a). The library's refusals quote the values they were given
// so; quorrin-search quotes its options' values whole up to a longer limit,
// so that a field at fault far into a value is seen.
QUORRIN_SEARCH_EXPORT std::string quote(std::string_view value, std::size_t longest = 40);

// Throws RequestError unless the request can be searched: a box of 1 to
// max_cells cells whose far ends, origin + size, are coordinates too (so a
// box ends at 2^31 - 2 at most: no box holds x, y or z = 2^31 - 1), an
// observed floor of exactly one cell per cell of the box with at least one
// known cell, 1 to max_groups groups that fit their word, do not overlap and
// add up to at most max_candidate_bits bits, and a threshold some candidate
// could pass: a similarity from 0 (not -0) up to but not including 1, or a
// mismatch count that is not negative; and, if it asks for the best
// candidates, at least 1.
QUORRIN_SEARCH_EXPORT void check_request(const Request& request);

// The number of candidates: 2 to the power of the groups' total width.
// Throws RequestError unless check_request would accept `groups`.
QUORRIN_SEARCH_EXPORT std::uint64_t candidate_count(const std::vector<BitGroup>& groups);

// The state of `candidate`: each group's bits of the candidate placed
// in its word; every other bit is 0. The engines call it for every candidate,
// so it does not check `groups`: they must be groups check_request accepts
// (a group past its word is undefined behaviour, which the debug build stops
// on). Bits of `candidate` beyond the groups' total width are ignored.
QUORRIN_SEARCH_EXPORT vossel::Xrng candidate_state(const std::vector<BitGroup>& groups,
                                                   std::uint64_t candidate);

// The number of the candidate of checked `groups` whose state is `state`, or
// none when `state` sets a bit outside the groups: the inverse of
// candidate_state. Throws RequestError unless check_request would accept
// `groups`.
QUORRIN_SEARCH_EXPORT std::optional<std::uint64_t> candidate_of(const std::vector<BitGroup>& groups,
                                                                const vossel::Xrng& state);

// The floor pattern of `generator` over `box`. Throws RequestError unless
// check_request would accept `box`; may throw std::bad_alloc.
QUORRIN_SEARCH_EXPORT vossel::FloorPattern floor_pattern(const vossel::OverworldBedrock& generator,
                                                         const CellBox& box);

// The floor pattern over `box` of the generator whose state is candidate
// `candidate` of `groups`. Throws RequestError unless check_request would
// accept `groups` and `box`; may throw std::bad_alloc.
QUORRIN_SEARCH_EXPORT vossel::FloorPattern candidate_pattern(const std::vector<BitGroup>& groups,
                                                             std::uint64_t candidate,
                                                             const CellBox& box);

// The reference of a checked request as cells: the seed's floor over the box,
// or the observed cells as given.
QUORRIN_SEARCH_EXPORT std::vector<Cell> reference_cells(const Request& request);

// The known cells of a checked request's reference: every cell of the box for
// a world's floor, the cells not unknown of an observed one. A candidate's
// similarity is the share of them it gets right.
QUORRIN_SEARCH_EXPORT std::int64_t known_cell_count(const Request& request);

// Known cells of one layer of an observed floor that no candidate can get
// right, whatever its state: bedrock in a layer where no cell is ever bedrock
// (y >= -59), or clear in one where every cell is (y <= -64). Every candidate
// counts them among its mismatches.
struct UnmatchableCells {
    std::int32_t layer = 0;
    std::int64_t bedrock = 0;
    std::int64_t clear = 0;

    friend bool operator==(const UnmatchableCells&, const UnmatchableCells&) = default;
};

// The layers of a checked request's box that hold unmatchable cells, lowest
// first: none for a world's own floor.
QUORRIN_SEARCH_EXPORT std::vector<UnmatchableCells> unmatchable_cells(const Request& request);

}  // namespace quorrin
