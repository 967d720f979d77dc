#include "wrong_cell_tally.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "pruning/scan_policy.hpp"
#include "quorrin/search.hpp"
#include "quorrin/wrong_cells.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace quorrin {
namespace {

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;
// The fewest cells whose floor the draws decide that a thread takes.
constexpr std::size_t thread_cells = std::size_t{1} << 14U;
// The cells a tally gathers at once: their hashes and counts stay in the
// processor's first caches while every candidate of a node is counted on them.
constexpr std::size_t gathered_cells = 2048;

// Cells of one layer with one reference value, or a stretch of them: a
// candidate's draw decides each.
struct CellRun {
    std::uint32_t cutoff = 0;
    bool reference_bedrock = false;
    std::span<const std::uint32_t> cells;  // each one's place in the box's pattern order
    std::vector<std::uint64_t> hashes;
    // The counts of an add() so far, one a cell, until they join the box's:
    // a stretch of the share's.
    std::uint64_t* wrong = nullptr;
};

// Some cells of a run: their places in it and their hashes, side by side, so
// that scans and counts read the hashes in order; without places, every cell
// of the run.
using RunCells = kernels::TallyCells;

}  // namespace

// One thread's share of the cells, and the walk of the tree over them.
class ShareWalk {
public:
    ShareWalk(const WrongCellTally& tally, std::vector<CellRun> runs)
        : tally_(tally), runs_(std::move(runs)) {
        std::size_t cells = 0;
        for (const CellRun& run : runs_) {
            cells += run.hashes.size();
        }
        counts_.resize(cells);
        std::size_t first = 0;
        for (CellRun& run : runs_) {
            run.wrong = counts_.data() + first;
            first += run.hashes.size();
        }
        // Room for the cells of twice the share: the undecided cells of the
        // scans on one path, which shrink by about half from one to the next
        // (see visit). A node whose cells do not fit passes them to its
        // children unscanned: slower, never different. Left unwritten until
        // used: a small answer's tree takes little of it.
        room_size_ = 2 * cells;
        room_at_ =
            std::make_unique_for_overwrite<std::uint32_t[]>(room_size_ + kernels::tally_scan_slack);
        room_hashes_ =
            std::make_unique_for_overwrite<std::uint64_t[]>(room_size_ + kernels::tally_scan_slack);
        kept_.resize((tally.total_bits_ + 1) * runs_.size());
        gathered_counts_.resize(gathered_cells);
        states_.reserve(WrongCellTally::tally_below);
    }

    // Adds what the candidates of `keys`, sorted, get wrong to `wrong`, the
    // box's counts, over this share's cells.
    void count(std::span<const std::uint64_t> keys, std::uint64_t* wrong) {
        keys_ = keys;
        std::vector<RunCells> all(runs_.size());
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            all[r] = {nullptr, runs_[r].hashes.data(), runs_[r].hashes.size()};
        }
        if (!keys.empty()) {
            visit(0, keys.size(), 0, tally_.root_, all, UINT64_MAX);
        }
        for (const CellRun& run : runs_) {
            for (std::size_t i = 0; i < run.cells.size(); ++i) {
                wrong[run.cells[i]] += run.wrong[i];
            }
        }
        std::ranges::fill(counts_, 0);
    }

    [[nodiscard]] const TallyStats& stats() const { return stats_; }

