// The heat map's count of wrong cells (WrongCellTally) with every kernel set
// the machine runs, against the plain path: each candidate's floor decided
// cell by cell by the floor library's generator.
#include "quorrin/wrong_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cpus.hpp"
#include "kernels/kernels.hpp"
#include "quorrin/search.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"
#include "wrong_cell_tally.hpp"

namespace quorrin {
namespace {

// For each cell of the box, how many of `candidates` get it wrong: one
// generator call a cell and a candidate.
std::vector<std::uint64_t> plain_counts(const Request& request,
                                        const std::vector<std::uint64_t>& candidates) {
    const std::vector<Cell> reference = reference_cells(request);
    const CellBox& box = request.box;
    std::vector<std::uint64_t> wrong(reference.size());
    for (const std::uint64_t candidate : candidates) {
        const auto generator =
            vossel::OverworldBedrock::from_state(candidate_state(request.groups, candidate));
        std::size_t cell = 0;
        for (std::int32_t y = box.y; y < box.y + box.y_size; ++y) {
            for (std::int32_t z = box.z; z < box.z + box.z_size; ++z) {
                for (std::int32_t x = box.x; x < box.x + box.x_size; ++x, ++cell) {
                    if (reference[cell] != Cell::unknown &&
                        generator.is_bedrock(x, y, z) != (reference[cell] == Cell::bedrock)) {
                        ++wrong[cell];
                    }
                }
            }
        }
    }
    return wrong;
}

std::vector<std::uint64_t> matches_of(const Request& request) {
    std::vector<std::uint64_t> matches;
    search(request, [&](const Match& match) { matches.push_back(match.candidate); });
    return matches;
}

// An observed floor: world 11's over `box` with every seventh cell unknown
// and every thirteenth flipped.
Request observed_question(const CellBox& box, std::vector<BitGroup> groups) {
    Request request{.reference = WorldSeed(11),
                    .box = box,
                    .groups = std::move(groups),
                    .threshold = MismatchesAtMost(1'000'000)};
    std::vector<Cell> cells = reference_cells(request);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i % 7 == 3) {
            cells[i] = Cell::unknown;
        } else if (i % 13 == 5) {
            cells[i] = cells[i] == Cell::bedrock ? Cell::clear : Cell::bedrock;
        }
    }
    request.reference = ObservedFloor{cells};
    return request;
}

struct Question {
    const char* what;
    Request request;
    std::vector<std::uint64_t> candidates;
    unsigned threads;    // asked for
    std::size_t shares;  // that the cells make (eight CPUs assumed)
};

// Candidates that the count's tree decides for many at once, and some for
// one at a time: the matches of questions (clustered where the answer is),
// every candidate of small ones, candidates in random order and given more
// than once; boxes with layers that y alone decides, unknown cells, several
// layers and enough cells for several shares.
std::vector<Question> questions() {
    std::vector<Question> all;
    Request quorrin_like = standard_question();
    quorrin_like.box = {.x = -40, .y = -60, .z = 17, .x_size = 96, .y_size = 1, .z_size = 64};
    quorrin_like.groups = standard_groups(6);
    quorrin_like.threshold = SimilarityAbove(0.9);
    all.push_back(
        {"the matches of a 6-bit question", quorrin_like, matches_of(quorrin_like), 1, 1});
    all.push_back({"the same with three threads asked, too few cells to share", quorrin_like,
                   matches_of(quorrin_like), 3, 1});

    Request layers{.reference = WorldSeed(694201337),
                   .box = {.x = -9, .y = -65, .z = -4, .x_size = 11, .y_size = 7, .z_size = 6},
                   .groups = standard_groups(4),
                   .threshold = SimilarityAbove(0.6)};
    std::vector<std::uint64_t> every(std::uint64_t{1} << 12U);
    for (std::uint64_t i = 0; i < every.size(); ++i) {
        every[i] = i;
    }
    all.push_back({"every candidate, seven layers", layers, every, 1, 1});

    Request observed =
        observed_question({.x = -20, .y = -63, .z = -20, .x_size = 70, .y_size = 4, .z_size = 60},
                          standard_groups(4));
    std::vector<std::uint64_t> shuffled = every;
    for (std::size_t i = 0; i < 600; ++i) {
        shuffled.push_back(every[i * 7 % every.size()]);
    }
    std::ranges::shuffle(shuffled, std::mt19937_64(3));
    all.push_back(
        {"an observed floor, shuffled and repeated candidates", observed, shuffled, 4, 1});

    // Groups placed by hand, one of them low in the high word, and one
    // spread over the whole low word.
    Request by_hand = observed_question(
        {.x = 5, .y = -61, .z = -30, .x_size = 40, .y_size = 2, .z_size = 30},
        {{Word::high, 10, 3}, {Word::low, 0, 2}, {Word::low, 60, 4}, {Word::high, 50, 3}});
    std::vector<std::uint64_t> some;
    std::mt19937_64 random(4);
    some.reserve(3000);
    for (int i = 0; i < 3000; ++i) {
        some.push_back(random() % 4096 < 3000 ? random() % 512 : random() % 4096);
    }
    all.push_back({"groups placed by hand", by_hand, some, 2, 1});

    // Three shares, each of a part of every layer's cells, and a run of two
    // cells (the top layer's bedrock) that one share has none of.
    Request shared =
        observed_question({.x = -70, .y = -63, .z = -70, .x_size = 140, .y_size = 4, .z_size = 140},
                          standard_groups(4));
    std::vector<Cell> cells = std::get<ObservedFloor>(shared.reference).cells;
    const std::size_t layer = std::size_t{140} * 140;
    for (std::size_t i = 3 * layer; i < cells.size(); ++i) {
        if (cells[i] == Cell::bedrock && i != 3 * layer + 10 && i != cells.size() - 10) {
            cells[i] = Cell::unknown;
        }
    }
    cells[3 * layer + 10] = Cell::bedrock;
    cells[cells.size() - 10] = Cell::bedrock;
    shared.reference = ObservedFloor{cells};
    std::vector<std::uint64_t> sample(500);
    std::ranges::generate(sample, [&random] { return random() % 4096; });
    all.push_back({"three shares of every layer, one without a small run", shared, sample, 3, 3});
    return all;
}

