#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// Memory that the searches take straight from the OS, and the memory of a
// prepared question.
namespace quorrin {

// Memory taken straight from the OS, never zero-filled by the process: a
// block of a megabyte or more is placed and marked so that the OS may back it
// with huge pages, where a few page faults map all of it in place of one per
// 4 KiB. Empty when the OS refuses.
class PageBlock {
public:
    PageBlock() = default;
    explicit PageBlock(std::size_t bytes);
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock();

    [[nodiscard]] std::byte* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

    // Makes the block at least `bytes` long, keeping its contents: a block
    // of whole huge pages moves its pages into the larger one, others are
    // copied. Throws std::bad_alloc when the OS refuses.
    void grow(std::size_t bytes);

private:
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// A growing array of trivially copyable elements, for the matches of a
// search. While small it lives on the heap; past small_bytes it moves to a
// page block of a megabyte or more (huge pages where the system gives them)
// that grows in place: its pages move to the larger block rather than being
// copied, so that only the pages added are fresh: the OS clears every fresh
// page, and a block that grew by doubling into fresh blocks would have all
// its pages cleared again at each step.
template <class T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t small_bytes = std::size_t{64} << 10U;
    static constexpr std::size_t smallest_block = std::size_t{1} << 20U;

    PageArray() = default;
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    ~PageArray() { std::free(heap_); }

    [[nodiscard]] T* begin() { return data(); }
    [[nodiscard]] T* end() { return data() + size_; }
    [[nodiscard]] const T* begin() const { return data(); }
    [[nodiscard]] const T* end() const { return data() + size_; }
    [[nodiscard]] T* data() { return block_.data() != nullptr ? block_elements() : heap_; }
    [[nodiscard]] const T* data() const {
        return block_.data() != nullptr ? block_elements() : heap_;
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] T& operator[](std::size_t i) { return data()[i]; }
    [[nodiscard]] const T& front() const { return data()[0]; }

    void push_back(const T& value) {
        if (size_ == capacity_) {
            reserve(std::max<std::size_t>(2 * capacity_, 64));
        }
        data()[size_++] = value;
    }
    void clear() { size_ = 0; }
    // The elements past the old size are left for the caller to write.
    void resize_for_overwrite(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    void swap(PageArray& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(heap_, other.heap_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) {
            return;
        }
        const std::size_t bytes = capacity * sizeof(T);
        if (bytes <= small_bytes) {
            void* const grown = std::realloc(heap_, bytes);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            heap_ = static_cast<T*>(grown);
            capacity_ = capacity;
            return;
        }
        const bool on_heap = block_.data() == nullptr;
        block_.grow(std::max(bytes, smallest_block));
        if (on_heap) {
            if (size_ != 0) {
                std::memcpy(block_.data(), heap_, size_ * sizeof(T));
            }
            std::free(std::exchange(heap_, nullptr));
        }
        capacity_ = block_.size() / sizeof(T);
    }

private:
    [[nodiscard]] T* block_elements() const { return reinterpret_cast<T*>(block_.data()); }

    PageBlock block_;    // once large
    T* heap_ = nullptr;  // while small
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The memory of a prepared question: its sides' hashes, and behind them room
// for the scratch of one search at a time, in one block, so that a search
// over a large box maps one or two huge pages in all. A search borrows the
// room when no other search holds it and otherwise brings its own.
class QuestionMemory {
public:
    QuestionMemory(std::size_t hash_count, std::size_t scratch_bytes);

    [[nodiscard]] std::uint64_t* hashes() const;
    // The scratch room, or an empty span when another search holds it.
    std::span<std::byte> borrow_scratch();
    void return_scratch();

private:
    PageBlock block_;
    std::vector<std::uint64_t> fallback_;  // when the OS gives no block
    std::size_t scratch_offset_ = 0;
    std::atomic<bool> scratch_taken_ = false;
};

}  // namespace quorrin