private:
    // The node at `depth` whose candidates are keys_[first, last), given the
    // cells its parent left undecided, last scanned by a node whose bound
    // spanned `scanned_span` at its narrowest (UINT64_MAX: never scanned).
    //
    // A node scans when its bound is worth scanning with and has narrowed to
    // at most half the span of the last scan: about every third level, where
    // each group has lost a bit since. So the undecided cells of the scans
    // along a path shrink by about half from one to the next.
    void visit(std::size_t first, std::size_t last, std::size_t depth, const NodeBox& node,
               std::span<const RunCells> cells, std::uint64_t scanned_span) {
        const std::uint64_t weight = last - first;
        if (depth == tally_.total_bits_ || weight < WrongCellTally::tally_below) {
            tally(first, last, cells);
            return;
        }
        const std::size_t mark = used_;
        std::span<const RunCells> kept = cells;
        const std::uint64_t narrowest = pruning::narrowest_span(node);
        if (narrowest <= scanned_span / 2) {
            const std::span<RunCells> scanned(kept_.data() + depth * runs_.size(), runs_.size());
            bool any = false;
            for (std::size_t r = 0; r < runs_.size(); ++r) {
                scanned[r] = cells[r];
                if (cells[r].size > 0 && pruning::worth_scanning(narrowest, runs_[r].cutoff) &&
                    used_ + cells[r].size <= room_size_) {
                    scanned[r] = scan(runs_[r], cells[r], node, weight);
                    any = true;
                }
            }
            if (any) {
                ++stats_.nodes_scanned;
                kept = scanned;
                scanned_span = narrowest;
            }
        }
        // The children: the candidates without the split bit, then those with it.
        const unsigned bit = tally_.total_bits_ - 1 - static_cast<unsigned>(depth);
        const auto middle = static_cast<std::size_t>(
            std::partition_point(keys_.begin() + static_cast<std::ptrdiff_t>(first),
                                 keys_.begin() + static_cast<std::ptrdiff_t>(last),
                                 [bit](std::uint64_t key) { return (key >> bit & 1U) == 0; }) -
            keys_.begin());
        const NodeBox& place = tally_.split_places_[depth];
        NodeBox child = node;
        child.low_free &= ~place.low_fixed;
        child.high_free &= ~place.high_fixed;
        if (first < middle) {
            visit(first, middle, depth + 1, child, kept, scanned_span);
        }
        if (middle < last) {
            child.low_fixed |= place.low_fixed;
            child.high_fixed |= place.high_fixed;
            visit(middle, last, depth + 1, child, kept, scanned_span);
        }
        used_ = mark;
    }

    // Applies the node's bound to `cells` of `run` (the kernel set's
    // tally_scan): adds `weight` to the count of each cell it decides against
    // the reference, and returns the cells it leaves undecided, in room taken
    // from the share's.
    RunCells scan(const CellRun& run, RunCells cells, const NodeBox& node, std::uint64_t weight) {
        stats_.cells_scanned += static_cast<std::int64_t>(cells.size);
        const kernels::TallyRoom room{room_at_.get() + used_, room_hashes_.get() + used_};
        const std::size_t left = tally_.kernels_.tally_scan(
            cells, node, run.cutoff, run.reference_bedrock, weight, run.wrong, room);
        used_ += left;
        return {room.at, room.hashes, left};
    }

    // Counts the candidates keys_[first, last) one by one on `cells`, each
    // candidate state once with its number of copies as its weight.
    void tally(std::size_t first, std::size_t last, std::span<const RunCells> cells) {
        states_.clear();
        for (std::size_t k = first; k < last;) {
            std::size_t same = k + 1;
            while (same < last && keys_[same] == keys_[k]) {
                ++same;
            }
            states_.emplace_back(candidate_state(tally_.groups_, tally_.candidate_of_key(keys_[k])),
                                 same - k);
            k = same;
        }
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            const CellRun& run = runs_[r];
            const RunCells& some = cells[r];
            for (std::size_t begin = 0; begin < some.size; begin += gathered_cells) {
                const std::size_t size = std::min(gathered_cells, some.size - begin);
                const std::span<const std::uint64_t> hashes(some.hashes + begin, size);
                // A whole run's counts lie in the order of its hashes; some
                // cells' are gathered, then added to theirs.
                std::uint64_t* const counts =
                    some.at == nullptr ? run.wrong + begin : gathered_counts_.data();
                if (some.at != nullptr) {
                    std::fill_n(counts, size, 0);
                }
                for (const auto& [state, weight] : states_) {
                    tally_.kernels_.tally_side(hashes, state, run.cutoff, run.reference_bedrock,
                                               weight, counts);
                }
                if (some.at != nullptr) {
                    for (std::size_t i = 0; i < size; ++i) {
                        run.wrong[some.at[begin + i]] += counts[i];
                    }
                }
            }
            stats_.cells_tallied += static_cast<std::int64_t>(some.size * states_.size());
        }
    }

    const WrongCellTally& tally_;
    std::vector<CellRun> runs_;
    std::span<const std::uint64_t> keys_;
    std::vector<std::uint64_t> counts_;  // the runs' counts, one after another
    // The undecided cells of the nodes on the path: places and hashes.
    std::unique_ptr<std::uint32_t[]> room_at_;
    std::unique_ptr<std::uint64_t[]> room_hashes_;
    std::size_t room_size_ = 0;
    std::size_t used_ = 0;
    std::vector<RunCells> kept_;  // what the node at each depth keeps, one per run
    std::vector<std::pair<vossel::Xrng, std::uint64_t>> states_;
    std::vector<std::uint64_t> gathered_counts_;
    TallyStats stats_;
};