class WrongCells : public ::testing::TestWithParam<kernels::KernelSet> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " is not supported on this machine";
        }
    }
};

// The questions, and the plain path's counts of each, made once for all the
// kernel sets.
const std::vector<std::pair<Question, std::vector<std::uint64_t>>>& questions_and_counts() {
    static const auto all = [] {
        std::vector<std::pair<Question, std::vector<std::uint64_t>>> pairs;
        for (Question& question : questions()) {
            std::vector<std::uint64_t> counts = plain_counts(question.request, question.candidates);
            pairs.emplace_back(std::move(question), std::move(counts));
        }
        return pairs;
    }();
    return all;
}

// The counts of candidates given in batches of every size, from one
// candidate up: the same as the plain path's, with nodes scanned and cells
// counted one candidate at a time along the way.
TEST_P(WrongCells, CountWhatTheGeneratorDecidesCellByCell) {
    const AssumedCpus cpus(8);
    TallyStats stats;
    for (const auto& [question, expected] : questions_and_counts()) {
        SCOPED_TRACE(question.what);
        ASSERT_GT(question.candidates.size(), 100U);
        for (const std::size_t batch : {std::size_t{1}, std::size_t{97}, std::size_t{1} << 20U}) {
            // One at a time only on the small questions, where it is quick.
            if (batch == 1 && (question.candidates.size() > 2000 || question.shares > 1)) {
                continue;
            }
            WrongCellTally tally(question.request, question.threads, GetParam());
            ASSERT_EQ(tally.threads(), question.shares);
            const std::span<const std::uint64_t> candidates(question.candidates);
            for (std::size_t first = 0; first < candidates.size(); first += batch) {
                tally.add(candidates.subspan(first, std::min(batch, candidates.size() - first)));
            }
            EXPECT_EQ(tally.candidates(), candidates.size());
            ASSERT_TRUE(std::ranges::equal(tally.wrong(), expected)) << "batches of " << batch;
            stats.nodes_scanned += tally.stats().nodes_scanned;
            stats.cells_tallied += tally.stats().cells_tallied;
        }
        // Some cells are wrong for some candidates and not for others.
        const std::size_t candidate_count = question.candidates.size();
        EXPECT_TRUE(std::ranges::any_of(
            expected, [&](std::uint64_t n) { return n > 0 && n < candidate_count; }));
    }
    // Both ways of counting had their share.
    EXPECT_GT(stats.nodes_scanned, 100);
    EXPECT_GT(stats.cells_tallied, 0);
}

