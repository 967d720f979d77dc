#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cell_decision.hpp"
#include "engines.hpp"
#include "kernels/kernels.hpp"
#include "progress.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"

namespace quorrin::testing {

inline constexpr std::int32_t search_layer = -60;

// The matches an engine reports for a request, in the order it reports them,
// with the given kernels for the fast engines.
inline std::vector<Match> matches_of(const Request& request, Engine engine,
                                     const kernels::KernelSet& kernels = kernels::best_kernel_set(),
                                     CandidateRange range = {}) {
    check_request(request);
    const Question question = prepare_question(request);
    range.end = std::min(range.end, question.candidates);
    range.begin = std::min(range.begin, range.end);
    Progress progress(range.end - range.begin, {});
    ThreadProgress steps(progress);
    std::vector<Match> matches;
    const MatchSink sink = [&](const Match& match) {
        matches.push_back(match);
    };
    switch (engine) {
        case Engine::readable:
            search_readable(request, range, sink, steps);
            break;
        case Engine::exhaustive:
            search_exhaustive(question, range, sink, steps, kernels);
            break;
        case Engine::pruning:
            search_pruning(question, range, sink, steps, kernels);
            break;
    }
    return matches;
}

// The floor of `candidate` of `groups` over `box`, as observed cells.
inline ObservedFloor candidate_floor(const CellBox& box, const std::vector<BitGroup>& groups,
                                     std::uint64_t candidate) {
    ObservedFloor floor;
    for (const bool bedrock : candidate_pattern(groups, candidate, box)) {
        floor.cells.push_back(bedrock ? Cell::bedrock : Cell::clear);
    }
    return floor;
}

// The square of layer -60 with `size` cells a side, at the origin.
inline CellBox square(std::int32_t size) {
    return {.x = 0, .y = search_layer, .z = 0, .x_size = size, .y_size = 1, .z_size = size};
}

// Random requests that use every freedom: boxes anywhere, several layers,
// placed groups, observed floors with unknown cells, both kinds of threshold,
// near their boundaries.
inline Request random_request(std::mt19937_64& random) {
    Request request = standard_question();
    request.box = {
        .x = static_cast<std::int32_t>(random() % 4'000'001) - 2'000'000,
        .y = -66 + static_cast<std::int32_t>(random() % 9),
        .z = static_cast<std::int32_t>(random() % 4'000'001) - 2'000'000,
        .x_size = static_cast<std::int32_t>(1 + random() % 14),
        .y_size = static_cast<std::int32_t>(1 + random() % 3),
        .z_size = static_cast<std::int32_t>(1 + random() % 14),
    };
    if (random() % 2 == 0) {
        request.groups = standard_groups(static_cast<unsigned>(1 + random() % 3));
    } else {
        // Up to three groups of 1 to 4 bits, anywhere they do not overlap.
        const auto count = 1 + random() % 3;
        request.groups.clear();
        while (request.groups.size() < count) {
            request.groups.clear();
            std::uint64_t taken[2] = {0, 0};
            for (std::uint64_t g = 0; g < count; ++g) {
                const auto width = static_cast<unsigned>(1 + random() % 4);
                const auto lowest = static_cast<unsigned>(random() % (65 - width));
                const auto word = random() % 2 == 0 ? Word::low : Word::high;
                const std::uint64_t bits = ((std::uint64_t{1} << width) - 1) << lowest;
                auto& used = taken[word == Word::low ? 0 : 1];
                if ((used & bits) == 0) {
                    used |= bits;
                    request.groups.push_back({word, lowest, width});
                }
            }
        }
    }
    const std::uint64_t candidates = candidate_count(request.groups);
    // Half the references are a candidate's own floor, so that its neighbours
    // come close too; some of its cells unknown, some wrong.
    if (random() % 2 == 0) {
        ObservedFloor floor = candidate_floor(request.box, request.groups, random() % candidates);
        for (Cell& cell : floor.cells) {
            const auto roll = random() % 20;
            if (roll == 0) {
                cell = Cell::unknown;
            } else if (roll == 1) {
                cell = cell == Cell::bedrock ? Cell::clear : Cell::bedrock;
            }
        }
        if (std::ranges::all_of(floor.cells, [](Cell c) { return c == Cell::unknown; })) {
            floor.cells.front() = Cell::clear;
        }
        request.reference = floor;
    } else {
        request.reference = WorldSeed{random()};
    }
    const std::int64_t cells = cell_count(request.box);
    const auto wrong =
        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(cells / 4 + 2));
    if (random() % 2 == 0) {
        request.threshold = MismatchesAtMost{wrong};
    } else {
        // Exactly at a reachable similarity, or just above or below it; just
        // below 1 where that is above it, since nothing is above 1.
        const double at = similarity_of(cells, wrong);
        const double nudge[] = {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0)};
        request.threshold =
            SimilarityAbove{std::min(nudge[random() % 3], std::nextafter(1.0, 0.0))};
    }
    return request;
}

