#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kernels/kernels.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"

// The three engines behind search(). Each tries the candidates of `range`
// (within the request's candidates) and hands its matches to `sink` in
// ascending candidate order; all three report exactly the same matches. Each
// counts its steps in `steps` as it goes, where it stops when the search is
// stopped, and passes on what is left at the end of its run.
namespace quorrin {

// The mismatches of one candidate on every known cell of the question: the
// settled ones and those its draws decide. May stop counting once they pass
// `limit`; the result is then some value above it.
std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate, std::int64_t limit,
                              const kernels::KernelSet& kernels = kernels::best_kernel_set());
// The same with the question's current limit.
std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate,
                              const kernels::KernelSet& kernels = kernels::best_kernel_set());

// The literal search: for every candidate, its floor pattern from the floor
// library, compared with the reference cell by cell. The yardstick.
void search_readable(const Request& request, CandidateRange range, const MatchSink& sink,
                     ThreadProgress& steps);

// Decides every candidate cell by cell from its two state words, and drops it
// the moment its mismatches pass the question's current limit. For a search
// of the N best, offers every match to the best so far as it finds it, in
// place of handing it to `sink`.
void search_exhaustive(const Question& question, CandidateRange range, const MatchSink& sink,
                       ThreadProgress& steps,
                       const kernels::KernelSet& kernels = kernels::best_kernel_set());

// What a pruning search did, per kind of node.
struct PruningStats {
    std::int64_t nodes_passed = 0;        // bound too wide to decide enough cells: not scanned
    std::int64_t nodes_without_room = 0;  // worth scanning, but its columns would not fit
    std::int64_t nodes_scanned = 0;       // scanned and split
    std::int64_t nodes_dropped = 0;       // scanned and dropped whole
    std::int64_t candidates_counted = 0;  // single candidates given an exact count
    std::int64_t cells_scanned = 0;       // cells the node bound was applied to
    std::int64_t cells_counted = 0;       // cells decided exactly for single candidates
};

// The pruning engine. Decides whole sets of candidates at once: a node fixes
// the top bits of every group; cells that the node bound decides the same way
// for all its candidates are mismatches of all of them when they disagree
// with the reference. A node with more sure mismatches than the question's
// current limit is dropped whole, otherwise it splits; its children only look
// again at the cells it left undecided. For a search of the N best, offers
// every match to the best so far as it finds it, in place of handing it to
// `sink`.
//
// search_pruning runs it once over one range, as the other engines run;
// PruningEngine is the same engine prepared once for a question and run over
// many ranges and subtrees (the threads of a search each hold one); inside
// it, a PruningSearch does the work on one layout of the scanned columns.
void search_pruning(const Question& question, CandidateRange range, const MatchSink& sink,
                    ThreadProgress& steps,
                    const kernels::KernelSet& kernels = kernels::best_kernel_set(),
                    PruningStats* stats = nullptr);

// One of the 2^depth subtrees into which a pruning search splits the search
// tree of each block of a range, at `depth` splits below the block's root:
// the one that `path` leads to, its highest bit the first split's side. The
// subtrees of a range search all its candidates between them, each once, so
// that several threads can share a range whose matches are kept together.
// A block with fewer than `depth` free bits falls wholly to the subtree whose
// path has zeros where the block has no split.
struct Subtree {
    unsigned depth = 0;
    std::uint64_t path = 0;
};

// A pruning search's matches, handed on a block at a time, each block's in
// ascending candidate order.
using FoundSink = std::function<void(std::span<const FoundMatch>)>;

// How a running pruning search hands some of its work to an idle thread.
// Whenever it finds `wanted` set, it clears it and gives away the largest
// subtree it has not started (of at least 2^smallest_gift_bits candidates), as a block
// of its range and a subtree of the block, and leaves those candidates to
// whoever searches them. A search that gives nothing away costs one relaxed
// load a node, and no restart from the top.
struct WorkSharing {
    std::atomic<bool>* wanted = nullptr;
    std::function<void(CandidateRange block, Subtree subtree)> give;
    unsigned smallest_gift_bits = 12;
};

namespace pruning {
struct WideLayout;
struct NarrowLayout;
}  // namespace pruning

// The pruning engine's search on one layout of columns (pruning_search.cpp).
template <class Layout>
class PruningSearch;

// The pruning engine of one question, prepared once and run over any number
// of ranges, one at a time; separate engines may run on separate threads.
class PruningEngine {
public:
    explicit PruningEngine(const Question& question,
                           const kernels::KernelSet& kernels = kernels::best_kernel_set(),
                           PruningStats* stats = nullptr);
    PruningEngine(const PruningEngine&) = delete;
    PruningEngine& operator=(const PruningEngine&) = delete;
    ~PruningEngine();

    // Tries exactly the candidates of `range`, hands the matches to `sink` in
    // ascending candidate order and counts the range's size in `steps`.
    void run(CandidateRange range, const MatchSink& sink, ThreadProgress& steps);

    // Tries the candidates of `range` that fall in `subtree`, hands their
    // matches to `sink` and counts their number in `steps`. With `sharing`,
    // it may give some of them away as it goes. A block's matches wait in
    // the engine until the block is searched, each counted in `steps` as
    // kept.
    void run(CandidateRange range, Subtree subtree, const FoundSink& sink, ThreadProgress& steps,
             const WorkSharing* sharing = nullptr);

private:
    const Question* question_;
    PruningStats own_stats_;
    // The search on narrow columns where the kernels scan them and the
    // question's groups fit columns, else on wide ones: one of the two.
    std::unique_ptr<PruningSearch<pruning::WideLayout>> wide_;
    std::unique_ptr<PruningSearch<pruning::NarrowLayout>> narrow_;
};

}  // namespace quorrin
