#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>

#include "kernels/kernels.hpp"
#include "page_memory.hpp"

namespace quorrin::pruning {

// Memory for the columns of a search, used as a stack: a node takes columns
// for the cells it leaves undecided and gives them back once its children are
// done, so siblings reuse the same memory and the stack holds only the
// columns of the nodes on one path from the root. Its room has a fixed size,
// given when it is made: the scratch room of the question's memory when no
// other search holds it, or else a block of the same size from the OS, whose
// pages take memory only once they are used. Columns never move, and a search
// scans a node only when its columns fit (fits()), so that the columns of one
// thread never take more than the room, whatever the box. Nothing is
// zero-filled. Every column starts on a cache line of its own, so that no
// vector load or store of a scan straddles two lines.
class ColumnStack {
public:
    struct Mark {
        std::size_t used = 0;
    };

    // A stack of `room_bytes`, in the scratch room of `memory` if that is
    // free and large enough (none: from the OS alone).
    ColumnStack(QuestionMemory* memory, std::size_t room_bytes);
    ColumnStack(const ColumnStack&) = delete;
    ColumnStack& operator=(const ColumnStack&) = delete;
    ~ColumnStack();

    // The top of the stack; release(mark) gives back all taken since.
    [[nodiscard]] Mark mark() const { return {used_}; }
    void release(Mark mark) { used_ = mark.used; }

    // The words a column of `words` words takes, with room for a scan's
    // overrun behind it, in whole cache lines.
    static std::size_t room_of(std::size_t words) {
        return (words + kernels::output_slack + line_words - 1) / line_words * line_words;
    }

    // Whether `words` more words fit on the stack: a column of `w` words
    // takes room_of(w).
    [[nodiscard]] bool fits(std::size_t words) const { return words <= room_.size() - used_; }

    // Two columns of `words` words each, the second room_of(words) after the first.
    kernels::Columns take_pair(std::size_t words) {
        std::uint32_t* first = take(2 * room_of(words));
        return {first, first + room_of(words)};
    }

    // Shrinks each column of the pair just taken for `words` words to its
    // first `used` words: the second column moves down to follow the first,
    // and the rest goes back to the stack.
    void shrink_pair(const kernels::Columns& pair, std::size_t words, std::size_t used) {
        if (room_of(used) < room_of(words)) {
            std::memmove(pair.middle + room_of(used), pair.top, used * sizeof(std::uint32_t));
            give_back_after(pair.middle + 2 * room_of(used));
        }
    }

    // Gives back the room after `end`, within what was taken last.
    void give_back_after(const std::uint32_t* end) {
        used_ = static_cast<std::size_t>(end - room_.data());
    }

    // A column of `words` words, with room for a scan's overrun behind it.
    // Only where it fits(room_of(words)); std::length_error otherwise.
    std::uint32_t* take(std::size_t words) {
        const std::size_t room = room_of(words);
        if (!fits(room)) {
            throw std::length_error("a column does not fit the room of the search's columns");
        }
        std::uint32_t* column = room_.data() + used_;
        used_ += room;
        return column;
    }

private:
    static constexpr std::size_t line_words = 16;

    // Uses the whole cache lines of `memory`, at most `bytes` of them.
    void use(std::span<std::byte> memory, std::size_t bytes);

    QuestionMemory* memory_ = nullptr;  // whose scratch room is borrowed
    PageBlock own_;                     // or the room's own block
    std::span<std::uint32_t> room_;
    std::size_t used_ = 0;
};

}  // namespace quorrin::pruning
