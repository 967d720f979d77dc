#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "engines.hpp"
#include "pruning/column_layouts.hpp"
#include "pruning/column_stack.hpp"
#include "pruning/scan_policy.hpp"
#include "pruning/sort_by_candidate.hpp"

namespace quorrin {
namespace {

using pruning::ColumnStack;
using pruning::narrowest_span;
using pruning::NarrowLayout;
using pruning::ScanRecords;
using pruning::sort_by_candidate;
using pruning::WideLayout;
using pruning::worth_scanning;

// One bit group within a node: its values are `prefix` followed by
// `free_bits` bits that take every value.
struct GroupRange {
    std::uint64_t prefix = 0;
    unsigned free_bits = 0;
};

struct Groups {
    std::array<GroupRange, max_groups> at{};
    std::size_t count = 0;

    [[nodiscard]] std::span<const GroupRange> ranges() const { return {at.data(), count}; }
    [[nodiscard]] std::span<GroupRange> ranges() { return {at.data(), count}; }
};

// A side's cells, or a run of at most max_side_cells of them: the unit a
// node scan works on.
struct CellRun {
    const Side* side = nullptr;
    std::span<const std::uint64_t> hashes;
};

}  // namespace

// A pruning engine's search of its question on one layout of columns
// (pruning::WideLayout or pruning::NarrowLayout), a block at a time.
template <class Layout>
class PruningSearch {
    using View = typename Layout::View;

public:
    PruningSearch(const Question& question, const kernels::KernelSet& kernels, PruningStats& stats)
        : question_(question),
          scan_side_(Layout::scan_of(question, kernels)),
          count_side_(kernels.count_side),
          stats_(stats),
          stack_(question.memory.get(), question.column_room_bytes),
          records_(bits_of(question)) {
        unsigned offset = 0;
        for (const BitGroup& group : question.groups) {
            offsets_.push_back(offset);
            offset += group.width;
        }
        total_bits_ = offset;
        for (const Side& side : question.sides) {
            for (std::size_t first = 0; first < side.hashes.size();
                 first += kernels::max_side_cells) {
                cell_runs_.push_back(
                    {&side, side.hashes.subspan(first, std::min(kernels::max_side_cells,
                                                                side.hashes.size() - first))});
            }
        }
        // The root's cells are read from the hashes until a scan leaves some
        // undecided.
        for (const CellRun& run : cell_runs_) {
            root_views_.push_back(View::whole_side(run.hashes.size()));
        }
        // The views of the cells that the node at each depth leaves
        // undecided, one per cell run.
        left_views_.resize((total_bits_ + 1) * cell_runs_.size());
        open_sibling_.resize(total_bits_ + 1);
        path_bits_.resize(total_bits_ + 1);
    }

    PruningSearch(const PruningSearch&) = delete;
    PruningSearch& operator=(const PruningSearch&) = delete;

    // Searches the candidates of `subtree` (no deeper than `free_bits`)
    // among those whose candidates share their top bits with `first`, all but
    // the lowest `free_bits`, and hands the matches to `sink` in ascending
    // candidate order.
    void run_block(std::uint64_t first, unsigned free_bits, Subtree subtree, const FoundSink& sink,
                   ThreadProgress& steps, const WorkSharing* sharing) {
        steps_ = &steps;
        subtree_ = subtree;
        sharing_ = sharing;
        block_ = {first, first + (std::uint64_t{1} << free_bits)};
        block_level_ = total_bits_ - free_bits;
        records_.start_block(block_level_);
        std::ranges::fill(open_sibling_, 0);
        // From the bottom of the stack, also after a block that stopped
        // half way with TooManyMatches.
        stack_.release({});
        if (question_.settled_mismatches > question_.current_limit()) {
            steps_->step(std::uint64_t{1} << (free_bits - subtree.depth));
            return;
        }
        Groups root;
        root.count = question_.groups.size();
        for (std::size_t g = 0; g < root.count; ++g) {
            const unsigned width = question_.groups[g].width;
            const unsigned free =
                std::clamp(free_bits, offsets_[g], offsets_[g] + width) - offsets_[g];
            root.at[g] = {mask(first >> (offsets_[g] + free), width - free), free};
        }
        found_.clear();
        visit(root, box_of(root), {root_views_, question_.settled_mismatches, records_.never()}, 0);
        sort_by_candidate(found_, sorting_);
        sink(std::span<const FoundMatch>(found_.data(), found_.size()));
        // A block whose matches took a page block gives it back, so that a
        // thread keeps no more than kept_room_bytes between blocks and the
        // memory a search keeps does not grow with its threads.
        if (found_.capacity() * sizeof(FoundMatch) > kept_room_bytes) {
            PageArray<FoundMatch>().swap(found_);
            PageArray<FoundMatch>().swap(sorting_);
        }
    }

private:
    static unsigned bits_of(const Question& question) {
        unsigned bits = 0;
        for (const BitGroup& group : question.groups) {
            bits += group.width;
        }
        return bits;
    }

