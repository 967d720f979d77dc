// The seed search, seeds a second over 2^24 seeds around a world's own seed
// (which fits; no other seed does), with a sink that only counts:
//   seeds/<floor>/<kernels>/threads:<n>: the search on n threads with one
//     kernel set, over
//       square_60: the 64 x 64 square of layer -60, every cell read right,
//         a budget of 0;
//       layers_4: the 64 x 64 square of layers -63 to -60, likewise;
//       square_60_blurred, layers_4_blurred: the same floors with 3 % of the
//         cells misread and 10 % unknown, the budget the misread cells;
//   seeds_readable/square_60: the readable engine, on 2^12 seeds;
//   seeds_prepare/<floor>: the cells' order and rounds planned on the
//     sample, once a search.
// And every_32_bit_seed/layers_4/threads:2: all 2^32 seeds of 32 signed bits
// once, on the fastest kernels (about a minute: run it by name, with
// --benchmark_filter=every_32_bit_seed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorrin/seeds.hpp"
#include "seeds/seed_cells.hpp"
#include "seeds/seed_kernels.hpp"
#include "seeds/seed_scheduler.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

constexpr std::int64_t planted = 1'234'567'890;

// The floor of world `planted` over the 64 x 64 square at the origin, on
// `layers` layers up to -60, with `misread` and `unknown` shares of its
// cells misread and unknown, and a budget of the misread cells.
SeedQuestion question(std::int32_t layers, double misread, double unknown) {
    const CellBox box{
        .x = 0, .y = -59 - layers, .z = 0, .x_size = 64, .y_size = layers, .z_size = 64};
    SeedQuestion asked{.box = box,
                       .floor = {},
                       .budget = MismatchesAtMost{0},
                       .seeds = {planted - (1 << 23), planted + (1 << 23) - 1}};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (const bool bedrock : floor_pattern(vossel::OverworldBedrock(planted), box)) {
        const double draw = share(random);
        if (draw < misread) {
            asked.floor.cells.push_back(bedrock ? Cell::clear : Cell::bedrock);
            ++asked.budget.value;
        } else if (draw < misread + unknown) {
            asked.floor.cells.push_back(Cell::unknown);
        } else {
            asked.floor.cells.push_back(bedrock ? Cell::bedrock : Cell::clear);
        }
    }
    return asked;
}

// Searches the question's range on `threads` threads with `kernels`, and
// reports seeds a second and the seeds found.
void run_seeds(benchmark::State& state, const SeedQuestion& asked,
               const seeds::SeedKernelSet& kernels, unsigned threads) {
    const seeds::SeedCells cells = seeds::prepare_seed_cells(asked);
    std::int64_t found = 0;
    const SeedSink count = [&](const SeedMatch&) {
        ++found;
    };
    const SeedSearchOptions options;
    for (auto _ : state) {
        found = 0;
        seeds::SeedScheduler(
            asked.seeds, seeds::block_seeds, threads,
            [&](std::uint64_t first, std::uint64_t seeds, std::vector<SeedMatch>& out) {
                kernels.search_block(cells, first, seeds, out);
            },
            count, options)
            .run();
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["rounds"] = static_cast<double>(cells.round_ends.size());
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(seed_count(asked.seeds)));
}

void prepare_seeds(benchmark::State& state, const SeedQuestion& asked) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(seeds::prepare_seed_cells(asked));
    }
}

void readable_seeds(benchmark::State& state) {
    SeedQuestion asked = question(1, 0, 0);
    asked.seeds = {planted - 2048, planted + 2047};
    SeedSearchOptions options;
    options.engine = SeedEngine::readable;
    for (auto _ : state) {
        search_seeds(
            asked, [](const SeedMatch&) {}, options);
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(seed_count(asked.seeds)));
}

void every_32_bit_seed(benchmark::State& state) {
    SeedQuestion asked = question(4, 0, 0);
    asked.seeds = quorrin::every_32_bit_seed;
    std::int64_t found = 0;
    SeedSearchOptions options;
    options.threads = 2;
    for (auto _ : state) {
        found = 0;
        search_seeds(
            asked, [&](const SeedMatch&) { ++found; }, options);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(seed_count(asked.seeds)));
}

const bool registered = [] {
    struct Floor {
        const char* name;
        SeedQuestion asked;
    };
    static const std::vector<Floor> floors{
        {"square_60", question(1, 0, 0)},
        {"layers_4", question(4, 0, 0)},
        {"square_60_blurred", question(1, 0.03, 0.1)},
        {"layers_4_blurred", question(4, 0.03, 0.1)},
    };
    for (const Floor& floor : floors) {
        benchmark::RegisterBenchmark((std::string("seeds_prepare/") + floor.name).c_str(),
                                     prepare_seeds, floor.asked)
            ->Unit(benchmark::kMillisecond);
        for (const seeds::SeedKernelSet& kernels : seeds::all_seed_kernel_sets()) {
            if (!kernels.supported()) {
                continue;
            }
            for (const unsigned threads : {1U, 2U}) {
                const std::string name = std::string("seeds/") + floor.name + "/" +
                                         std::string(kernels.name) +
                                         "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), run_seeds, floor.asked, kernels, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::RegisterBenchmark("seeds_readable/square_60", readable_seeds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("every_32_bit_seed/layers_4/threads:2", every_32_bit_seed)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace quorrin