// The node scan alone, against decide_cell cell by cell: on nodes of few and
// of many free bits, whole sides (from any first place) and some of their
// cells, of every length around the vectors' widths.
TEST_P(WrongCells, NodeScansDecideAsTheBoundDecides) {
    std::mt19937_64 random(11);
    const auto sparse = [&] {
        return random() & random() & random();
    };
    std::int64_t decided = 0;
    std::int64_t undecided = 0;
    for (int round = 0; round < 400; ++round) {
        NodeBox node;
        node.low_free = round % 2 == 0 ? sparse() & sparse() : sparse();
        node.low_fixed = random() & ~node.low_free;
        node.high_free = sparse() & sparse();
        node.high_fixed = random() & ~node.high_free;
        const std::uint32_t cutoff = round % 4 == 0
                                         ? static_cast<std::uint32_t>(random() % (1U << 24U))
                                         : vossel::bedrock_draw_cutoff(-63 + round % 4);
        const bool reference_bedrock = round % 3 == 0;
        const std::uint64_t weight = 1 + random() % 1000;
        const std::size_t size = static_cast<std::size_t>(round) % 37;
        const bool whole = round % 5 < 2;
        const auto first = static_cast<std::uint32_t>(whole ? random() % 9 : 0);

        std::vector<std::uint64_t> hashes(size);
        std::ranges::generate(hashes, std::ref(random));
        std::vector<std::uint32_t> places(size);
        std::uint32_t place = first;
        for (std::uint32_t& at : places) {
            at = place;
            place += whole ? 1 : 1 + static_cast<std::uint32_t>(random() % 3);
        }
        std::vector<std::uint64_t> expected_wrong(place + 1, 7);
        std::vector<std::uint32_t> expected_at;
        std::vector<std::uint64_t> expected_hashes;
        for (std::size_t i = 0; i < size; ++i) {
            const CellDecision decision = decide_cell(node, hashes[i], cutoff);
            if (decision == CellDecision::undecided) {
                expected_at.push_back(places[i]);
                expected_hashes.push_back(hashes[i]);
                ++undecided;
            } else {
                ++decided;
                if ((decision == CellDecision::bedrock) != reference_bedrock) {
                    expected_wrong[places[i]] += weight;
                }
            }
        }

        std::vector<std::uint64_t> wrong(expected_wrong.size(), 7);
        std::vector<std::uint32_t> out_at(size + kernels::tally_scan_slack);
        std::vector<std::uint64_t> out_hashes(size + kernels::tally_scan_slack);
        const kernels::TallyCells cells{whole ? nullptr : places.data(), hashes.data(), size,
                                        first};
        const std::size_t left =
            GetParam().tally_scan(cells, node, cutoff, reference_bedrock, weight, wrong.data(),
                                  {out_at.data(), out_hashes.data()});
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(left, expected_at.size());
        EXPECT_TRUE(std::ranges::equal(std::span(out_at).first(left), expected_at));
        EXPECT_TRUE(std::ranges::equal(std::span(out_hashes).first(left), expected_hashes));
        EXPECT_EQ(wrong, expected_wrong);
    }
    // Both kinds of cells, often.
    EXPECT_GT(decided, 1000);
    EXPECT_GT(undecided, 1000);
}

INSTANTIATE_TEST_SUITE_P(EveryKernelSet, WrongCells,
                         ::testing::ValuesIn(kernels::all_kernel_sets()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Shares: one thread for every 2^14 cells that the draws decide, at least
// one, and never more than asked or than the CPUs (eight assumed here).
TEST(WrongCellTally, ThreadsFollowTheCellsTheDrawsDecide) {
    const AssumedCpus cpus(8);
    Request request = standard_question();
    const auto& kernels = kernels::best_kernel_set();
    EXPECT_EQ(WrongCellTally(request, 2, kernels).threads(), 2U);
    EXPECT_EQ(WrongCellTally(request, 64, kernels).threads(), 4U);
    request.box.y = -59;  // no cell is ever bedrock: nothing to share
    EXPECT_EQ(WrongCellTally(request, 8, kernels).threads(), 1U);
    request.box.y = -60;
    request.box.x_size = 100;
    request.box.z_size = 100;
    EXPECT_EQ(WrongCellTally(request, 8, kernels).threads(), 1U);
}

// Through the public interface: no candidate counts nothing, and a request
// that cannot be searched is refused.
TEST(WrongCellCounts, StartsEmptyAndRefusesWhatCannotBeSearched) {
    Request request = standard_question();
    request.box.x_size = 8;
    request.box.z_size = 8;
    WrongCellCounts counts(request, 0);
    counts.add({});
    EXPECT_EQ(counts.candidates(), 0U);
    EXPECT_EQ(counts.wrong().size(), 64U);
    EXPECT_TRUE(std::ranges::all_of(counts.wrong(), [](std::uint64_t n) { return n == 0; }));
    const std::vector<std::uint64_t> one{5};
    counts.add(one);
    EXPECT_TRUE(std::ranges::equal(counts.wrong(), plain_counts(request, one)));
    request.box.x_size = 0;
    EXPECT_THROW(WrongCellCounts(request, 1), RequestError);
}

}  // namespace
}  // namespace quorrin
