// Searches for the N best: every engine on one and two threads reports
// exactly the N candidates with the fewest mismatches among those the
// threshold passes, ties at the last place to the lower candidate number, as
// the readable engine's whole answer sorted and cut shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.hpp"

namespace quorrin {
namespace {

const MismatchesAtMost every_candidate{std::numeric_limits<std::int64_t>::max()};

// The N best of `request` (which asks for none) the plain way: every match of
// the readable engine, sorted by mismatches then counter, cut after `n`, and
// put back in counter order.
std::vector<Match> best_by_sorting(const Request& request, std::uint64_t n,
                                   CandidateRange range = {}) {
    std::vector<Match> all =
        testing::matches_of(request, Engine::readable, kernels::best_kernel_set(), range);
    std::ranges::sort(all, {}, [](const Match& m) { return std::tuple(m.mismatches, m.counter); });
    all.resize(std::min<std::size_t>(all.size(), n));
    std::ranges::sort(all, {}, &Match::counter);
    return all;
}

std::vector<Match> search_best(Request request, std::uint64_t n, Engine engine, unsigned threads,
                               CandidateRange range = {}) {
    request.best = BestN{n};
    SearchOptions options;
    options.engine = engine;
    options.threads = threads;
    options.range = range;
    std::vector<Match> matches;
    search(
        request, [&](const Match& match) { matches.push_back(match); }, options);
    return matches;
}

// Whether the candidates just past the N-th best tie with it: the cases
// where the lower counter must win.
bool tie_at_last_place(const Request& request, std::uint64_t n) {
    std::vector<Match> all = testing::matches_of(request, Engine::readable);
    if (all.size() <= n || n == 0) {
        return false;
    }
    std::ranges::sort(all, {}, &Match::mismatches);
    return all[n].mismatches == all[n - 1].mismatches;
}

constexpr Engine every_engine[] = {Engine::readable, Engine::exhaustive, Engine::pruning};

TEST(Best, EveryEngineAgreesWithSortingTheReadableAnswer) {
    std::mt19937_64 random(2024);
    int ties = 0;
    for (int trial = 0; trial < 60; ++trial) {
        Request request = testing::random_request(random);
        // With the random threshold, and with none.
        if (trial % 2 == 0) {
            request.threshold = every_candidate;
        }
        const std::uint64_t candidates = candidate_count(request.groups);
        for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{3}, 1 + random() % 40}) {
            SCOPED_TRACE(::testing::Message()
                         << "trial " << trial << ", best " << n << " of " << candidates);
            const std::vector<Match> expected = best_by_sorting(request, n);
            ties += tie_at_last_place(request, n) ? 1 : 0;
            for (const Engine engine : every_engine) {
                EXPECT_EQ(search_best(request, n, engine, 1), expected)
                    << "engine " << static_cast<int>(engine);
            }
        }
    }
    // The trials must hold ties at the last place, or they prove nothing of them.
    EXPECT_GT(ties, 10);
}

// Larger questions, which a search splits over two threads (at least 2^12
// candidates a thread), near a candidate's own floor and far from every one.
TEST(Best, TwoThreadsAgreeWithSortingTheReadableAnswer) {
    std::vector<Request> requests;
    for (const std::uint64_t own : {std::uint64_t{0}, std::uint64_t{20000}, std::uint64_t{32767}}) {
        Request request = standard_question();
        request.box = testing::square(8);
        request.groups = standard_groups(5);
        request.reference = testing::candidate_floor(request.box, request.groups, own);
        request.threshold = every_candidate;
        requests.push_back(request);
    }
    Request seeded = requests.front();
    seeded.reference = WorldSeed{7};
    seeded.threshold = MismatchesAtMost{14};
    requests.push_back(seeded);
    for (const Request& request : requests) {
        for (const std::uint64_t n : {1U, 10U, 100U}) {
            SCOPED_TRACE(::testing::Message() << "best " << n);
            const std::vector<Match> expected = best_by_sorting(request, n);
            ASSERT_EQ(expected.size(), n);
            for (const Engine engine : every_engine) {
                for (const unsigned threads : {1U, 2U}) {
                    EXPECT_EQ(search_best(request, n, engine, threads), expected)
                        << "engine " << static_cast<int>(engine) << ", " << threads << " threads";
                }
            }
        }
    }
}

// Where every candidate has the same mismatches (no layer of the box is
// decided by a candidate's draws), the N best are the N lowest counters of
// the range, whatever order the threads find them in.
TEST(Best, TiesGoToTheLowerCounter) {
    Request request = standard_question();
    request.box = {.x = 3, .y = -66, .z = -5, .x_size = 4, .y_size = 3, .z_size = 4};
    request.groups = standard_groups(5);
    request.threshold = every_candidate;
    for (const CandidateRange range : {CandidateRange{}, CandidateRange{9000, 30000}}) {
        for (const Engine engine : every_engine) {
            for (const unsigned threads : {1U, 2U}) {
                const std::vector<Match> best = search_best(request, 5, engine, threads, range);
                ASSERT_EQ(best.size(), 5U);
                for (std::uint64_t i = 0; i < best.size(); ++i) {
                    EXPECT_EQ(best[i].counter, range.begin + i)
                        << "engine " << static_cast<int>(engine) << ", " << threads << " threads";
                }
            }
        }
    }
}

