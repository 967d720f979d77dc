#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cell_decision.hpp"
#include "kernels/kernels.hpp"
#include "quorrin/request.hpp"

namespace quorrin {

// What a tally did, for the benchmarks: the cells its node scans read, and
// the cells it counted candidate by candidate (one for each candidate and
// cell).
struct TallyStats {
    std::int64_t nodes_scanned = 0;
    std::int64_t cells_scanned = 0;
    std::int64_t cells_tallied = 0;
};

// The count behind WrongCellCounts, with its kernel set given.
//
// The candidates of an add() are sorted by the bits that a pruning search
// splits on, in the order it splits them (the widest group's highest free bit
// first), so that every node of that search tree holds a stretch of them.
// Walking the tree over the candidates given, a node of k of them applies its
// bound (decide_cell) to the cells its parent left undecided: a cell it
// decides against the reference is wrong for all k, and gets k at once. The
// cells left undecided go to its children. A node of few candidates, or of
// one candidate state, counts them one by one on its undecided cells with the
// kernel set's tally_side. Each thread takes its own share of the cells, a
// part of every layer's, and walks the whole tree over them, so no two
// threads touch one count.
class WrongCellTally {
public:
    WrongCellTally(const Request& request, unsigned threads, const kernels::KernelSet& kernels);
    WrongCellTally(const WrongCellTally&) = delete;
    WrongCellTally& operator=(const WrongCellTally&) = delete;
    ~WrongCellTally();

    void add(std::span<const std::uint64_t> candidates);

    [[nodiscard]] std::uint64_t candidates() const { return candidates_; }
    [[nodiscard]] std::span<const std::uint64_t> wrong() const { return wrong_; }
    // The shares of the cells, one a thread.
    [[nodiscard]] std::size_t threads() const { return share_count_; }
    // What the tallies have done so far, over all threads.
    [[nodiscard]] TallyStats stats() const;

private:
    friend class ShareWalk;
    // A node of fewer candidates than this counts them one by one.
    static constexpr std::uint64_t tally_below = 16;

    // The key of `candidate`: its bits in the order the tree splits
    // them, the first split's the highest. And its inverse.
    [[nodiscard]] std::uint64_t key_of(std::uint64_t candidate) const;
    [[nodiscard]] std::uint64_t candidate_of_key(std::uint64_t key) const;
    // Lays out the cells the draws decide, and the threads' shares of them.
    void lay_out_cells();

    std::vector<BitGroup> groups_;
    CellBox box_;
    const kernels::KernelSet& kernels_;
    unsigned total_bits_ = 0;
    // For each depth of the tree, the candidate bit its nodes split on, and
    // where that bit lies in the state.
    std::vector<unsigned> split_bits_;
    std::vector<NodeBox> split_places_;
    NodeBox root_;
    std::vector<std::uint64_t> wrong_;
    // Until the first candidates come, the reference: the cells and shares
    // are laid out then, so that a count made before a search whose few
    // matches it is given at the end holds little while the search runs.
    std::vector<Cell> reference_;
    // Known cells that every candidate gets wrong: those of the layers that
    // are bedrock everywhere or nowhere, against the reference.
    std::vector<std::uint32_t> always_wrong_;
    // The other known cells, which the draws decide: by layer and reference
    // value, in pattern order within each.
    std::vector<std::uint32_t> decided_cells_;
    std::size_t decided_count_ = 0;
    std::size_t share_count_ = 1;
    std::vector<std::unique_ptr<class ShareWalk>> shares_;
    std::vector<std::uint64_t> keys_;  // of the candidates of the add() running
    std::uint64_t candidates_ = 0;
};

}  // namespace quorrin
