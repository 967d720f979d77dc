// The two layouts of a pruning search's columns: the same cells kept, in the
// same order, through a scan's output and its shrinking, wide or narrow.
#include "pruning/column_layouts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "kernels/kernels.hpp"
#include "pruning/column_stack.hpp"
#include "test_support.hpp"

namespace quorrin::pruning {
namespace {

// Writes the cells of `in` (a view of a side with `hashes`) that `keeps`
// picks to `out` as a scan writes the cells it leaves undecided, and
// returns how many.
template <class Keep>
std::size_t write_kept(std::span<const std::uint64_t> hashes, const kernels::ColumnsView& in,
                       const kernels::Columns& out, const Keep& keeps) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < in.size; ++i) {
        const std::uint64_t hash = kernels::hash_of(hashes, in, i);
        if (keeps(hash)) {
            const auto index = static_cast<std::uint32_t>(
                in.is_whole_side() ? i : kernels::index_of(in.middle[i], in.top[i]));
            out.middle[left] = kernels::middle_of(hash, index);
            out.top[left] = kernels::top_of(hash, index);
            ++left;
        }
    }
    return left;
}

template <class Keep>
std::size_t write_kept(std::span<const std::uint64_t> hashes, const kernels::NarrowView& in,
                       const kernels::NarrowColumns& out, const Keep& keeps) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < in.size; ++i) {
        const std::uint64_t hash = kernels::hash_of(hashes, in, i);
        if (keeps(hash)) {
            out.middle[left] = kernels::narrow_middle_of(hash);
            out.top[left] = kernels::narrow_top_of(hash);
            out.index[left] = static_cast<std::uint16_t>(in.is_whole_side() ? i : in.index[i]);
            ++left;
        }
    }
    return left;
}

bool holds_words(std::span<const std::uint64_t> hashes, const kernels::ColumnsView& view,
                 std::size_t i) {
    const std::uint64_t hash = kernels::hash_of(hashes, view, i);
    return (view.middle[i] & kernels::slice_mask) == kernels::middle_of(hash) &&
           (view.top[i] & kernels::slice_mask) == kernels::top_of(hash);
}

bool holds_words(std::span<const std::uint64_t> hashes, const kernels::NarrowView& view,
                 std::size_t i) {
    const std::uint64_t hash = kernels::hash_of(hashes, view, i);
    return view.middle[i] == kernels::narrow_middle_of(hash) &&
           view.top[i] == kernels::narrow_top_of(hash);
}

// The 32-bit words a column of `cells` cells takes in `Layout`.
template <class Layout>
std::size_t room_of(std::size_t cells) {
    if constexpr (std::is_same_v<Layout, WideLayout>) {
        return ColumnStack::room_of(cells);
    } else {
        return NarrowLayout::room_of(cells);
    }
}

// Where the columns of a view that a layout shrank end.
const std::uint32_t* end_of(const kernels::ColumnsView& view) {
    return view.middle + 2 * ColumnStack::room_of(view.size);
}
const std::uint32_t* end_of(const kernels::NarrowView& view) {
    return reinterpret_cast<const std::uint32_t*>(view.middle) +
           3 * NarrowLayout::room_of(view.size);
}

// The hashes of a node's cells down a path of two scans, each keeping the
// cells its filter picks: the root reads the whole side, its child the
// root's columns. Each view keeps the words of its cells.
template <class Layout, class First, class Second>
std::vector<std::uint64_t> kept_down_a_path(std::span<const std::uint64_t> hashes,
                                            const First& first, const Second& second) {
    ColumnStack stack(nullptr, 3 * Layout::words_of(hashes.size()) * sizeof(std::uint32_t));
    const auto root = Layout::View::whole_side(hashes.size());
    const typename Layout::Out out = Layout::take(stack, root.size);
    // What the search counts on to know whether a scan's columns fit.
    EXPECT_EQ(stack.mark().used, Layout::words_of(root.size));
    const std::size_t left = write_kept(hashes, root, out, first);
    const typename Layout::View node = Layout::shrink(stack, out, root.size, left);
    EXPECT_EQ(node.size, left);
    const typename Layout::Out child_out = Layout::take(stack, node.size);
    const std::size_t child_left = write_kept(hashes, node, child_out, second);
    const typename Layout::View child = Layout::shrink(stack, child_out, node.size, child_left);
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < child.size; ++i) {
        EXPECT_TRUE(holds_words(hashes, child, i)) << i;
        kept.push_back(kernels::hash_of(hashes, child, i));
    }
    // What the child's scan did not keep went back to the stack, when its
    // columns need less room than they took; the next column never overlaps
    // them.
    const std::uint32_t* next = stack.take(1);
    if (room_of<Layout>(child.size) < room_of<Layout>(node.size)) {
        EXPECT_EQ(next, end_of(child));
    } else {
        EXPECT_GE(next, end_of(child));
    }
    return kept;
}

// Sides of every size up to the largest, filters keeping none, some, all
// but one and all: the wide and the narrow layout keep the same cells in the
// same order, and those that the filters pick in the side's order.
TEST(ColumnLayouts, KeepTheSameCellsInTheSameOrder) {
    std::mt19937_64 random(7);
    const std::size_t sizes[] = {0, 1, 2, 16, 17, 33, 1000, kernels::max_side_cells};
    for (const std::size_t size : sizes) {
        const std::vector<std::uint64_t> hashes = testing::some_hashes(random, size);
        struct Filter {
            const char* name;
            std::uint64_t modulus;  // keeps hashes whose value % modulus != 0
        };
        const Filter filters[] = {{"none", 1}, {"half", 2}, {"most", 17}, {"all", 0}};
        for (const Filter& a : filters) {
            for (const Filter& b : filters) {
                const auto keep_a = [&](std::uint64_t hash) {
                    return a.modulus == 0 || hash % a.modulus != 0;
                };
                const auto keep_b = [&](std::uint64_t hash) {
                    return b.modulus == 0 || (hash >> 7U) % b.modulus != 0;
                };
                std::vector<std::uint64_t> expected;
                for (const std::uint64_t hash : hashes) {
                    if (keep_a(hash) && keep_b(hash)) {
                        expected.push_back(hash);
                    }
                }
                SCOPED_TRACE(::testing::Message()
                             << "size " << size << ", " << a.name << " then " << b.name);
                EXPECT_EQ((kept_down_a_path<WideLayout>(hashes, keep_a, keep_b)), expected);
                EXPECT_EQ((kept_down_a_path<NarrowLayout>(hashes, keep_a, keep_b)), expected);
            }
        }
    }
}

}  // namespace
}  // namespace quorrin::pruning
