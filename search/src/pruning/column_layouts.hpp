#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.hpp"
#include "pruning/column_stack.hpp"
#include "question.hpp"

// The two layouts of the columns a pruning search scans: how a node takes
// columns from the stack for the cells it scans, and shrinks them to the cells
// the scan leaves undecided.
namespace quorrin::pruning {

// The scans' columns: two 32-bit words a cell, each with a slice of 24 bits
// of the cell's hash and a byte of its index (kernels::ColumnsView).
struct WideLayout {
    using View = kernels::ColumnsView;
    using Out = kernels::Columns;
    using Scan = kernels::ScanSide;

    static Scan scan_of(const Question& question, const kernels::KernelSet& kernels) {
        return question.columns_fit ? kernels.scan_side : kernels::scan_side_scalar;
    }
    // The words take() takes from the stack for `size` cells.
    static std::size_t words_of(std::size_t size) {
        return ColumnStack::room_of(2 * ColumnStack::room_of(size));
    }
    static Out take(ColumnStack& stack, std::size_t size) { return stack.take_pair(size); }
    // The view of the first `left` cells of `out`, taken for `size`; the rest
    // goes back to the stack.
    static View shrink(ColumnStack& stack, const Out& out, std::size_t size, std::size_t left) {
        stack.shrink_pair(out, size, left);
        return {out.middle, out.middle + ColumnStack::room_of(left), left};
    }
};

// Narrow columns: three 16-bit words a cell (kernels::NarrowView).
struct NarrowLayout {
    using View = kernels::NarrowView;
    using Out = kernels::NarrowColumns;
    using Scan = kernels::ScanNarrow;

    static Scan scan_of(const Question& /*question*/, const kernels::KernelSet& kernels) {
        return kernels.scan_narrow;
    }
    // The 32-bit words a column of `cells` 16-bit words takes.
    static std::size_t room_of(std::size_t cells) { return ColumnStack::room_of((cells + 1) / 2); }
    static std::uint16_t* words(std::uint32_t* place) {
        return reinterpret_cast<std::uint16_t*>(place);
    }
    static std::size_t words_of(std::size_t size) {
        return ColumnStack::room_of(3 * room_of(size));
    }
    static Out take(ColumnStack& stack, std::size_t size) {
        std::uint32_t* first = stack.take(3 * room_of(size));
        return {words(first), words(first + room_of(size)), words(first + 2 * room_of(size))};
    }
    static View shrink(ColumnStack& stack, const Out& out, std::size_t size, std::size_t left) {
        auto* first = reinterpret_cast<std::uint32_t*>(out.middle);
        const std::size_t room = room_of(left);
        if (room < room_of(size)) {
            std::memmove(first + room, out.top, left * sizeof(std::uint16_t));
            std::memmove(first + 2 * room, out.index, left * sizeof(std::uint16_t));
            stack.give_back_after(first + 3 * room);
        }
        return {words(first), words(first + room), words(first + 2 * room), left};
    }
};

}  // namespace quorrin::pruning
