// Searches for the N best: every engine on one and two threads reports
// exactly the N candidates with the fewest mismatches among those the
// threshold passes, best first, ties to the lower candidate number, as the
// readable engine's whole answer sorted and cut shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "vossel/detail/wrapping.hpp"

namespace quorrin {
namespace {

const MismatchesAtMost every_candidate{std::numeric_limits<std::int64_t>::max()};

// Best first: by mismatches, then candidate.
void sort_best_first(std::vector<Match>& matches) {
    std::ranges::sort(matches, {},
                      [](const Match& m) { return std::tuple(m.mismatches, m.candidate); });
}

// The N best of `request` (which asks for none) the plain way: every match of
// the readable engine, sorted best first and cut after `n`.
std::vector<Match> best_by_sorting(const Request& request, std::uint64_t n,
                                   CandidateRange range = {}) {
    std::vector<Match> all =
        testing::matches_of(request, Engine::readable, kernels::best_kernel_set(), range);
    sort_best_first(all);
    all.resize(std::min<std::size_t>(all.size(), n));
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
// where the lower candidate must win.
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
// decided by a candidate's draws), the N best are the N lowest candidates of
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
                    EXPECT_EQ(best[i].candidate, range.begin + i)
                        << "engine " << static_cast<int>(engine) << ", " << threads << " threads";
                }
            }
        }
    }
}

