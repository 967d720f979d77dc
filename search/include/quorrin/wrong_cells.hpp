#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorrin/export.hpp"
#include "quorrin/request.hpp"

// Which known cells of a request's reference a set of candidates gets wrong,
// counted cell by cell: what a heat map of an answer shows.
namespace quorrin {

class WrongCellTally;

// Counts, for each known cell of a request's reference, how many of the
// candidates it is given get that cell wrong: exactly the cells the floor
// library's generator decides against the reference for each of them.
//
// It decides cells for whole sets of the candidates at once where their
// states allow (the interval bound of the pruning search, over the
// candidates given), and counts the cells left candidate by candidate with
// the vector kernels. Its threads each take a share of the cells. It holds
// the counts, 8 bytes a cell of the box, and until the first candidates are
// given the reference, 1 byte a cell. From then on it holds 20 bytes for each
// cell whose floor the draws decide (the cells of layers -63 to -60), room
// for at most 24 more that its tree takes as it needs them, and during add()
// 8 bytes a candidate given.
class QUORRIN_SEARCH_EXPORT WrongCellCounts {
public:
    // Counts on `threads` threads (0: thread_count(0)), fewer on a small box:
    // one for every 2^14 cells whose floor the draws decide, at least one.
    // Throws RequestError unless check_request accepts `request`.
    explicit WrongCellCounts(const Request& request, unsigned threads = 1);
    WrongCellCounts(WrongCellCounts&&) noexcept;
    WrongCellCounts& operator=(WrongCellCounts&&) noexcept;
    ~WrongCellCounts();

    // Counts the candidates numbered `candidates` (of the request's groups,
    // as candidate_state numbers them), in any order; a number given twice
    // counts twice. Each add() runs its threads and has ended them when it
    // returns. May throw std::bad_alloc, or std::system_error when a thread
    // cannot be started; the counts are then no longer to be trusted.
    void add(std::span<const std::uint64_t> candidates);

    // The candidates counted so far.
    [[nodiscard]] std::uint64_t candidates() const;
    // For each cell of the box in pattern order, how many of them get it
    // wrong; 0 for an unknown cell.
    [[nodiscard]] std::span<const std::uint64_t> wrong() const;

private:
    std::unique_ptr<WrongCellTally> tally_;
};

}  // namespace quorrin
