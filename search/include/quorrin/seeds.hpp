#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "quorrin/export.hpp"
#include "quorrin/request.hpp"
#include "quorrin/search.hpp"

// The seed search: the world seeds of a range whose floor over a box agrees
// with an observed floor but for a budget of wrong cells. A world's deriver
// state cannot be turned back into its seed (the seeding steps would take
// about 2^80 work to invert, and 18 bits of the state never decide a cell),
// so seeds are searched forward: every seed of the range is derived and its
// floor compared, in the range's order.
namespace quorrin {

// The order in which a range of seeds is read. A seed is 64 bits, read as a
// signed number (the seed a world is made from) or as an unsigned one: -1 and
// 2^64 - 1 are one seed.
enum class SeedOrder : std::uint8_t {
    // From -2^63 up to 2^63 - 1.
    signed_order,
    // From 0 up to 2^64 - 1: past 2^63 - 1 comes 2^63, the signed seed -2^63,
    // and the last is the signed seed -1. A range in this order may cross
    // from the largest signed seed to the smallest.
    unsigned_order,
};

// The world seeds from `first` to `last`, both included, going up in `order`
// (a seed is given as the signed number a world is made from, whatever the
// order). A range whose first seed lies past its last in its order is empty,
// which a search refuses. In unsigned order, {2^63 - 8 (read signed), -2^63 +
// 7} is the 16 seeds from 2^63 - 8 to 2^63 + 7, and {0, -1} every seed.
struct SeedRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    SeedOrder order = SeedOrder::signed_order;

    friend bool operator==(const SeedRange&, const SeedRange&) = default;
};

// Every seed of 32 signed bits, -2^31 to 2^31 - 1: 2^32 seeds, the seeds a
// world made from a 32-bit number has.
inline constexpr SeedRange every_32_bit_seed{INT32_MIN, INT32_MAX};

// Every 64-bit seed, 2^64 of them: too many for one search (search_seeds
// refuses it, as it refuses every range of 2^64 seeds in either order), a
// whole to cut into parts.
inline constexpr SeedRange every_seed{INT64_MIN, INT64_MAX};

// The number of seeds of `seeds`: last - first + 1 (modulo 2^64). Throws
// RequestError for a range whose first seed lies past its last in its order,
// and for every_seed (or another range of all 2^64 seeds), whose count no
// 64-bit number holds.
QUORRIN_SEARCH_EXPORT std::uint64_t seed_count(const SeedRange& seeds);

// The `index`-th (from 1) of `count` contiguous parts of about equal size
// that together cover `seeds` in order (every_seed too), as part_of cuts a
// candidate range: part k holds the seeds from first + floor((k - 1) * S / N)
// to first + floor(k * S / N) - 1 for S seeds and N parts, so that the parts
// of one range, searched on as many machines, answer what the whole does.
// None when the part holds no seed, which happens only when there are more
// parts than seeds. A part keeps the range's order; a part of a range in
// unsigned order may cross from 2^63 - 1 to -2^63 as the range does. Throws
// RequestError unless 1 <= index <= count, or when the range is empty.
QUORRIN_SEARCH_EXPORT std::optional<SeedRange> seed_part(const SeedRange& seeds,
                                                         std::uint64_t index, std::uint64_t count);

// What a seed search asks: which seeds of `seeds` make a world whose floor
// over `box` gets at most `budget` of the observed floor's known cells wrong.
// Every part must be given (a question without them does not compile).
struct SeedQuestion {
    CellBox box;
    // One cell per cell of the box, in pattern order (see CellBox); unknown
    // cells take no part.
    ObservedFloor floor;
    MismatchesAtMost budget;
    SeedRange seeds;
};

// A seed that fits, and how many known cells its floor gets wrong: at most
// the budget.
struct SeedMatch {
    std::int64_t seed = 0;
    std::int64_t mismatches = 0;

    friend bool operator==(const SeedMatch&, const SeedMatch&) = default;
};

// Receives the seeds that fit in the range's order (ascending seed order
// for a range in signed order), one at a time and always from the thread
// that called search_seeds.
using SeedSink = std::function<void(const SeedMatch&)>;

// Two ways to answer the same question, reporting exactly the same seeds.
enum class SeedEngine : std::uint8_t {
    // Every seed's world made by the floor library and every known cell
    // decided by it, one after the other: microseconds a seed on a floor of
    // thousands of cells; the yardstick of the other.
    readable,
    // Derives the states of many seeds at once on the processor's widest
    // vector instructions, checks first the few cells that drop the most
    // seeds of a sample, and drops a seed as soon as its wrong cells pass
    // the budget: hundreds of millions of seeds a second a core on a budget
    // of 0, and slower in proportion to the budget (docs/performance.md).
    fast,
};