    static std::uint64_t mask(std::uint64_t value, unsigned bits) {
        return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
    }

    // The candidate of the node's fixed bits (its prefixes, free bits 0), or
    // with `free_bits_set` the candidate that has only its free bits set.
    [[nodiscard]] std::uint64_t candidate_with(const Groups& groups, bool free_bits_set) const {
        std::uint64_t candidate = 0;
        for (std::size_t g = 0; g < groups.count; ++g) {
            const GroupRange& range = groups.at[g];
            const std::uint64_t free_mask = (std::uint64_t{1} << range.free_bits) - 1;
            const std::uint64_t value = free_bits_set ? free_mask : range.prefix << range.free_bits;
            candidate |= value << offsets_[g];
        }
        return candidate;
    }

    // The candidate states of a node, placed as candidate_state places them.
    [[nodiscard]] NodeBox box_of(const Groups& groups) const {
        const vossel::Xrng fixed = candidate_state(question_.groups, candidate_with(groups, false));
        const vossel::Xrng free = candidate_state(question_.groups, candidate_with(groups, true));
        return NodeBox{fixed.low, free.low, fixed.high, free.high};
    }

    // The child of `node` whose group `split` takes `bit` as its highest free
    // bit: box_of(child) from its parent's box.
    [[nodiscard]] NodeBox child_box(NodeBox node, const Groups& groups, std::size_t split,
                                    std::uint64_t bit) const {
        const BitGroup& group = question_.groups[split];
        const std::uint64_t place = std::uint64_t{1}
                                    << (group.lowest_bit + groups.at[split].free_bits - 1);
        std::uint64_t& free = group.word == Word::low ? node.low_free : node.high_free;
        std::uint64_t& fixed = group.word == Word::low ? node.low_fixed : node.high_fixed;
        free &= ~place;
        fixed |= bit * place;
        return node;
    }

    // What a node hands its children: the cells its ancestors and itself
    // left undecided, one view per cell run, last scanned by the node at
    // depth `scanned_at` (ScanRecords::never() for none), and the mismatches
    // they decided for all of its candidates.
    struct Undecided {
        std::span<const View> cells;
        std::int64_t mismatches = 0;
        std::size_t scanned_at = 0;
    };

    // Searches the node of `groups` at `depth`, given what its parent left
    // undecided. Its children take turns in `groups`.
    void visit(Groups& groups, const NodeBox& node, const Undecided& from_parent,
               std::size_t depth) {
        const std::size_t widest = widest_group(groups);
        if (groups.at[widest].free_bits == 0) {
            count_single_candidate(groups, node, from_parent);
            return;
        }
        give_away_work_if_wanted(depth);
        const ColumnStack::Mark mark = stack_.mark();
        Undecided undecided = from_parent;
        if (!should_scan(node, depth, from_parent.scanned_at)) {
            ++stats_.nodes_passed;
        } else if (!columns_fit(node, from_parent.cells)) {
            ++stats_.nodes_without_room;
        } else if (!scan(node, depth, undecided)) {
            stack_.release(mark);
            drop(groups, depth);
            return;
        }
        split(groups, node, widest, undecided, depth);
        stack_.release(mark);
    }

    // The group with the most free bits, first of the widest: the one a node
    // splits, keeping the groups balanced.
    static std::size_t widest_group(const Groups& groups) {
        const auto ranges = groups.ranges();
        return static_cast<std::size_t>(
            std::ranges::max_element(ranges, {}, &GroupRange::free_bits) - ranges.begin());
    }

