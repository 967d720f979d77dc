/*
 * Splits the square's positional hashes by what the reference shows there, so a kernel knows from
 * the list alone which draw counts as a mismatch.
 */
#include "search/cell_table.hpp"

#include <algorithm>

#include "main/similarity.hpp"
#include "vossel/detail/hash_code.hpp"
#include "vossel/overworld/detail/bedrock_draw.hpp"

namespace quorrin {

CellTable make_cell_table(const SearchConfig& config, const vossel::FloorPattern& reference) {
    const std::int32_t size = config.check_size;
    // Widening before the multiplication keeps the square from overflowing 32 bits; a size of zero
    // or less gives no cells.
    const auto cell_count =
        size > 0 ? static_cast<std::size_t>(size) * static_cast<std::size_t>(size) : 0;
    check_equal_lengths(reference.size(), cell_count);
    CellTable table;
    table.cutoff = vossel::detail::bedrock_draw_cutoff(search_layer);
    const auto bedrock_count = static_cast<std::size_t>(std::ranges::count(reference, true));
    table.bedrock.reserve(bedrock_count);
    table.clear.reserve(cell_count - bedrock_count);
    std::size_t index = 0;
    // Cell (x, z) is read from reference[z * size + x]: with size 256, x = 3 and z = 2 read entry
    // 515.
    for (std::int32_t z = 0; z < size; ++z) {
        for (std::int32_t x = 0; x < size; ++x) {
            const auto hash =
                static_cast<std::uint64_t>(vossel::detail::hash_code(x, search_layer, z));
            (reference[index++] ? table.bedrock : table.clear).push_back(hash);
        }
    }
    return table;
}

}  // namespace quorrin
