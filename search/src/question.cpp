#include "question.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"

namespace quorrin {
namespace {

constexpr std::uint32_t every_draw = std::uint32_t{1} << 24U;

// How many of the 2^24 draws make a cell of the side disagree with the
// reference.
std::uint32_t mismatching_draws(const Side& side) {
    return side.reference_bedrock ? every_draw - side.cutoff : side.cutoff;
}

constexpr std::size_t small_page = std::size_t{4} << 10U;
constexpr std::size_t huge_page = std::size_t{2} << 20U;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

void* map_anonymous(std::size_t bytes) {
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// The scratch room a question's memory keeps for a search: the scan columns
// (two 32-bit words a cell, each column on its own cache lines) of every cell
// twice over, for the nodes on one path from the root. The block is whole huge
// pages, and a search borrows all of it behind the hashes: on quorrin's
// question 1.5 MiB, of which its deepest path of columns takes all but 8 KiB
// (1,564,288 bytes). A search that needs more takes more from the OS.
std::size_t scratch_bytes_for(std::size_t sides, std::size_t cells) {
    return 2 * (cells * 2 * sizeof(std::uint32_t) + sides * 512) + (std::size_t{64} << 10U);
}

}  // namespace

PageBlock::PageBlock(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    if (bytes < huge_page / 2) {
        size_ = round_up(bytes, small_page);
        data_ = static_cast<std::byte*>(map_anonymous(size_));
        size_ = data_ == nullptr ? 0 : size_;
        return;
    }
    // Whole huge pages on a huge-page boundary: map a huge page more than
    // needed and give back the ends.
    size_ = round_up(bytes, huge_page);
    auto* mapped = static_cast<std::byte*>(map_anonymous(size_ + huge_page - small_page));
    if (mapped == nullptr) {
        // Without room to align (a tight address-space limit), unaligned.
        mapped = static_cast<std::byte*>(map_anonymous(size_));
        data_ = mapped;
        size_ = mapped == nullptr ? 0 : size_;
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t head = round_up(address, huge_page) - address;
    const std::size_t tail = huge_page - small_page - head;
    if (head != 0) {
        ::munmap(mapped, head);
    }
    data_ = mapped + head;
    if (tail != 0) {
        ::munmap(data_ + size_, tail);
    }
    // Only a hint: where the OS has no huge pages to give, small ones serve.
    ::madvise(data_, size_, MADV_HUGEPAGE);
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PageBlock::~PageBlock() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

void PageBlock::grow(std::size_t bytes) {
    if (bytes <= size_) {
        return;
    }
    PageBlock larger(bytes);
    if (larger.data() == nullptr) {
        throw std::bad_alloc();
    }
    if (data_ != nullptr) {
        // Huge pages move whole between blocks on huge-page boundaries, and
        // stay huge; anything else is copied.
        const bool whole_huge_pages =
            size_ % huge_page == 0 && reinterpret_cast<std::uintptr_t>(data_) % huge_page == 0 &&
            reinterpret_cast<std::uintptr_t>(larger.data()) % huge_page == 0;
        if (whole_huge_pages && ::mremap(data_, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED,
                                         larger.data()) != MAP_FAILED) {
            data_ = nullptr;  // its pages are the start of `larger` now
            size_ = 0;
        } else {
            std::memcpy(larger.data(), data_, size_);
        }
    }
    *this = std::move(larger);
}

QuestionMemory::QuestionMemory(std::size_t hash_count, std::size_t scratch_bytes) {
    const std::size_t hash_bytes = round_up(hash_count * sizeof(std::uint64_t), 64);
    block_ = PageBlock(hash_bytes + scratch_bytes);
    if (block_.data() == nullptr) {
        fallback_.resize(hash_count);
        scratch_taken_ = true;  // no room: every search brings its own
        return;
    }
    scratch_offset_ = hash_bytes;
}

std::uint64_t* QuestionMemory::hashes() const {
    return block_.data() != nullptr ? reinterpret_cast<std::uint64_t*>(block_.data())
                                    : const_cast<std::uint64_t*>(fallback_.data());
}

std::span<std::byte> QuestionMemory::borrow_scratch() {
    if (scratch_taken_.exchange(true, std::memory_order_acquire)) {
        return {};
    }
    return {block_.data() + scratch_offset_, block_.size() - scratch_offset_};
}

void QuestionMemory::return_scratch() { scratch_taken_.store(false, std::memory_order_release); }

Question prepare_question(const Request& request) {
    Question question;
    question.groups = request.groups;
    question.candidates = candidate_count(request.groups);
    question.columns_fit = std::ranges::all_of(request.groups, [](const BitGroup& group) {
        return group.word == Word::low || group.lowest_bit >= 23;
    });

    const std::vector<Cell> reference = reference_cells(request);
    const CellBox& box = request.box;
    const auto layer_cells =
        static_cast<std::size_t>(box.x_size) * static_cast<std::size_t>(box.z_size);
    // The sides in the order first met, found by layer and reference value:
    // first their sizes, then their hashes, placed side after side.
    std::vector<std::array<std::size_t, 2>> side_of(static_cast<std::size_t>(box.y_size));
    std::vector<std::size_t> sizes;
    constexpr std::size_t none = SIZE_MAX;
    for (std::size_t dy = 0; dy < side_of.size(); ++dy) {
        const std::uint32_t cutoff =
            vossel::bedrock_draw_cutoff(box.y + static_cast<std::int32_t>(dy));
        side_of[dy] = {none, none};
        for (std::size_t i = dy * layer_cells; i < (dy + 1) * layer_cells; ++i) {
            const Cell cell = reference[i];
            if (cell == Cell::unknown) {
                continue;
            }
            ++question.known_cells;
            const bool reference_bedrock = cell == Cell::bedrock;
            if (cutoff == 0 || cutoff == every_draw) {
                // Every candidate draws the same answer here.
                question.settled_mismatches += (cutoff == every_draw) != reference_bedrock;
                continue;
            }
            std::size_t& side = side_of[dy][reference_bedrock ? 1 : 0];
            if (side == none) {
                side = sizes.size();
                sizes.push_back(0);
                question.sides.push_back(Side{cutoff, reference_bedrock, {}});
            }
            ++sizes[side];
        }
    }
    std::size_t hash_count = 0;
    for (const std::size_t size : sizes) {
        hash_count += size;
    }
    question.memory = std::make_shared<QuestionMemory>(
        hash_count, scratch_bytes_for(question.sides.size(), hash_count));
    std::vector<std::uint64_t*> next(sizes.size());
    std::uint64_t* place = question.memory->hashes();
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        question.sides[s].hashes = {place, sizes[s]};
        next[s] = place;
        place += sizes[s];
    }
    std::size_t index = 0;
    for (std::int32_t dy = 0; dy < box.y_size; ++dy) {
        const std::int32_t y = box.y + dy;
        const auto& sides = side_of[static_cast<std::size_t>(dy)];
        for (std::int32_t dz = 0; dz < box.z_size; ++dz) {
            for (std::int32_t dx = 0; dx < box.x_size; ++dx) {
                const Cell cell = reference[index++];
                const std::size_t side =
                    cell == Cell::unknown ? none : sides[cell == Cell::bedrock ? 1 : 0];
                if (side != none) {
                    *next[side]++ =
                        static_cast<std::uint64_t>(vossel::hash_code(box.x + dx, y, box.z + dz));
                }
            }
        }
    }
    std::ranges::stable_sort(question.sides, std::ranges::greater{}, mismatching_draws);
    question.limit = mismatch_limit(question.known_cells, request.threshold);
    return question;
}

Match match_of(const Question& question, FoundMatch found) {
    return Match{found.counter, candidate_state(question.groups, found.counter), found.mismatches,
                 similarity_of(question.known_cells, found.mismatches)};
}

}  // namespace quorrin