    // Whether the node scans its cells: its bound, at its narrowest, is worth
    // scanning some side with, and scans at its depth are likely to repay.
    [[nodiscard]] bool should_scan(const NodeBox& node, std::size_t depth, std::size_t scanned_at) {
        const std::uint64_t narrowest = narrowest_span(node);
        return std::ranges::any_of(
                   question_.sides,
                   [&](const Side& side) { return worth_scanning(narrowest, side.cutoff); }) &&
               records_.likely_to_repay(depth, scanned_at);
    }

    // Whether the columns a scan of `cells` takes fit on the stack, taken
    // whole for every run the node's bound is worth scanning. A node whose
    // columns do not fit passes its cells to its children unscanned, as one
    // whose bound is too wide does: it changes the work, never a result, and
    // keeps the memory of a thread's columns within its room on any box.
    [[nodiscard]] bool columns_fit(const NodeBox& node, std::span<const View> cells) const {
        const std::uint64_t narrowest = narrowest_span(node);
        std::size_t words = 0;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            if (worth_scanning(narrowest, cell_runs_[r].side->cutoff)) {
                words += Layout::words_of(cells[r].size);
            }
        }
        return stack_.fits(words);
    }

    // Applies the node's bound to the cells of `undecided`, run by run, for
    // the sides it is worth scanning: adds the cells it decides against the
    // reference to the mismatches, and leaves in `undecided` the cells it
    // does not decide, in columns taken from the stack. False, with the
    // columns not given back, once the mismatches pass the limit: the node
    // is to be dropped. The limit is read once for the whole scan.
    [[nodiscard]] bool scan(const NodeBox& node, std::size_t depth, Undecided& undecided) {
        ScanRecords::Record& record = records_.of(depth, undecided.scanned_at);
        ++record.scans;
        const std::uint64_t narrowest = narrowest_span(node);
        const std::int64_t limit = question_.current_limit();
        const std::span<const View> cells = undecided.cells;
        const std::span<View> left(left_views_.data() + depth * cell_runs_.size(),
                                   cell_runs_.size());
        for (std::size_t r = 0; r < cells.size(); ++r) {
            const Side& side = *cell_runs_[r].side;
            if (!worth_scanning(narrowest, side.cutoff)) {
                left[r] = cells[r];
                continue;
            }
            stats_.cells_scanned += static_cast<std::int64_t>(cells[r].size);
            record.cells += static_cast<std::int64_t>(cells[r].size);
            const typename Layout::Out out = Layout::take(stack_, cells[r].size);
            const kernels::ScanResult scanned =
                scan_side_(cell_runs_[r].hashes, cells[r], node, side.cutoff,
                           side.reference_bedrock, undecided.mismatches, limit, out);
            undecided.mismatches = scanned.mismatches;
            if (scanned.mismatches > limit) {
                for (std::size_t rest = r; rest < cells.size(); ++rest) {
                    record.decided += static_cast<std::int64_t>(cells[rest].size);
                }
                return false;
            }
            left[r] = Layout::shrink(stack_, out, cells[r].size, scanned.left);
            record.decided += static_cast<std::int64_t>(cells[r].size - scanned.left);
        }
        ++stats_.nodes_scanned;
        undecided.cells = left;
        undecided.scanned_at = depth;
        return true;
    }

    // Drops the node of `groups` at `depth` with all its candidates in the
    // subtree searched.
    void drop(const Groups& groups, std::size_t depth) {
        ++stats_.nodes_dropped;
        advance(candidates_of(groups) >> splits_to_subtree(depth));
    }

    // Splits group `split` of the node on its highest free bit and searches
    // the children that lie in the subtree searched, the first child first.
    // Two single candidates share their cells' hashes, gathered once.
    void split(Groups& groups, const NodeBox& node, std::size_t split, const Undecided& undecided,
               std::size_t depth) {
        const bool last_split = candidates_of(groups) == 2;
        if (last_split) {
            gather(undecided.cells);
        }
        const GroupRange parent = groups.at[split];
        // The second child waits open until the first is done, and may be
        // given away meanwhile.
        const bool may_give = !last_split && splits_to_subtree(depth) == 0;
        for (std::uint64_t bit = 0; bit < 2; ++bit) {
            if (!on_path(depth, bit) || (bit == 1 && may_give && open_sibling_[depth] == 0)) {
                continue;
            }
            open_sibling_[depth] = static_cast<std::uint8_t>(may_give && bit == 0);
            path_bits_[depth] = bit;
            const NodeBox child_node = child_box(node, groups, split, bit);
            groups.at[split] = {(parent.prefix << 1U) | bit, parent.free_bits - 1};
            if (last_split) {
                count_candidate(groups, child_node, undecided.mismatches);
            } else {
                visit(groups, child_node, undecided, depth + 1);
            }
            groups.at[split] = parent;
        }
    }

