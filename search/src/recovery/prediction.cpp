// The floor that a set of states predicts: one partial state, or the union of
// many (every class of a recovery), decided cell by cell over the tree that
// the recovery's levels make of them.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bit_levels.hpp"
#include "box_check.hpp"
#include "draw_bound.hpp"
#include "known_cells.hpp"
#include "quorrin/recovery.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace quorrin {
namespace {

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

// The outcomes met while deciding one cell over a set of states.
struct Seen {
    bool bedrock = false;
    bool clear = false;
    [[nodiscard]] bool both() const { return bedrock && clear; }
};

// Splits `states` level by level from `level`, depth first, until every part
// decides the cell or a part of each kind is met; false once both are met or
// `steps` run out.
bool decide_over(const PartialState& states, std::size_t level, std::uint64_t hash,
                 std::uint32_t cutoff, Seen& seen, int& steps) {
    if (--steps < 0) {
        return false;
    }
    const CellDecision decision = recovery::decide(recovery::bound_node(states), hash, cutoff);
    if (decision != CellDecision::undecided) {
        (decision == CellDecision::bedrock ? seen.bedrock : seen.clear) = true;
        return !seen.both();
    }
    // An undecided part has a free bit: every bit fixed decides every cell.
    recovery::BitLevel free = recovery::free_at(recovery::levels[level], states);
    while (free.high == 0 && free.low == 0) {
        free = recovery::free_at(recovery::levels[++level], states);
    }
    const unsigned children = recovery::child_count(free);
    for (unsigned index = 0; index < children; ++index) {
        if (!decide_over(recovery::child_of(states, free, index), level + 1, hash, cutoff, seen,
                         steps)) {
            return false;
        }
    }
    return true;
}

// Splitting steps a predicted cell may take in one set before it is left
// unknown, and in all the sets of a union together.
constexpr int set_steps = 512;
constexpr int union_steps = 8192;

__extension__ using Key = unsigned __int128;

// Where each bit of the two words goes in a key: the levels' bits in level
// order from the key's highest bit, each level's high bit before its low
// bits, low bits in ascending order.
struct KeyBits {
    std::array<unsigned, 64> high{};
    std::array<unsigned, 64> low{};
};

constexpr KeyBits make_key_bits() {
    KeyBits bits;
    unsigned next = 0;
    for (const recovery::BitLevel& level : recovery::levels) {
        for (std::uint64_t mask = level.high; mask != 0; mask &= mask - 1) {
            bits.high[static_cast<std::size_t>(std::countr_zero(mask))] = 127 - next++;
        }
        for (std::uint64_t mask = level.low; mask != 0; mask &= mask - 1) {
            bits.low[static_cast<std::size_t>(std::countr_zero(mask))] = 127 - next++;
        }
    }
    return bits;
}

// The key bits of each byte value of each byte of the two words, as the two
// halves of a key: a key is the OR of 16 of them.
struct KeyTables {
    std::array<std::array<std::array<std::uint64_t, 2>, 256>, 16> parts{};
};

KeyTables make_key_tables() {
    constexpr KeyBits places = make_key_bits();
    KeyTables tables;
    for (unsigned byte = 0; byte < 16; ++byte) {
        for (unsigned value = 0; value < 256; ++value) {
            std::array<std::uint64_t, 2>& part = tables.parts[byte][value];
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (((value >> bit) & 1U) == 0) {
                    continue;
                }
                const unsigned word_bit = (byte % 8) * 8 + bit;
                const unsigned place = byte < 8 ? places.high[word_bit] : places.low[word_bit];
                part[place / 64] |= std::uint64_t{1} << (place % 64);
            }
        }
    }
    return tables;
}

