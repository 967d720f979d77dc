// The three search engines against each other: the readable search is the
// yardstick, and each fast engine runs with every kernel set the CPU supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "test_support.hpp"

namespace quorrin {
namespace {

using testing::candidate_floor;
using testing::matches_of;
using testing::square;

// The fast engines' answers with every supported kernel set, each checked
// against `expected`.
void expect_fast_engines_report(const Request& request, const std::vector<Match>& expected) {
    // The list may hold kernel sets this CPU cannot run; those are skipped, so what a passing run
    // proves depends on the machine. Failures do not stop the loop, so one broken set still lets
    // the later ones be checked.
    for (const kernels::KernelSet& kernels : kernels::all_kernel_sets()) {
        if (!kernels.supported()) {
            continue;
        }
        // Both checks below look the same for every set, so the trace is what tells in a failure
        // message which set gave the wrong answer.
        SCOPED_TRACE(kernels.name);
        EXPECT_EQ(matches_of(request, Engine::exhaustive, kernels), expected);
        EXPECT_EQ(matches_of(request, Engine::pruning, kernels), expected);
    }
}

// One search for the parameterised test below. An instance names either a candidate whose floor is
// rebuilt as the reference or, with an empty optional, leaves the fixed world seed in place.
struct EngineCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    CellBox box;
    std::vector<BitGroup> groups;
    Threshold threshold;
    // The reference is this candidate's own floor, or else the floor of world 694201337.
    std::optional<std::uint64_t> reference_candidate;
};

// TEST_P needs a class of this name to derive from. The plain TESTs further down share the name
// but not the class: they run as Engines, while the cases run as SmallSearches/Engines.
class Engines : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engines, AgreeWithTheReadableSearch) {
    const EngineCase& c = GetParam();
    // Starts from the world seed; a case with a candidate replaces it below, once box and groups
    // are in place for building that candidate's floor.
    Request request{.reference = WorldSeed{694201337},
                    .box = c.box,
                    .groups = c.groups,
                    .threshold = c.threshold};
    // Tests whether a candidate was given, not whether it is nonzero: the optional in
    // candidate_zero holds 0 and still takes this branch.
    if (c.reference_candidate) {
        request.reference = candidate_floor(c.box, c.groups, *c.reference_candidate);
    }
    const std::vector<Match> expected = matches_of(request, Engine::readable);
    if (c.reference_candidate) {
        // The candidate reproduces its own floor exactly.
        const auto own = std::ranges::find(expected, *c.reference_candidate, &Match::candidate);
        // Fatal, because the next two lines read through the iterator, which must not be the end.
        ASSERT_NE(own, expected.end());
        // Exact comparison of doubles is sound here: with no mismatches the similarity is a number
        // divided by itself.
        EXPECT_EQ(own->similarity, 1.0);
        EXPECT_EQ(own->mismatches, 0);
    }
    // Whole vectors are compared, so a missing match, an extra one or a different order fails, not
    // just a wrong count.
    expect_fast_engines_report(request, expected);
}

// Three groups of 3 bits make 9 bits and 512 candidates, numbered from 0, so the last is 511.
constexpr std::uint64_t last_of_3_bits = (1U << 9U) - 1;

// Groups placed by the caller: one in the low word's middle, one low in the
// high word (below bit 23, where the vector scans do not apply), one at the top.
const std::vector<BitGroup> placed_groups{
    {Word::low, 30, 3}, {Word::high, 5, 2}, {Word::high, 60, 3}};