    // The splits between a node at `depth` and the root of the subtree
    // searched, when the node is above it.
    [[nodiscard]] unsigned splits_to_subtree(std::size_t depth) const {
        return depth < subtree_.depth ? subtree_.depth - static_cast<unsigned>(depth) : 0;
    }
    // Whether the child `bit` of a node at `depth` leads to the subtree searched.
    [[nodiscard]] bool on_path(std::size_t depth, std::uint64_t bit) const {
        const unsigned splits = splits_to_subtree(depth);
        return splits == 0 || ((subtree_.path >> (splits - 1)) & 1U) == bit;
    }

    // When an idle thread wants work, gives it some.
    void give_away_work_if_wanted(std::size_t depth) {
        if (sharing_ != nullptr && sharing_->wanted->load(std::memory_order_relaxed)) {
            give_away_work(depth);
        }
    }

    // Gives away the open second child nearest the block's root, as the
    // subtree its path leads to, if it has enough candidates, to the thread
    // that asked first. `depth` is the node being visited.
    void give_away_work(std::size_t depth) {
        const auto open = std::find(open_sibling_.begin(),
                                    open_sibling_.begin() + static_cast<std::ptrdiff_t>(depth), 1);
        const auto at = static_cast<unsigned>(open - open_sibling_.begin());
        const unsigned block_bits = total_bits_ - block_level_;
        if (at == depth || block_bits - (at + 1) < sharing_->smallest_gift_bits ||
            !sharing_->wanted->exchange(false)) {
            return;
        }
        *open = 0;
        std::uint64_t path = subtree_.path;
        for (unsigned d = subtree_.depth; d < at; ++d) {
            path = (path << 1U) | path_bits_[d];
        }
        sharing_->give(block_, {at + 1, (path << 1U) | 1U});
    }

    // A node or candidate done, with the candidates it decided.
    void advance(std::uint64_t decided) { steps_->step(decided); }

    static std::uint64_t candidates_of(const Groups& groups) {
        unsigned free = 0;
        for (const GroupRange& range : groups.ranges()) {
            free += range.free_bits;
        }
        return std::uint64_t{1} << free;
    }

    // Gathers the full hashes of `cells`, one view after another, for
    // count_candidate.
    void gather(std::span<const View> cells) {
        leaf_ends_.clear();
        std::size_t total = 0;
        for (const View& view : cells) {
            total += view.size;
            leaf_ends_.push_back(total);
        }
        leaf_hashes_.resize(total);
        std::uint64_t* next = leaf_hashes_.data();
        for (std::size_t r = 0; r < cells.size(); ++r) {
            const View& view = cells[r];
            for (std::size_t i = 0; i < view.size; ++i) {
                *next++ = kernels::hash_of(cell_runs_[r].hashes, view, i);
            }
        }
    }

    // Counts the single candidate of `groups` exactly on the cells its
    // parent left undecided.
    void count_single_candidate(const Groups& groups, const NodeBox& node,
                                const Undecided& from_parent) {
        gather(from_parent.cells);
        count_candidate(groups, node, from_parent.mismatches);
    }

    // Counts the single candidate of `groups` exactly on the cells gathered
    // last.
    void count_candidate(const Groups& groups, const NodeBox& node, std::int64_t inherited) {
        ++stats_.candidates_counted;
        advance(1);
        const vossel::Xrng state{node.high_fixed, node.low_fixed};
        // Read once: the count is exact only up to the limit it was given.
        const std::int64_t limit = question_.current_limit();
        std::int64_t mismatches = inherited;
        std::size_t begin = 0;
        for (std::size_t r = 0; r < cell_runs_.size() && mismatches <= limit; ++r) {
            const Side& side = *cell_runs_[r].side;
            const std::span<const std::uint64_t> hashes(leaf_hashes_.data() + begin,
                                                        leaf_ends_[r] - begin);
            begin = leaf_ends_[r];
            stats_.cells_counted += static_cast<std::int64_t>(hashes.size());
            mismatches =
                count_side_(hashes, state, side.cutoff, side.reference_bedrock, mismatches, limit);
        }
        if (mismatches <= limit) {
            const FoundMatch found{candidate_with(groups, false), mismatches};
            if (question_.best) {
                // Kept there until the end of the search.
                question_.best->offer(found);
            } else {
                found_.push_back(found);
                steps_->kept();
            }
        }
    }