WrongCellTally::WrongCellTally(const Request& request, unsigned threads,
                               const kernels::KernelSet& kernels)
    : groups_(request.groups), box_(request.box), kernels_(kernels) {
    check_request(request);
    // The splits of the tree: the group with the most free bits (the first
    // of the widest) gives up its highest, as in the pruning search.
    std::vector<unsigned> offsets;
    std::vector<unsigned> free;
    for (const BitGroup& group : groups_) {
        offsets.push_back(total_bits_);
        free.push_back(group.width);
        total_bits_ += group.width;
    }
    for (unsigned depth = 0; depth < total_bits_; ++depth) {
        const auto g = static_cast<std::size_t>(std::ranges::max_element(free) - free.begin());
        --free[g];
        split_bits_.push_back(offsets[g] + free[g]);
        const vossel::Xrng place = candidate_state(groups_, std::uint64_t{1} << split_bits_.back());
        split_places_.push_back({.low_fixed = place.low, .high_fixed = place.high});
    }
    const std::uint64_t all =
        total_bits_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << total_bits_) - 1;
    const vossel::Xrng every = candidate_state(groups_, all);
    root_ = {.low_fixed = 0, .low_free = every.low, .high_fixed = 0, .high_free = every.high};

    // The known cells: those every candidate gets wrong now, the others
    // counted, to size the shares; they are laid out at the first add().
    reference_ = reference_cells(request);
    wrong_.resize(reference_.size());
    const auto layer_cells =
        static_cast<std::size_t>(box_.x_size) * static_cast<std::size_t>(box_.z_size);
    for (std::size_t index = 0; index < reference_.size(); ++index) {
        if (reference_[index] == Cell::unknown) {
            continue;
        }
        const std::uint32_t cutoff =
            vossel::bedrock_draw_cutoff(box_.y + static_cast<std::int32_t>(index / layer_cells));
        if (cutoff != 0 && cutoff != every_draw) {
            ++decided_count_;
        } else if ((cutoff == every_draw) != (reference_[index] == Cell::bedrock)) {
            // Bedrock everywhere or nowhere: wrong for every candidate where
            // the reference says otherwise.
            always_wrong_.push_back(static_cast<std::uint32_t>(index));
        }
    }
    share_count_ = std::clamp<std::size_t>(decided_count_ / thread_cells, 1, thread_count(threads));
}