// A set's place in the tree of levels: its fixed bits in level order, the
// first level's bits highest, free bits read as 0. Sets that share the bits
// of the first k levels share the first bits of their keys.
Key key_of(const PartialState& states) {
    static const KeyTables tables = make_key_tables();
    const std::array<std::uint64_t, 2> words{states.high & ~states.high_free,
                                             states.low & ~states.low_free};
    std::uint64_t top = 0;
    std::uint64_t bottom = 0;
    for (unsigned byte = 0; byte < 16; ++byte) {
        const auto value = static_cast<std::uint8_t>(words[byte / 8] >> ((byte % 8) * 8));
        top |= tables.parts[byte][value][1];
        bottom |= tables.parts[byte][value][0];
    }
    return (Key{top} << 64U) | bottom;
}

// Where each level's bits begin in a key, counted from its highest bit, and
// how many there are.
struct KeyPlaces {
    std::array<unsigned, recovery::level_count + 1> begin{};
};

constexpr KeyPlaces make_key_places() {
    KeyPlaces places;
    for (std::size_t i = 0; i < recovery::level_count; ++i) {
        places.begin[i + 1] =
            places.begin[i] + static_cast<unsigned>(std::popcount(recovery::levels[i].high) +
                                                    std::popcount(recovery::levels[i].low));
    }
    return places;
}

constexpr KeyPlaces key_places = make_key_places();

// The levels whose bits lie wholly within the first `bits` bits of a key.
std::size_t levels_within(unsigned bits) {
    std::size_t count = 0;
    while (count < recovery::level_count && key_places.begin[count + 1] <= bits) {
        ++count;
    }
    return count;
}

// The bits of a key that level `level` holds, as a number.
Key level_bits(Key key, std::size_t level) {
    const unsigned width = key_places.begin[level + 1] - key_places.begin[level];
    return (key >> (128U - key_places.begin[level + 1])) & ((Key{1} << width) - 1);
}

// The least partial state that holds both.
PartialState hull(const PartialState& a, const PartialState& b) {
    const std::uint64_t high = ~a.high_free & ~b.high_free & ~(a.high ^ b.high);
    const std::uint64_t low = ~a.low_free & ~b.low_free & ~(a.low ^ b.low);
    return {a.high & high, a.low & low, ~high, ~low};
}

// The sets of a union as a tree: a node holds a run of the sets (sorted by
// key) and the bound of the least partial state that holds them all; its
// children split the run where the sets' keys first differ. A run of a few
// sets is a leaf, whose sets are decided one by one where its bound cannot
// tell: the tree needs no node for each set, and a cell that a leaf's bound
// leaves undecided is rare (its draw lies near its cutoff for every state).
class SetTree {
public:
    explicit SetTree(std::span<const PartialState> sets) : sets_(sets) {
        if (sets.empty()) {
            return;
        }
        std::vector<Key> keys(sets.size());
        order_.resize(sets.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            keys[i] = key_of(sets[i]);
            order_[i] = static_cast<std::uint32_t>(i);
        }
        std::ranges::sort(order_,
                          [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        nodes_.emplace_back();
        static_cast<void>(make(0, 0, order_.size(), keys));
        nodes_.shrink_to_fit();
    }

    [[nodiscard]] bool empty() const { return order_.empty(); }

    // Whether every set decides the cell one way, and which; false (unknown)
    // where two states decide it differently or the steps run out.
    bool decide(std::uint64_t hash, std::uint32_t cutoff, Seen& seen) const {
        int steps = union_steps;
        return visit(0, hash, cutoff, seen, steps) && !seen.both();
    }

private:
    struct Node {
        recovery::BoundNode bound;
        std::uint32_t begin = 0;  // the node's run of order_
        std::uint32_t end = 0;
        std::uint32_t first_child = 0;  // children are consecutive nodes
        std::uint32_t children = 0;
    };

    // The most sets of a leaf.
    static constexpr std::size_t leaf_sets = 16;

    // Makes node `index` (already in place) of the sets order_[begin, end)
    // and, after every node made so far, its children.
    // Makes node `index` (already in place) of the sets order_[begin, end)
    // and, after every node made so far, its children; returns the least
    // partial state that holds its sets.
    PartialState make(std::uint32_t index, std::size_t begin, std::size_t end,
                      const std::vector<Key>& keys) {
        nodes_[index].begin = static_cast<std::uint32_t>(begin);
        nodes_[index].end = static_cast<std::uint32_t>(end);
        // Sorted, so the run's keys first differ where its first and last do;
        // equal keys make a leaf of however many sets.
        const Key differ = keys[order_[begin]] ^ keys[order_[end - 1]];
        if (end - begin <= leaf_sets || differ == 0) {
            PartialState whole = sets_[order_[begin]];
            for (std::size_t i = begin + 1; i < end; ++i) {
                whole = hull(whole, sets_[order_[i]]);
            }
            nodes_[index].bound = recovery::bound_node(whole);
            return whole;
        }
        const auto high_word = static_cast<std::uint64_t>(differ >> 64U);
        const auto low_word = static_cast<std::uint64_t>(differ);
        const auto common_bits = static_cast<unsigned>(
            high_word != 0 ? std::countl_zero(high_word) : 64 + std::countl_zero(low_word));
        const std::size_t level = levels_within(common_bits);
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t i = begin; i < end;) {
            const Key bits = level_bits(keys[order_[i]], level);
            std::size_t j = i + 1;
            while (j < end && level_bits(keys[order_[j]], level) == bits) {
                ++j;
            }
            runs.emplace_back(i, j);
            i = j;
        }
        const auto first = static_cast<std::uint32_t>(nodes_.size());
        nodes_.resize(nodes_.size() + runs.size());
        nodes_[index].first_child = first;
        nodes_[index].children = static_cast<std::uint32_t>(runs.size());
        PartialState whole;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const PartialState child =
                make(first + static_cast<std::uint32_t>(k), runs[k].first, runs[k].second, keys);
            whole = k == 0 ? child : hull(whole, child);
        }
        nodes_[index].bound = recovery::bound_node(whole);
        return whole;
    }