// The cases cover the ends of the candidate numbers, odd and single-cell boxes, coordinates near
// the 32-bit limits and both kinds of threshold. In everything_reported the limit of 144
// mismatches equals the 12 x 12 cells, so no candidate can exceed it. A reference candidate must
// be below 2 to the sum of the group widths: uneven_groups has 2 + 5 + 1 = 8 bits, so 17 is well
// below 256.
INSTANTIATE_TEST_SUITE_P(
    SmallSearches, Engines,
    ::testing::Values(
        EngineCase{"seed_pattern", square(16), standard_groups(3), SimilarityAbove{0.7}, {}},
        EngineCase{"candidate_zero", square(24), standard_groups(3), SimilarityAbove{0.9}, 0},
        EngineCase{"last_candidate", square(24), standard_groups(3), SimilarityAbove{0.9},
                   last_of_3_bits},
        EngineCase{"odd_square", square(17), standard_groups(3), SimilarityAbove{0.8}, 77},
        EngineCase{"four_bit_groups", square(40), standard_groups(4), SimilarityAbove{0.95}, 1234},
        EngineCase{"thousands_reported", square(32), standard_groups(4), SimilarityAbove{0.55}, {}},
        EngineCase{
            "everything_reported", square(12), standard_groups(2), MismatchesAtMost{144}, {}},
        EngineCase{"single_cell", square(1), standard_groups(2), SimilarityAbove{0.5}, {}},
        EngineCase{"one_bit_groups", square(20), standard_groups(1), SimilarityAbove{0.0}, {}},
        EngineCase{"nothing_reported", square(32), standard_groups(3), SimilarityAbove{0.993}, {}},
        EngineCase{"mismatch_count", square(24), standard_groups(3), MismatchesAtMost{150}, 5},
        EngineCase{"far_negative_box",
                   {.x = -2'000'000'000,
                    .y = -61,
                    .z = -7'000'123,
                    .x_size = 19,
                    .y_size = 1,
                    .z_size = 13},
                   standard_groups(3),
                   SimilarityAbove{0.8},
                   300},
        EngineCase{"far_positive_box",
                   {.x = 2'147'483'000,
                    .y = -62,
                    .z = 1'000'000'007,
                    .x_size = 20,
                    .y_size = 1,
                    .z_size = 11},
                   standard_groups(3),
                   SimilarityAbove{0.75},
                   12},
        EngineCase{"every_layer",
                   {.x = 5, .y = -66, .z = -3, .x_size = 9, .y_size = 9, .z_size = 7},
                   standard_groups(3),
                   SimilarityAbove{0.8},
                   200},
        EngineCase{"every_layer_seed",
                   {.x = 5, .y = -66, .z = -3, .x_size = 9, .y_size = 9, .z_size = 7},
                   standard_groups(3),
                   SimilarityAbove{0.9},
                   {}},
        EngineCase{"placed_groups", square(20), placed_groups, SimilarityAbove{0.85}, 99},
        EngineCase{"uneven_groups",
                   square(24),
                   {{Word::high, 40, 2}, {Word::low, 50, 5}, {Word::low, 23, 1}},
                   MismatchesAtMost{40},
                   17}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The limit lies between two whole counts: 0.993 x 65536 = 65077.248, so 65078 matching cells are
// above it and 65077 are below.
TEST(Engines, ThresholdBoundaryAt458Mismatches) {
    // 458 of 65536 cells wrong is still above 0.993; 459 is not.
    const CellBox box = square(256);
    const std::vector<BitGroup> groups = standard_groups(1);
    for (const std::int64_t flipped : {458, 459}) {
        // Built afresh on each pass; otherwise the flips of the first pass would be undone by
        // those of the second.
        ObservedFloor floor = candidate_floor(box, groups, 0);
        for (std::int64_t i = 0; i < flipped; ++i) {
            // A fixed step reaches a different cell each time, so no flip cancels another. The
            // largest index is 458 x 127 = 58166, still inside the 65536 cells.
            Cell& cell = floor.cells[static_cast<std::size_t>(i * 127)];
            // Swaps one known value for the other instead of writing unknown, since an unknown
            // cell would leave the comparison and not count as a mismatch.
            cell = cell == Cell::bedrock ? Cell::clear : Cell::bedrock;
        }
        const Request request{
            .reference = floor, .box = box, .groups = groups, .threshold = SimilarityAbove{0.993}};
        const std::vector<Match> expected = matches_of(request, Engine::readable);
        // Matches come in candidate order, so candidate 0 can only be at the front. The emptiness
        // test has to come first, as front() needs an element.
        const bool reported = !expected.empty() && expected.front().candidate == 0;
        EXPECT_EQ(reported, flipped == 458);
        if (reported) {
            // 65536 - 458 = 65078, and dividing by a power of two is exact in a double, so no
            // tolerance is needed.
            EXPECT_EQ(expected.front().similarity, 65078.0 / 65536.0);
        }
        expect_fast_engines_report(request, expected);
    }
}

TEST(Engines, UnknownCellsTakeNoPart) {
    // A candidate's own floor with a third of the cells unknown and some known
    // ones wrong: only the known cells count, for the similarity too.
    const CellBox box = square(30);
    const std::vector<BitGroup> groups = standard_groups(3);
    ObservedFloor floor = candidate_floor(box, groups, 321);
    std::int64_t known = 0;
    std::int64_t flipped = 0;
    for (std::size_t i = 0; i < floor.cells.size(); ++i) {
        // Of the 900 cells, the 300 with indices 1, 4, 7 and so on become unknown, which leaves
        // 600 known.
        if (i % 3 == 1) {
            floor.cells[i] = Cell::unknown;
        } else {
            ++known;
            // Sits in the known branch, so that each flip is one mismatch. Of the 18 multiples of
            // 50 below 900, six are already unknown (100, 250, 400 and so on), which leaves 12
            // flips.
            if (i % 50 == 0) {
                floor.cells[i] = floor.cells[i] == Cell::bedrock ? Cell::clear : Cell::bedrock;
                ++flipped;
            }
        }
    }
    const Request request{
        .reference = floor, .box = box, .groups = groups, .threshold = SimilarityAbove{0.9}};
    const std::vector<Match> expected = matches_of(request, Engine::readable);
    const auto own = std::ranges::find(expected, 321U, &Match::candidate);
    ASSERT_NE(own, expected.end());
    EXPECT_EQ(own->mismatches, flipped);
    // Comes to 588 / 600 = 0.98. Dividing by all 900 cells instead would give about 0.65 and drop
    // the candidate below the threshold of 0.9.
    EXPECT_EQ(own->similarity, static_cast<double>(known - flipped) / static_cast<double>(known));
    expect_fast_engines_report(request, expected);
}

TEST(Engines, AgreeOnRandomRequests) {
    // One generator with a fixed seed feeds all trials, so a failing trial can be repeated, but
    // only by drawing the requests before it too.
    std::mt19937_64 random(99);
    for (int trial = 0; trial < 120; ++trial) {
        const Request request = testing::random_request(random);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const std::vector<Match> expected = matches_of(request, Engine::readable);
        // No kernel set is named here, so both engines run with the helper's default one; the loop
        // over all sets is left to the tests that use expect_fast_engines_report.
        EXPECT_EQ(matches_of(request, Engine::pruning), expected);
        EXPECT_EQ(matches_of(request, Engine::exhaustive), expected);
    }
}

TEST(Engines, PruningAgreesWithExhaustiveOnLargerSearches) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 30; ++trial) {
        // Sides run from 1 to 96 and group widths from 1 to 5 bits, so a trial has at most 9216
        // cells and 2^15 candidates.
        const auto size = static_cast<std::int32_t>(1 + random() % 96);
        const auto width = static_cast<unsigned>(1 + random() % 5);
        // The seed 0 only fills the field: the real reference may need the box and groups, and is
        // set just below.
        Request request{.reference = WorldSeed{0},
                        .box = square(size),
                        .groups = standard_groups(width),
                        .threshold = SimilarityAbove{
                            0.5 + 0.5 * std::uniform_real_distribution<double>(0.0, 1.0)(random)}};
        // Even trials use the floor of a candidate, so there is a perfect match to find, as the
        // threshold is drawn below 1.0. Odd trials use a random world, where there may be none.
        // The remainder keeps the candidate inside the search.
        request.reference =
            trial % 2 == 0 ? Reference{candidate_floor(request.box, request.groups,
                                                       random() % candidate_count(request.groups))}
                           : Reference{WorldSeed{random()}};
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": size " << size << ", bits " << width);
        EXPECT_EQ(matches_of(request, Engine::pruning),
                  matches_of(request, Engine::exhaustive, kernels::all_kernel_sets().back()));
    }
}

