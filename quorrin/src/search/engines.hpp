#pragma once

#include <cstdint>

#include "search/kernels/kernels.hpp"
#include "search/search_config.hpp"

// Three ways to run one search, each reporting exactly the same matches in
// ascending counter order. `reference` is the floor pattern of the config's
// square that the candidates are compared with.
namespace quorrin {

// The literal search: for every candidate, its floor pattern from
// generate_range, compared with similarity_check. Readable and slow
// (microseconds per candidate); the yardstick of the other two.
void search_readable(const SearchConfig& config, const vossel::FloorPattern& reference,
                     const MatchSink& sink);

// Decides every candidate cell by cell from its two state words, and drops it
// the moment its mismatches pass the most a reported candidate may have.
void search_exhaustive(const SearchConfig& config, const vossel::FloorPattern& reference,
                       const MatchSink& sink,
                       const kernels::KernelSet& kernels = kernels::best_kernel_set());

// What a pruning search did, per kind of node.
struct PruningStats {
    std::int64_t nodes_passed = 0;        // bound too wide to decide enough cells: not scanned
    std::int64_t nodes_scanned = 0;       // scanned and split
    std::int64_t nodes_dropped = 0;       // scanned and dropped whole
    std::int64_t candidates_counted = 0;  // single candidates given an exact count
    std::int64_t cells_scanned = 0;       // cells the node bound was applied to
    std::int64_t cells_counted = 0;       // cells decided exactly for single candidates
};

// Decides whole groups of candidates at once: a node fixes the top bits of
// the three groups; cells that the node bound decides the same way for all its
// candidates are mismatches of all of them when they disagree with the
// reference. A node with too many sure mismatches is dropped whole, otherwise
// it splits; its children only look again at the cells it left undecided.
void search_pruning(const SearchConfig& config, const vossel::FloorPattern& reference,
                    const MatchSink& sink,
                    const kernels::KernelSet& kernels = kernels::best_kernel_set(),
                    PruningStats* stats = nullptr);

}  // namespace quorrin
