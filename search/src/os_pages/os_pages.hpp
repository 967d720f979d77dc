#pragma once

#include <cstddef>

// Blocks of memory from the OS, for PageBlock (page_memory.hpp). The one
// place where the searches' memory depends on the operating system: on Linux
// the blocks are mapped pages, marked for huge pages, and a block of whole
// huge pages can move its pages to another without a copy (mremap); the
// portable path, everywhere else and on Linux with
// QUORRIN_PORTABLE_MEMORY, takes aligned blocks from the C++ allocator and
// never moves pages, so a block grows by copying.
namespace quorrin::os_pages {

// A block of `bytes` (a whole number of `alignment`s), aligned to
// `alignment` where the OS allows, not zero-filled by the process, or null
// when the OS refuses. `alignment` is a power of two of 4 KiB or more; a
// block aligned to 2 MiB may be backed by huge pages.
std::byte* take(std::size_t bytes, std::size_t alignment) noexcept;

// Gives back a block from take(bytes, alignment).
void give_back(std::byte* data, std::size_t bytes, std::size_t alignment) noexcept;

// Moves the pages of the block at `from` (of `bytes`, whole huge pages on a
// huge-page boundary) to the start of the block at `into`, without copying
// them: `from` is then given back. False when pages cannot move so, and
// nothing has changed.
bool move_pages(std::byte* from, std::size_t bytes, std::byte* into) noexcept;

}  // namespace quorrin::os_pages
