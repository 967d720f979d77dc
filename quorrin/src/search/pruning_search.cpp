#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "search/cell_table.hpp"
#include "search/engines.hpp"

namespace quorrin {
namespace {

constexpr std::size_t group_count = 3;

// One bit group within a node: its values are `prefix` followed by
// `free_bits` bits that take every value.
struct GroupRange {
    std::uint64_t prefix = 0;
    unsigned free_bits = 0;
};
using Groups = std::array<GroupRange, group_count>;

// The narrowest span t_max - t_min that decide_cell can meet for a node: its
// free bits alone widen the span this much, whatever the cell.
std::uint64_t narrowest_span(const NodeBox& node) {
    using namespace bound;
    return (((node.high_free & low_47_bits) + (node.low_free & low_47_bits)) >> 23U) +
           (node.low_free >> 40U) + 1;
}

// Whether a node's bound, at its narrowest, can decide enough of the cells to
// repay scanning them. A span of width w decides the cells whose draw ranges
// fall wholly below the cutoff or wholly between it and 2^24: for evenly
// spread draws, a share of (cutoff - w) + (2^24 - cutoff - w), over 2^24. A
// node whose share is below a third passes its cells to its children
// unscanned: with their narrower bounds they decide more and drop sooner than
// the node's own scan would. (On the full search, scanning every node that can
// decide anything at all took 16 ms in place of 9.)
bool worth_scanning(std::uint64_t narrowest, std::uint32_t cutoff) {
    const auto width = static_cast<std::int64_t>(narrowest);
    const std::int64_t below = std::max<std::int64_t>(0, std::int64_t{cutoff} - width);
    const std::int64_t above =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(bound::draw_mask + 1 - cutoff) - width);
    return 3 * (below + above) >= static_cast<std::int64_t>(bound::draw_mask + 1);
}

// One block of memory for every column of a search. A full search touches a
// few megabytes of columns once; faulted in 4 KiB at a time, that took about a
// quarter of a run here, so the block is aligned and offered to the kernel for
// huge pages (which it may decline: nothing else changes).
class ColumnMemory {
public:
    explicit ColumnMemory(std::size_t words)
        : bytes_((words * sizeof(std::uint32_t) + huge_page - 1) / huge_page * huge_page),
          // Through operator new like any other memory, so that running out
          // is reported the same way.
          words_(static_cast<std::uint32_t*>(::operator new (bytes_, std::align_val_t{huge_page}))),
          capacity_(words) {
        ::madvise(words_, bytes_, MADV_HUGEPAGE);
    }
    ColumnMemory(const ColumnMemory&) = delete;
    ColumnMemory& operator=(const ColumnMemory&) = delete;
    ~ColumnMemory() { ::operator delete (words_, std::align_val_t{huge_page}); }

    // The words `take` hands out for a column of `words` words: whole cache
    // lines, so that no two columns share one.
    static std::size_t room_for(std::size_t words) { return (words + 15) / 16 * 16; }

    // A column of `words` words not handed out before.
    std::uint32_t* take(std::size_t words) {
        const std::size_t room = room_for(words);
        if (room > capacity_ - used_) {
            throw std::logic_error("column memory exhausted");
        }
        std::uint32_t* column = words_ + used_;
        used_ += room;
        return column;
    }

private:
    static constexpr std::size_t huge_page = std::size_t{2} << 20U;

    std::size_t bytes_;
    std::uint32_t* words_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// The cells of one side in the columns a node scan reads, with room for what
// a scan may write past the end.
struct ColumnStore {
    ColumnStore(ColumnMemory& memory, std::size_t size)
        : middle(memory.take(size + kernels::output_slack)),
          top(memory.take(size + kernels::output_slack)),
          index(memory.take(size + kernels::output_slack)) {}

    static std::size_t room_for(std::size_t size) {
        return 3 * ColumnMemory::room_for(size + kernels::output_slack);
    }