// More than the candidates, or than those that pass the threshold: all of
// them, as a search without best reports them, best first.
TEST(Best, MoreThanThereAreReportsEveryCandidateThatPasses) {
    std::mt19937_64 random(5);
    for (int trial = 0; trial < 20; ++trial) {
        const Request request = testing::random_request(random);
        std::vector<Match> passing = testing::matches_of(request, Engine::readable);
        sort_best_first(passing);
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

// The text of the N best goes out best first at the end, in pieces of
// whole lines of about 64 KiB, each with its count of matches.
TEST(Best, TextSearchesGiveTheBestFirstInWholePieces) {
    Request request = standard_question();
    request.box = testing::square(8);
    request.groups = standard_groups(5);
    request.reference = testing::candidate_floor(request.box, request.groups, 1234);
    request.threshold = every_candidate;
    // Lines of 64 bytes: 3,000 of them, some 190 KB, take three pieces.
    const MatchFormat format = [](std::string& out, const Match& match) {
        std::string line = std::to_string(match.candidate) + " " + std::to_string(match.mismatches);
        line.resize(63, '.');
        out += line + "\n";
    };
    constexpr std::uint64_t n = 3000;
    std::string expected;
    for (const Match& match : best_by_sorting(request, n)) {
        format(expected, match);
    }
    request.best = BestN{n};
    for (const unsigned threads : {1U, 2U}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        SearchOptions options;
        options.threads = threads;
        std::string text;
        std::uint64_t pieces = 0;
        std::uint64_t matches = 0;
        search_text(
            request, format,
            [&](std::string_view piece, std::uint64_t count) {
                ASSERT_FALSE(piece.empty());
                EXPECT_EQ(piece.back(), '\n');
                EXPECT_EQ(static_cast<std::uint64_t>(std::ranges::count(piece, '\n')), count);
                EXPECT_LE(piece.size(), (std::size_t{64} << 10U) + 64);
                text += piece;
                ++pieces;
                matches += count;
            },
            options);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(pieces, 3U);
        EXPECT_EQ(matches, n);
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
// held once, and a tie goes to the lower candidate, whatever the order of the
// offers. Offers are merged in batches: the limit is checked once they are.
TEST(Best, TheLimitFallsAsBetterCandidatesCome) {
    BestSoFar best(3, 50);
    const struct {
        FoundMatch offered;
        std::int64_t limit;
    } steps[] = {
        {{10, 40}, 50}, {{11, 30}, 50}, {{11, 30}, 50},  // the same again: still two held
        {{12, 45}, 45}, {{13, 45}, 45},                  // a later tie does not replace
        {{5, 45}, 45},                                   // an earlier tie does
        {{14, 20}, 40}, {{15, 41}, 40}, {{16, 1}, 30},   //
        {{14, 20}, 30}, {{16, 1}, 30},                   // the held again
    };
    for (const auto& step : steps) {
        best.offer(step.offered);
        static_cast<void>(best.full());
        EXPECT_EQ(best.limit(), step.limit) << "after candidate " << step.offered.candidate;
    }
    const std::span<const FoundMatch> held = best.best_first();
    ASSERT_EQ(held.size(), 3U);
    EXPECT_EQ(held[0].candidate, 16U);
    EXPECT_EQ(held[1].candidate, 14U);
    EXPECT_EQ(held[2].candidate, 11U);
}

// The best so far against a plain reference, on many offers in a random
// order, many of them repeated, as threads and passes offer them: at every
// step the limit never rises, stays within the ceiling, and never falls
// below the N-th best offered so far (which would drop one of the N best);
// merged, it is that N-th best, and the best held are the N best offered,
// best first. Its arrays stay within 36 bytes for each of the N once N are
// held, and 48 for each held before (past a first heap block and the
// rounding of its page blocks to huge pages).
TEST(Best, KeepsTheBestOfRepeatedOffersWithinItsMemory) {
    std::mt19937_64 random(77);
    constexpr std::int64_t ceiling = 60;
    constexpr std::size_t slack = (std::size_t{4} << 20U) + (std::size_t{64} << 10U);
    for (const std::uint64_t n : {1U, 2U, 3U, 50U, 1000U, 500000U}) {
        SCOPED_TRACE(::testing::Message() << "best " << n);
        BestSoFar best(n, 1000);
        best.set_ceiling(ceiling);
        // Candidates from a space twice as large as the offers, each with
        // its own mismatches: a candidate is offered again about half the
        // time.
        const std::uint64_t offers = std::max<std::uint64_t>(4 * n, 200);
        const auto mismatches_of = [](std::uint64_t candidate) {
            return static_cast<std::int64_t>(
                       vossel::detail::wrapping_mul(candidate, 0x9e3779b97f4a7c15U) >> 58U) +
                   5;
        };
        // The N best offered so far, within the ceiling.
        std::set<std::pair<std::int64_t, std::uint64_t>> offered;
        std::int64_t last_limit = best.limit();
        EXPECT_EQ(last_limit, ceiling);
        for (std::uint64_t i = 0; i < offers; ++i) {
            const std::uint64_t candidate = random() % (2 * offers);
            const FoundMatch found{candidate, mismatches_of(candidate)};
            best.offer(found);
            if (found.mismatches <= ceiling) {
                offered.emplace(found.mismatches, found.candidate);
                if (offered.size() > n) {
                    offered.erase(std::prev(offered.end()));
                }
            }
            const std::int64_t limit = best.limit();
            ASSERT_LE(limit, last_limit) << "offer " << i;
            if (offered.size() == n) {
                ASSERT_GE(limit, offered.rbegin()->first) << "offer " << i;
            }
            last_limit = limit;
            if (i % 997 == 0 || i + 1 == offers) {
                const std::uint64_t held = best.held();
                ASSERT_LE(held, offered.size());
                ASSERT_LE(best.bytes(), (held == n ? 36 * n : 48 * held) + slack) << "offer " << i;
            }
        }
        ASSERT_EQ(offered.size(), n);
        EXPECT_TRUE(best.full());
        const std::span<const FoundMatch> held = best.best_first();
        ASSERT_EQ(held.size(), n);
        auto expected = offered.begin();
        for (std::size_t i = 0; i < held.size(); ++i, ++expected) {
            ASSERT_EQ(held[i].candidate, expected->second) << i;
            ASSERT_EQ(held[i].mismatches, expected->first) << i;
        }
        EXPECT_EQ(best.limit(), held.back().mismatches);
    }
}

// A search of the N best that takes several passes: its best progress
// numbers the passes from 1 under rising ceilings, never goes back within a
// pass, and ends, before the first match goes out, with the whole range and
// the count about to go out; the readable engine makes one pass.
TEST(Best, BestProgressFollowsEachPass) {
    Request request = standard_question();
    request.box = testing::square(16);
    request.groups = standard_groups(5);
    // A candidate's floor with every fifth cell turned: the best get some 50
    // cells wrong, past the first ceilings.
    ObservedFloor floor = testing::candidate_floor(request.box, request.groups, 1234);
    for (std::size_t i = 0; i < floor.cells.size(); i += 5) {
        floor.cells[i] = floor.cells[i] == Cell::bedrock ? Cell::clear : Cell::bedrock;
    }
    request.reference = floor;
    request.threshold = every_candidate;
    constexpr std::uint64_t total = std::uint64_t{1} << 15U;
    for (const std::uint64_t n : {5U, 20000U}) {
        request.best = BestN{n};
        for (const Engine engine : every_engine) {
            for (const unsigned threads : {1U, 2U}) {
                SCOPED_TRACE(::testing::Message()
                             << "best " << n << ", engine " << static_cast<int>(engine) << ", "
                             << threads << " threads");
                std::vector<BestProgress> reports;
                std::uint64_t matches = 0;
                std::uint64_t reports_before_matches = 0;
                SearchOptions options;
                options.engine = engine;
                options.threads = threads;
                options.best_progress = [&](const BestProgress& at) {
                    ASSERT_EQ(matches, 0U) << "a report after the first match";
                    reports.push_back(at);
                };
                search(
                    request,
                    [&](const Match&) {
                        if (matches++ == 0) {
                            reports_before_matches = reports.size();
                        }
                    },
                    options);
                EXPECT_EQ(matches, n);
                ASSERT_FALSE(reports.empty());
                EXPECT_EQ(reports_before_matches, reports.size());
                const BestProgress& end = reports.back();
                EXPECT_TRUE(end.last);
                EXPECT_EQ(end.decided, total);
                EXPECT_EQ(end.held, n);
                for (std::size_t i = 0; i < reports.size(); ++i) {
                    const BestProgress& at = reports[i];
                    EXPECT_EQ(at.total, total);
                    EXPECT_LE(at.held, n);
                    if (i == 0) {
                        EXPECT_EQ(at.pass, 1U);
                        continue;
                    }
                    const BestProgress& before = reports[i - 1];
                    if (at.pass == before.pass) {
                        EXPECT_GE(at.decided, before.decided) << "report " << i;
                        EXPECT_EQ(at.ceiling, before.ceiling);
                    } else {
                        EXPECT_EQ(at.pass, before.pass + 1) << "report " << i;
                        EXPECT_GT(at.ceiling, before.ceiling);
                        EXPECT_FALSE(before.last);
                    }
                }
                if (engine == Engine::readable) {
                    EXPECT_EQ(end.pass, 1U);
                } else {
                    // 8, 16, 32 and 64 mismatches at least.
                    EXPECT_GE(end.pass, 4U);
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorrin
