// The seed search: every kernel set and the whole search, on any number of
// threads and in parts, report exactly the seeds whose plain count, cell by
// cell by the floor library's own generator, is within the budget.
#include "quorrin/seeds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "seeds/seed_cells.hpp"
#include "seeds/seed_kernels.hpp"
#include "seeds/seed_scheduler.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace seeds {
// A kernel set by its name in test failures.
void PrintTo(const SeedKernelSet& set, std::ostream* out) { *out << set.name; }
}  // namespace seeds
namespace {

// seed - first + 1 modulo 2^64: the number of seeds from first to seed
// (2^64 for every seed wraps to 0).
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
seeds_up_to(std::int64_t first, std::int64_t seed) {
    return static_cast<std::uint64_t>(seed) - static_cast<std::uint64_t>(first) + 1;
}

// seed - first modulo 2^64: how far `seed` lies from first, in the order of
// a range that begins at first.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
offset_of(std::int64_t first, std::int64_t seed) {
    return static_cast<std::uint64_t>(seed) - static_cast<std::uint64_t>(first);
}

// first + offset modulo 2^64: the offset-th seed from first.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::uint64_t
seed_after(std::uint64_t first, std::uint64_t offset) {
    return first + offset;
}

// The floor of world `seed` over `box`, every cell known.
ObservedFloor world_floor(std::int64_t seed, const CellBox& box) {
    ObservedFloor floor;
    for (const bool bedrock :
         floor_pattern(vossel::OverworldBedrock(static_cast<std::uint64_t>(seed)), box)) {
        floor.cells.push_back(bedrock ? Cell::bedrock : Cell::clear);
    }
    return floor;
}

// The floor with `misread` known cells flipped and `unknown` made unknown,
// at random places.
ObservedFloor blurred(ObservedFloor floor, std::size_t misread, std::size_t unknown,
                      std::mt19937_64& random) {
    std::vector<std::size_t> places(floor.cells.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        places[i] = i;
    }
    std::shuffle(places.begin(), places.end(), random);
    for (std::size_t k = 0; k < misread + unknown && k < places.size(); ++k) {
        Cell& cell = floor.cells[places[k]];
        cell = k < misread ? (cell == Cell::bedrock ? Cell::clear : Cell::bedrock) : Cell::unknown;
    }
    return floor;
}

// The plain answer: every seed of the range counted by seed_mismatches, in
// the range's order (one seed after another modulo 2^64).
std::vector<SeedMatch> plain_matches(const SeedQuestion& question) {
    std::vector<SeedMatch> matches;
    for (std::uint64_t offset = 0;; ++offset) {
        const auto seed = static_cast<std::int64_t>(
            seed_after(static_cast<std::uint64_t>(question.seeds.first), offset));
        const std::int64_t mismatches = seed_mismatches(question.box, question.floor, seed);
        if (mismatches <= question.budget.value) {
            matches.push_back({seed, mismatches});
        }
        if (seed == question.seeds.last) {
            return matches;
        }
    }
}

// The answer of one kernel set's block search over the range of `question`,
// on its prepared cells.
std::vector<SeedMatch> block_matches(const SeedQuestion& question, const seeds::SeedCells& cells,
                                     const seeds::SeedKernelSet& kernels) {
    std::vector<SeedMatch> matches;
    const std::uint64_t total = seed_count(question.seeds);
    for (std::uint64_t offset = 0; offset < total; offset += seeds::block_seeds) {
        kernels.search_block(cells,
                             seed_after(static_cast<std::uint64_t>(question.seeds.first), offset),
                             std::min<std::uint64_t>(seeds::block_seeds, total - offset), matches);
    }
    return matches;
}

std::vector<SeedMatch> search_all(const SeedQuestion& question,
                                  const SeedSearchOptions& options = {}) {
    std::vector<SeedMatch> matches;
    search_seeds(
        question, [&](const SeedMatch& match) { matches.push_back(match); }, options);
    return matches;
}

constexpr CellBox square_at_60{.x = 0, .y = -60, .z = 0, .x_size = 16, .y_size = 1, .z_size = 16};

// Questions that use every freedom, each over a range of seeds with
// matches in it: boxes at negative coordinates and over the layers where
// every seed's floor is the same (bedrock cells read at -59 and clear ones at
// -64 are wrong for every seed), unknown and misread cells, budgets from
// nothing to half the cells (most seeds fit), ranges across zero, at the
// ends of the seeds, and of partial blocks.
std::vector<SeedQuestion> questions() {
    std::mt19937_64 random(20240611);
    std::vector<SeedQuestion> all;
    const auto add = [&](const CellBox& box, std::int64_t planted, std::size_t misread,
                         std::size_t unknown, std::int64_t budget, SeedRange seeds) {
        all.push_back({.box = box,
                       .floor = blurred(world_floor(planted, box), misread, unknown, random),
                       .budget = MismatchesAtMost{budget},
                       .seeds = seeds});
    };
    add(square_at_60, 5, 0, 0, 0, {-300, 700});
    add(square_at_60, 5, 6, 20, 8, {-300, 700});
    add({.x = -7, .y = -61, .z = -1000003, .x_size = 3, .y_size = 2, .z_size = 3}, -9, 1, 2, 3,
        {-1000, 1000});
    add({.x = 100, .y = -66, .z = 5, .x_size = 2, .y_size = 9, .z_size = 2}, 77, 3, 3, 9,
        {-500, 1600});
    add({.x = 1, .y = -63, .z = 1, .x_size = 5, .y_size = 4, .z_size = 5}, 0, 10, 0, 50, {0, 999});
    add({.x = -2, .y = -60, .z = 2, .x_size = 4, .y_size = 1, .z_size = 3}, 1, 0, 0, 5,
        {std::numeric_limits<std::int64_t>::max() - 700, std::numeric_limits<std::int64_t>::max()});
    add({.x = -2, .y = -62, .z = 2, .x_size = 4, .y_size = 1, .z_size = 3}, 1, 0, 0, 4,
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 600});
    add({.x = 3, .y = -60, .z = 3, .x_size = 1, .y_size = 1, .z_size = 1}, 3, 0, 0, 0, {-37, 1234});
    // In unsigned order, across from the largest signed seed to the smallest.
    add({.x = -2, .y = -61, .z = 2, .x_size = 4, .y_size = 1, .z_size = 3}, 1, 0, 0, 4,
        {std::numeric_limits<std::int64_t>::max() - 500,
         std::numeric_limits<std::int64_t>::min() + 700, SeedOrder::unsigned_order});
    // Bedrock read where no seed has any: those cells alone pass the budget.
    SeedQuestion beyond = all.front();
    beyond.box.y_size = 2;
    beyond.floor.cells.resize(2 * beyond.floor.cells.size(), Cell::bedrock);
    beyond.budget = MismatchesAtMost{3};
    all.push_back(beyond);
    return all;
}