// Positional hashes: real cells of layer -60 mixed with arbitrary 64-bit values.
inline std::vector<std::uint64_t> some_hashes(std::mt19937_64& random, std::size_t count) {
    std::vector<std::uint64_t> hashes(count);
    for (std::uint64_t& hash : hashes) {
        if (random() % 2 == 0) {
            hash = random();
        } else {
            const auto x = static_cast<std::int32_t>(random() % 4096) - 2048;
            const auto z = static_cast<std::int32_t>(random() % 4096) - 2048;
            hash = static_cast<std::uint64_t>(vossel::hash_code(x, search_layer, z));
        }
    }
    return hashes;
}

// A hash for which the node bound's lower end T_min (see decide_cell) is
// `goal` modulo 2^24: the cells on which an off-by-one in the bound shows. The
// node's free bits must lie at bit 37 or above, as in every search node.
// Bits 23..36 of the cell's low word move T_min one step each without
// touching its top part, so they are solved for; the rest is random. Some
// goals are out of a node's reach (its fixed bits pin T_min's top bits): then
// there is no such hash.
inline std::optional<std::uint64_t> hash_with_bound_bottom(const NodeBox& node, std::uint32_t goal,
                                                           std::mt19937_64& random) {
    constexpr std::uint64_t solved_bits = ((std::uint64_t{1} << 14U) - 1) << 23U;
    for (int attempt = 0; attempt < 5000; ++attempt) {
        const std::uint64_t c_min = random() & ~node.low_free & ~solved_bits;
        const std::uint64_t base =
            (((node.high_fixed & bound::low_47_bits) + (c_min & bound::low_47_bits)) >> 23U) +
            (c_min >> 40U);
        const std::uint64_t steps = (goal - base) & bound::draw_mask;
        if (steps < (std::uint64_t{1} << 14U)) {
            return (c_min | (steps << 23U)) ^ node.low_fixed ^ (random() & node.low_free);
        }
    }
    return std::nullopt;
}

// Bound edges worth aiming at for a cutoff.
inline std::vector<std::uint32_t> bound_edges(std::uint32_t cutoff) {
    return {
        cutoff - 2, cutoff - 1, cutoff, cutoff + 1, static_cast<std::uint32_t>(bound::draw_mask),
        0};
}

// A node as the pruning search makes them: the groups of `candidate`
// with their lowest `free_bits[g]` bits free.
inline NodeBox search_node(unsigned width, std::uint64_t candidate,
                           const std::array<unsigned, 3>& free_bits) {
    const std::vector<BitGroup> groups = standard_groups(width);
    std::uint64_t free_candidates = 0;
    for (std::size_t group = 0; group < free_bits.size(); ++group) {
        free_candidates |= ((std::uint64_t{1} << free_bits[group]) - 1) << (group * width);
    }
    const vossel::Xrng base = candidate_state(groups, candidate);
    const vossel::Xrng free = candidate_state(groups, free_candidates);
    return {base.low & ~free.low, free.low, base.high & ~free.high, free.high};
}

// Every state of a node: each subset of the free bits of each word.
inline std::vector<vossel::Xrng> candidates_of(const NodeBox& node) {
    std::vector<vossel::Xrng> states;
    std::uint64_t low = 0;
    do {
        std::uint64_t high = 0;
        do {
            states.push_back({.high = node.high_fixed | high, .low = node.low_fixed | low});
            high = (high - node.high_free) & node.high_free;
        } while (high != 0);
        low = (low - node.low_free) & node.low_free;
    } while (low != 0);
    return states;
}

// A side's cells as scan columns, in order: all of `hashes`, or with `random`
// a random subset of them, as a parent node would leave them.
struct SideColumns {
    explicit SideColumns(std::span<const std::uint64_t> hashes, std::mt19937_64* random = nullptr) {
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            if (random == nullptr || (*random)() % 4 != 0) {
                const auto index = static_cast<std::uint32_t>(i);
                middle.push_back(kernels::middle_of(hashes[i], index));
                top.push_back(kernels::top_of(hashes[i], index));
            }
        }
    }
    [[nodiscard]] kernels::ColumnsView view() const {
        return {middle.data(), top.data(), middle.size()};
    }

    std::vector<std::uint32_t> middle, top;
};

// A side's cells as narrow columns, in order: all of `hashes`, or with
// `random` a random subset of them.
struct NarrowSideColumns {
    explicit NarrowSideColumns(std::span<const std::uint64_t> hashes,
                               std::mt19937_64* random = nullptr) {
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            if (random == nullptr || (*random)() % 4 != 0) {
                middle.push_back(kernels::narrow_middle_of(hashes[i]));
                top.push_back(kernels::narrow_top_of(hashes[i]));
                index.push_back(static_cast<std::uint16_t>(i));
            }
        }
    }
    [[nodiscard]] kernels::NarrowView view() const {
        return {middle.data(), top.data(), index.data(), middle.size()};
    }

    std::vector<std::uint16_t> middle, top, index;
};

