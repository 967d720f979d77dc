#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorrin/recovery.hpp"

namespace quorrin::recovery {

// Calls each(x, y, z, index) for every cell of a checked box, in pattern
// order (y outermost, then z, then x fastest), `index` counting from 0.
template <class Each>
void for_each_cell(const CellBox& box, const Each& each) {
    std::size_t index = 0;
    for (std::int32_t dy = 0; dy < box.y_size; ++dy) {
        for (std::int32_t dz = 0; dz < box.z_size; ++dz) {
            for (std::int32_t dx = 0; dx < box.x_size; ++dx) {
                each(box.x + dx, box.y + dy, box.z + dz, index++);
            }
        }
    }
}

// A known cell of an observed floor as the search meets it: its positional
// hash, its layer's cutoff (strictly between 0 and 2^24: the layer's draws
// decide it) and what was observed.
struct KnownCell {
    std::uint64_t hash = 0;
    std::uint32_t cutoff = 0;
    bool bedrock = false;
};

// The known cells of the deciding layers of a recovery that check_recovery
// accepted, in pattern order.
std::vector<KnownCell> known_cells_of(const Recovery& recovery);

// A class's count of states, by how many bits it leaves free, and the bits
// all its classes share: what the classes within a budget add up to, counted
// exactly whatever the order they come in.
struct Tally {
    std::uint64_t classes = 0;
    std::vector<std::uint64_t> by_free_bits = std::vector<std::uint64_t>(129);
    PartialState common{0, 0, ~std::uint64_t{0}, ~std::uint64_t{0}};

    void add(const PartialState& states);
    void merge(const Tally& other);
    // -log2 of the share of the 2^`searched_bits` states that the classes
    // hold; infinity when there are none.
    [[nodiscard]] double pinned_bits(unsigned searched_bits) const;
};

// The order classes are reported in: fewest mismatches, then fewest
// undecided cells, then high, then low.
constexpr bool reported_before(const StateClass& a, const StateClass& b) noexcept {
    if (a.mismatches != b.mismatches) {
        return a.mismatches < b.mismatches;
    }
    if (a.undecided != b.undecided) {
        return a.undecided < b.undecided;
    }
    if (a.states.high != b.states.high) {
        return a.states.high < b.states.high;
    }
    return a.states.low < b.states.low;
}

}  // namespace quorrin::recovery
