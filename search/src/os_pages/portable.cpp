// Blocks from the C++ allocator, on any system: aligned as asked, never
// moved, so a block grows by copying.
#include <new>

#include "os_pages/os_pages.hpp"

namespace quorrin::os_pages {

std::byte* take(std::size_t bytes, std::size_t alignment) noexcept {
    return static_cast<std::byte*>(
        ::operator new (bytes, std::align_val_t{alignment}, std::nothrow));
}

void give_back(std::byte* data, std::size_t /*bytes*/, std::size_t alignment) noexcept {
    ::operator delete (data, std::align_val_t{alignment});
}

bool move_pages(std::byte* /*from*/, std::size_t /*bytes*/, std::byte* /*into*/) noexcept {
    return false;
}

}  // namespace quorrin::os_pages
