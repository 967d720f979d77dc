// The node bound, checked by brute force on nodes of up to 12 free bits
// anywhere in the two words: wherever decide_cell decides a cell, every
// candidate of the node draws that way.
//
// Input layout (missing bytes read as zero):
//   low fixed, high fixed        2 x 8 bytes
//   free bit count               1 (0..12)
//   free bits                    1 each: bit 6 picks the word, bits 0..5 the bit
//   cutoff selector, raw cutoff  1 + 4
//   hash shaping                 1
//   the cells                    the rest, 8 bytes a hash, at most 16
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell_decision.hpp"
#include "fuzz_input.hpp"
#include "test_support.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace {

using namespace quorrin;

constexpr unsigned max_free_bits = 12;
constexpr std::size_t cells_per_input = 16;

using quorrin::testing::candidates_of;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);

    NodeBox node{reader.word(), 0, reader.word(), 0};
    const unsigned free_count = reader.byte() % (max_free_bits + 1);
    for (unsigned i = 0; i < free_count; ++i) {
        const std::uint8_t position = reader.byte();
        const std::uint64_t bit = std::uint64_t{1} << (position & 63U);
        ((position & 64U) != 0 ? node.high_free : node.low_free) |= bit;
    }
    node.low_fixed &= ~node.low_free;
    node.high_fixed &= ~node.high_free;

    const std::uint8_t cutoff_selector = reader.byte();
    const std::uint32_t raw_cutoff = reader.u32();
    // Besides cutoffs below 2^24, the one of the layers that are all bedrock.
    const std::uint32_t cutoff =
        cutoff_selector == 255
            ? std::uint32_t{1} << 24U
            : fuzz::some_cutoff(cutoff_selector, raw_cutoff,
                                vossel::bedrock_draw_cutoff(testing::search_layer));
    const std::uint8_t shaping = reader.byte();

    const std::vector<vossel::Xrng> states = candidates_of(node);
    fuzz::require(states.size() == std::size_t{1} << (std::popcount(node.low_free) +
                                                      std::popcount(node.high_free)),
                  "the node has one candidate per subset of its free bits");

    std::size_t index = 0;
    while (reader.words_left() > 0 && index < cells_per_input) {
        const std::uint64_t word = reader.word();
        const bool aim = (shaping & 3U) == 1 || ((shaping & 3U) == 2 && index % 2 == 0);
        const std::uint64_t hash = fuzz::shaped_hash(word, aim, node, cutoff);
        ++index;

        const CellDecision decision = decide_cell(node, hash, cutoff);
        // The hash's free bits are replaced in every candidate's cell word.
        fuzz::require(
            decide_cell(node, hash ^ (fuzz::mix(word) & node.low_free), cutoff) == decision,
            "the free bits of a hash change the node's decision");
        if (decision == CellDecision::undecided) {
            continue;
        }
        const bool bedrock = decision == CellDecision::bedrock;
        for (const vossel::Xrng& state : states) {
            fuzz::require(draw_is_bedrock(state, hash, cutoff) == bedrock,
                          "a candidate of the node draws against the node's decision");
            // A single candidate's bound lies within the node's.
            const NodeBox single{state.low, 0, state.high, 0};
            fuzz::require(decide_cell(single, hash, cutoff) == decision,
                          "a candidate alone is decided otherwise than its node");
        }
    }
    return 0;
}
