// The search engines on quorrin's own question.
//   pruning_full_search/<kernels>: the whole 2^30 search, with what it did
//     per kind of node as counters;
//   exhaustive_candidates/<kernels>: candidates per second of the exhaustive
//     engine, over a slice of 2^20 real candidates spread across the range;
//   reference_pattern: one 256 x 256 floor pattern by the readable path.
#include <benchmark/benchmark.h>

#include <string>

#include "engines.hpp"
#include "progress.hpp"
#include "question.hpp"

namespace quorrin {
namespace {

const Request request = standard_question();

// Built on the first call and kept, so the benchmarks of every kernel set share one prepared
// question.
const Question& question() {
    static const Question prepared = prepare_question(request);
    return prepared;
}

void pruning_full_search(benchmark::State& state, const kernels::KernelSet& kernels) {
    PruningStats stats;
    std::int64_t matches = 0;
    for (auto _ : state) {
        // Both tallies start afresh each iteration, so the counters set after the loop describe
        // one full search, the last, and not a sum that grows with the iteration count.
        stats = {};
        matches = 0;
        Progress progress(question().candidates, {});
        ThreadProgress steps(progress);
        search_pruning(
            question(), {0, question().candidates}, [&](const Match&) { ++matches; }, steps,
            kernels, &stats);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["nodes_passed"] = static_cast<double>(stats.nodes_passed);
    state.counters["nodes_without_room"] = static_cast<double>(stats.nodes_without_room);
    state.counters["nodes_scanned"] = static_cast<double>(stats.nodes_scanned);
    state.counters["nodes_dropped"] = static_cast<double>(stats.nodes_dropped);
    state.counters["candidates_counted"] = static_cast<double>(stats.candidates_counted);
    state.counters["cells_scanned"] = static_cast<double>(stats.cells_scanned);
    state.counters["cells_counted"] = static_cast<double>(stats.cells_counted);
}

void exhaustive_candidates(benchmark::State& state, const kernels::KernelSet& kernels) {
    constexpr std::uint64_t slice = std::uint64_t{1} << 20U;
    // With 2^30 candidates the stride is 1024. A question with fewer than 2^20 candidates would
    // make it 0, and the remainder below would then divide by zero.
    const std::uint64_t stride = question().candidates / slice;
    for (auto _ : state) {
        std::int64_t reported = 0;
        for (std::uint64_t i = 0; i < slice; ++i) {
            // Adding i % stride shifts the position within each stride, so the low bits of the
            // counter vary too: i = 1 gives 1025, i = 1023 gives 1048575 and i = 1024 gives
            // 1048576. The last i gives 2^30 - 1, so no counter repeats or leaves the range.
            const vossel::Xrng candidate =
                candidate_state(question().groups, i * stride + i % stride);
            // The comparison adds 1 for a candidate within the limit and 0 otherwise; handing the
            // sum to DoNotOptimize keeps the counting from being discarded as unused.
            reported += count_mismatches(question(), candidate, kernels) <= question().limit;
        }
        benchmark::DoNotOptimize(reported);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(slice));
}

void reference_pattern(benchmark::State& state) {
    // std::get throws unless the request's reference is a world seed. The generator is built
    // before the loop, so its set-up is not timed.
    const vossel::OverworldBedrock generator(std::get<WorldSeed>(request.reference).value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor_pattern(generator, request.box));
    }
    // Items here are cells, 65,536 an iteration for the 256 x 256 floor, not patterns.
    state.SetItemsProcessed(state.iterations() * cell_count(request.box));
}

// Runs during static initialisation, so the benchmarks are registered before main starts.
const bool registered = [] {
    for (const kernels::KernelSet& kernels : kernels::all_kernel_sets()) {
        if (!kernels.supported()) {
            continue;
        }
        const std::string name(kernels.name);
        benchmark::RegisterBenchmark(("pruning_full_search/" + name).c_str(), pruning_full_search,
                                     kernels)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("exhaustive_candidates/" + name).c_str(),
                                     exhaustive_candidates, kernels)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("reference_pattern", reference_pattern)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
}  // namespace quorrin

BENCHMARK_MAIN();
