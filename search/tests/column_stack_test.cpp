// The column stack of a pruning search: columns taken and given back as a
// stack, on cache lines of their own, never moved or overwritten while held.
#include "pruning/column_stack.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"
#include "page_memory.hpp"

namespace quorrin::pruning {
namespace {

// A column taken from the stack, filled with words that name it.
struct Held {
    std::uint32_t* column;
    std::size_t words;
    std::uint32_t tag;
};

void fill(const Held& held) {
    for (std::size_t i = 0; i < held.words; ++i) {
        held.column[i] = held.tag * 0x10000U + static_cast<std::uint32_t>(i);
    }
}

bool intact(const Held& held) {
    for (std::size_t i = 0; i < held.words; ++i) {
        if (held.column[i] != held.tag * 0x10000U + static_cast<std::uint32_t>(i)) {
            return false;
        }
    }
    return true;
}

bool on_cache_line(const std::uint32_t* column) {
    return reinterpret_cast<std::uintptr_t>(column) % 64 == 0;
}

// On a stack with no question's room, one that borrows a question's room,
// and one whose question's room another stack holds: a path of columns down
// a tree, each node's columns given back before its sibling takes its own.
// Every column starts on a cache line, has room_of(words) words to itself
// (the scan's overrun included), and the columns of the ancestors stay in
// place and intact as the path grows; a sibling gets the place its elder had.
TEST(ColumnStack, TakesAndGivesBackColumnsAsAStack) {
    constexpr std::size_t room_bytes = std::size_t{4} << 20U;
    QuestionMemory memory(100, room_bytes);
    auto borrower = std::make_unique<ColumnStack>(&memory, room_bytes);
    ColumnStack beside_borrower(&memory, room_bytes);
    ColumnStack alone(nullptr, room_bytes);
    for (ColumnStack* stack : {borrower.get(), &beside_borrower, &alone}) {
        const std::size_t sizes[] = {1, 15, 16, 17, 1000, 65536, 200000, 300000, 5};
        std::vector<Held> path;
        std::vector<ColumnStack::Mark> marks;
        std::uint32_t tag = 1;
        const std::uint32_t* bottom = nullptr;
        for (const std::size_t words : sizes) {
            const std::size_t room = ColumnStack::room_of(words);
            EXPECT_GE(room, words + kernels::output_slack);
            EXPECT_EQ(room % 16, 0U);
            marks.push_back(stack->mark());
            const Held first{stack->take(words), room, tag++};
            EXPECT_TRUE(on_cache_line(first.column)) << words;
            fill(first);
            bottom = bottom == nullptr ? first.column : bottom;
            // The elder sibling, given back: its sibling takes its place.
            stack->release(marks.back());
            const Held second{stack->take(words), room, tag++};
            EXPECT_EQ(second.column, first.column) << words;
            fill(second);
            path.push_back(second);
            const Held next_door{stack->take(1), ColumnStack::room_of(1), tag++};
            EXPECT_TRUE(on_cache_line(next_door.column));
            fill(next_door);
            path.push_back(next_door);
            for (const Held& held : path) {
                ASSERT_TRUE(intact(held)) << "column " << held.tag << " after " << words;
            }
        }
        // Back up the path: each level's columns go, its ancestors' stay.
        while (!marks.empty()) {
            stack->release(marks.back());
            marks.pop_back();
            path.resize(path.size() - 2);
            for (const Held& held : path) {
                ASSERT_TRUE(intact(held)) << held.tag;
            }
        }
        EXPECT_EQ(stack->take(3), bottom);
    }
    // A stack gives the question's room back as it goes.
    EXPECT_TRUE(memory.borrow_scratch().empty());
    borrower.reset();
    EXPECT_FALSE(memory.borrow_scratch().empty());
}

// A pair of columns shrunk to the cells a scan kept: the second column
// follows the first at room_of(kept), its words intact, and the stack hands
// out the room after it next when the kept words need less room.
TEST(ColumnStack, ShrinksAPairToTheWordsKept) {
    struct Case {
        std::size_t words, kept;
    };
    const Case cases[] = {{0, 0},   {1, 0},      {1, 1},     {40, 3},
                          {40, 40}, {1000, 999}, {1000, 10}, {70000, 1}};
    ColumnStack stack(nullptr, std::size_t{1} << 20U);
    for (const Case& c : cases) {
        const ColumnStack::Mark mark = stack.mark();
        const kernels::Columns pair = stack.take_pair(c.words);
        EXPECT_EQ(pair.top, pair.middle + ColumnStack::room_of(c.words));
        for (std::size_t i = 0; i < c.kept; ++i) {
            pair.middle[i] = static_cast<std::uint32_t>(3 * i);
            pair.top[i] = static_cast<std::uint32_t>(3 * i + 1);
        }
        stack.shrink_pair(pair, c.words, c.kept);
        const std::uint32_t* top = pair.middle + ColumnStack::room_of(c.kept);
        for (std::size_t i = 0; i < c.kept; ++i) {
            ASSERT_EQ(pair.middle[i], 3 * i) << c.words << " " << c.kept;
            ASSERT_EQ(top[i], 3 * i + 1) << c.words << " " << c.kept;
        }
        // What the kept words do not need goes back to the stack; the next
        // column never overlaps them.
        const std::uint32_t* next = stack.take(1);
        if (ColumnStack::room_of(c.kept) < ColumnStack::room_of(c.words)) {
            EXPECT_EQ(next, pair.middle + 2 * ColumnStack::room_of(c.kept)) << c.words;
        } else {
            EXPECT_GE(next, pair.middle + 2 * ColumnStack::room_of(c.kept)) << c.words;
        }
        stack.release(mark);
    }
}

// The stack holds what its room holds and no more, whether the room is a
// question's or its own: fits() answers for the words a column takes, and
// a column that does not fit is refused, not placed past the room. A
// question's room too small for the size asked is not borrowed.
TEST(ColumnStack, HoldsNoMoreThanItsRoom) {
    constexpr std::size_t room_bytes = std::size_t{64} << 10U;
    constexpr std::size_t room_words = room_bytes / sizeof(std::uint32_t);
    QuestionMemory large(10, 2 * room_bytes);
    QuestionMemory small(10, room_bytes / 2);
    auto in_question = std::make_unique<ColumnStack>(&large, room_bytes);
    ColumnStack beside(&large, room_bytes);
    ColumnStack not_in_small(&small, room_bytes);
    ColumnStack alone(nullptr, room_bytes);
    EXPECT_FALSE(small.borrow_scratch().empty()) << "a room too small was kept";
    for (ColumnStack* stack : {in_question.get(), &beside, &not_in_small, &alone}) {
        EXPECT_TRUE(stack->fits(room_words));
        EXPECT_FALSE(stack->fits(room_words + 1));
        const std::size_t column = room_words / 4 - kernels::output_slack - 16;
        const ColumnStack::Mark empty = stack->mark();
        std::uint32_t* last = nullptr;
        while (stack->fits(ColumnStack::room_of(column))) {
            last = stack->take(column);
            last[column - 1] = 7;  // within the room: the sanitizers would see
        }
        EXPECT_EQ(stack->mark().used, 4 * ColumnStack::room_of(column));
        EXPECT_FALSE(stack->fits(room_words - stack->mark().used + 1));
        EXPECT_THROW(static_cast<void>(stack->take(column)), std::length_error);
        stack->release(empty);
        EXPECT_TRUE(stack->fits(room_words));
        EXPECT_NE(last, nullptr);
    }
    in_question.reset();
    EXPECT_FALSE(large.borrow_scratch().empty());
}

}  // namespace
}  // namespace quorrin::pruning
