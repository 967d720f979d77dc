#pragma once

#include <cstdint>
#include <vector>

#include "search/kernels/kernels.hpp"
#include "search/search_config.hpp"

namespace quorrin {

// The searched square prepared once for the fast engines: each cell's
// positional hash, the cells where the reference is bedrock first (a
// candidate disagrees there four times as often, so counts that run over the
// limit do so sooner), and the layer's density as a draw cutoff.
struct CellTable {
    std::vector<std::uint64_t> bedrock;
    std::vector<std::uint64_t> clear;
    std::uint32_t cutoff = 0;

    [[nodiscard]] kernels::CellSpan cells() const { return {bedrock, clear}; }
    [[nodiscard]] std::int64_t size() const {
        return static_cast<std::int64_t>(bedrock.size() + clear.size());
    }
};

// The table of the config's square against `reference`, its floor pattern.
// A reference of another size is the same fatal stop as comparing patterns of
// unequal lengths.
CellTable make_cell_table(const SearchConfig& config, const vossel::FloorPattern& reference);

}  // namespace quorrin