TEST(Engines, RangesReportTheirShareOfTheWhole) {
    // Any contiguous ranges, aligned or not, give the whole answer in order.
    const Request request{.reference = candidate_floor(square(32), standard_groups(4), 2000),
                          .box = square(32),
                          .groups = standard_groups(4),
                          .threshold = SimilarityAbove{0.55}};
    const std::vector<Match> whole = matches_of(request, Engine::pruning);
    // Guards the rest of the test: with few matches, most parts would be empty and the joins would
    // prove little.
    ASSERT_GT(whole.size(), 100U);
    EXPECT_TRUE(std::ranges::is_sorted(whole, std::ranges::less{}, &Match::candidate));
    for (const Match& match : whole) {
        EXPECT_EQ(match.state, candidate_state(request.groups, match.candidate));
    }
    // 5000 parts are more than the 4096 candidates, so some of the ranges have to be empty and
    // must add nothing.
    for (const std::uint64_t parts : {2U, 3U, 7U, 5000U}) {
        std::vector<Match> joined;
        for (std::uint64_t k = 1; k <= parts; ++k) {
            // Parts are numbered from 1 to `parts`. 4096 is the candidate count of the request:
            // three groups of 4 bits.
            const CandidateRange range = part_of(4096, k, parts);
            // The order matters: pruning appends its part to `joined` first, and the exhaustive
            // answer is then compared with the tail of that list.
            for (const Engine engine : {Engine::pruning, Engine::exhaustive}) {
                const auto part = matches_of(request, engine, kernels::best_kernel_set(), range);
                if (engine == Engine::pruning) {
                    joined.insert(joined.end(), part.begin(), part.end());
                } else {
                    EXPECT_EQ(part, std::vector<Match>(
                                        joined.end() - static_cast<std::ptrdiff_t>(part.size()),
                                        joined.end()));
                }
            }
        }
        // No sorting before this check: the parts are visited in ascending order, so joining them
        // must already give the order of the whole.
        EXPECT_EQ(joined, whole) << parts << " parts";
    }
}

