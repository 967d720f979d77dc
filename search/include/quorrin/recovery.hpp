#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
// gets at most `margin` more wrong than the fewest of all states
// (FewestMismatches), or one class of the fewest (BestClass).
//
// With misread cells the fewest is often below the world's own count: some
// state of the cloud around the world gets a misread cell right by chance.
// So the fewest alone can leave the world's state out of every class; a
// margin of a misread or two takes it in.
struct FewestMismatches {
    std::int64_t margin = 0;
};

// The margin that quorrin-search and Python take when none is given: room
// for a misread cell or two beyond the fewest.
inline constexpr std::int64_t default_margin = 2;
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
    // The work one pass of the search may do: at most `max_nodes` nodes and
    // `max_class_count` classes. A pass that would do more is abandoned and
    // the classes are made coarser instead (split down to a higher bit: see
    // RecoveryResult::split_bit), so that every recovery ends within a few
    // passes of this size, and its classes still hold every state within the
    // budget. For the fewest mismatches, a descent that reaches the limit
    // ends with the fewest it found (RecoveryResult::unfinished).
    std::uint64_t max_nodes = std::uint64_t{1} << 24U;
    std::uint64_t max_class_count = std::uint64_t{1} << 22U;
    // Whether the result holds every class (RecoveryResult::every_class),
    // 32 bytes each, for predict_floor: at most max_class_count of them.
    bool keep_every_class = false;
};

// The most classes a recovery shows (Recovery::max_classes): each shown class
// is held by every thread that finds it until the end (about 50 bytes).
inline constexpr std::uint64_t most_classes_shown = std::uint64_t{1} << 22U;

// The layers whose cells a state's draws decide: -63 to -60. Every cell of a
// layer at or below -64 is bedrock and none at or above -59, whatever the
// state.
inline constexpr std::int32_t lowest_deciding_layer = -63;
inline constexpr std::int32_t highest_deciding_layer = -60;

// Throws RequestError unless the recovery can be searched: a box as
// check_request accepts it (1 to max_cells cells, far ends that are
// coordinates), a floor of exactly one cell per cell of the box with at least
// one known cell on a layer whose cells a state's draws decide
// (lowest_deciding_layer to highest_deciding_layer; known cells of the other
// layers are the same for every state, and count as mismatches for every
// state where they are wrong), a budget that is not negative and below half
// of chance_mismatches (a budget that lets through states no better than
// chance pins nothing), a margin that is not negative, a `within` whose fixed
// bits are its only set bits, undecided cells not negative, a lowest split
// bit of 0 to 46, at most most_classes_shown classes shown, and limits of at
// least one node and one class.
QUORRIN_SEARCH_EXPORT void check_recovery(const Recovery& recovery);

// How many known cells of the floor a state drawn at random gets wrong, on
// average: for each known cell of a deciding layer, the share of draws that
// decide it the other way (4/5 for a clear cell of layer -63, 1/5 for a
// bedrock one), plus the cells of other layers that every state gets wrong.
// A fit that gets half of these wrong or more is no better than chance.
QUORRIN_SEARCH_EXPORT double chance_mismatches(const Recovery& recovery);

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
    // Every state whose floor gets at most this many known cells wrong lies
    // in one of the classes: the budget asked, or the fewest plus the margin.
    // When no class fits, the budget within which none does (for the fewest,
    // the largest below half of chance_mismatches), or -1 when the node limit
    // ended the search for the fewest before it could tell.
    std::int64_t budget = -1;
    // The first max_classes classes that fit, fewest mismatches first, then
    // fewest undecided cells, then by `high`, then by `low` (free bits read
    // as 0).
    std::vector<StateClass> classes;
    // How many classes fit: for the fewest mismatches, those with the fewest
    // (and up to the margin more).
    std::uint64_t class_count = 0;
    // How many classes have each count of sure mismatches, from 0 to the
    // budget: how many more classes each further wrong cell lets in.
    std::vector<std::uint64_t> classes_by_mismatches;
    // The lowest bit the classes were split on: the recovery's
    // lowest_split_bit, or a higher one where the classes at that bit would
    // have taken more than the recovery's limits (the classes are coarser,
    // and still hold every state within the budget).
    unsigned split_bit = 0;
    // For the fewest mismatches: the node limit ended the descent before it
    // proved the fewest; fewest_mismatches is the fewest it found (and when
    // it found none within half of chance_mismatches, no class is
    // reported, though one may exist).
    bool unfinished = false;
    // What a state drawn at random gets wrong on average (see
    // chance_mismatches()); a fit with half of it or more is not reported.
    double chance_mismatches = 0.0;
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
    // Far fewer cells are stated by these bits than by the classes together
    // (predict_floor of every_class).
    PartialState common{0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};
    // With Recovery::keep_every_class: every class, in no particular order.
    std::vector<PartialState> every_class;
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
    // The nodes the pass under way has visited, and the most it may visit
    // (Recovery::max_nodes) before the classes are made coarser: the time
    // the pass has left is at most what the nodes left take. A recovery
    // runs a descent (for the fewest), one pass within the budget, and
    // where that pass is too large, a few more, each coarser pass far
    // smaller than the one before.
    std::uint64_t nodes = 0;
    std::uint64_t node_limit = 0;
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

// The floor that every state of every set of `sets` decides alike: the
// floor of a recovery's whole answer (every_class), stated wherever all its
// classes agree, exactly as each class's own floor would state it, and
// unknown elsewhere (or where telling would take more than a few thousand
// steps of splitting). With no set, every cell of layers -63 to -60 is
// unknown. The sets are arranged once as the tree of the recovery's levels,
// so that a cell costs a few decisions however many sets there are: memory
// about 100 bytes a set. Throws as the one-set form.
QUORRIN_SEARCH_EXPORT std::vector<Cell> predict_floor(std::span<const PartialState> sets,
                                                      const CellBox& box);

// The mirror of a set of states about `layer`: the sets of mirror_state's
// images of its states, and one state beside them (a set of states whose
// free bits below 47 of `high` are its lowest maps onto a run that starts
// one past a multiple of their count: two sets hold it, and the state just
// before it). Throws RequestError for a layer without a mirror, and for a set
// whose free bits below 47 of `high` are not its lowest ones.
QUORRIN_SEARCH_EXPORT std::vector<PartialState> mirror_states(const PartialState& states,
                                                              std::int32_t layer);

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
