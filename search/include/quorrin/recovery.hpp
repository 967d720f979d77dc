#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include "quorrin/export.hpp"
#include "quorrin/request.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

// Recovery: from a floor someone observed to the deriver states that decide
// it. Where the group search tries candidates whose set bits lie in a few
// chosen groups, recovery finds every state of the 2^128, exactly, whose
// floor over the known cells is within a budget of wrong cells. The states
// that fit come as classes (a few bits free, the rest fixed), and a class, or
// any state with free bits, predicts the floor over any other box.
namespace quorrin {

// A set of deriver states: those whose words equal `high` and `low` on every
// bit not in `high_free` and `low_free`. The free bits of `high` and `low`
// are 0. With no free bits it is one state.
struct PartialState {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint64_t high_free = 0;
    std::uint64_t low_free = 0;

    friend bool operator==(const PartialState&, const PartialState&) = default;
};

// The partial state of one whole state: nothing free.
QUORRIN_SEARCH_EXPORT PartialState whole_state(const vossel::Xrng& state);

// Whether `state` belongs to `states`.
QUORRIN_SEARCH_EXPORT bool contains(const PartialState& states, const vossel::Xrng& state);

// How many bits of the two words `states` leaves free, 0 to 128.
QUORRIN_SEARCH_EXPORT unsigned free_bit_count(const PartialState& states);

// A class of states that a recovery reports. Every state of it gets at least
// `mismatches` known cells of the observed floor wrong and at most
// `mismatches + undecided`: the class's states all decide every known cell
// but `undecided` of them the same way, `mismatches` of those against the
// floor. A class with no undecided cell is exact: every state of it gets
// exactly `mismatches` wrong.
struct StateClass {
    PartialState states;
    std::int64_t mismatches = 0;
    std::int64_t undecided = 0;