    [[nodiscard]] kernels::Columns columns(std::size_t start) const {
        return {middle + start, top + start, index + start};
    }
    [[nodiscard]] kernels::ColumnsView view(std::size_t start, std::size_t size) const {
        return {middle + start, top + start, index + start, size};
    }

    std::uint32_t* middle;
    std::uint32_t* top;
    std::uint32_t* index;
};

// A side's hashes as columns, in table order.
ColumnStore columns_of(ColumnMemory& memory, std::span<const std::uint64_t> hashes) {
    ColumnStore store(memory, hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        store.middle[i] = kernels::middle_of(hashes[i]);
        store.top[i] = kernels::top_of(hashes[i]);
        store.index[i] = static_cast<std::uint32_t>(i);
    }
    return store;
}

class PruningSearch {
public:
    PruningSearch(const SearchConfig& config, const vossel::FloorPattern& reference,
                  const kernels::KernelSet& kernels, PruningStats& stats)
        : config_(config),
          table_(make_cell_table(config, reference)),
          limit_(mismatch_limit(table_.size(), config.threshold)),
          bits_(static_cast<unsigned>(config.bruteforce_bit_count)),
          kernels_(kernels),
          stats_(stats),
          memory_(ColumnStore::room_for(table_.bedrock.size()) +
                  ColumnStore::room_for(table_.clear.size()) +
                  ColumnStore::room_for(scratch_size(table_.bedrock.size())) +
                  ColumnStore::room_for(scratch_size(table_.clear.size()))),
          root_bedrock_(columns_of(memory_, table_.bedrock)),
          root_clear_(columns_of(memory_, table_.clear)),
          scratch_bedrock_(memory_, scratch_size(table_.bedrock.size())),
          scratch_clear_(memory_, scratch_size(table_.clear.size())) {}

    std::vector<Match> run() {
        if (limit_ < 0) {
            return {};
        }
        Groups root;
        root.fill(GroupRange{0, bits_});
        const kernels::NodeCells cells{root_bedrock_.view(0, table_.bedrock.size()),
                                       root_clear_.view(0, table_.clear.size())};
        visit(root, cells, 0, {0, 0});
        std::ranges::sort(matches_, {}, &Match::counter);
        return std::move(matches_);
    }

private:
    // Along any path from the root, each scan keeps at most the cells it was
    // given: the scratch holds a root's worth of cells per level.
    [[nodiscard]] std::size_t scratch_size(std::size_t root_cells) const {
        return root_cells * group_count * bits_;
    }

    // Where in the scratch columns a node writes the cells it leaves
    // undecided: just past its own input, which its ancestors wrote. Its
    // children write past that, so the scratch is used like a stack and
    // siblings reuse the same memory.
    struct ScratchTop {
        std::size_t bedrock = 0;
        std::size_t clear = 0;
    };

    // The counter of the node's fixed bits (its prefixes, free bits 0), or
    // with `free_bits_set` the counter that has only its free bits set.
    [[nodiscard]] std::uint64_t counter_with(const Groups& groups, bool free_bits_set) const {
        std::uint64_t counter = 0;
        for (std::size_t g = 0; g < group_count; ++g) {
            const std::uint64_t free_mask = (std::uint64_t{1} << groups[g].free_bits) - 1;
            const std::uint64_t value =
                free_bits_set ? free_mask : groups[g].prefix << groups[g].free_bits;
            counter |= value << (g * bits_);
        }
        return counter;
    }

    // The candidate states of a node, placed as candidate_state places them.
    [[nodiscard]] NodeBox box_of(const Groups& groups) const {
        const vossel::Xrng fixed = candidate_state(config_, counter_with(groups, false));
        const vossel::Xrng free = candidate_state(config_, counter_with(groups, true));
        return NodeBox{fixed.low, free.low, fixed.high, free.high};
    }

