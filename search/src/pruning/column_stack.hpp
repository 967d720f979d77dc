#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "kernels/kernels.hpp"
#include "page_memory.hpp"

namespace quorrin::pruning {

// Memory for the columns of a search, used as a stack: a node takes columns
// for the cells it keeps and gives them back once its children are done, so
// siblings reuse the same memory and the stack holds only the columns of the
// nodes on one path from the root. It starts in the scratch room of the
// question's memory when no other search holds it, and grows by blocks from
// the OS that stay where they are, so the columns of a node's ancestors never
// move: its memory is a list of slabs (the borrowed room, then each block),
// and a Mark is a place in them. Nothing is zero-filled. Every column starts
// on a cache line of its own, so that no vector load or store of a scan
// straddles two lines.
class ColumnStack {
public:
    struct Mark {
        std::size_t slab = 0;
        std::size_t used = 0;
    };

    // Starts in the scratch room of `memory` (none: from the OS alone).
    explicit ColumnStack(QuestionMemory* memory);
    ColumnStack(const ColumnStack&) = delete;
    ColumnStack& operator=(const ColumnStack&) = delete;
    ~ColumnStack();

    // The top of the stack; release(mark) gives back all taken since.
    [[nodiscard]] Mark mark() const { return {slab_, used_}; }
    void release(Mark mark) {
        slab_ = mark.slab;
        used_ = mark.used;
    }

    // The words a column of `words` words takes, with room for a scan's
    // overrun behind it, in whole cache lines.
    static std::size_t room_of(std::size_t words) {
        return (words + kernels::output_slack + line_words - 1) / line_words * line_words;
    }

    // Two columns of `words` words each, the second room_of(words) after the first.
    kernels::Columns take_pair(std::size_t words) {
        std::uint32_t* first = take(2 * room_of(words));
        return {first, first + room_of(words)};
    }

    // Keeps the first `kept` words of each column of the pair just taken for
    // `words` words: the second column moves down to follow the first, and
    // the rest goes back to the stack.
    void shrink_pair(const kernels::Columns& pair, std::size_t words, std::size_t kept) {
        if (room_of(kept) < room_of(words)) {
            std::memmove(pair.middle + room_of(kept), pair.top, kept * sizeof(std::uint32_t));
            give_back_after(pair.middle + 2 * room_of(kept));
        }
    }

    // Gives back the room after `end`, within what was taken last.
    void give_back_after(const std::uint32_t* end) {
        used_ = static_cast<std::size_t>(end - slabs_[slab_].data());
    }

    // A column of `words` words, with room for a scan's overrun behind it.
    std::uint32_t* take(std::size_t words) {
        const std::size_t room = room_of(words);
        while (slab_ < slabs_.size() && used_ + room > slabs_[slab_].size()) {
            ++slab_;
            used_ = 0;
        }
        if (slab_ == slabs_.size()) {
            add_block(std::max(room, min_slab_words) * sizeof(std::uint32_t));
            used_ = 0;
        }
        std::uint32_t* column = slabs_[slab_].data() + used_;
        used_ += room;
        return column;
    }

private:
    static constexpr std::size_t line_words = 16;
    static constexpr std::size_t min_slab_words = std::size_t{1} << 16U;  // 256 KiB
    static constexpr std::size_t own_room_bytes = std::size_t{2} << 20U;

    // Adds a block of at least `bytes` from the OS as the last slab.
    void add_block(std::size_t bytes);
    // Adds the whole cache lines of `memory` as the last slab.
    void add_slab(std::span<std::byte> memory);

    QuestionMemory* memory_ = nullptr;  // whose scratch room is borrowed
    std::vector<PageBlock> blocks_;
    std::vector<std::span<std::uint32_t>> slabs_;
    std::size_t slab_ = 0;
    std::size_t used_ = 0;
};

}  // namespace quorrin::pruning
