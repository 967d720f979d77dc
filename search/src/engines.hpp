#pragma once

#include <cstdint>
#include <memory>

#include "kernels/kernels.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"

// The three engines behind search(). Each tries the candidates of `range`
// (within the request's candidates) and hands its matches to `sink` in
// ascending counter order; all three report exactly the same matches.
namespace quorrin {

// The mismatches of one candidate on every known cell of the question: the
// settled ones and those its draws decide. May stop counting once they pass
// the question's limit; the result is then some value above it.
std::int64_t count_mismatches(const Question& question, vossel::Xrng candidate,
                              const kernels::KernelSet& kernels = kernels::best_kernel_set());

// The literal search: for every candidate, its floor pattern from the floor
// library, compared with the reference cell by cell. The yardstick.
void search_readable(const Request& request, CandidateRange range, const MatchSink& sink,
                     Progress& progress);

// Decides every candidate cell by cell from its two state words, and drops it
// the moment its mismatches pass the question's limit.
void search_exhaustive(const Question& question, CandidateRange range, const MatchSink& sink,
                       Progress& progress,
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

// Decides whole sets of candidates at once: a node fixes the top bits of every
// group; cells that the node bound decides the same way for all its candidates
// are mismatches of all of them when they disagree with the reference. A node
// with too many sure mismatches is dropped whole, otherwise it splits; its
// children only look again at the cells it left undecided.
void search_pruning(const Question& question, CandidateRange range, const MatchSink& sink,
                    Progress& progress,
                    const kernels::KernelSet& kernels = kernels::best_kernel_set(),
                    PruningStats* stats = nullptr);

// The pruning search of one question, prepared once and run over any number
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
    // ascending counter order and advances `progress` by the range's size.
    void run(CandidateRange range, const MatchSink& sink, Progress& progress);

private:
    PruningStats own_stats_;
    std::unique_ptr<class PruningSearch> search_;
};

}  // namespace quorrin
