// Every kernel set this machine supports against the scalar reference, and
// its scans of narrow columns against the exact bound, cell by cell, on
// candidates, nodes, cutoffs, limits and cells taken from the fuzzer's bytes.
//
// Input layout (missing bytes read as zero):
//   candidate high, low          2 x 8 bytes
//   cutoff selector, raw cutoff  1 + 4
//   limit                        2
//   node shape, node words       1 + 4 x 8 + 3
//   hash shaping, side's value   1 + 2
//   the cells                    the rest, 8 bytes a hash
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_decision.hpp"
#include "fuzz_input.hpp"
#include "kernels/kernels.hpp"
#include "test_support.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace {

using namespace quorrin;
using namespace quorrin::kernels;

// A node as the search makes them: a candidate's prefix with 0..10 low bits of
// each bit group free.
NodeBox search_node(std::uint64_t candidate_word, const std::uint8_t free_counts[3]) {
    return testing::search_node(10, candidate_word % (std::uint64_t{1} << 30U),
                                {free_counts[0] % 11U, free_counts[1] % 11U, free_counts[2] % 11U});
}

// Any node a scan accepts: free bits anywhere, fixed bits outside them, and
// the high words clear below bit 23 as in every search node.
NodeBox arbitrary_node(const std::uint64_t words[4], bool sparse) {
    constexpr std::uint64_t high_bits = ~((std::uint64_t{1} << 23U) - 1);
    NodeBox node{words[0], words[1], words[2] & high_bits, words[3] & high_bits};
    if (sparse) {
        node.low_free &= fuzz::mix(words[1]) & fuzz::mix(words[3]);
        node.high_free &= fuzz::mix(words[2]) & fuzz::mix(words[0]);
    }
    node.low_fixed &= ~node.low_free;
    node.high_fixed &= ~node.high_free;
    return node;
}

using testing::SideColumns;
using testing::SideOutput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);

    const vossel::Xrng candidate{.high = reader.word(), .low = reader.word()};
    const std::uint8_t cutoff_selector = reader.byte();
    const std::uint32_t cutoff = fuzz::some_cutoff(
        cutoff_selector, reader.u32(), vossel::bedrock_draw_cutoff(testing::search_layer));
    const std::uint16_t limit_word = reader.u16();

    const std::uint8_t node_shape = reader.byte();
    std::uint64_t node_words[4];
    for (std::uint64_t& node_word : node_words) {
        node_word = reader.word();
    }
    std::uint8_t free_counts[3];
    for (std::uint8_t& free_count : free_counts) {
        free_count = reader.byte();
    }
    NodeBox node;
    switch (node_shape % 4U) {
        case 0:
        case 1:
            node = search_node(node_words[0], free_counts);
            break;
        case 2:
            node = arbitrary_node(node_words, true);
            break;
        default:
            node = arbitrary_node(node_words, false);
            break;
    }

    // Hashes are the fuzzer's words, or aimed at the edges of the node's bound
    // or of the candidate's draw: all, none or every other one.
    const std::uint8_t shaping = reader.byte();
    const bool reference_bedrock = (reader.u16() & 1U) != 0;
    const std::size_t cell_count = std::min(reader.words_left(), max_side_cells);
    const NodeBox single{candidate.low, 0, candidate.high, 0};
    const NodeBox& aimed_at = (shaping & 4U) != 0 ? node : single;
    std::vector<std::uint64_t> hashes(cell_count);
    for (std::size_t index = 0; index < cell_count; ++index) {
        const bool aim = (shaping & 3U) == 1 || ((shaping & 3U) == 2 && index % 2 == 0);
        hashes[index] = fuzz::shaped_hash(reader.word(), aim, aimed_at, cutoff);
    }
    // From -1 (nothing may mismatch) to more than any count.
    const std::int64_t limit = static_cast<std::int64_t>(limit_word % (cell_count + 3)) - 1;

    const std::int64_t expected_count =
        count_side_scalar(hashes, candidate, cutoff, reference_bedrock, 0, limit);
    const SideColumns columns(hashes);
    SideOutput expected_out(hashes.size());
    const ScanResult expected = scan_side_scalar(
        hashes, columns.view(), node, cutoff, reference_bedrock, 0, limit, expected_out.columns());
    const bool expected_dropped = expected.mismatches > limit;
    // What a scan left undecided, to compare the vector kernels' output with;
    // if the scalar scan stopped over the limit, only that is compared.
    expected_out.shrink_to(expected.left);

    for (const KernelSet& set : all_kernel_sets()) {
        if (!set.supported()) {
            continue;
        }
        const std::int64_t count =
            set.count_side(hashes, candidate, cutoff, reference_bedrock, 0, limit);
        if (expected_count > limit) {
            fuzz::require(count > limit,
                          "count_side stays within the limit where scalar exceeds it");
        } else {
            fuzz::require(count == expected_count, "count_side differs from scalar");
        }

        if (set.scan_narrow != nullptr) {
            const testing::NarrowSideColumns narrow(hashes);
            for (const NarrowView& view : {narrow.view(), NarrowView::whole_side(hashes.size())}) {
                const std::string fault = testing::narrow_scan_fault(
                    set.scan_narrow, hashes, view, node, cutoff, reference_bedrock, 0, limit);
                fuzz::require(fault.empty(), "scan_narrow against the exact bound");
            }
        }
        // The cells as columns, and the whole side read from its hashes.
        for (const ColumnsView& view : {columns.view(), ColumnsView::whole_side(hashes.size())}) {
            SideOutput out(hashes.size());
            const ScanResult scanned = set.scan_side(hashes, view, node, cutoff, reference_bedrock,
                                                     0, limit, out.columns());
            if (expected_dropped) {
                fuzz::require(scanned.mismatches > limit,
                              "scan_side stays within the limit where scalar exceeds it");
                continue;
            }
            fuzz::require(scanned.mismatches <= limit, "scan_side drops where scalar does not");
            fuzz::require(scanned.mismatches == expected.mismatches,
                          "scan_side counts other sure mismatches than scalar");
            fuzz::require(scanned.left == expected.left,
                          "scan_side leaves another number of cells undecided than scalar");
            out.shrink_to(scanned.left);
            fuzz::require(out == expected_out,
                          "scan_side leaves other cells undecided than scalar");
        }
    }
    return 0;
}