struct SeedSearchOptions {
    SeedEngine engine = SeedEngine::fast;
    // Threads that search at once; 0 means thread_count(0). With 1 the
    // search runs on the calling thread alone. No more threads start than
    // the range has chunks of 2^16 seeds. The seeds reported and their order
    // are the same for every count.
    unsigned threads = 1;
    // Called from the thread that called search_seeds, about every 100 ms
    // while the search runs and once at its end, with the seeds decided so
    // far and the range's size (seed_count). The numbers never go down, and
    // the last call of a search that ends well reports the whole range.
    std::function<void(std::uint64_t decided, std::uint64_t total)> progress;
    // A stop requested through it, from any thread (or from a callback),
    // ends the search with SearchCancelled within a fraction of a second.
    std::stop_token stop_token;
    // Called from the thread that called search_seeds each time the front of
    // the search moves on, with the last seed up to which every seed of the
    // range has been searched and every seed that fits handed to the sink:
    // after the sink has had the seeds of a chunk of 2^16 and of every chunk
    // before it, with the chunk's last seed. So the seeds are called in the
    // range's order, each once, the last call of a search that ends well
    // with the range's last seed; a search that stops or fails after a call
    // has handed out exactly the seeds that fit up to that seed, and a
    // search taken up again from the next seed misses none and repeats none.
    // A search that finds at once that no seed fits calls it once, with the
    // last seed. What it throws ends the search and passes through.
    std::function<void(std::int64_t last_searched)> searched_through;
};

// Throws RequestError, with what is wrong and what is allowed, unless the
// question can be searched:
// - a box and an observed floor that a search's request could hold (see
//   check_request): a box of 1 to max_cells cells within the coordinates,
//   one cell per cell of the box, at least one of them known;
// - at least one known cell in layers -63 to -60: only there do two seeds'
//   floors differ (every cell at y <= -64 is bedrock and none at y >= -59 is,
//   whatever the seed), so a floor without one cannot tell seeds apart;
// - a budget that is not negative, and below the most cells a seed could get
//   wrong (the known cells of layers -63 to -60, and those that no seed gets
//   right: bedrock at y >= -59, clear at y <= -64), which would accept every
//   seed of the range;
// - a range whose first seed is not past its last in its order, and not of
//   all 2^64 seeds, as every_seed is (cut it into parts with seed_part).
// A budget below the cells that no seed gets right is accepted: no seed fits,
// and a search ends at once, with no seed, its progress reporting the whole
// range decided.
QUORRIN_SEARCH_EXPORT void check_seed_question(const SeedQuestion& question);

// The most known cells of `floor` that a seed's floor can get wrong: those of
// layers -63 to -60, and those that no seed gets right (bedrock at y >= -59,
// clear at y <= -64). A seed question's budget must lie below it. Throws
// RequestError as seed_mismatches does.
QUORRIN_SEARCH_EXPORT std::int64_t most_seed_mismatches(const CellBox& box,
                                                        const ObservedFloor& floor);

// The number of the observed floor's known cells that the world of `seed`
// gets wrong over `box`: the plain count, cell by cell, by the floor
// library's own generator. Throws RequestError unless a search's request
// could hold `box` and `floor` (check_request): a box of 1 to max_cells cells
// within the coordinates, and one cell per cell of it.
QUORRIN_SEARCH_EXPORT std::int64_t seed_mismatches(const CellBox& box, const ObservedFloor& floor,
                                                   std::int64_t seed);

// Runs a seed search and hands every seed that fits to `sink`, in the
// range's order, as the search goes: the seeds of a chunk of 2^16 go out once
// it and every chunk before it are searched (options.searched_through says
// when).
//
// What a search holds at once: the prepared floor, 24 bytes for every known
// cell of layers -63 to -60 (and, while the order its cells are checked in
// is planned, a sample of 32,768 seeds' states, 768 KiB); on each thread its
// block of 256 seeds' states (8 KiB); and the seeds found and not yet handed
// out, 16 bytes each: those of the chunks a thread is searching and of the
// searched chunks waiting for an earlier one or for the sink, at most 4
// chunks a thread ahead of the oldest chunk not handed out. So at most 5 x T
// chunks' seeds on T threads: 5 MiB a thread where every seed fits, a few
// bytes where few do. A sink that takes its time slows the search down and
// does not make it hold the answer.
//
// What it throws:
// - RequestError, before any work, unless check_seed_question accepts the
//   question; std::invalid_argument, before any work, when `sink` is empty.
// - SearchCancelled when options.stop_token asks it to stop. The seeds
//   handed out until then are the answer's first, in order.
// - Whatever `sink` or `progress` throws: it ends the search and passes
//   through.
// - std::bad_alloc when memory runs out, std::system_error when a thread
//   cannot be started.
// Every thread it started has ended by the time search_seeds returns or
// throws. search_seeds may be called from several threads at once, each with
// its own question, sink and options.
QUORRIN_SEARCH_EXPORT void search_seeds(const SeedQuestion& question, const SeedSink& sink,
                                        const SeedSearchOptions& options = {});

}  // namespace quorrin
