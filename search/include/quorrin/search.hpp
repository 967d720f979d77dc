#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "quorrin/request.hpp"
#include "vossel/overworld/xrng/xrng.hpp"

// The search: every candidate of a request whose floor over the box agrees
// with the reference closely enough, in ascending candidate order.
namespace quorrin {

// A reported candidate: its number, the state it stands for, how many known
// cells it gets wrong and the agreeing share of the known cells.
struct Match {
    std::uint64_t counter = 0;
    vossel::Xrng state;
    std::int64_t mismatches = 0;
    double similarity = 0.0;

    friend bool operator==(const Match&, const Match&) = default;
};

// Receives the reported candidates in ascending counter order, one at a time
// and always from the thread that called search.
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
// candidate means up to the last.
struct CandidateRange {
    std::uint64_t begin = 0;
    std::uint64_t end = UINT64_MAX;
};

// The `index`-th (from 1) of `count` contiguous ranges of about equal size
// that together cover the `candidates` candidates in order. Some ranges are
// empty when there are more ranges than candidates. Throws RequestError
// unless 1 <= index <= count.
CandidateRange part_of(std::uint64_t candidates, std::uint64_t index, std::uint64_t count);

struct SearchOptions {
    Engine engine = Engine::pruning;
    // Only these candidates are tried.
    CandidateRange range;
    // Threads that search at once; 0 means one per core. With 1 the search
    // runs on the calling thread alone. The matches and their order are the
    // same for every count.
    unsigned threads = 1;
    // Called now and then, from the thread that called search, with the
    // number of candidates of the range decided so far and the range's size;
    // the last call of a search that ends well reports the whole range.
    std::function<void(std::uint64_t decided, std::uint64_t total)> progress;
};

// The threads a search runs on when asked for `asked` (0: one per core).
unsigned thread_count(unsigned asked);

// Runs a search and hands every match to `sink` in ascending counter order,
// as the search goes: the matches of a stretch of candidates go out once it is
// done, so that memory does not grow with the size of the answer.
// Throws RequestError, before any work, when the request cannot be searched
// (see check_request). Exceptions thrown by `sink` or `progress` end the
// search and pass through; the other threads of the search stop within a
// progress step of their engines.
void search(const Request& request, const MatchSink& sink, const SearchOptions& options = {});

// Appends the text of `match` to `out`. A text search calls it on its own
// threads, several at once, so it must be safe to call concurrently.
using MatchFormat = std::function<void(std::string& out, const Match& match)>;

// Receives the text of `matches` consecutive matches, whole and in ascending
// counter order, always from the thread that called search_text.
using TextSink = std::function<void(std::string_view text, std::uint64_t matches)>;

// The same search as search(), for answers that end as text: each match is
// formatted where it is found, on every thread of the search, and the text
// reaches `sink` in order, a stretch of matches at a time. Large answers then
// cost the calling thread little more than handing the text on.
void search_text(const Request& request, const MatchFormat& format, const TextSink& sink,
                 const SearchOptions& options = {});

// The most mismatches a reported candidate may have among `known_cells` cells
// under `threshold`, or -1 when none can be reported.
std::int64_t mismatch_limit(std::int64_t known_cells, const Threshold& threshold);

// The agreeing share of `known_cells` cells when `mismatches` of them disagree.
double similarity_of(std::int64_t known_cells, std::int64_t mismatches);

}  // namespace quorrin
