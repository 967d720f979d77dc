/*
 * Checks a seed question and finds the seeds whose floors differ from the observed one in at most
 * the budgeted number of known cells. search_seeds validates first, returns early when the settled
 * mismatches alone exceed the budget, and otherwise gives a SeedScheduler one of two search
 * functions. The readable engine counts each seed's mismatches cell by cell with seed_mismatches;
 * the other prepares the cells once and runs a vector kernel on blocks of seeds. The range helpers
 * count and split seeds modulo 2^64, in signed or unsigned order.
 */
#include <stdexcept>
#include <string>

#include "quorrin/seeds.hpp"
#include "seeds/seed_cells.hpp"
#include "seeds/seed_kernels.hpp"
#include "seeds/seed_scheduler.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

// A range can hold 2^64 seeds, one more than 64 bits can count, and seed_part multiplies that by a
// part number.
__extension__ using Wide = unsigned __int128;

[[noreturn]] void refuse(const std::string& what) { throw RequestError(what); }

// first + offset modulo 2^64, read as a signed seed.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::int64_t
seed_at(std::int64_t first, std::uint64_t offset) {
    // Added as unsigned because signed overflow is undefined: first = -1 and offset = 1 wrap to
    // seed 0.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
}

// last - first modulo 2^64: the seeds after first up to last, for
// first not past last.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
seeds_after(std::int64_t first, std::int64_t last) {
    // The same difference serves both orders: -2 to 3 gives 5, and in unsigned order 2^63 - 1 to
    // -2^63 gives 1.
    return static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
}

// A seed as a person reads it in the order of `range`: signed, or unsigned.
std::string seed_words(std::int64_t seed, SeedOrder order) {
    // Seed -1 reads 18446744073709551615 in unsigned order.
    return order == SeedOrder::unsigned_order ? std::to_string(static_cast<std::uint64_t>(seed))
                                              : std::to_string(seed);
}

// The number of seeds of a range, 1 to 2^64.
Wide seeds_in(const SeedRange& seeds) {
    // The order decides what is backward: 5 to -1 is refused as signed, but in unsigned order it
    // runs up to 2^64 - 1 and holds 2^64 - 5 seeds.
    const bool backward =
        seeds.order == SeedOrder::unsigned_order
            ? static_cast<std::uint64_t>(seeds.first) > static_cast<std::uint64_t>(seeds.last)
            : seeds.first > seeds.last;
    if (backward) {
        refuse("the seed range begins at " + seed_words(seeds.first, seeds.order) +
               ", past its last seed " + seed_words(seeds.last, seeds.order) +
               (seeds.order == SeedOrder::unsigned_order ? " (in unsigned order)" : ""));
    }
    return Wide{seeds_after(seeds.first, seeds.last)} + 1;
}

// The box and the floor as a search's request holds them: the box by
// check_request's own rules, the floor one cell per cell of it and not all
// unknown.
void check_floor(const CellBox& box, const ObservedFloor& floor) {
    // Only the box comes from the caller; the other fields are fixed values that fill out the
    // request.
    check_request(Request{.reference = WorldSeed{0},
                          .box = box,
                          .groups = standard_groups(1),
                          .threshold = MismatchesAtMost{0}});
    const auto cells = static_cast<std::size_t>(cell_count(box));
    // The loops over the box index floor.cells without a bounds check, so they rely on this match.
    if (floor.cells.size() != cells) {
        refuse("the observed floor has " + std::to_string(floor.cells.size()) +
               " cells; its box holds " + std::to_string(cells));
    }
}

// The known cells of a floor: those of layers -63 to -60, and those that no
// seed gets right.
struct KnownCells {
    std::int64_t deciding = 0;
    std::int64_t settled = 0;
    // Also counts the known cells that every seed gets right, so it can exceed deciding + settled.
    std::int64_t all = 0;
};

KnownCells known_cells(const CellBox& box, const ObservedFloor& floor) {
    KnownCells known;
    // Widened before the product, which could overflow 32 bits.
    const auto layer_cells =
        static_cast<std::size_t>(box.x_size) * static_cast<std::size_t>(box.z_size);
    for (std::int32_t layer = 0; layer < box.y_size; ++layer) {
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(box.y + layer);
        const bool never = cutoff == 0;
        const bool always = cutoff == std::uint32_t{1} << 24U;
        const std::size_t begin = static_cast<std::size_t>(layer) * layer_cells;
        for (std::size_t i = begin; i < begin + layer_cells; ++i) {
            const Cell cell = floor.cells[i];
            if (cell == Cell::unknown) {
                continue;
            }
            ++known.all;
            if (!never && !always) {
                ++known.deciding;
            } else if ((cell == Cell::bedrock) == never) {
                ++known.settled;
            }
        }
    }
    return known;
}

}  // namespace

// Refuses a backward range through seeds_in, and the full range because its count does not fit the
// result.
std::uint64_t seed_count(const SeedRange& seeds) {
    const Wide count = seeds_in(seeds);
    if (count > UINT64_MAX) {
        refuse(
            "every 64-bit seed is 2^64 seeds, more than a search takes (and than it could "
            "count): search it in parts (seed_part)");
    }
    return static_cast<std::uint64_t>(count);
}

