#include "page_memory.hpp"

#include <cstdint>
#include <new>
#include <utility>

#include "os_pages/os_pages.hpp"

namespace quorrin {
namespace {

constexpr std::size_t small_page = std::size_t{4} << 10U;
constexpr std::size_t huge_page = std::size_t{2} << 20U;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// A request of half a huge page or more is made whole huge pages on a
// huge-page boundary, a smaller one whole small pages, so that the block's
// size alone (below or from one huge page) tells which it is.
std::size_t alignment_for(std::size_t bytes) {
    return bytes < huge_page / 2 ? small_page : huge_page;
}
std::size_t alignment_of(std::size_t block_size) {
    return block_size < huge_page ? small_page : huge_page;
}

}  // namespace

PageBlock::PageBlock(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    const std::size_t alignment = alignment_for(bytes);
    size_ = round_up(bytes, alignment);
    data_ = os_pages::take(size_, alignment);
    size_ = data_ == nullptr ? 0 : size_;
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) {
            os_pages::give_back(data_, size_, alignment_of(size_));
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PageBlock::~PageBlock() {
    if (data_ != nullptr) {
        os_pages::give_back(data_, size_, alignment_of(size_));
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
        if (os_pages::move_pages(data_, size_, larger.data())) {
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

}  // namespace quorrin
