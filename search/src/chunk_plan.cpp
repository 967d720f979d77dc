#include "chunk_plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engines.hpp"

namespace quorrin {
namespace {

// Matches that the threads of a search keep between them in the chunks they
// search, as a rule.
constexpr std::uint64_t matches_at_once = std::uint64_t{1} << 19U;
// The largest chunk of the pruning engine: sparse answers search faster in
// larger chunks, up to about this size, beyond which the gain is small and
// the memory of the chunks' search grows.
constexpr std::uint64_t largest_chunk = std::uint64_t{1} << 32U;
// The cells of all its candidates together that a chunk of an engine trying
// candidates one by one holds at most: some tens of milliseconds of work
// where every candidate matches (docs/performance.md), far more than handing
// out a chunk costs.
constexpr std::uint64_t cells_a_chunk_exhaustive = std::uint64_t{1} << 26U;
constexpr std::uint64_t cells_a_chunk_readable = std::uint64_t{1} << 22U;
// Candidates a sample tries to estimate how often candidates match, and the
// most cells of all of them together.
constexpr std::uint64_t sample_size = 1024;
constexpr std::uint64_t sample_cells = std::uint64_t{1} << 24U;

}  // namespace

std::uint64_t chunk_match_limit(unsigned threads) {
    return std::max(2 * matches_per_chunk, matches_at_once / ((threads + 1) / 2));
}

std::uint64_t largest_chunk_of(Engine engine, std::uint64_t cells) {
    if (engine == Engine::pruning) {
        return largest_chunk;
    }
    const std::uint64_t most =
        engine == Engine::exhaustive ? cells_a_chunk_exhaustive : cells_a_chunk_readable;
    return std::bit_floor(std::max<std::uint64_t>(1, most / std::max<std::uint64_t>(cells, 1)));
}

double match_density(const Question& question, CandidateRange range) {
    const std::uint64_t size = range.end - range.begin;
    const auto cells = static_cast<std::uint64_t>(std::max<std::int64_t>(1, question.known_cells));
    const std::uint64_t samples =
        std::min({size, sample_size, std::max<std::uint64_t>(1, sample_cells / cells)});
    if (samples == 0 || question.settled_mismatches > question.limit) {
        return 0.0;
    }
    std::uint64_t matching = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint64_t candidate = range.begin + i * (size / samples);
        matching += count_mismatches(question, candidate_state(question.groups, candidate)) <=
                    question.limit;
    }
    const double density = static_cast<double>(matching) / static_cast<double>(samples);
    if (question.best) {
        // The limit tightens as the best are found: about N matches for every
        // doubling of the candidates searched, far fewer than the threshold
        // alone lets through.
        const double doublings = std::max(1.0, std::log2(static_cast<double>(size)));
        return std::min(density, static_cast<double>(question.best->count()) * doublings /
                                     static_cast<double>(size));
    }
    return density;
}

ChunkPlan::ChunkPlan(CandidateRange range, unsigned threads, double density, std::uint64_t largest)
    : next_(range.begin),
      end_(range.end),
      shares_(threads > 1 ? shares_a_thread * threads : 0),
      largest_(std::bit_floor(std::min(range.end - range.begin, largest))),
      size_(std::min(largest_, largest_first_chunk)) {
    if (density > 0.0) {
        resize(static_cast<double>(matches_per_chunk) / density);
    }
}

ChunkPlan ChunkPlan::again(CandidateRange chunk, unsigned threads, std::uint64_t decided,
                           std::uint64_t kept) {
    ChunkPlan plan(chunk, threads, 0.0, chunk.end - chunk.begin);
    plan.size_ = smaller_size(chunk, decided, kept);
    return plan;
}

ChunkPlan::Chunk ChunkPlan::take() {
    const std::uint64_t left = end_ - next_;
    // A chunk that did not end where a block of its size does would be
    // searched as several smaller blocks, each from the top.
    const std::uint64_t aligned =
        next_ == 0 ? size_ : std::uint64_t{1} << static_cast<unsigned>(std::countr_zero(next_));
    Chunk chunk{{next_, next_ + std::min({size_, aligned, std::bit_floor(left)})}};
    next_ = chunk.range.end;
    if (shares_ != 0) {
        const std::uint64_t share = std::max<std::uint64_t>(1, left / shares_);
        const std::uint64_t candidates = chunk.range.end - chunk.range.begin;
        while (chunk.split_depth < deepest_split && (candidates >> chunk.split_depth) > share) {
            ++chunk.split_depth;
        }
    }
    return chunk;
}

void ChunkPlan::saw(std::uint64_t candidates, std::uint64_t matches) {
    if (matches > matches_per_chunk) {
        resize(static_cast<double>(candidates) * static_cast<double>(matches_per_chunk) /
               static_cast<double>(matches));
    } else if (matches < matches_per_chunk / 4 && candidates == size_ && next_ >= held_until_) {
        resize(2.0 * static_cast<double>(size_));
    }
}

void ChunkPlan::search_again(CandidateRange chunk, std::uint64_t decided, std::uint64_t kept) {
    next_ = chunk.begin;
    size_ = smaller_size(chunk, decided, kept);
    held_until_ = chunk.end;
}

std::uint64_t ChunkPlan::smaller_size(CandidateRange chunk, std::uint64_t decided,
                                      std::uint64_t kept) {
    const double seen = static_cast<double>(std::max<std::uint64_t>(decided, 1)) *
                        static_cast<double>(matches_per_chunk) /
                        static_cast<double>(std::max<std::uint64_t>(kept, 1));
    const std::uint64_t half = std::max<std::uint64_t>(1, (chunk.end - chunk.begin) / 2);
    return std::bit_floor(
        static_cast<std::uint64_t>(std::clamp(seen, 1.0, static_cast<double>(half))));
}

void ChunkPlan::resize(double candidates) {
    const auto wanted =
        static_cast<std::uint64_t>(std::clamp(candidates, 1.0, static_cast<double>(largest_)));
    size_ = std::bit_floor(wanted);
}

}  // namespace quorrin
