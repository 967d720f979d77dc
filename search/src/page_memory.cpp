#include "page_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace quorrin {
namespace {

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

}  // namespace quorrin