// Room for a narrow scan's output of one side, exactly as large as it may write.
struct NarrowSideOutput {
    explicit NarrowSideOutput(std::size_t size)
        : middle(size + kernels::output_slack),
          top(size + kernels::output_slack),
          index(size + kernels::output_slack) {}
    kernels::NarrowColumns columns() { return {middle.data(), top.data(), index.data()}; }

    std::vector<std::uint16_t> middle, top, index;
};

// Room for a scan's output of one side, exactly as large as the scan may
// write, and then shrunk to what it kept.
struct SideOutput {
    explicit SideOutput(std::size_t size)
        : middle(size + kernels::output_slack), top(size + kernels::output_slack) {}
    kernels::Columns columns() { return {middle.data(), top.data()}; }
    void shrink_to(std::size_t size) {
        middle.resize(size);
        top.resize(size);
    }
    friend bool operator==(const SideOutput&, const SideOutput&) = default;

    std::vector<std::uint32_t> middle, top;
};

// The exact bound's bottom for a cell of `node` (see kernels::ScanRanges).
inline std::uint32_t exact_bottom(const NodeBox& node, std::uint64_t hash) {
    const kernels::ColumnBound bound = kernels::column_bound(node);
    const std::uint32_t middle_min =
        (kernels::middle_of(hash) ^ bound.fixed_middle) & ~bound.free_middle;
    const std::uint32_t top_min = (kernels::top_of(hash) ^ bound.fixed_top) & ~bound.free_top;
    return (bound.high_min + middle_min + top_min) & bound::draw_mask;
}

// Whether an edge of the node's decisions lies within 2 * 255 draws of
// `bottom` on either side, where rounding may blur a narrow scan's view.
inline bool near_an_edge(const NodeBox& node, std::uint32_t cutoff, std::uint32_t bottom) {
    const kernels::ScanRanges ranges = kernels::scan_ranges(kernels::column_bound(node), cutoff);
    const std::uint32_t edges[] = {ranges.bedrock_below, ranges.cutoff,
                                   ranges.cutoff + ranges.clear_count, 0};
    return std::ranges::any_of(edges, [&](std::uint32_t edge) {
        const std::uint32_t distance = (edge - bottom + 510) & bound::draw_mask;
        return distance >= 1 && distance <= 1020;
    });
}

// What is wrong with a scan by `scan` of narrow view `view` (of `hashes`),
// checked cell by cell against decide_cell, or nothing: every cell it decides
// is decided the same way by the exact bound; every cell the exact bound
// leaves undecided is left undecided, in order, with its words; a decided
// cell is left only near an edge of the bound; the count adds up the cells
// it decides against the reference; and it drops a node only where the exact
// bound's sure mismatches pass the limit.
inline std::string narrow_scan_fault(kernels::ScanNarrow scan,
                                     std::span<const std::uint64_t> hashes,
                                     const kernels::NarrowView& view, const NodeBox& node,
                                     std::uint32_t cutoff, bool reference_bedrock,
                                     std::int64_t before, std::int64_t limit) {
    const CellDecision against = reference_bedrock ? CellDecision::clear : CellDecision::bedrock;
    NarrowSideOutput out(view.size);
    const auto [mismatches, left] =
        scan(hashes, view, node, cutoff, reference_bedrock, before, limit, out.columns());
    std::int64_t sure_against = before;
    for (std::size_t i = 0; i < view.size; ++i) {
        sure_against += decide_cell(node, kernels::hash_of(hashes, view, i), cutoff) == against;
    }
    if (mismatches > limit) {
        return sure_against > limit ? "" : "a drop the exact bound does not make";
    }
    std::size_t next = 0;  // the next cell left undecided
    std::int64_t counted = before;
    for (std::size_t i = 0; i < view.size; ++i) {
        const std::uint64_t hash = kernels::hash_of(hashes, view, i);
        const CellDecision decision = decide_cell(node, hash, cutoff);
        const auto index = static_cast<std::uint16_t>(view.is_whole_side() ? i : view.index[i]);
        const bool is_left = next < left && out.index[next] == index;
        if (is_left) {
            if (out.middle[next] != kernels::narrow_middle_of(hash) ||
                out.top[next] != kernels::narrow_top_of(hash)) {
                return "a cell left undecided with other words than its hash's";
            }
            ++next;
        }
        if (decision == CellDecision::undecided) {
            if (!is_left) {
                return "an undecided cell dropped";
            }
        } else if (is_left) {
            if (!near_an_edge(node, cutoff, exact_bottom(node, hash))) {
                return "a cell decided far from an edge left undecided";
            }
        } else {
            counted += decision == against;
        }
    }
    if (next != left) {
        return "cells left undecided out of order or not from the view";
    }
    return mismatches == counted ? "" : "a count that differs from the cells decided against";
}

}  // namespace quorrin::testing
