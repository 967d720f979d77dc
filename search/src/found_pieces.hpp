#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "question.hpp"
#include "shared_pieces.hpp"

namespace quorrin {

// Matches in shared pieces, in the order kept: a vector that grows a piece
// at a time, never copying what it holds, and gives its pieces back to be
// filled again once cleared.
class FoundPieces {
public:
    explicit FoundPieces(SharedPieces& pieces) : spare_(&pieces) {}

    void append(FoundMatch found) {
        if (count_ % per_piece == 0) {
            pieces_.push_back(spare_->take());
        }
        std::memcpy(pieces_.back().get() + count_ % per_piece * sizeof found, &found, sizeof found);
        ++count_;
    }
    [[nodiscard]] std::uint64_t size() const { return count_; }
    // Gives the pieces back.
    void clear() {
        pieces_.clear();
        count_ = 0;
    }

    [[nodiscard]] FoundMatch operator[](std::uint64_t i) const {
        FoundMatch found{};
        std::memcpy(&found, pieces_[i / per_piece].get() + i % per_piece * sizeof found,
                    sizeof found);
        return found;
    }

    // The position of the first match whose candidate is not below `candidate`,
    // the matches kept being in ascending candidate order.
    [[nodiscard]] std::uint64_t lower_bound(std::uint64_t candidate) const {
        std::uint64_t begin = 0;
        std::uint64_t end = count_;
        while (begin < end) {
            const std::uint64_t middle = begin + (end - begin) / 2;
            if ((*this)[middle].candidate < candidate) {
                begin = middle + 1;
            } else {
                end = middle;
            }
        }
        return begin;
    }

private:
    static constexpr std::size_t per_piece = SharedPieces::piece_bytes / sizeof(FoundMatch);

    SharedPieces* spare_;
    std::vector<SharedPieces::Piece> pieces_;
    std::uint64_t count_ = 0;
};

}  // namespace quorrin