void WrongCellTally::lay_out_cells() {
    // The cells the draws decide, by layer and reference value.
    const auto layer_cells =
        static_cast<std::size_t>(box_.x_size) * static_cast<std::size_t>(box_.z_size);
    // Runs of one layer and reference value, over decided_cells_.
    struct Run {
        std::int32_t y;
        std::uint32_t cutoff;
        bool reference_bedrock;
        std::size_t first;
        std::size_t size;
    };
    std::vector<Run> runs;
    decided_cells_.clear();  // of a layout that ran out of memory
    decided_cells_.reserve(decided_count_);
    for (std::int32_t dy = 0; dy < box_.y_size; ++dy) {
        const std::int32_t y = box_.y + dy;
        const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
        if (cutoff == 0 || cutoff == every_draw) {
            continue;
        }
        const auto layer = static_cast<std::uint32_t>(static_cast<std::size_t>(dy) * layer_cells);
        for (const bool bedrock : {false, true}) {
            const std::size_t first = decided_cells_.size();
            for (std::uint32_t index = layer; index < layer + layer_cells; ++index) {
                if (reference_[index] == (bedrock ? Cell::bedrock : Cell::clear)) {
                    decided_cells_.push_back(index);
                }
            }
            if (decided_cells_.size() > first) {
                runs.push_back({y, cutoff, bedrock, first, decided_cells_.size() - first});
            }
        }
    }

    // Each thread's share: an even stretch of every run, with their hashes.
    // The cells of one run cost alike, those of different runs do not (a
    // layer's cutoff and the reference value decide how soon the bound
    // decides them), so every share takes its part of each.
    std::vector<std::unique_ptr<ShareWalk>> shares;
    for (std::size_t share = 0; share < share_count_; ++share) {
        std::vector<CellRun> own;
        for (const Run& run : runs) {
            const std::size_t begin = run.size * share / share_count_;
            const std::size_t size = run.size * (share + 1) / share_count_ - begin;
            if (size == 0) {
                continue;
            }
            CellRun cells{run.cutoff,
                          run.reference_bedrock,
                          std::span(decided_cells_).subspan(run.first + begin, size),
                          {}};
            cells.hashes.reserve(size);
            for (const std::uint32_t cell : cells.cells) {
                const auto in_layer = static_cast<std::uint32_t>(cell % layer_cells);
                const auto x =
                    static_cast<std::int32_t>(in_layer % static_cast<std::uint32_t>(box_.x_size));
                const auto z =
                    static_cast<std::int32_t>(in_layer / static_cast<std::uint32_t>(box_.x_size));
                cells.hashes.push_back(
                    static_cast<std::uint64_t>(vossel::hash_code(box_.x + x, run.y, box_.z + z)));
            }
            own.push_back(std::move(cells));
        }
        shares.push_back(std::make_unique<ShareWalk>(*this, std::move(own)));
    }
    // Laid out whole or not at all: a layout that runs out of memory is
    // made again by the next add().
    shares_ = std::move(shares);
    reference_ = {};
}

WrongCellTally::~WrongCellTally() = default;

std::uint64_t WrongCellTally::key_of(std::uint64_t candidate) const {
    std::uint64_t key = 0;
    for (const unsigned bit : split_bits_) {
        key = key << 1U | (candidate >> bit & 1U);
    }
    return key;
}

std::uint64_t WrongCellTally::candidate_of_key(std::uint64_t key) const {
    std::uint64_t candidate = 0;
    for (std::size_t depth = 0; depth < split_bits_.size(); ++depth) {
        candidate |= (key >> (total_bits_ - 1 - depth) & 1U) << split_bits_[depth];
    }
    return candidate;
}

void WrongCellTally::add(std::span<const std::uint64_t> candidates) {
    if (candidates.empty()) {
        return;
    }
    if (shares_.empty()) {
        lay_out_cells();
    }
    keys_.resize(candidates.size());
    std::ranges::transform(candidates, keys_.begin(),
                           [this](std::uint64_t candidate) { return key_of(candidate); });
    std::ranges::sort(keys_);
    for (const std::uint32_t cell : always_wrong_) {
        wrong_[cell] += candidates.size();
    }
    {
        // Each share on its own thread, the calling thread taking the first.
        std::vector<std::jthread> helpers;
        for (std::size_t share = 1; share < shares_.size(); ++share) {
            helpers.emplace_back([this, share] { shares_[share]->count(keys_, wrong_.data()); });
        }
        shares_[0]->count(keys_, wrong_.data());
    }
    candidates_ += candidates.size();
}

TallyStats WrongCellTally::stats() const {
    TallyStats all;
    for (const auto& share : shares_) {
        all.nodes_scanned += share->stats().nodes_scanned;
        all.cells_scanned += share->stats().cells_scanned;
        all.cells_tallied += share->stats().cells_tallied;
    }
    return all;
}

WrongCellCounts::WrongCellCounts(const Request& request, unsigned threads)
    : tally_(std::make_unique<WrongCellTally>(request, threads, kernels::best_kernel_set())) {}
WrongCellCounts::WrongCellCounts(WrongCellCounts&&) noexcept = default;
WrongCellCounts& WrongCellCounts::operator=(WrongCellCounts&&) noexcept = default;
WrongCellCounts::~WrongCellCounts() = default;

void WrongCellCounts::add(std::span<const std::uint64_t> candidates) { tally_->add(candidates); }
std::uint64_t WrongCellCounts::candidates() const { return tally_->candidates(); }
std::span<const std::uint64_t> WrongCellCounts::wrong() const { return tally_->wrong(); }

}  // namespace quorrin
