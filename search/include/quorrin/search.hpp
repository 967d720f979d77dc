#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "quorrin/export.hpp"
#include "quorrin/request.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

// The search: every candidate of a request whose floor over the box agrees
// with the reference closely enough, in ascending candidate order (or the N
// closest, best first).
namespace quorrin {

// A reported candidate: its number, the state it stands for, how many known
// cells it gets wrong and the agreeing share of the known cells.
struct Match {
    std::uint64_t candidate = 0;
    vossel::Xrng state;
    std::int64_t mismatches = 0;
    double similarity = 0.0;

    friend bool operator==(const Match&, const Match&) = default;
};

// Receives the reported candidates one at a time, always from the thread that
// called search: in ascending candidate order, and the N best best first.
using MatchSink = std::function<void(const Match&)>;

// Three ways to answer the same request, each reporting exactly the same
// matches.
enum class Engine : std::uint8_t {
    // For every candidate, its floor pattern from the floor library compared
    // cell by cell: microseconds per candidate; the yardstick of the others.
    readable,
    // Decides every candidate's cells straight from its two state words and
    // drops a candidate once it has too many mismatches.
    exhaustive,
    // Decides cells for whole sets of candidates at once from an interval
    // bound on their draws, and drops sets that cannot match. The fastest by
    // far where the groups sit high in their words: its vector kernels need
    // every group in `high` to lie at bit 23 or above (quorrin's groups do);
    // other placements are searched exactly by its scalar kernel.
    pruning,
};

// A contiguous range of candidate numbers, [begin, end); `end` past the last
// candidate means up to the last. A range that begins past its end is
// refused (RequestError); one that begins at its end, or past the last
// candidate, is empty.
struct CandidateRange {
    std::uint64_t begin = 0;
    std::uint64_t end = UINT64_MAX;
};

// The `index`-th (from 1) of `count` contiguous ranges of about equal size
// that together cover the `candidates` candidates in order. Some ranges are
// empty when there are more ranges than candidates. Throws RequestError
// unless 1 <= index <= count.
QUORRIN_SEARCH_EXPORT CandidateRange part_of(std::uint64_t candidates, std::uint64_t index,
                                             std::uint64_t count);

// How far a search of the N best has come in the pass over its range under
// way (see search()).
struct BestProgress {
    // The pass, from 1, and the most mismatches a candidate may have in it.
    unsigned pass = 0;
    std::int64_t ceiling = 0;
    // Whether this pass is known to be the last: its ceiling is the
    // threshold's limit, or N are held.
    bool last = false;
    // Candidates of the range this pass has decided, and the range's size.
    std::uint64_t decided = 0;
    std::uint64_t total = 0;
    // The candidates held as the best so far: at most N.
    std::uint64_t held = 0;
};

struct SearchOptions {
    Engine engine = Engine::pruning;
    // Only these candidates are tried.
    CandidateRange range;
    // The most threads that search at once: thread_count(threads), never
    // more than the CPUs this process may use, whatever is asked; 0 means
    // one on each of them. With 1 the search runs on the calling thread
    // alone. A search starts no more threads than its range has work for:
    // one for every 2^24 / C candidates on a box of C cells, and at least
    // 2^12 candidates a thread whatever the box (so 4,096 threads asked for
    // a question of 512 candidates on a small box search on the calling
    // thread alone). The matches and their order are the same for every
    // count.
    unsigned threads = 1;
    // Called from the thread that called search, a few times a second while
    // the search runs (about every 100 ms, and as matches go out), with the
    // number of candidates of the range decided so far and the range's size.
    // The numbers never go down, and the last call of a search that ends
    // well reports the whole range.
    std::function<void(std::uint64_t decided, std::uint64_t total)> progress;
    // For a search of the N best, which may pass over its range more than
    // once: called with `progress`, from the same thread, with how far the
    // pass under way has come; and last, with the whole range decided and
    // the count of the best about to go out, before the first goes out.
    std::function<void(const BestProgress&)> best_progress;
    // A stop requested through it, from any thread (or from a callback),
    // ends the search with SearchCancelled within a fraction of a second.
    std::stop_token stop_token;
};

// What search() and search_text() throw when the caller's stop_token asked
// them to stop. The matches handed out until then are the answer's first,
// in order.
class QUORRIN_SEARCH_EXPORT SearchCancelled : public std::runtime_error {
public:
    SearchCancelled();
};

// The threads a search runs on when asked for `asked`: the CPUs this
// process may use, or `asked` where that is fewer and not 0. On Linux those
// CPUs are the ones of its affinity mask (sched_getaffinity, as taskset or
// a batch scheduler sets it), and no more than a cgroup v2 CPU quota allows
// (cpu.max of the process's cgroup or any above it, quota / period rounded
// up) where one is set; elsewhere std::thread::hardware_concurrency(). At
// least 1. Threads beyond the CPUs would only take turns on them, each with
// memory of its own and the work cut finer for all: a count far above the
// CPUs, such as 4,096 on a machine of a few, runs as the CPUs allow, with
// the memory and speed of that many threads.
QUORRIN_SEARCH_EXPORT unsigned thread_count(unsigned asked);

// Runs a search and hands every match to `sink` in ascending candidate order,
// as the search goes: the matches of a stretch of candidates (a chunk) go
// out once it is done, so that memory does not grow with the size of the
// answer. Every engine searches on every thread it is given.
//
// A request for the N best (request.best) hands out its N matches, the same
// for every engine and thread count, at the end of the search, best first:
// by fewest mismatches, a tie to the lower candidate. The last of them is only
// known once every candidate is decided. The fast engines search the range
// in passes under a mismatch ceiling that doubles until a pass finds N, and
// within a pass tighten their limit to the N-th best found so far, dropping
// what cannot beat it; progress reports the furthest any pass has come, and
// options.best_progress each pass on its own. A cancelled search of the N
// best hands out nothing.
//
// What a search holds at once is bounded whatever the number of matches. On
// a question of C cells whose floor a candidate's draws decide (the cells of
// layers -63 to -60), with T threads running (never more than the CPUs this
// process may use, however many are asked: thread_count), it holds at most:
// - 8 bytes a cell for the prepared question, shared by its threads;
// - for each thread of the pruning engine, 40 bytes a cell and 2 MiB more
//   (the readable engine, about a byte a cell a thread); a box too large for
//   that room is searched more slowly, never differently;
// - of matches found and not yet handed out, 16 MiB on one thread, 60 MiB
//   up to 8 threads, then 6 MiB a thread more: a sink that takes its time
//   slows the search down and does not make it hold the answer;
// - for a search of the N best, 48 bytes for each candidate held, 36 for
//   each of the N once N are held;
// - for search_text, the text of at most max(8, T) batches of about 4,096
//   matches each, formatted and not yet handed out.
// docs/design.md (Memory) shows where each bound comes from.
//
// What it throws:
// - RequestError, before any work, when the request cannot be searched (see
//   check_request) or the options' range begins past its end;
//   std::invalid_argument, before any work, when `sink` is empty.
// - SearchCancelled when options.stop_token asks it to stop.
// - Whatever `sink` or `progress` throws: it ends the search and passes
//   through.
// - std::bad_alloc when memory runs out, std::system_error when a thread
//   cannot be started.
// Each thread of the search checks whether its search is stopped about every
// millisecond (and after every step of its engine that takes longer, such as
// one scan of a box of millions of cells), so that a stop reaches the caller
// within a fraction of a second, and every thread it started has ended by the
// time search returns or throws.
//
// search() may be called from several threads at once, each with its own
// request, sink and options: searches share no state one could change for
// another. A sink may start a search of its own.
QUORRIN_SEARCH_EXPORT void search(const Request& request, const MatchSink& sink,
                                  const SearchOptions& options = {});

// Appends the text of `match` to `out`. A text search calls it on its own
// threads, several at once, so it must be safe to call concurrently.
using MatchFormat = std::function<void(std::string& out, const Match& match)>;

// Receives the text of `matches` consecutive matches, whole and in the order
// of search()'s sink, always from the thread that called search_text.
using TextSink = std::function<void(std::string_view text, std::uint64_t matches)>;

// The same search as search(), for answers that end as text: each match is
// formatted where it is found, on every thread of the search, and the text
// reaches `sink` in order, a stretch of matches at a time. Large answers then
// cost the calling thread little more than handing the text on. The N best
// are formatted on the calling thread at the end and reach `sink` best first,
// in pieces of about 64 KiB. Throws as search() does, and
// std::invalid_argument when `format` or `sink` is empty.
QUORRIN_SEARCH_EXPORT void search_text(const Request& request, const MatchFormat& format,
                                       const TextSink& sink, const SearchOptions& options = {});

// The most mismatches a reported candidate may have among `known_cells` cells
// under `threshold`, or -1 when none can be reported.
QUORRIN_SEARCH_EXPORT std::int64_t mismatch_limit(std::int64_t known_cells,
                                                  const Threshold& threshold);

// The agreeing share of `known_cells` cells when `mismatches` of them disagree.
QUORRIN_SEARCH_EXPORT double similarity_of(std::int64_t known_cells, std::int64_t mismatches);

}  // namespace quorrin