    friend bool operator==(const StateClass&, const StateClass&) = default;
};

// The budget of a recovery: every state whose floor gets at most `value`
// known cells wrong (MismatchesAtMost, from request.hpp), or every state that
// gets the fewest wrong of all states (FewestMismatches), or one class of
// those (BestClass).
struct FewestMismatches {};
// One class with the fewest mismatches, without the others: the search stops
// descending once no class can beat the best found, and does not go on to
// count the cloud of classes that tie with it, which on a small floor holds
// many more nodes than the descent (see RecoveryResult). The result holds
// that class alone: a class count of 1, and the pinned bits and common bits
// of that class. On one thread the class is always the same; on more, it is
// one of those with the fewest mismatches, which one depending on how the
// threads ran.
struct BestClass {};
using MismatchBudget = std::variant<MismatchesAtMost, FewestMismatches, BestClass>;

// What a recovery asks: the states behind an observed floor. The floor and
// the budget have no default (a recovery without a budget does not compile);
// a box left out is empty, which check_recovery refuses.
struct Recovery {
    CellBox box;
    // One cell per cell of the box, in pattern order (y outermost, then z,
    // then x fastest); unknown cells take no part.
    ObservedFloor floor;
    MismatchBudget budget;
    // The most classes reported. Every class that fits is counted (see
    // RecoveryResult) whatever this cap; 0 reports none, only the counts.
    std::uint64_t max_classes = 64;
    // Only states of this set are searched: every state by default. Bits
    // known from elsewhere narrow the search; a set of a million states is
    // what the tests search by brute force as well.
    PartialState within{0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};
    // When the search stops splitting a set of states and makes it a class:
    // once it leaves at most `undecided_cells` known cells undecided, or
    // once it is split on high and low bits 46 down to `lowest_split_bit`
    // (0 to 46; 0 splits on high bits 47 to 63 as well, and so on every
    // bit). Exact classes everywhere (0 and 0) cannot be had in general:
    // along the edge of the states that fit, a cell's draw lies near its
    // cutoff, the classes there halve in size and double in number at every
    // level, and a patch of 4,096 cells counts tens of millions of them by
    // bit 23. A class may leave one cell open by default: that cuts them to
    // tens of thousands (docs/design.md, "Recovery"). Bits 22 and below reach
    // a draw only through the carries into it, which move it by a unit or
    // two: below the default split bit, a cell left undecided is one whose
    // draw lies a unit or two from its cutoff.
    std::int64_t undecided_cells = 1;
    unsigned lowest_split_bit = 23;
};

// The layers whose cells a state's draws decide: -63 to -60. Every cell of a
// layer at or below -64 is bedrock and none at or above -59, whatever the
// state.
inline constexpr std::int32_t lowest_deciding_layer = -63;
inline constexpr std::int32_t highest_deciding_layer = -60;

// Throws RequestError unless the recovery can be searched: a box as
// check_request accepts it (1 to max_cells cells, far ends that are
// coordinates), a floor of exactly one cell per cell of the box with at least
// one known cell, every known cell on a layer whose cells a state's draws
// decide (lowest_deciding_layer to highest_deciding_layer: a known cell
// elsewhere says nothing of the state), a budget that is not negative, a
// `within` whose fixed bits are its only set bits, undecided cells not
// negative and a lowest split bit of 0 to 46.
QUORRIN_SEARCH_EXPORT void check_recovery(const Recovery& recovery);

// What a recovery found. Every state whose floor is within the budget
// belongs to exactly one class reported or counted: the classes are the
// leaves of the search's tree whose sure mismatches are within the budget. A
// class stops being split once its states leave at most undecided_cells
// known cells undecided, or at the lowest split bit (see Recovery and
// StateClass::undecided). So some states of the classes with undecided cells
// may be over the budget; none outside the classes is within it.
//
// A floor pins the high bits of the state well and its low bits less and
// less: below the floor's resolution, the states that fit form a cloud of
// many near-identical classes (40,000 on a median patch of 64 x 64 cells,
// 170,000 on one of 32 x 32). So a recovery reports at most max_classes of
// them, in order, and counts all of them exactly; and `common` holds the
// bits that every class shares, which predicts the floor of the whole cloud
// (see predict_floor) however many classes it holds.
struct RecoveryResult {
    // The first max_classes classes that fit, fewest mismatches first, then
    // fewest undecided cells, then by `high`, then by `low` (free bits read
    // as 0).
    std::vector<StateClass> classes;
    // How many classes fit: for the fewest mismatches, those with the fewest.
    std::uint64_t class_count = 0;
    // -log2 of the share of the states searched (the 2^128, or those of
    // `within`) that the classes hold: how many bits of the state the floor
    // settles (a little less where classes hold undecided cells). 0 when
    // every state fits, infinity when none does.
    double pinned_bits = 0.0;
    // The fewest sure mismatches of any class (the first class's), or -1
    // when none is within the budget. For the fewest mismatches, the budget
    // is this count: the classes that fit are those with so few sure
    // mismatches. Where the first class is exact, it is the fewest
    // mismatches of any state.
    std::int64_t fewest_mismatches = -1;
    // The bits on which every class agrees; every bit free when none fits.
    PartialState common{0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};
    // For a floor whose known cells all lie on one layer: that layer. Every
    // state's mirror about the layer (mirror_state) gives the same floor on
    // it, but for rare carries, and differs on about 40 % of the cells of
    // the other layers: one layer cannot tell a state from its mirror, so
    // the classes come in mirrored pairs and `common` holds almost nothing.
    // Known cells on two layers settle it.
    std::optional<std::int32_t> mirror_layer;
    // Known cells of the floor, and the nodes the search visited (which vary
    // with the threads; the rest of the result does not).
    std::int64_t known_cells = 0;
    std::uint64_t nodes = 0;
};

// What a recovery reports while it runs.
struct RecoveryProgress {
    // Share of the states searched done with so far (dropped, or placed in a
    // class): never goes down, 1 at the end of a recovery that ends well.
    // Most states are dropped at once; the cloud near the answer takes the
    // longest while finishing a tiny share, so this is no measure of time
    // left.
    double done = 0.0;
    std::uint64_t nodes = 0;
    // Classes found so far within the budget as it stands.
    std::uint64_t classes = 0;
    // The fewest mismatches found so far, or -1.
    std::int64_t fewest_mismatches = -1;
};

struct RecoveryOptions {
    // Threads that search at once; 0 means thread_count(0). With 1 the
    // recovery runs on the calling thread alone. The result but for `nodes`
    // is the same for every count.
    unsigned threads = 1;
    // Called from the thread that called recover, about every 100 ms while
    // the recovery runs, and once at its end.
    std::function<void(const RecoveryProgress&)> progress;
    // A stop requested through it, from any thread (or from the progress
    // callback), ends the recovery with SearchCancelled within a fraction of
    // a second.
    std::stop_token stop_token;
};

// The states behind an observed floor: see RecoveryResult.
//
// The search fixes the state's bits from those that decide the most cells
// down (docs/design.md, "Recovery"), bounding each known cell's draw over the
// bits not yet fixed, and drops every set of states that gets more cells
// wrong than the budget allows; for the fewest mismatches, the budget is the
// fewest found so far. Its work grows with the budget: a budget that most
// states pass makes classes without end (a stop ends it).
//
// What it holds at once: 16 bytes a known cell; on each thread, for each
// level of the path it searches (at most 64), 6 bytes for each known cell
// left undecided by the largest node it has met at that level (the cells
// thin out fast down a path: under 10 MB in all on the patches of
// docs/performance.md); besides, up to max_classes classes a thread, and
// about a kilobyte a thread for the counts.
//
// What it throws:
// - RequestError, before any work, when the recovery cannot be searched (see
//   check_recovery).
// - SearchCancelled when options.stop_token asks it to stop.
// - Whatever `progress` throws: it ends the recovery and passes through.
// - std::bad_alloc when memory runs out, std::system_error when a thread
//   cannot be started.
// Every thread it started has ended by the time it returns or throws.
// recover() may be called from several threads at once.
QUORRIN_SEARCH_EXPORT RecoveryResult recover(const Recovery& recovery,
                                             const RecoveryOptions& options = {});

// The floor of `states` over `box`, in pattern order: bedrock or clear where
// every state of the set decides the cell that way, unknown where two of its
// states decide it differently or where telling would take more than a few
// hundred steps of splitting the set (rare: a cell whose draw lies within a
// few units of its cutoff on every state). Cells of layers at or below -64
// are bedrock and those at or above -59 clear. It never states a cell that a
// state of the set decides the other way. Throws RequestError unless
// check_request would accept `box`; may throw std::bad_alloc.
QUORRIN_SEARCH_EXPORT std::vector<Cell> predict_floor(const PartialState& states,
                                                      const CellBox& box);

// The mirror of `state` about layer `layer` (lowest_deciding_layer to
// highest_deciding_layer) with that layer's cutoff T: high' = T * 2^23 -
// high mod 2^47 (its bits 47 to 63 kept), low' = NOT low. Its floor on that
// layer is the state's own but where a cell's draw falls within about 2^-23
// of a boundary. Throws RequestError for any other layer.
QUORRIN_SEARCH_EXPORT vossel::Xrng mirror_state(const vossel::Xrng& state, std::int32_t layer);

// How many known cells of `recovery`'s floor the state gets wrong, from its
// floor cell by cell: the yardstick of recover(). Throws RequestError unless
// check_recovery accepts `recovery`.
QUORRIN_SEARCH_EXPORT std::int64_t mismatches_of(const Recovery& recovery,
                                                 const vossel::Xrng& state);

}  // namespace quorrin