class SeedKernels : public ::testing::TestWithParam<seeds::SeedKernelSet> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " is not supported on this machine";
        }
    }
};

TEST_P(SeedKernels, DeriveTheFloorLibrarysStates) {
    std::mt19937_64 random(7);
    const std::uint64_t firsts[] = {0,
                                    ~std::uint64_t{0} - 100,
                                    std::uint64_t{1} << 63U,
                                    (std::uint64_t{1} << 63U) - 3,
                                    random(),
                                    random()};
    for (const std::uint64_t first : firsts) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{7}, seeds::block_seeds}) {
            std::vector<std::uint64_t> high(count), low(count);
            GetParam().derive_states(first, count, high.data(), low.data());
            for (std::size_t i = 0; i < count; ++i) {
                const vossel::OverworldBedrock world(seed_after(first, i));
                ASSERT_EQ(high[i], world.xr.high) << first << " + " << i;
                ASSERT_EQ(low[i], world.xr.low) << first << " + " << i;
            }
        }
    }
}

// The cells as prepared, and in rounds of every kind: the rounds change the
// speed only, so one round of every cell and rounds of round_grain cells
// each find the same seeds.
TEST_P(SeedKernels, BlocksInAnyRoundsFindWhatThePlainCountFinds) {
    for (const SeedQuestion& question : questions()) {
        const std::vector<SeedMatch> plain = plain_matches(question);
        seeds::SeedCells cells = seeds::prepare_seed_cells(question);
        EXPECT_EQ(block_matches(question, cells, GetParam()), plain)
            << question.seeds.first << " with a budget of " << question.budget.value;
        const std::size_t padded = cells.hashes.size();
        cells.round_ends = {padded};
        EXPECT_EQ(block_matches(question, cells, GetParam()), plain) << "one round";
        cells.round_ends.clear();
        for (std::size_t end = seeds::SeedCells::round_grain; end <= padded;
             end += seeds::SeedCells::round_grain) {
            cells.round_ends.push_back(end);
        }
        EXPECT_EQ(block_matches(question, cells, GetParam()), plain) << "smallest rounds";
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, SeedKernels, ::testing::ValuesIn(seeds::all_seed_kernel_sets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SeedKernels, ChoiceByNameRefusesWhatThisMachineDoesNotRun) {
    const auto sets = seeds::all_seed_kernel_sets();
    const auto fastest =
        std::ranges::find_if(sets, [](const auto& set) { return set.supported(); });
    ASSERT_NE(fastest, sets.end());
    EXPECT_EQ(&seeds::choose_seed_kernel_set(nullptr), &*fastest);
    EXPECT_EQ(&seeds::choose_seed_kernel_set(""), &*fastest);
    EXPECT_EQ(seeds::choose_seed_kernel_set("baseline").name, "baseline");
    EXPECT_THROW(seeds::choose_seed_kernel_set("sse9"), std::invalid_argument);
}

TEST(SeedRounds, EndOnTheGrainAndAtTheLastCell) {
    // Sample seeds staying after each cell: falling by 3/4 a cell; all of
    // them for 150 cells (a large budget), then none; a sample that went
    // through every cell; none told (no sample went through).
    std::vector<std::size_t> falling{1024};
    while (falling.back() > 0) {
        falling.push_back(falling.back() / 4);
    }
    std::vector<std::size_t> plateau(150, 1024);
    plateau.resize(170, 0);
    struct Case {
        std::vector<std::size_t> staying;
        std::size_t padded;
        std::vector<std::size_t> ends;  // worked out by hand from the rules
    };
    const Case cases[] = {
        {falling, 4096, {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}},
        {plateau, 4096, {152, 160, 176, 208, 272, 400, 656, 1168, 2192, 4096}},
        {{3, 2, 1}, 4, {4}},
        {{}, 12, {4, 12}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seeds::plan_rounds(c.staying, 1024, c.padded), c.ends);
    }
}

TEST(SearchSeeds, EveryEngineAndThreadCountGivesThePlainAnswer) {
    for (const SeedQuestion& question : questions()) {
        const std::vector<SeedMatch> plain = plain_matches(question);
        const struct {
            SeedEngine engine;
            unsigned threads;
        } ways[] = {{SeedEngine::fast, 1},
                    {SeedEngine::fast, 2},
                    {SeedEngine::fast, 3},
                    {SeedEngine::readable, 2}};
        for (const auto& way : ways) {
            SeedSearchOptions options;
            options.threads = way.threads;
            options.engine = way.engine;
            EXPECT_EQ(search_all(question, options), plain)
                << way.threads << " threads, budget " << question.budget.value;
        }
    }
}

// A range of many chunks, with seeds that fit in most of them: the chunks
// go out in order whatever thread searched them, and parts of the range
// searched one by one answer what the whole does.
SeedQuestion many_chunks() {
    const CellBox box{.x = -3, .y = -61, .z = 8, .x_size = 4, .y_size = 2, .z_size = 4};
    return {.box = box,
            .floor = world_floor(123, box),
            .budget = MismatchesAtMost{6},
            .seeds = {-70000, 5 * 65536 + 17}};
}

TEST(SearchSeeds, ChunksGoOutInOrderOnEveryThreadCount) {
    const SeedQuestion question = many_chunks();
    const std::vector<SeedMatch> plain = plain_matches(question);
    ASSERT_GT(plain.size(), 1000U);
    for (const unsigned threads : {1U, 2U, 5U}) {
        SeedSearchOptions options;
        options.threads = threads;
        std::uint64_t last_decided = 0;
        std::uint64_t reports = 0;
        options.progress = [&](std::uint64_t decided, std::uint64_t total) {
            EXPECT_EQ(total, seed_count(question.seeds));
            EXPECT_GE(decided, last_decided);
            last_decided = decided;
            ++reports;
        };
        EXPECT_EQ(search_all(question, options), plain) << threads;
        EXPECT_EQ(last_decided, seed_count(question.seeds));
        EXPECT_GE(reports, 1U);
    }
}

// The front of the search: after the sink has had every seed that fits up
// to the last of a chunk and none past it, that seed, chunk after chunk in
// the range's order, the last the range's own; across the largest signed seed
// in unsigned order too, and at once when nothing can fit.
TEST(SearchSeeds, SearchedThroughFollowsTheChunksInOrder) {
    SeedQuestion across = many_chunks();
    across.seeds = {std::numeric_limits<std::int64_t>::max() - 100000,
                    std::numeric_limits<std::int64_t>::min() + 100000, SeedOrder::unsigned_order};
    SeedQuestion nothing_fits = questions().back();
    nothing_fits.seeds = across.seeds;
    const struct {
        SeedQuestion question;
        bool at_once;
    } cases[] = {{many_chunks(), false}, {across, false}, {nothing_fits, true}};
    for (const auto& asked : cases) {
        const SeedQuestion& question = asked.question;
        const bool at_once = asked.at_once;
        // The bedrock read where no seed has any passes the budget alone.
        const std::vector<SeedMatch> plain =
            at_once ? std::vector<SeedMatch>{} : plain_matches(question);
        const std::uint64_t total = seed_count(question.seeds);
        std::vector<std::int64_t> expected;
        for (std::uint64_t end = seeds::chunk_seeds; !at_once && end < total;
             end += seeds::chunk_seeds) {
            expected.push_back(static_cast<std::int64_t>(
                seed_after(static_cast<std::uint64_t>(question.seeds.first), end - 1)));
        }
        expected.push_back(question.seeds.last);
        for (const unsigned threads : {1U, 2U, 5U}) {
            SCOPED_TRACE(std::to_string(threads) + " threads from " +
                         std::to_string(question.seeds.first));
            SeedSearchOptions options;
            options.threads = threads;
            std::vector<SeedMatch> out;
            std::vector<std::int64_t> fronts;
            options.searched_through = [&](std::int64_t last) {
                fronts.push_back(last);
                const std::uint64_t searched = seeds_up_to(question.seeds.first, last);
                const auto up_to = std::ranges::count_if(plain, [&](const SeedMatch& match) {
                    return seeds_up_to(question.seeds.first, match.seed) <= searched;
                });
                ASSERT_EQ(out.size(), static_cast<std::size_t>(up_to)) << "through " << last;
                EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
            };
            search_seeds(
                question, [&](const SeedMatch& match) { out.push_back(match); }, options);
            EXPECT_EQ(out, plain);
            EXPECT_EQ(fronts, expected);
        }
    }
}

// A search stopped from searched_through has handed out the seeds up to the
// seed it was given and none past it; the rest of the range, searched from
// the next seed, completes the answer.
TEST(SearchSeeds, AStopAfterTheFrontMovedResumesFromTheNextSeed) {
    SeedQuestion question = many_chunks();
    question.seeds = {std::numeric_limits<std::int64_t>::max() - 150000,
                      std::numeric_limits<std::int64_t>::min() + 150000, SeedOrder::unsigned_order};
    const std::vector<SeedMatch> whole = plain_matches(question);
    for (const unsigned threads : {1U, 2U}) {
        for (const std::size_t stop_at : {1U, 3U}) {
            std::stop_source stop;
            SeedSearchOptions options;
            options.threads = threads;
            options.stop_token = stop.get_token();
            std::int64_t through = 0;
            std::size_t calls = 0;
            options.searched_through = [&](std::int64_t last) {
                through = last;
                if (++calls == stop_at) {
                    stop.request_stop();
                }
            };
            std::vector<SeedMatch> joined;
            EXPECT_THROW(
                search_seeds(
                    question, [&](const SeedMatch& match) { joined.push_back(match); }, options),
                SearchCancelled);
            EXPECT_EQ(calls, stop_at);
            SeedQuestion rest = question;
            rest.seeds.first =
                static_cast<std::int64_t>(seed_after(static_cast<std::uint64_t>(through), 1));
            const std::vector<SeedMatch> after = search_all(rest);
            joined.insert(joined.end(), after.begin(), after.end());
            EXPECT_EQ(joined, whole) << threads << " threads, stopped after " << stop_at;
        }
    }
}

TEST(SearchSeeds, PartsTogetherAnswerTheWhole) {
    const SeedQuestion question = many_chunks();
    const std::vector<SeedMatch> whole = search_all(question);
    for (const std::uint64_t count : {1U, 2U, 7U}) {
        std::vector<SeedMatch> joined;
        for (std::uint64_t k = 1; k <= count; ++k) {
            SeedQuestion part = question;
            part.seeds = seed_part(question.seeds, k, count).value();
            const std::vector<SeedMatch> matches = search_all(part);
            joined.insert(joined.end(), matches.begin(), matches.end());
        }
        EXPECT_EQ(joined, whole) << count << " parts";
    }
}

TEST(SeedParts, CoverTheRangeInOrder) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const SeedRange ranges[] = {{5, 5},
                                {-10, 990},
                                every_32_bit_seed,
                                every_seed,
                                {most - 9, -most + 9, SeedOrder::unsigned_order},
                                {0, -1, SeedOrder::unsigned_order}};
    for (const SeedRange& range : ranges) {
        for (const std::uint64_t count : {1U, 2U, 3U, 7U, 1001U}) {
            std::uint64_t next = 0;  // seeds from the range's first, modulo 2^64
            std::uint64_t empty = 0;
            for (std::uint64_t k = 1; k <= count; ++k) {
                const std::optional<SeedRange> part = seed_part(range, k, count);
                if (!part) {
                    ++empty;
                    continue;
                }
                EXPECT_EQ(seeds_up_to(range.first, part->first), next + 1);
                EXPECT_EQ(part->order, range.order);
                EXPECT_LE(offset_of(range.first, part->first), offset_of(range.first, part->last));
                next = seeds_up_to(range.first, part->last);
            }
            EXPECT_EQ(next, seeds_up_to(range.first, range.last));
            // Only more parts than seeds leave some empty (2^64 seeds count 0
            // here).
            const std::uint64_t seeds = seeds_up_to(range.first, range.last);
            const std::uint64_t more_parts_than_seeds =
                seeds != 0 && count > seeds ? count - seeds : 0;
            EXPECT_EQ(empty, more_parts_than_seeds) << count;
        }
    }
    const SeedRange upper_half{0, std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(seed_part(every_seed, 2, 2), upper_half);
    EXPECT_EQ(seed_count(every_32_bit_seed), std::uint64_t{1} << 32U);
    EXPECT_EQ(seed_count({-1, -1}), 1U);
    EXPECT_THROW(seed_count(every_seed), RequestError);
    EXPECT_THROW(seed_count({1, 0}), RequestError);
    EXPECT_THROW(seed_part({0, 9}, 0, 3), RequestError);
    EXPECT_THROW(seed_part({0, 9}, 4, 3), RequestError);
    EXPECT_THROW(seed_part({0, 9}, 1, 0), RequestError);
    EXPECT_THROW(seed_part({9, 0}, 1, 1), RequestError);
    // In unsigned order: up from 0 to the seed -1, across from the largest
    // signed seed to the smallest; every seed is 2^64 seeds in either order.
    constexpr auto in_unsigned = SeedOrder::unsigned_order;
    EXPECT_EQ(seed_count({most - 7, -most + 6, in_unsigned}), 16U);
    EXPECT_EQ(seed_count({3, -5, in_unsigned}), ~std::uint64_t{0} - 6);
    EXPECT_EQ(seed_count({-6, -1, in_unsigned}), 6U);
    EXPECT_THROW(seed_count({0, -1, in_unsigned}), RequestError);
    EXPECT_THROW(seed_count({most, 0, in_unsigned}), RequestError);
    EXPECT_THROW(seed_count({-1, 3, in_unsigned}), RequestError);
    EXPECT_THROW(seed_count({most - 7, -most + 6}), RequestError);
    EXPECT_EQ(seed_part({0, -1, in_unsigned}, 2, 2),
              (SeedRange{std::numeric_limits<std::int64_t>::min(), -1, in_unsigned}));
}

// A world's floor as someone reads it, over patches of a few sizes and
// layers, with cells misread and left unknown: its seed is found among
// thousands around it, with the misread cells as its mismatches.
TEST(SearchSeeds, FindsThePlantedSeed) {
    struct Case {
        CellBox box;
        std::size_t misread;
        std::size_t unknown;
        std::int64_t budget;
    };
    const Case cases[] = {
        {{.x = 0, .y = -60, .z = 0, .x_size = 32, .y_size = 1, .z_size = 32}, 0, 0, 0},
        {{.x = -5000, .y = -60, .z = 812, .x_size = 32, .y_size = 1, .z_size = 32}, 10, 100, 10},
        {{.x = 77, .y = -63, .z = -9, .x_size = 16, .y_size = 4, .z_size = 16}, 30, 100, 40},
        {{.x = 1 << 20, .y = -62, .z = -(1 << 20), .x_size = 64, .y_size = 1, .z_size = 64},
         120,
         400,
         123},
    };
    std::mt19937_64 random(99);
    for (const Case& c : cases) {
        const auto planted = static_cast<std::int64_t>(random() >> 1U) - (std::int64_t{1} << 61U);
        const ObservedFloor floor =
            blurred(world_floor(planted, c.box), c.misread, c.unknown, random);
        const SeedQuestion question{.box = c.box,
                                    .floor = floor,
                                    .budget = MismatchesAtMost{c.budget},
                                    .seeds = {planted - 40000, planted + 30000}};
        SeedSearchOptions options;
        options.threads = 2;
        const std::vector<SeedMatch> found = search_all(question, options);
        EXPECT_NE(
            std::ranges::find(found, SeedMatch{planted, static_cast<std::int64_t>(c.misread)}),
            found.end())
            << planted;
        // Floors of a thousand cells and more leave no other seed near it.
        EXPECT_EQ(found.size(), 1U) << planted;
    }
}

TEST(SearchSeeds, RefusesWhatCannotBeSearched) {
    const SeedQuestion good{.box = square_at_60,
                            .floor = world_floor(1, square_at_60),
                            .budget = MismatchesAtMost{3},
                            .seeds = {0, 1000}};
    const auto with = [&](auto change) {
        SeedQuestion question = good;
        change(question);
        return question;
    };
    struct Case {
        const char* name;
        SeedQuestion question;
        const char* message;  // part of what the error says
    };
    const Case cases[] = {
        {"empty box", with([](SeedQuestion& q) { q.box.x_size = 0; }), "x extent is 0"},
        {"box past the coordinates", with([](SeedQuestion& q) { q.box.z = 2147483640; }),
         "z range ends past"},
        {"floor of the wrong size", with([](SeedQuestion& q) { q.floor.cells.pop_back(); }),
         "has 255 cells; its box holds 256"},
        {"nothing known",
         with([](SeedQuestion& q) { std::ranges::fill(q.floor.cells, Cell::unknown); }),
         "no known cell to compare"},
        {"nothing known where seeds differ", with([](SeedQuestion& q) {
             q.box.y = -59;
             std::ranges::fill(q.floor.cells, Cell::bedrock);
         }),
         "cannot tell seeds apart"},
        {"under the floor", with([](SeedQuestion& q) { q.box.y = -64; }),
         "cannot tell seeds apart"},
        {"negative budget", with([](SeedQuestion& q) { q.budget = MismatchesAtMost{-1}; }),
         "negative"},
        {"a budget every seed passes",
         with([](SeedQuestion& q) { q.budget = MismatchesAtMost{256}; }),
         "accepts every seed: no seed gets more than 256"},
        {"a budget past the cells",
         with([](SeedQuestion& q) { q.budget = MismatchesAtMost{1 << 30}; }), "accepts every seed"},
        {"backward range", with([](SeedQuestion& q) {
             q.seeds = {1, 0};
         }),
         "past its last seed"},
        {"every seed at once", with([](SeedQuestion& q) { q.seeds = every_seed; }),
         "search it in parts"},
    };
    for (const Case& c : cases) {
        try {
            check_seed_question(c.question);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RequestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
        EXPECT_THROW(search_seeds(c.question, [](const SeedMatch&) { FAIL() << "a seed"; }),
                     RequestError)
            << c.name;
    }
    EXPECT_NO_THROW(check_seed_question(good));
    // The most a seed can get wrong less one is a budget; so is any budget on
    // a floor whose other cells no seed gets right, which nothing fits.
    EXPECT_NO_THROW(
        check_seed_question(with([](SeedQuestion& q) { q.budget = MismatchesAtMost{255}; })));
    // The most a seed can get wrong: the known cells of layers -63 to -60,
    // and those that no seed gets right (bedrock from -59 up, clear from -64
    // down), and not those that every seed gets right.
    EXPECT_EQ(most_seed_mismatches(good.box, good.floor), 256);
    const CellBox tall{.x = 0, .y = -65, .z = 0, .x_size = 4, .y_size = 7, .z_size = 4};
    ObservedFloor floor = world_floor(1, tall);
    EXPECT_EQ(most_seed_mismatches(tall, floor), 4 * 16);
    constexpr std::size_t layer_cells = 16;
    floor.cells[0] = Cell::clear;                  // at -65: no seed is clear there
    floor.cells[6 * layer_cells] = Cell::bedrock;  // at -59: no seed has bedrock there
    floor.cells[3 * layer_cells] = Cell::unknown;  // at -62
    EXPECT_EQ(most_seed_mismatches(tall, floor), 4 * 16 - 1 + 2);
    EXPECT_THROW(most_seed_mismatches(tall, ObservedFloor{}), RequestError);
    EXPECT_THROW(search_seeds(good, SeedSink{}), std::invalid_argument);
    EXPECT_THROW(seed_mismatches(square_at_60, ObservedFloor{}, 0), RequestError);
}

TEST(SearchSeeds, ACallerStopEndsTheSearchWithWhatWentOut) {
    const SeedQuestion question = many_chunks();
    const std::vector<SeedMatch> whole = search_all(question);
    for (const unsigned threads : {1U, 2U}) {
        std::stop_source stop;
        SeedSearchOptions options;
        options.threads = threads;
        options.stop_token = stop.get_token();
        std::vector<SeedMatch> before;
        EXPECT_THROW(search_seeds(
                         question,
                         [&](const SeedMatch& match) {
                             before.push_back(match);
                             if (before.size() == 10) {
                                 stop.request_stop();
                             }
                         },
                         options),
                     SearchCancelled)
            << threads;
        ASSERT_GE(before.size(), 10U);
        ASSERT_LT(before.size(), whole.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), whole.begin()));
        // Stopped before it starts: nothing goes out.
        EXPECT_THROW(search_seeds(
                         question, [](const SeedMatch&) { FAIL() << "a seed"; }, options),
                     SearchCancelled);
    }
}

TEST(SearchSeeds, WhatTheSinkThrowsPassesThrough) {
    for (const unsigned threads : {1U, 2U}) {
        SeedSearchOptions options;
        options.threads = threads;
        EXPECT_THROW(
            search_seeds(
                many_chunks(), [](const SeedMatch&) { throw std::runtime_error("full"); }, options),
            std::runtime_error);
    }
}

}  // namespace
}  // namespace quorrin