// Questions for splitting a search: one with hundreds of matches, and six
// random ones drawn with `seed`.
std::vector<Request> requests_to_split(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // The fixed request comes first, so the list has a search rich in matches whatever the random
    // ones turn out to be.
    std::vector<Request> requests{
        {.reference = candidate_floor(square(32), standard_groups(4), 2000),
         .box = square(32),
         .groups = standard_groups(4),
         .threshold = SimilarityAbove{0.55}}};
    for (int i = 0; i < 6; ++i) {
        requests.push_back(testing::random_request(random));
    }
    return requests;
}

TEST(Engines, SubtreesShareTheirRangeBetweenThem) {
    // Every subtree depth, on whole and unaligned ranges and on blocks with
    // fewer free bits than the depth: each block handed on is in order, and
    // the subtrees together find every match of the range once and count
    // every candidate once.
    for (const Request& request : requests_to_split(31)) {
        const Question question = prepare_question(request);
        const std::uint64_t candidates = question.candidates;
        // With 4096 candidates these are 0 to 4096, 1365 to 4095 and 2048 to 2051, ends excluded;
        // the last holds just three candidates.
        for (const CandidateRange range :
             {CandidateRange{0, candidates}, CandidateRange{candidates / 3, candidates - 1},
              CandidateRange{candidates / 2, candidates / 2 + 3}}) {
            const std::vector<Match> expected =
                matches_of(request, Engine::exhaustive, kernels::best_kernel_set(), range);
            for (const unsigned depth : {1U, 2U, 3U, 7U, 13U}) {
                SCOPED_TRACE(::testing::Message() << "range " << range.begin << ".." << range.end
                                                  << ", depth " << depth);
                // One engine runs all subtrees of a depth in turn, so anything a run leaves behind
                // in it must not disturb the next.
                PruningEngine engine(question);
                std::vector<Match> found;
                std::uint64_t decided = 0;
                // The callback gets a running total, so the last value is kept and not added up.
                Progress progress(range.end - range.begin,
                                  [&](std::uint64_t done, std::uint64_t) { decided = done; });
                ThreadProgress steps(progress);
                // A depth of d has 2^d paths, numbered from 0: depth 3 has paths 0 to 7. At depth
                // 13 the 8192 paths outnumber 4096 candidates, so many subtrees have little or
                // nothing to search.
                for (std::uint64_t path = 0; path < (std::uint64_t{1} << depth); ++path) {
                    engine.run(
                        range, {depth, path},
                        [&](std::span<const FoundMatch> block) {
                            EXPECT_TRUE(std::ranges::is_sorted(block, {}, &FoundMatch::candidate));
                            for (const FoundMatch match : block) {
                                found.push_back(match_of(question, match));
                            }
                        },
                        steps);
                }
                // Order is promised within a block, not from one subtree to the next. Sorting
                // keeps duplicates, so a match found twice still fails the comparison.
                std::ranges::sort(found, {}, &Match::candidate);
                EXPECT_EQ(found, expected);
                // Candidates ruled out in bulk have to be counted as well, or the total would fall
                // short of the range.
                EXPECT_EQ(decided, range.end - range.begin);
            }
        }
    }
}

