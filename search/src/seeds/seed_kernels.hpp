#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorrin/seeds.hpp"
#include "seeds/seed_cells.hpp"

// The hot loops of the fast seed search, one set per instruction set. Every
// set is the same source (seeds/seed_kernel.inc) compiled for its
// instruction set, which the compiler vectorises across seeds; the sets
// differ in speed only, and the tests hold each to the floor library's own
// generator.
namespace quorrin::seeds {

// The seeds a kernel takes at once.
inline constexpr std::size_t block_seeds = 256;

// The deriver states (high, low) of the `count` seeds first, first + 1, ...
// (mod 2^64), as OverworldBedrock makes them: high[i] and low[i] for seed
// first + i. count is at most block_seeds.
using DeriveStates = void (*)(std::uint64_t first, std::size_t count, std::uint64_t* high,
                              std::uint64_t* low);

// Appends to `out`, in ascending order, the seeds among the `count` seeds
// first, first + 1, ... (mod 2^64, read as signed) whose mismatches on
// `cells` are at most cells.budget, with those mismatches and the settled
// ones: a seed's count over every known cell. count is at most block_seeds.
using SearchBlock = void (*)(const SeedCells& cells, std::uint64_t first, std::size_t count,
                             std::vector<SeedMatch>& out);

void derive_states_baseline(std::uint64_t first, std::size_t count, std::uint64_t* high,
                            std::uint64_t* low);
void derive_states_avx2(std::uint64_t first, std::size_t count, std::uint64_t* high,
                        std::uint64_t* low);
void derive_states_avx512(std::uint64_t first, std::size_t count, std::uint64_t* high,
                          std::uint64_t* low);
void search_block_baseline(const SeedCells& cells, std::uint64_t first, std::size_t count,
                           std::vector<SeedMatch>& out);
void search_block_avx2(const SeedCells& cells, std::uint64_t first, std::size_t count,
                       std::vector<SeedMatch>& out);
void search_block_avx512(const SeedCells& cells, std::uint64_t first, std::size_t count,
                         std::vector<SeedMatch>& out);

// One instruction set's kernels: `baseline` is the build's own target (SSE2
// on x86-64, NEON on aarch64), which every machine the build runs on has.
struct SeedKernelSet {
    std::string_view name;
    bool (*supported)();  // whether this CPU and its OS run them
    DeriveStates derive_states;
    SearchBlock search_block;
};

// Every seed kernel set of this build, fastest first; the last (baseline)
// runs everywhere.
std::span<const SeedKernelSet> all_seed_kernel_sets();

// The environment variable that forces a seed kernel set by name
// (`baseline`, `avx2`, `avx512`), for tests and benchmarks.
inline constexpr const char* seed_kernels_variable = "QUORRIN_SEED_KERNELS";

// The set named `requested`, or the fastest this machine supports when
// `requested` is null or empty. Throws std::invalid_argument, naming the sets
// it runs, when the name is no set of this build or one this machine cannot
// run.
const SeedKernelSet& choose_seed_kernel_set(const char* requested);

// The set the seed searches run: choose_seed_kernel_set of
// QUORRIN_SEED_KERNELS, read once, at the first search. Throws as
// choose_seed_kernel_set does.
const SeedKernelSet& best_seed_kernel_set();

}  // namespace quorrin::seeds
