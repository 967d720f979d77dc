// Blocks of pages mapped by Linux: huge pages where the system gives them,
// moved between blocks by mremap.
#include <sys/mman.h>

#include <cstdint>

#include "os_pages/os_pages.hpp"

namespace quorrin::os_pages {
namespace {

constexpr std::size_t small_page = std::size_t{4} << 10U;
constexpr std::size_t huge_page = std::size_t{2} << 20U;

std::byte* map_anonymous(std::size_t bytes) {
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<std::byte*>(memory);
}

}  // namespace

std::byte* take(std::size_t bytes, std::size_t alignment) noexcept {
    if (alignment <= small_page) {
        return map_anonymous(bytes);
    }
    // Map an alignment more than needed and give back the ends.
    std::byte* const mapped = map_anonymous(bytes + alignment - small_page);
    if (mapped == nullptr) {
        // Without room to align (a tight address-space limit), unaligned.
        return map_anonymous(bytes);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t head = (alignment - address % alignment) % alignment;
    const std::size_t tail = alignment - small_page - head;
    if (head != 0) {
        ::munmap(mapped, head);
    }
    std::byte* const data = mapped + head;
    if (tail != 0) {
        ::munmap(data + bytes, tail);
    }
    if (alignment >= huge_page) {
        // Only a hint: where the OS has no huge pages to give, small ones serve.
        ::madvise(data, bytes, MADV_HUGEPAGE);
    }
    return data;
}

void give_back(std::byte* data, std::size_t bytes, std::size_t /*alignment*/) noexcept {
    ::munmap(data, bytes);
}

bool move_pages(std::byte* from, std::size_t bytes, std::byte* into) noexcept {
    // Huge pages move whole between blocks on huge-page boundaries, and stay huge.
    const bool whole_huge_pages = bytes % huge_page == 0 &&
                                  reinterpret_cast<std::uintptr_t>(from) % huge_page == 0 &&
                                  reinterpret_cast<std::uintptr_t>(into) % huge_page == 0;
    return whole_huge_pages &&
           ::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, into) != MAP_FAILED;
}

}  // namespace quorrin::os_pages
