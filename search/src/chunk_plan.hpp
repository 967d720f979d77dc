#pragma once

#include <cstdint>

#include "question.hpp"
#include "quorrin/search.hpp"

// How a search cuts its range of candidates into chunks: consecutive
// stretches searched one at a time (or, with several threads, a few at once)
// whose matches wait in memory until the chunk is done, and then go out in
// order. Chunk sizes follow the matches seen, so that memory stays bounded
// whatever the size of the whole answer.
namespace quorrin {

// How many matches a chunk should hold, as a rule. Each chunk starts its
// search from the top again, so smaller chunks cost more work in all.
inline constexpr std::uint64_t matches_per_chunk = std::uint64_t{1} << 16U;

// The most matches a chunk may keep on `threads` threads (its MatchBudget):
// a chunk that finds more, where a cluster of matches follows a stretch of
// few, is searched again from its start in chunks sized for the matches it
// found. At least twice the rule, so that a chunk sized by the rule is seldom
// searched again, and more where few threads share 2^19 matches: matches
// found and lost before a chunk is searched again cost time.
std::uint64_t chunk_match_limit(unsigned threads);

// The largest chunk of `engine` for a box of `cells` cells. Sparse answers
// search best in large chunks, which share the top of the pruning search;
// the engines that try candidates one by one gain nothing from them, and a
// chunk is their unit of work for a thread, so theirs hold some tens of
// milliseconds of work at most (2^26 cells of all their candidates together
// for the exhaustive engine, 2^22 for the readable one), so that every
// thread has chunks to search and matches go out as the search goes.
std::uint64_t largest_chunk_of(Engine engine, std::uint64_t cells);

// The share of `range`'s candidates that match, estimated from a sample
// spread evenly over it: 1,024 candidates, fewer on a box so large that they
// would take long (the sample cannot be stopped). For a search of the N
// best, no more than the matches its tightening limit lets through are
// expected.
double match_density(const Question& question, CandidateRange range);

// Hands out the consecutive chunks of a range, in order. A chunk is a whole
// block of candidates that share their top bits (such blocks search best):
// it starts where a block of its size may, and ends where one does. Sizes
// adapt to the matches seen: a chunk that held many more than
// matches_per_chunk makes the next ones smaller, one that held few lets them
// grow. With several threads, large chunks are searched as several subtrees
// (those of their search a few levels below its root), so that every thread
// stays busy to the end.
class ChunkPlan {
public:
    struct Chunk {
        CandidateRange range;
        unsigned split_depth = 0;  // searched as 2^split_depth subtrees
    };

    // With several `threads`, a chunk larger than 1 / shares_a_thread of a
    // thread's share of what is left is searched as subtrees: 2^split_depth
    // of them, with split_depth just large enough to bring a subtree within
    // that share, and at most deepest_split. Nothing is scanned in the top
    // levels of a chunk's search, so its subtrees together do the same work
    // as the whole chunk, where chunks cut smaller would each start from the
    // top.
    static constexpr std::uint64_t shares_a_thread = 2;
    static constexpr unsigned deepest_split = 3;
    // The largest first chunk, before any matches are seen.
    static constexpr std::uint64_t largest_first_chunk = std::uint64_t{1} << 24U;

    // The chunks of `range` for `threads` threads that share their subtrees
    // (1: chunks whole), given the share of candidates that match as far as
    // known (0 when unknown), none larger than `largest`.
    ChunkPlan(CandidateRange range, unsigned threads, double density, std::uint64_t largest);

    // The chunks of `chunk`, which kept too many matches (`kept` of them in
    // the `decided` candidates searched), for `threads` threads: smaller
    // ones, sized for the matches seen. saw() is not called on them.
    static ChunkPlan again(CandidateRange chunk, unsigned threads, std::uint64_t decided,
                           std::uint64_t kept);

    [[nodiscard]] bool done() const { return next_ == end_; }

    // The next chunk. Only when !done().
    Chunk take();

    // What a chunk of `candidates` candidates held.
    void saw(std::uint64_t candidates, std::uint64_t matches);

    // The chunk just taken kept too many matches, `kept` of them in the
    // `decided` candidates searched: it is taken again from its start, in
    // chunks sized for the matches seen, and smaller. Within it, chunks do
    // not grow again: the cluster lies somewhere ahead.
    void search_again(CandidateRange chunk, std::uint64_t decided, std::uint64_t kept);

private:
    static std::uint64_t smaller_size(CandidateRange chunk, std::uint64_t decided,
                                      std::uint64_t kept);
    void resize(double candidates);

    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t shares_;  // with several threads: the shares what is left is cut into
    std::uint64_t largest_ = 1;
    std::uint64_t size_ = 1;
    std::uint64_t held_until_ = 0;  // where chunks may grow again
};

}  // namespace quorrin