    static constexpr std::size_t kept_room_bytes = std::size_t{64} << 10U;

    const Question& question_;
    const typename Layout::Scan scan_side_;
    const kernels::CountSide count_side_;
    ThreadProgress* steps_ = nullptr;  // of the block being searched
    Subtree subtree_;                  // of the block being searched
    CandidateRange block_;             // the block being searched
    unsigned block_level_ = 0;         // the level of its root: the bits its candidates share
    const WorkSharing* sharing_ = nullptr;
    // For each depth of the path to the node visited: whether its second
    // child is still to come, and which child the path takes.
    std::vector<std::uint8_t> open_sibling_;
    std::vector<std::uint64_t> path_bits_;
    PruningStats& stats_;
    std::vector<unsigned> offsets_;  // each group's lowest bit in the candidate
    unsigned total_bits_ = 0;
    ColumnStack stack_;
    std::vector<CellRun> cell_runs_;
    std::vector<View> root_views_;
    std::vector<View> left_views_;
    std::vector<std::uint64_t> leaf_hashes_;  // the cells of the candidates counted next
    std::vector<std::size_t> leaf_ends_;      // where each view's hashes end in leaf_hashes_
    ScanRecords records_;
    PageArray<FoundMatch> found_;    // the matches of the block being searched, as found
    PageArray<FoundMatch> sorting_;  // room for sorting them
};

PruningEngine::PruningEngine(const Question& question, const kernels::KernelSet& kernels,
                             PruningStats* stats)
    : question_(&question) {
    PruningStats& counts = stats != nullptr ? *stats : own_stats_;
    // Narrow columns where the kernels have them and the groups fit columns.
    if (question.columns_fit && kernels.scan_narrow != nullptr) {
        narrow_ = std::make_unique<PruningSearch<NarrowLayout>>(question, kernels, counts);
    } else {
        wide_ = std::make_unique<PruningSearch<WideLayout>>(question, kernels, counts);
    }
}

PruningEngine::~PruningEngine() = default;

void PruningEngine::run(CandidateRange range, const MatchSink& sink, ThreadProgress& steps) {
    run(
        range, {},
        [&](std::span<const FoundMatch> block) {
            for (const FoundMatch found : block) {
                sink(match_of(*question_, found));
            }
        },
        steps);
}

void PruningEngine::run(CandidateRange range, Subtree subtree, const FoundSink& sink,
                        ThreadProgress& steps, const WorkSharing* sharing) {
    // The range as blocks of candidates that share all but their lowest bits,
    // each as large as its start and the range's end allow.
    std::uint64_t first = range.begin;
    while (first < range.end) {
        unsigned free_bits = first == 0 ? 64U : static_cast<unsigned>(std::countr_zero(first));
        while (free_bits > 0 &&
               (free_bits >= 64 || (std::uint64_t{1} << free_bits) > range.end - first)) {
            --free_bits;
        }
        // Path bits past the block's last split: only zeros lead into it.
        const unsigned depth = std::min(subtree.depth, free_bits);
        const unsigned past_splits = subtree.depth - depth;
        if (past_splits == 0 || subtree.path % (std::uint64_t{1} << past_splits) == 0) {
            const Subtree in_block{depth, subtree.path >> past_splits};
            if (narrow_ != nullptr) {
                narrow_->run_block(first, free_bits, in_block, sink, steps, sharing);
            } else {
                wide_->run_block(first, free_bits, in_block, sink, steps, sharing);
            }
        }
        first += std::uint64_t{1} << free_bits;
    }
    steps.finish();
}

void search_pruning(const Question& question, CandidateRange range, const MatchSink& sink,
                    ThreadProgress& steps, const kernels::KernelSet& kernels, PruningStats* stats) {
    PruningEngine(question, kernels, stats).run(range, sink, steps);
}

}  // namespace quorrin
