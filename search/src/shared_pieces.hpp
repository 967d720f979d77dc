#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "page_memory.hpp"

namespace quorrin {

// Room in pieces of piece_bytes, shared by the threads of a search: a piece
// handed out comes back to be filled again. Past the first few pieces, they
// are cut from regions of whole huge pages (each a PageBlock) where the
// system gives them, so that one page fault maps 2 MiB in place of 4 KiB. A
// big answer holds tens of megabytes of matches or text at once, and page
// faults are dear in a process whose threads share its pages; a small one
// should not clear a huge page for a few lines.
class SharedPieces {
    struct GiveBack {
        SharedPieces* pieces;
        void operator()(std::byte* piece) const { pieces->give_back(piece); }
    };

public:
    static constexpr std::size_t piece_bytes = std::size_t{64} << 10U;
    // A piece of piece_bytes, given back when it goes.
    using Piece = std::unique_ptr<std::byte, GiveBack>;

    Piece take() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            const PageBlock& region =
                regions_.emplace_back(regions_.empty() ? first_region_bytes : region_bytes);
            if (region.data() == nullptr) {
                regions_.pop_back();
                throw std::bad_alloc();
            }
            for (std::size_t offset = 0; offset + piece_bytes <= region.size();
                 offset += piece_bytes) {
                spare_.push_back(region.data() + offset);
            }
        }
        std::byte* const piece = spare_.back();
        spare_.pop_back();
        return {piece, GiveBack{this}};
    }

private:
    void give_back(std::byte* piece) {
        const std::lock_guard lock(mutex_);
        spare_.push_back(piece);
    }

    static constexpr std::size_t first_region_bytes = std::size_t{256} << 10U;
    static constexpr std::size_t region_bytes = std::size_t{2} << 20U;
    std::mutex mutex_;
    std::vector<PageBlock> regions_;
    std::vector<std::byte*> spare_;
};

}  // namespace quorrin