    bool visit(std::uint32_t index, std::uint64_t hash, std::uint32_t cutoff, Seen& seen,
               int& steps) const {
        if (--steps < 0) {
            return false;
        }
        const Node& node = nodes_[index];
        const CellDecision decision = recovery::decide(node.bound, hash, cutoff);
        if (decision != CellDecision::undecided) {
            (decision == CellDecision::bedrock ? seen.bedrock : seen.clear) = true;
            return !seen.both();
        }
        if (node.children == 0) {
            for (std::uint32_t i = node.begin; i < node.end; ++i) {
                int set_budget = std::min(set_steps, steps);
                const int before = set_budget;
                const bool going = decide_over(sets_[order_[i]], 0, hash, cutoff, seen, set_budget);
                steps -= before - set_budget;
                if (!going) {
                    return false;
                }
            }
            return true;
        }
        for (std::uint32_t k = 0; k < node.children; ++k) {
            if (!visit(node.first_child + k, hash, cutoff, seen, steps)) {
                return false;
            }
        }
        return true;
    }

    std::span<const PartialState> sets_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

}  // namespace

std::vector<Cell> predict_floor(const PartialState& states, const CellBox& box) {
    return predict_floor(std::span<const PartialState>(&states, 1), box);
}

std::vector<Cell> predict_floor(std::span<const PartialState> sets, const CellBox& box) {
    check_box(box);
    std::vector<Cell> cells(static_cast<std::size_t>(cell_count(box)), Cell::unknown);
    const SetTree tree(sets);
    recovery::for_each_cell(
        box, [&](std::int32_t x, std::int32_t y, std::int32_t z, std::size_t index) {
            const std::uint32_t cutoff = vossel::bedrock_draw_cutoff(y);
            if (cutoff == 0 || cutoff == every_draw) {
                cells[index] = cutoff == 0 ? Cell::clear : Cell::bedrock;
                return;
            }
            if (tree.empty()) {
                return;
            }
            Seen seen;
            if (tree.decide(static_cast<std::uint64_t>(vossel::hash_code(x, y, z)), cutoff, seen)) {
                cells[index] = seen.bedrock ? Cell::bedrock : Cell::clear;
            }
        });
    return cells;
}

}  // namespace quorrin