TEST(Engines, WorkGivenAwayIsSearchedOnceByWhoeverTakesIt) {
    // A search asked for work at every node gives away every subtree it
    // can; the gifts, searched in turn and asked for work too, find with
    // the rest every match once and count every candidate once.
    std::size_t all_gifts = 0;
    for (const Request& request : requests_to_split(43)) {
        const Question question = prepare_question(request);
        const CandidateRange range{question.candidates / 5, question.candidates};
        for (const unsigned smallest_gift_bits : {0U, 2U}) {
            SCOPED_TRACE(::testing::Message() << "gifts of 2^" << smallest_gift_bits);
            // Starts out true, so the first run is asked for work from its first node.
            std::atomic<bool> wanted = true;
            // Serves as the queue of work. The first entry is the whole range with a default
            // subtree; the callback appends the gifts behind it.
            std::vector<std::pair<CandidateRange, Subtree>> gifts{{range, {}}};
            const WorkSharing sharing{&wanted,
                                      [&](CandidateRange block, Subtree subtree) {
                                          // The engine has to withdraw the request before it hands
                                          // over a gift. Setting the flag again afterwards is what
                                          // keeps the engine giving at the nodes that follow.
                                          EXPECT_FALSE(wanted);
                                          gifts.emplace_back(block, subtree);
                                          wanted = true;
                                      },
                                      smallest_gift_bits};
            PruningEngine engine(question);
            std::vector<Match> found;
            std::uint64_t decided = 0;
            Progress progress(range.end - range.begin,
                              [&](std::uint64_t done, std::uint64_t) { decided = done; });
            ThreadProgress steps(progress);
            // Goes by index and reads the size each time, because the runs inside append to the
            // list. Gifts of gifts are reached in the same way.
            for (std::size_t next = 0; next < gifts.size(); ++next) {
                // Copies the entry: a gift appended during the run may move the vector's storage,
                // and a reference into it would dangle.
                const auto [block, subtree] = gifts[next];
                engine.run(
                    block, subtree,
                    [&](std::span<const FoundMatch> matches) {
                        for (const FoundMatch match : matches) {
                            found.push_back(match_of(question, match));
                        }
                    },
                    steps, &sharing);
            }
            // The first entry is the starting range and was not given away.
            all_gifts += gifts.size() - 1;
            std::ranges::sort(found, {}, &Match::candidate);
            EXPECT_EQ(found,
                      matches_of(request, Engine::exhaustive, kernels::best_kernel_set(), range));
            EXPECT_EQ(decided, range.end - range.begin);
        }
    }
    // Without this, an engine that ignored every request for work would pass all the checks above.
    EXPECT_GT(all_gifts, 100U);
}

// A node whose scan columns would not fit what is left of its thread's room
// passes its cells on unscanned: the pruning engine finds the same matches
// with every kernel set in a room too small for any scan, too small for the
// deeper scans, and as prepared, where this question scans every node it
// means to.
TEST(Engines, PruningFindsTheSameMatchesWhateverRoomItsColumnsHave) {
    const Request request{.reference = WorldSeed{694201337},
                          .box = square(64),
                          .groups = standard_groups(4),
                          .threshold = SimilarityAbove{0.6}};
    const std::vector<Match> expected = matches_of(request, Engine::readable);
    // Two empty lists would agree in every room, so the question has to have matches.
    ASSERT_FALSE(expected.empty());
    Question question = prepare_question(request);
    // Saved before the loop overwrites the field, both to run with it and to tell that run apart
    // from the cramped ones.
    const std::size_t prepared = question.column_room_bytes;
    for (const std::size_t room : {std::size_t{0}, std::size_t{48} << 10U, prepared}) {
        question.column_room_bytes = room;
        for (const kernels::KernelSet& kernels : kernels::all_kernel_sets()) {
            if (!kernels.supported()) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << kernels.name << ", room " << room);
            // Counters start from zero for each run, so the checks below speak of this room and
            // kernel set alone.
            PruningStats stats;
            Progress progress(question.candidates, {});
            ThreadProgress steps(progress);
            std::vector<Match> found;
            search_pruning(
                question, {0, question.candidates},
                [&](const Match& match) { found.push_back(match); }, steps, kernels, &stats);
            EXPECT_EQ(found, expected);
            // With room 0 nodes lack room and none is scanned; with 48 KiB some lack room and some
            // are scanned; with the prepared room none lacks it and some are scanned. The middle
            // size must therefore stay below the prepared one.
            EXPECT_EQ(stats.nodes_without_room > 0, room != prepared);
            EXPECT_EQ(stats.nodes_scanned > 0, room != 0);
        }
    }
}

}  // namespace
}  // namespace quorrin
