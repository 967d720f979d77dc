// Every kernel set this machine supports against the scalar reference, on
// candidates, nodes, cutoffs, limits and cells taken from the fuzzer's bytes.
//
// Input layout (missing bytes read as zero):
//   candidate high, low          2 x 8 bytes
//   cutoff selector, raw cutoff  1 + 4
//   limit                        2
//   node shape, node words       1 + 4 x 8 + 3
//   hash shaping, side split     1 + 2
//   the cells                    the rest, 8 bytes a hash
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "search/cell_decision.hpp"
#include "search/kernels/kernels.hpp"
#include "search/search_config.hpp"
#include "test_support.hpp"
#include "vossel/overworld/detail/bedrock_draw.hpp"

namespace {

using namespace quorrin;
using namespace quorrin::kernels;

// A node as the search makes them: a candidate's prefix with 0..10 low bits of
// each bit group free.
NodeBox search_node(std::uint64_t counter_word, const std::uint8_t free_counts[3]) {
    const SearchConfig config;
    return testing::search_node(config, counter_word % candidate_count(config),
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
        cutoff_selector, reader.u32(), vossel::detail::bedrock_draw_cutoff(search_layer));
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
    const std::size_t split_word = reader.u16();
    const std::size_t cell_count = reader.words_left();
    const NodeBox single{candidate.low, 0, candidate.high, 0};
    const NodeBox& aimed_at = (shaping & 4U) != 0 ? node : single;
    std::vector<std::uint64_t> bedrock(split_word % (cell_count + 1));
    std::vector<std::uint64_t> clear(cell_count - bedrock.size());
    std::size_t index = 0;
    for (auto* side : {&bedrock, &clear}) {
        for (std::uint64_t& hash : *side) {
            const bool aim = (shaping & 3U) == 1 || ((shaping & 3U) == 2 && index % 2 == 0);
            hash = fuzz::shaped_hash(reader.word(), aim, aimed_at, cutoff);
            ++index;
        }
    }
    const CellSpan cells{bedrock, clear};
    // From -1 (nothing may mismatch) to more than any count.
    const std::int64_t limit = static_cast<std::int64_t>(limit_word % (cell_count + 3)) - 1;

    const std::int64_t expected_count = count_mismatches_scalar(cells, candidate, cutoff, limit);
    const SideColumns bedrock_columns(bedrock);
    const SideColumns clear_columns(clear);
    const NodeCells columns{bedrock_columns.view(), clear_columns.view()};
    SideOutput expected_bedrock(bedrock.size());
    SideOutput expected_clear(clear.size());
    const ScanResult expected_scan =
        scan_node_scalar(cells, columns, node, cutoff, limit,
                         {expected_bedrock.columns(), expected_clear.columns()});
    // What a scan kept, to compare the vector kernels' output with; if the
    // scalar scan stopped over the limit, only that is compared.
    expected_bedrock.keep(expected_scan.bedrock_left);
    expected_clear.keep(expected_scan.clear_left);

    for (const KernelSet& set : all_kernel_sets()) {
        if (!set.supported()) {
            continue;
        }
        const std::int64_t count = set.count_mismatches(cells, candidate, cutoff, limit);
        if (expected_count > limit) {
            fuzz::require(count > limit,
                          "count_mismatches stays within the limit where scalar exceeds it");
        } else {
            fuzz::require(count == expected_count, "count_mismatches differs from scalar");
        }

        SideOutput out_bedrock(bedrock.size());
        SideOutput out_clear(clear.size());
        const ScanResult scan = set.scan_node(cells, columns, node, cutoff, limit,
                                              {out_bedrock.columns(), out_clear.columns()});
        if (expected_scan.sure_mismatches > limit) {
            fuzz::require(scan.sure_mismatches > limit,
                          "scan_node stays within the limit where scalar exceeds it");
            continue;
        }
        fuzz::require(scan.sure_mismatches == expected_scan.sure_mismatches,
                      "scan_node counts other sure mismatches than scalar");
        fuzz::require(scan.bedrock_left == expected_scan.bedrock_left &&
                          scan.clear_left == expected_scan.clear_left,
                      "scan_node leaves another number of cells undecided than scalar");
        out_bedrock.keep(scan.bedrock_left);
        out_clear.keep(scan.clear_left);
        fuzz::require(out_bedrock == expected_bedrock && out_clear == expected_clear,
                      "scan_node keeps other cells than scalar");
    }
    return 0;
}
