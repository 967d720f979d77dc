// Whole questions through search(), as programs ask them, on one thread and
// on two, with a sink that only counts (the search part of a run):
//   questions/quorrin: quorrin's own question (1,572 matches);
//   questions/threshold_0.95: the same with a similarity above 0.95;
//   questions/bits_12, questions/bits_13: three 12- or 13-bit groups;
//   questions/observed_layers: a floor observed over three layers of a
//     64 x 64 square, a tenth of its cells unknown and some wrong.
// And speedup/<question>: what a second thread gains, timed pair by pair,
// beside what two separate searches side by side allow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorrin/search.hpp"

namespace quorrin {
namespace {

Request observed_layers() {
    Request request = standard_question();
    request.box = {.x = -500, .y = -62, .z = 300, .x_size = 64, .y_size = 3, .z_size = 64};
    request.groups = standard_groups(10);
    std::mt19937_64 random(5);
    ObservedFloor floor;
    for (const bool bedrock : candidate_pattern(request.groups, 123456789, request.box)) {
        const auto roll = random() % 100;
        floor.cells.push_back(roll < 10   ? Cell::unknown
                              : roll < 11 ? (bedrock ? Cell::clear : Cell::bedrock)
                                          : (bedrock ? Cell::bedrock : Cell::clear));
    }
    request.reference = floor;
    request.threshold = SimilarityAbove{0.97};
    return request;
}

void run_question(benchmark::State& state, const Request& request) {
    SearchOptions options;
    options.threads = static_cast<unsigned>(state.range(0));
    std::int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        search(
            request, [&](const Match&) { ++matches; }, options);
    }
    state.counters["matches"] = static_cast<double>(matches);
}

double median(std::vector<double> values) {
    std::ranges::nth_element(values,
                             values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
    return values[values.size() / 2];
}

// Each iteration searches on one thread, then on two, then twice at once on
// one thread each (two separate searches side by side), so that the drift of
// a shared machine touches all three alike. The counters are the medians of
// the iterations: times in milliseconds, the speed-up (one thread's time over
// two threads') and its ceiling on this machine (twice one thread's time
// over that of the two searches side by side): where two cores share a
// physical core or its caches, one search slows down when another runs
// beside it, and two threads that split a search cannot beat that.
void speedup(benchmark::State& state, const Request& request) {
    const auto search_on = [&](unsigned threads) {
        SearchOptions options;
        options.threads = threads;
        std::int64_t matches = 0;
        search(
            request, [&](const Match&) { ++matches; }, options);
        benchmark::DoNotOptimize(matches);
    };
    const auto milliseconds_of = [](const auto& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> one;
    std::vector<double> two;
    std::vector<double> side_by_side;
    std::vector<double> ratios;
    std::vector<double> ceilings;
    for (auto _ : state) {
        one.push_back(milliseconds_of([&] { search_on(1); }));
        two.push_back(milliseconds_of([&] { search_on(2); }));
        side_by_side.push_back(milliseconds_of([&] {
            std::jthread beside([&] { search_on(1); });
            search_on(1);
        }));
        ratios.push_back(one.back() / two.back());
        ceilings.push_back(2 * one.back() / side_by_side.back());
    }
    state.counters["one_thread_ms"] = median(one);
    state.counters["two_threads_ms"] = median(two);
    state.counters["side_by_side_ms"] = median(side_by_side);
    state.counters["speedup"] = median(ratios);
    state.counters["ceiling"] = median(ceilings);
}

const bool registered = [] {
    Request threshold_095 = standard_question();
    threshold_095.threshold = SimilarityAbove{0.95};
    Request bits_12 = standard_question();
    bits_12.groups = standard_groups(12);
    Request bits_13 = standard_question();
    bits_13.groups = standard_groups(13);
    const std::pair<const char*, Request> questions[] = {
        {"quorrin", standard_question()},
        {"threshold_0.95", threshold_095},
        {"bits_12", bits_12},
        {"bits_13", bits_13},
        {"observed_layers", observed_layers()},
    };
    for (const auto& [name, request] : questions) {
        benchmark::RegisterBenchmark((std::string("questions/") + name).c_str(), run_question,
                                     request)
            ->Arg(1)
            ->Arg(2)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const auto& [name, request] : questions) {
        if (std::string(name) != "quorrin" && std::string(name) != "observed_layers") {
            benchmark::RegisterBenchmark((std::string("speedup/") + name).c_str(), speedup, request)
                ->Iterations(9)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
}  // namespace quorrin
