/*
 * Orders matches by candidate, small arrays in place, larger ones by passes from the lowest digit
 * up that alternate between the two arrays.
 */
#include "pruning/sort_by_candidate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorrin::pruning {

void sort_by_candidate(PageArray<FoundMatch>& found, PageArray<FoundMatch>& room) {
    constexpr std::size_t few = 256;
    if (found.size() < few) {
        std::ranges::sort(found, {}, &FoundMatch::candidate);
        return;
    }
    constexpr unsigned digit_bits = 11;
    constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
    // Bits on which all candidates agree stay zero, so no pass runs above the highest differing
    // bit.
    std::uint64_t differing = 0;
    for (const FoundMatch& match : found) {
        differing |= match.candidate ^ found.front().candidate;
    }
    room.resize_for_overwrite(found.size());
    for (unsigned shift = 0; shift < static_cast<unsigned>(std::bit_width(differing));
         shift += digit_bits) {
        std::array<std::size_t, digit_mask + 1> starts{};
        for (const FoundMatch& match : found) {
            ++starts[(match.candidate >> shift) & digit_mask];
        }
        // Turns counts into each digit's first position: 2, 0, 3 become 0, 2, 2.
        std::size_t start = 0;
        for (std::size_t& count : starts) {
            start += std::exchange(count, start);
        }
        // Reading in order keeps equal digits in the order earlier passes gave them.
        for (const FoundMatch& match : found) {
            room[starts[(match.candidate >> shift) & digit_mask]++] = match;
        }
        // The result thus ends in `found` after any number of passes.
        found.swap(room);
    }
}

}  // namespace quorrin::pruning
