// search() as callers use it: every thread count and every split into parts
// gives the same matches in the same order as one thread over the whole range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "cpus.hpp"
#include "test_support.hpp"

namespace quorrin {
namespace {

// The searches of these tests run on as many threads as they ask for, up
// to eight, even on a machine of fewer CPUs, so that the ways their threads
// interleave are tried anywhere: the tests assume eight CPUs (on the thread
// that runs them; searches that a test starts on threads of its own run on
// the machine's).
class Threads : public ::testing::Test {
    AssumedCpus cpus_{8};
};

std::vector<Match> search_all(const Request& request, const SearchOptions& options) {
    std::vector<Match> matches;
    search(
        request, [&](const Match& match) { matches.push_back(match); }, options);
    return matches;
}

SearchOptions options_for(unsigned threads, CandidateRange range = {}) {
    SearchOptions options;
    options.threads = threads;
    options.range = range;
    return options;
}

// Questions with many matches spread over their candidates, so that the
// search splits them into many stretches, and one with none.
std::vector<Request> questions() {
    std::vector<Request> requests;
    for (const double threshold : {0.55, 0.6, 0.993}) {
        Request request = standard_question();
        request.box = testing::square(32);
        request.groups = standard_groups(5);
        request.reference = testing::candidate_floor(request.box, request.groups, 12345);
        request.threshold = SimilarityAbove{threshold};
        requests.push_back(request);
    }
    Request layered = standard_question();
    layered.box = {.x = -40, .y = -63, .z = 17, .x_size = 9, .y_size = 4, .z_size = 7};
    layered.groups = {{Word::low, 50, 4}, {Word::high, 30, 4}, {Word::low, 3, 2}};
    layered.reference = WorldSeed{42};
    layered.threshold = MismatchesAtMost{70};
    requests.push_back(layered);
    return requests;
}

TEST_F(Threads, EveryCountGivesTheSameAnswer) {
    for (const Request& request : questions()) {
        for (const Engine engine : {Engine::pruning, Engine::exhaustive}) {
            SearchOptions options = options_for(1);
            options.engine = engine;
            const std::vector<Match> one = search_all(request, options);
            EXPECT_EQ(one, testing::matches_of(request, Engine::exhaustive));
            for (const unsigned threads : {2U, 3U, 8U, 0U, 4096U}) {
                options.threads = threads;
                EXPECT_EQ(search_all(request, options), one)
                    << threads << " threads, engine " << static_cast<int>(engine);
            }
        }
    }
}

// Text searches: the same matches, formatted on the search's threads, reach
// the sink whole, in order and on the calling thread.
TEST_F(Threads, TextSearchesGiveTheSameTextInOrder) {
    // Now and then a line longer than the pieces text is kept in.
    const MatchFormat format = [](std::string& out, const Match& match) {
        out += std::to_string(match.candidate) + ' ' + std::to_string(match.mismatches) + ' ' +
               std::to_string(match.state.high ^ match.state.low);
        if (match.candidate % 1021 == 0) {
            out += std::string(100000, '+');
        }
        out += '\n';
    };
    for (const Request& request : questions()) {
        std::string expected;
        const std::vector<Match> matches = search_all(request, options_for(1));
        for (const Match& match : matches) {
            format(expected, match);
        }
        for (const unsigned threads : {1U, 2U, 3U, 8U}) {
            std::string text;
            std::uint64_t counted = 0;
            const auto caller = std::this_thread::get_id();
            search_text(
                request, format,
                [&](std::string_view piece, std::uint64_t pieces_matches) {
                    EXPECT_TRUE(std::this_thread::get_id() == caller);
                    EXPECT_FALSE(piece.empty());
                    EXPECT_EQ(piece.back(), '\n');
                    text += piece;
                    counted += pieces_matches;
                },
                options_for(threads));
            EXPECT_EQ(counted, matches.size()) << threads << " threads";
            EXPECT_EQ(text, expected) << threads << " threads";
        }
    }
}

TEST_F(Threads, PartsJoinIntoTheWhole) {
    for (const Request& request : questions()) {
        const std::vector<Match> whole = search_all(request, options_for(2));
        const std::uint64_t candidates = candidate_count(request.groups);
        // More parts than candidates leaves some parts empty.
        for (const std::uint64_t count : {1U, 2U, 3U, 7U, 40000U}) {
            std::vector<Match> joined;
            for (std::uint64_t k = 1; k <= count; k += count > 100 ? 97 : 1) {
                const SearchOptions options = options_for(3, part_of(candidates, k, count));
                for (const Match& match : search_all(request, options)) {
                    EXPECT_GE(match.candidate, options.range.begin);
                    EXPECT_LT(match.candidate, options.range.end);
                    joined.push_back(match);
                }
            }
            if (count <= 100) {
                EXPECT_EQ(joined, whole) << count << " parts";
            }
        }
    }
}

TEST_F(Threads, ProgressCountsEveryCandidateOnTheCallingThread) {
    const Request request = questions().front();
    for (const unsigned threads : {1U, 2U}) {
        std::uint64_t last = 0;
        std::uint64_t reports = 0;
        const auto caller = std::this_thread::get_id();
        SearchOptions options = options_for(threads, {100, 30000});
        options.progress = [&](std::uint64_t decided, std::uint64_t total) {
            EXPECT_TRUE(std::this_thread::get_id() == caller);
            EXPECT_EQ(total, 29900U);
            EXPECT_GE(decided, last);
            last = decided;
            ++reports;
        };
        search_all(request, options);
        EXPECT_GT(reports, 0U);
        EXPECT_EQ(last, 29900U) << threads << " threads";
    }
}

// The calling thread reports progress as it wakes and hands matches out; its
// last report is the whole range even where no match was handed out near
// the end.
TEST_F(Threads, TheLastProgressReportIsTheWholeRange) {
    Request request = standard_question();
    request.box = testing::square(16);
    request.groups = standard_groups(9);  // 2^27 candidates: several chunks
    // Every cell bedrock, where a fifth of the draws make bedrock.
    request.reference = ObservedFloor{std::vector<Cell>(std::size_t{256}, Cell::bedrock)};
    request.threshold = MismatchesAtMost{0};
    ASSERT_TRUE(search_all(request, options_for(1)).empty());
    // The workers may finish before the caller reports at all, or while it
    // sleeps in its first report: either way, only a report at the end
    // gives the whole.
    for (int round = 0; round < 5; ++round) {
        std::uint64_t reports = 0;
        std::uint64_t last = 0;
        SearchOptions options = options_for(2);
        options.progress = [&](std::uint64_t decided, std::uint64_t /*total*/) {
            if (reports++ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            last = decided;
        };
        search_all(request, options);
        EXPECT_EQ(last, std::uint64_t{1} << 27U)
            << "round " << round << ", " << reports << " reports";
    }
}

TEST_F(Threads, AnExceptionFromTheSinkEndsTheSearch) {
    const Request request = questions().front();
    std::size_t seen = 0;
    EXPECT_THROW(search(
                     request,
                     [&](const Match&) {
                         if (++seen == 10) {
                             throw std::runtime_error("enough");
                         }
                     },
                     options_for(2)),
                 std::runtime_error);
    EXPECT_EQ(seen, 10U);
}

TEST_F(Threads, AnExceptionFromTheFormatEndsTheSearch) {
    const Request request = questions().front();
    for (const unsigned threads : {1U, 2U}) {
        std::atomic<int> formatted = 0;
        EXPECT_THROW(search_text(
                         request,
                         [&](std::string& out, const Match&) {
                             if (++formatted == 100) {
                                 throw std::runtime_error("enough");
                             }
                             out += "line\n";
                         },
                         [](std::string_view, std::uint64_t) {}, options_for(threads)),
                     std::runtime_error)
            << threads << " threads";
    }
}

// A stop asked from another thread ends a search that would take minutes,
// on one thread and on two, with every engine that splits its work: what
// went out before it is the start of the answer, in order.
TEST_F(Threads, AStopFromAnotherThreadCancelsTheSearch) {
    Request request = standard_question();
    request.box = testing::square(64);
    request.groups = standard_groups(8);  // 2^24 candidates of 4,096 cells
    request.reference = testing::candidate_floor(request.box, request.groups, 777);
    request.threshold = SimilarityAbove{0.55};
    for (const Engine engine : {Engine::exhaustive, Engine::readable}) {
        for (const unsigned threads : {1U, 2U}) {
            std::stop_source stop;
            SearchOptions options = options_for(threads);
            options.engine = engine;
            options.stop_token = stop.get_token();
            std::vector<Match> before_the_stop;
            std::jthread stopper([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop.request_stop();
            });
            EXPECT_THROW(
                search(
                    request, [&](const Match& m) { before_the_stop.push_back(m); }, options),
                SearchCancelled)
                << threads << " threads";
            if (before_the_stop.empty()) {
                continue;
            }
            const std::vector<Match> start =
                search_all(request, options_for(1, {0, before_the_stop.back().candidate + 1}));
            EXPECT_EQ(before_the_stop, start) << threads << " threads";
        }
    }
}

// Searches on several threads at once, each its own question, give what they
// give one after another.
TEST_F(Threads, SearchesAtOnceAgreeWithSearchesOneAfterAnother) {
    const std::vector<Request> requests = questions();
    std::vector<std::vector<Match>> alone(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        alone[i] = search_all(requests[i], options_for(1));
    }
    std::vector<std::vector<Match>> at_once(requests.size());
    {
        std::vector<std::jthread> callers;
        callers.reserve(requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            callers.emplace_back([&, i] { at_once[i] = search_all(requests[i], options_for(2)); });
        }
    }
    EXPECT_EQ(at_once, alone);
}

#ifdef __linux__
// The threads of this process now.
std::size_t threads_now() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A search starts no more threads than its range has work for, however many
// are asked: a question of few candidates, or a small range of a large one,
// runs on the calling thread alone or on a few.
TEST_F(Threads, NoMoreThreadsThanTheWork) {
    const Request wide = questions().front();  // 32 x 32 cells, 2^15 candidates
    Request tiny = wide;
    tiny.groups = standard_groups(3);  // 512 candidates
    tiny.threshold = SimilarityAbove{0.0};
    Request big_box = wide;
    big_box.box = testing::square(256);  // 2^16 cells: 256 candidates a thread
    big_box.groups = standard_groups(3);
    big_box.reference = WorldSeed{3};
    big_box.threshold = SimilarityAbove{0.0};
    struct Case {
        const char* what;
        const Request* request;
        CandidateRange range;
        std::size_t most_workers;
    };
    const Case cases[] = {
        {"a question of 512 candidates", &tiny, {}, 0},
        {"a range of 5,000 candidates", &wide, {1000, 6000}, 2},
        {"a range of 200 candidates on a big box", &big_box, {100, 300}, 0},
        {"every candidate on a big box", &big_box, {}, 2},
    };
    const std::size_t before = threads_now();
    for (const Case& c : cases) {
        std::size_t most = 0;
        std::uint64_t matches = 0;
        search(
            *c.request,
            [&](const Match&) {
                most = std::max(most, threads_now());
                ++matches;
            },
            options_for(4096, c.range));
        ASSERT_GT(matches, 0U) << c.what;
        EXPECT_LE(most, before + c.most_workers) << c.what;
    }
}

// Nor more than the CPUs the process may use, however many are asked: on
// three CPUs, three workers where the work has room for hundreds.
TEST_F(Threads, NoMoreThreadsThanTheCpus) {
    Request request = questions().front();
    request.groups = standard_groups(7);  // 2^21 candidates of 1,024 cells: 512 threads' work
    struct Enough {};
    for (const unsigned cpus : {3U, 8U}) {
        const AssumedCpus assumed(cpus);
        const std::size_t before = threads_now();
        std::size_t most = 0;
        std::uint64_t matches = 0;
        try {
            search(
                request,
                [&](const Match&) {
                    most = std::max(most, threads_now());
                    if (++matches == 2000) {
                        throw Enough{};
                    }
                },
                options_for(4096));
        } catch (const Enough&) {
        }
        ASSERT_GT(matches, 0U);
        // Never more workers than CPUs; and more than one, or the bound would
        // say nothing (how many have started by a given match is the
        // scheduler's business: under emulation they start late).
        EXPECT_LE(most, before + cpus) << cpus << " CPUs";
        EXPECT_GT(most, before + 1) << cpus << " CPUs";
    }
}
#endif

}  // namespace
}  // namespace quorrin
