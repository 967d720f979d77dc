#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "found_pieces.hpp"
#include "question.hpp"

// The matches of a chunk searched as several subtrees, each subtree's kept
// in candidate order, merged into candidate order.
namespace quorrin {

// Matches [begin, end) of those one subtree of a chunk kept.
struct MatchSlice {
    const FoundPieces* found = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Calls `each` with the matches of `slices`, each slice's in ascending
// candidate order, in ascending candidate order.
template <class Each>
void for_each_merged(std::vector<MatchSlice> slices, const Each& each) {
    std::erase_if(slices, [](const MatchSlice& slice) { return slice.begin == slice.end; });
    // Each slice's next match, read once.
    std::vector<FoundMatch> heads;
    for (const MatchSlice& slice : slices) {
        heads.push_back((*slice.found)[slice.begin]);
    }
    while (!slices.empty()) {
        const auto lowest = static_cast<std::size_t>(
            std::ranges::min_element(heads, {}, &FoundMatch::candidate) - heads.begin());
        each(heads[lowest]);
        MatchSlice& slice = slices[lowest];
        if (++slice.begin < slice.end) {
            heads[lowest] = (*slice.found)[slice.begin];
        } else {
            slices.erase(slices.begin() + static_cast<std::ptrdiff_t>(lowest));
            heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(lowest));
        }
    }
}

}  // namespace quorrin