    // `cells` are those the node's ancestors left undecided, and `inherited`
    // the mismatches they decided for all of the node's candidates.
    void visit(const Groups& groups, const kernels::NodeCells& cells, std::int64_t inherited,
               ScratchTop scratch) {
        const NodeBox node = box_of(groups);
        const auto widest = std::ranges::max_element(groups, {}, &GroupRange::free_bits);
        if (widest->free_bits == 0) {
            count_candidate(groups, node, cells, inherited);
            return;
        }
        kernels::NodeCells undecided = cells;
        std::int64_t mismatches = inherited;
        if (!worth_scanning(narrowest_span(node), table_.cutoff)) {
            ++stats_.nodes_passed;
        } else {
            stats_.cells_scanned +=
                static_cast<std::int64_t>(cells.bedrock.size + cells.clear.size);
            const kernels::ScanResult scan = kernels_.scan_node(
                table_.cells(), cells, node, table_.cutoff, limit_ - inherited,
                {scratch_bedrock_.columns(scratch.bedrock), scratch_clear_.columns(scratch.clear)});
            mismatches += scan.sure_mismatches;
            if (mismatches > limit_) {
                ++stats_.nodes_dropped;
                return;
            }
            ++stats_.nodes_scanned;
            undecided = {scratch_bedrock_.view(scratch.bedrock, scan.bedrock_left),
                         scratch_clear_.view(scratch.clear, scan.clear_left)};
            scratch.bedrock += scan.bedrock_left;
            scratch.clear += scan.clear_left;
        }
        // Split the group with the most free bits, keeping the groups balanced.
        const auto split = static_cast<std::size_t>(widest - groups.begin());
        for (std::uint64_t bit = 0; bit < 2; ++bit) {
            Groups child = groups;
            child[split].prefix = (child[split].prefix << 1U) | bit;
            --child[split].free_bits;
            visit(child, undecided, mismatches, scratch);
        }
    }

    void count_candidate(const Groups& groups, const NodeBox& node, const kernels::NodeCells& cells,
                         std::int64_t inherited) {
        ++stats_.candidates_counted;
        stats_.cells_counted += static_cast<std::int64_t>(cells.bedrock.size + cells.clear.size);
        const auto gather = [](std::span<const std::uint64_t> hashes,
                               const kernels::ColumnsView& in, std::vector<std::uint64_t>& out) {
            out.clear();
            for (std::size_t i = 0; i < in.size; ++i) {
                out.push_back(hashes[in.index[i]]);
            }
            return std::span<const std::uint64_t>(out);
        };
        const kernels::CellSpan left{gather(table_.bedrock, cells.bedrock, leaf_bedrock_),
                                     gather(table_.clear, cells.clear, leaf_clear_)};
        const vossel::Xrng state{node.high_fixed, node.low_fixed};
        const std::int64_t mismatches =
            inherited + kernels_.count_mismatches(left, state, table_.cutoff, limit_ - inherited);
        if (mismatches <= limit_) {
            matches_.push_back(Match{counter_with(groups, false), state,
                                     similarity_of(table_.size(), mismatches)});
        }
    }

    const SearchConfig config_;
    const CellTable table_;
    const std::int64_t limit_;
    const unsigned bits_;
    const kernels::KernelSet& kernels_;
    PruningStats& stats_;
    ColumnMemory memory_;
    const ColumnStore root_bedrock_;
    const ColumnStore root_clear_;
    const ColumnStore scratch_bedrock_;
    const ColumnStore scratch_clear_;
    std::vector<std::uint64_t> leaf_bedrock_;
    std::vector<std::uint64_t> leaf_clear_;
    std::vector<Match> matches_;
};

}  // namespace

void search_pruning(const SearchConfig& config, const vossel::FloorPattern& reference,
                    const MatchSink& sink, const kernels::KernelSet& kernels, PruningStats* stats) {
    assert(within_design(config));
    PruningStats local_stats;
    PruningSearch search(config, reference, kernels, stats != nullptr ? *stats : local_stats);
    for (const Match& match : search.run()) {
        sink(match);
    }
}

}  // namespace quorrin
