// Recovery on planted worlds: the patches docs/performance.md keeps figures
// for, each over the same five worlds (seeds 1001 to 1005, their states as
// the worlds derive them), on one thread and two.
//   recovery/<patch>/best/threads:T: BestClass, the descent alone;
//   recovery/<patch>/fewest/threads:T: FewestMismatches, the descent and the
//     count of every class that ties.
// Each of three iterations recovers all five worlds. Counters, over the
// five: median_s and max_s a world (each world's fastest of the three),
// median_cpu_s and max_cpu_s the same in processor time of the whole process
// (all its threads), which a loaded machine inflates less; nodes (median); classes
// (median class count); pinned (median bits pinned); far_wrong and
// far_unknown, the cells of a far 256 x 256 patch of layer -60 that the
// first class's predicted floor states unlike the world's own floor (most
// over the five: the class fits the patch as well as the world's state does,
// but need not hold it) and leaves unknown (median); peak_rss_mb, the process's
// peak so far (run one benchmark a process to read it for that one).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "quorrin/recovery.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin {
namespace {

struct Patch {
    const char* name;
    CellBox box;
    double wrong_share;
    double unknown_share;
};

const Patch patches[] = {
    {"32x32_y-60", {0, -60, 0, 32, 1, 32}, 0.0, 0.0},
    {"64x64_y-60", {0, -60, 0, 64, 1, 64}, 0.0, 0.0},
    {"256x256_y-60", {0, -60, 0, 256, 1, 256}, 0.0, 0.0},
    {"64x64x4_y-63..-60", {0, -63, 0, 64, 4, 64}, 0.0, 0.0},
    {"64x64x4_misread3_unknown10", {0, -63, 0, 64, 4, 64}, 0.03, 0.1},
};

constexpr std::uint64_t first_world = 1001;
constexpr std::size_t worlds = 5;
const CellBox far_patch{100'000, -60, -100'000, 256, 1, 256};

struct World {
    vossel::Xrng state;
    Recovery recovery;
    vossel::FloorPattern far_floor;
};

World planted(const Patch& patch, std::uint64_t seed) {
    const vossel::OverworldBedrock world(seed);
    World planted{world.xr, {.box = patch.box, .floor = {}, .budget = BestClass{}}, {}};
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const bool bedrock : floor_pattern(world, patch.box)) {
        const double draw = uniform(random);
        Cell cell = bedrock ? Cell::bedrock : Cell::clear;
        if (draw < patch.unknown_share) {
            cell = Cell::unknown;
        } else if (draw < patch.unknown_share + patch.wrong_share) {
            cell = bedrock ? Cell::clear : Cell::bedrock;
        }
        planted.recovery.floor.cells.push_back(cell);
    }
    planted.far_floor = floor_pattern(world, far_patch);
    return planted;
}

template <class T>
double median(std::vector<T> values) {
    std::ranges::sort(values);
    return static_cast<double>(values[values.size() / 2]);
}

void recovery(benchmark::State& state, const Patch& patch, bool fewest) {
    std::vector<World> planted_worlds;
    for (std::size_t w = 0; w < worlds; ++w) {
        planted_worlds.push_back(planted(patch, first_world + w));
        if (fewest) {
            planted_worlds.back().recovery.budget = FewestMismatches{};
        }
        planted_worlds.back().recovery.max_classes = 1;
    }
    RecoveryOptions options;
    options.threads = static_cast<unsigned>(state.range(0));
    std::vector<double> seconds(worlds, 1e300);
    std::vector<double> cpu_seconds(worlds, 1e300);
    std::vector<std::uint64_t> nodes(worlds);
    std::vector<std::uint64_t> classes(worlds);
    std::vector<double> pinned(worlds);
    std::vector<RecoveryResult> results(worlds);
    for (auto _ : state) {
        for (std::size_t w = 0; w < worlds; ++w) {
            const auto start = std::chrono::steady_clock::now();
            const std::clock_t cpu_start = std::clock();
            results[w] = recover(planted_worlds[w].recovery, options);
            cpu_seconds[w] = std::min(
                cpu_seconds[w], static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
            seconds[w] = std::min(
                seconds[w],
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::vector<std::int64_t> wrong(worlds);
    std::vector<std::int64_t> unknown(worlds);
    for (std::size_t w = 0; w < worlds; ++w) {
        nodes[w] = results[w].nodes;
        classes[w] = results[w].class_count;
        pinned[w] = results[w].pinned_bits;
        const std::vector<Cell> predicted =
            predict_floor(results[w].classes.front().states, far_patch);
        for (std::size_t i = 0; i < predicted.size(); ++i) {
            if (predicted[i] == Cell::unknown) {
                ++unknown[w];
            } else {
                wrong[w] += (predicted[i] == Cell::bedrock) != planted_worlds[w].far_floor[i];
            }
        }
    }
    state.counters["median_s"] = median(seconds);
    state.counters["max_s"] = std::ranges::max(seconds);
    state.counters["median_cpu_s"] = median(cpu_seconds);
    state.counters["max_cpu_s"] = std::ranges::max(cpu_seconds);
    state.counters["nodes"] = median(nodes);
    state.counters["classes"] = median(classes);
    state.counters["pinned"] = median(pinned);
    state.counters["far_wrong"] = static_cast<double>(std::ranges::max(wrong));
    state.counters["far_unknown"] = median(unknown);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const bool registered = [] {
    for (const Patch& patch : patches) {
        for (const bool fewest : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("recovery/") + patch.name + (fewest ? "/fewest" : "/best")).c_str(),
                [&patch, fewest](benchmark::State& state) { recovery(state, patch, fewest); })
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    return true;
}();

}  // namespace
}  // namespace quorrin