// Cuts the range into count consecutive parts that cover it without gap or overlap, since one
// part's end is computed as the next one's begin. 10 seeds in 3 parts split at offsets 0, 3, 6 and
// 10, giving 3, 3 and 4 seeds.
std::optional<SeedRange> seed_part(const SeedRange& seeds, std::uint64_t index,
                                   std::uint64_t count) {
    if (count == 0 || index == 0 || index > count) {
        refuse("part " + std::to_string(index) + " of " + std::to_string(count) +
               " does not exist: parts are numbered 1 to their count, which is at least 1");
    }
    const Wide size = seeds_in(seeds);
    // Below 2^128: size <= 2^64 and index < 2^64.
    const Wide begin = size * (index - 1) / count;
    const Wide end = size * index / count;
    // With more parts than seeds some are empty: of 2 seeds in 3 parts, part 1 runs from 0 to 2 /
    // 3 = 0.
    if (begin == end) {
        return std::nullopt;
    }
    // Both offsets below 2^64: begin < end <= size.
    return SeedRange{seed_at(seeds.first, static_cast<std::uint64_t>(begin)),
                     seed_at(seeds.first, static_cast<std::uint64_t>(end - 1)), seeds.order};
}

void check_seed_question(const SeedQuestion& question) {
    check_floor(question.box, question.floor);
    const KnownCells known = known_cells(question.box, question.floor);
    // Tested before deciding, which is 0 here too, so that an entirely unknown floor gets its own
    // message.
    if (known.all == 0) {
        refuse("the observed floor has no known cell to compare");
    }
    if (known.deciding == 0) {
        refuse(
            "the observed floor has no known cell in layers -63 to -60, the only layers where "
            "two seeds' floors differ: it cannot tell seeds apart");
    }
    if (question.budget.value < 0) {
        refuse("the largest number of mismatches is negative");
    }
    // With 10 deciding and 2 settled cells, a budget of 12 would take every seed, while 11 is
    // accepted.
    if (const std::int64_t most = known.deciding + known.settled; question.budget.value >= most) {
        refuse("a budget of " + std::to_string(question.budget.value) +
               " mismatches accepts every seed: no seed gets more than " + std::to_string(most) +
               " of the known cells wrong; allow at most " + std::to_string(most - 1));
    }
    // Called only for its refusals; the count is dropped.
    seed_count(question.seeds);
}

// An upper bound: it assumes that one seed gets every deciding cell wrong, which no seed need do.
// check_seed_question accepts only budgets below it.
std::int64_t most_seed_mismatches(const CellBox& box, const ObservedFloor& floor) {
    check_floor(box, floor);
    const KnownCells known = known_cells(box, floor);
    return known.deciding + known.settled;
}

// Counts over all known cells, the settled ones included, so the result compares directly with the
// question's whole budget.
std::int64_t seed_mismatches(const CellBox& box, const ObservedFloor& floor, std::int64_t seed) {
    check_floor(box, floor);
    const vossel::OverworldBedrock world(static_cast<std::uint64_t>(seed));
    std::int64_t mismatches = 0;
    std::size_t i = 0;
    for (std::int32_t y = box.y; y < box.y + box.y_size; ++y) {
        for (std::int32_t z = box.z; z < box.z + box.z_size; ++z) {
            for (std::int32_t x = box.x; x < box.x + box.x_size; ++x) {
                // The index moves on for unknown cells too; y, then z, then x is the order the
                // floor's cells are stored in.
                const Cell cell = floor.cells[i++];
                if (cell != Cell::unknown && world.is_bedrock(x, y, z) != (cell == Cell::bedrock)) {
                    ++mismatches;
                }
            }
        }
    }
    return mismatches;
}

void search_seeds(const SeedQuestion& question, const SeedSink& sink,
                  const SeedSearchOptions& options) {
    if (!sink) {
        throw std::invalid_argument("search_seeds: the seed sink is empty");
    }
    check_seed_question(question);
    // With 3 settled mismatches and a budget of 2 no seed fits, so the whole range is reported as
    // searched and the sink is not called. An equal count goes on: a seed with no deciding cell
    // wrong still fits.
    if (known_cells(question.box, question.floor).settled > question.budget.value) {
        // The cells no seed gets right pass the budget alone.
        if (options.progress) {
            const std::uint64_t total = seed_count(question.seeds);
            options.progress(total, total);
        }
        if (options.searched_through) {
            options.searched_through(question.seeds.last);
        }
        return;
    }
    const unsigned threads = thread_count(options.threads);
    if (options.engine == SeedEngine::readable) {
        // One seed a block: a seed of a large floor takes milliseconds here.
        const std::int64_t budget = question.budget.value;
        seeds::SeedScheduler(
            question.seeds, 1, threads,
            [&](std::uint64_t first, std::uint64_t, std::vector<SeedMatch>& out) {
                const auto seed = static_cast<std::int64_t>(first);
                const std::int64_t mismatches = seed_mismatches(question.box, question.floor, seed);
                if (mismatches <= budget) {
                    out.push_back({seed, mismatches});
                }
            },
            sink, options)
            .run();
        return;
    }
    // Chosen before the cells are prepared, so an unusable kernel name throws before that work is
    // done.
    const seeds::SeedKernelSet& kernels = seeds::best_seed_kernel_set();
    const seeds::SeedCells cells = seeds::prepare_seed_cells(question);
    // A kernel takes at most block_seeds seeds a call, which this block size guarantees. The
    // workers share cells read-only, and run joins them before it returns or throws, so the
    // captured references stay valid.
    seeds::SeedScheduler(
        question.seeds, seeds::block_seeds, threads,
        [&](std::uint64_t first, std::uint64_t count, std::vector<SeedMatch>& out) {
            kernels.search_block(cells, first, count, out);
        },
        sink, options)
        .run();
}

}  // namespace quorrin