// More than the candidates, or than those that pass the threshold: all of
// them, as a search without best reports them.
TEST(Best, MoreThanThereAreReportsEveryCandidateThatPasses) {
    std::mt19937_64 random(5);
    for (int trial = 0; trial < 20; ++trial) {
        const Request request = testing::random_request(random);
        const std::vector<Match> passing = testing::matches_of(request, Engine::readable);
        const std::uint64_t candidates = candidate_count(request.groups);
        for (const std::uint64_t n : {candidates, candidates + 1,
                                      std::uint64_t{std::numeric_limits<std::uint64_t>::max()}}) {
            for (const Engine engine : every_engine) {
                EXPECT_EQ(search_best(request, n, engine, 1), passing)
                    << "trial " << trial << ", engine " << static_cast<int>(engine);
            }
        }
    }
}

TEST(Best, EachRangeReportsItsOwnBest) {
    Request request = standard_question();
    request.box = testing::square(6);
    request.groups = standard_groups(3);
    request.reference = testing::candidate_floor(request.box, request.groups, 300);
    request.threshold = every_candidate;
    for (const CandidateRange range : {CandidateRange{0, 256}, CandidateRange{256, 512},
                                       CandidateRange{290, 310}, CandidateRange{511, 512}}) {
        for (const Engine engine : every_engine) {
            EXPECT_EQ(search_best(request, 4, engine, 1, range), best_by_sorting(request, 4, range))
                << range.begin << " to " << range.end << ", engine " << static_cast<int>(engine);
        }
    }
}

TEST(Best, TextSearchesGiveTheBestInOnePiece) {
    Request request = standard_question();
    request.box = testing::square(8);
    request.groups = standard_groups(5);
    request.reference = testing::candidate_floor(request.box, request.groups, 1234);
    request.threshold = every_candidate;
    std::string expected;
    for (const Match& match : best_by_sorting(request, 7)) {
        expected += std::to_string(match.counter) + " " + std::to_string(match.mismatches) + "\n";
    }
    request.best = BestN{7};
    for (const unsigned threads : {1U, 2U}) {
        SearchOptions options;
        options.threads = threads;
        std::string text;
        std::uint64_t pieces = 0;
        std::uint64_t matches = 0;
        search_text(
            request,
            [](std::string& out, const Match& match) {
                out +=
                    std::to_string(match.counter) + " " + std::to_string(match.mismatches) + "\n";
            },
            [&](std::string_view piece, std::uint64_t count) {
                text += piece;
                ++pieces;
                matches += count;
            },
            options);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(pieces, 1U);
        EXPECT_EQ(matches, 7U);
    }
}

// A pass under a ceiling neither offers nor keeps what is above it; a wider
// ceiling lets it in while fewer than N are held.
TEST(Best, ACeilingKeepsOutWhatIsAboveIt) {
    BestSoFar best(2, 100);
    best.set_ceiling(10);
    EXPECT_EQ(best.limit(), 10);
    best.offer({7, 11});
    best.offer({8, 4});
    EXPECT_FALSE(best.full());
    best.set_ceiling(20);
    EXPECT_EQ(best.limit(), 20);
    best.offer({7, 11});
    EXPECT_TRUE(best.full());
    EXPECT_EQ(best.limit(), 11);
    best.set_ceiling(100);
    EXPECT_EQ(best.limit(), 11);
}

// A search of the N best may pass over its range more than once: its
// progress never goes down and ends with the whole range.
TEST(Best, ProgressNeverGoesBack) {
    Request request = standard_question();
    request.box = testing::square(16);
    request.groups = standard_groups(5);
    request.reference = WorldSeed{3};
    request.threshold = every_candidate;
    request.best = BestN{5};
    for (const unsigned threads : {1U, 2U}) {
        std::uint64_t last = 0;
        std::uint64_t whole = 0;
        SearchOptions options;
        options.threads = threads;
        options.progress = [&](std::uint64_t decided, std::uint64_t total) {
            EXPECT_GE(decided, last);
            last = decided;
            whole = total;
        };
        std::uint64_t matches = 0;
        search(
            request, [&](const Match&) { ++matches; }, options);
        EXPECT_EQ(matches, 5U);
        EXPECT_EQ(last, std::uint64_t{1} << 15U);
        EXPECT_EQ(whole, std::uint64_t{1} << 15U);
    }
}

TEST(Best, NoneIsRefused) {
    Request request = standard_question();
    request.best = BestN{0};
    EXPECT_THROW(check_request(request), RequestError);
    EXPECT_THROW(search(request, [](const Match&) {}), RequestError);
    request.best = BestN{1};
    EXPECT_NO_THROW(check_request(request));
}

// The limit the best so far sets: the threshold's until N are held, then
// the N-th best's mismatches, never rising; a candidate offered twice is
// held once.
TEST(Best, TheLimitFallsAsBetterCandidatesCome) {
    BestSoFar best(3, 50);
    const struct {
        FoundMatch offered;
        std::int64_t limit;
    } steps[] = {
        {{10, 40}, 50}, {{11, 30}, 50}, {{11, 30}, 50},  // the same again: still two held
        {{12, 45}, 45}, {{13, 45}, 45},                  // a later tie does not replace
        {{5, 45}, 45},                                   // an earlier tie does
        {{14, 20}, 40}, {{15, 41}, 40}, {{16, 1}, 30},
    };
    for (const auto& step : steps) {
        best.offer(step.offered);
        EXPECT_EQ(best.limit(), step.limit) << "after counter " << step.offered.counter;
    }
    const std::vector<FoundMatch> held = best.by_counter();
    ASSERT_EQ(held.size(), 3U);
    EXPECT_EQ(held[0].counter, 11U);
    EXPECT_EQ(held[1].counter, 14U);
    EXPECT_EQ(held[2].counter, 16U);
}

}  // namespace
}  // namespace quorrin
